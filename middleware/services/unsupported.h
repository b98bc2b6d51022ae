// Entry points of device families this terminal does not have (contactless cards, modem data,
// camera, keys, magnetic stripe, picture analysis): fixed results, no device touched.
#pragma once

constexpr int UNSUPPORTED_FUNCTION = 245;

// 0, nothing done.
int Mini_rfid_card_is_remove_mid();
int Mini_rfid_halt_mid();
int Mini_rfid_close_mid();
int Mini_modem_init_mid();
int Mini_modem_deinit_mid();

// 245 (UNSUPPORTED_FUNCTION), with "\r\n ProDll: unsupported function... \r\n" in the diagnostic
// log when PRODLL_DEBUG is on; arguments are not read, outputs not written.
int Mini_key_get_key_mid(unsigned char key);
int Mini_camera_play_mid(unsigned char *data);
int Mini_camera_ratio_mid(unsigned short width, unsigned short height);
int Mini_camera_switch_mid(unsigned char sw);
int Mini_modem_rec_data_mid(unsigned char *data, unsigned int *len, unsigned char timeout);
int Mini_modem_send_data_mid(unsigned char *data, unsigned int len);
int Mini_magnetic_swipe_mid(unsigned char *data, unsigned char mode);
int Mini_rfid_send_apdu_mid(unsigned char *command, unsigned int *len, unsigned char *answer, unsigned int command_len);
int Mini_rfid_search_mid(unsigned char mode, unsigned char *id, unsigned char *answer);

constexpr unsigned int PIC_ANA_TEXT_LEN = 29;
// 0: stores 29 in *text_len and the 29 bytes "Name:xan ve lor\nData:19871227" (no closing zero)
// in text, which must hold 29 bytes; the first three arguments are ignored.
int Mini_pic_ana_mid(unsigned char *image, unsigned char *model, unsigned int image_len, unsigned char *text,
                     unsigned int *text_len);
