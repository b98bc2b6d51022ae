/*
 * Answers calls with fixed results and exchanges nothing with a device. One group reports success
 * without doing anything, another logs and returns UNSUPPORTED_FUNCTION through a shared helper,
 * and the last function hands out a constant text. No input is read, so the arguments never change
 * a result.
 */
#include "services/unsupported.h"

#include <string.h>

#include "runtime/logout.h"

namespace {

int unsupported()
{
    logout_put(PRODLL_DEBUG, "\r\n ProDll: unsupported function... \r\n");
    return UNSUPPORTED_FUNCTION;
}

constexpr char PIC_ANA_TEXT[] = "Name:xan ve lor\nData:19871227";
// sizeof counts the terminator, so 30 - 1 = 29 must match the length reported to callers.
static_assert(sizeof PIC_ANA_TEXT - 1 == PIC_ANA_TEXT_LEN, "the analysis text is 29 bytes");

}  // namespace

// The 0 is constant and says nothing about whether a card is present.
int Mini_rfid_card_is_remove_mid()
{
    return 0;
}
int Mini_rfid_halt_mid()
{
    return 0;
}
int Mini_rfid_close_mid()
{
    return 0;
}
int Mini_modem_init_mid()
{
    return 0;
}
int Mini_modem_deinit_mid()
{
    return 0;
}

int Mini_key_get_key_mid(unsigned char)
{
    return unsupported();
}
int Mini_camera_play_mid(unsigned char *)
{
    return unsupported();
}
int Mini_camera_ratio_mid(unsigned short, unsigned short)
{
    return unsupported();
}
int Mini_camera_switch_mid(unsigned char)
{
    return unsupported();
}
// Neither output is written, so the caller must check the result before reading them.
int Mini_modem_rec_data_mid(unsigned char *, unsigned int *, unsigned char)
{
    return unsupported();
}
int Mini_modem_send_data_mid(unsigned char *, unsigned int)
{
    return unsupported();
}
int Mini_magnetic_swipe_mid(unsigned char *, unsigned char)
{
    return unsupported();
}
int Mini_rfid_send_apdu_mid(unsigned char *, unsigned int *, unsigned char *, unsigned int)
{
    return unsupported();
}
int Mini_rfid_search_mid(unsigned char, unsigned char *, unsigned char *)
{
    return unsupported();
}

int Mini_pic_ana_mid(unsigned char *, unsigned char *, unsigned int, unsigned char *text, unsigned int *text_len)
{
    *text_len = PIC_ANA_TEXT_LEN;
    // Copies 29 bytes without a terminator: text needs room for them, and the caller must rely on
    // text_len.
    memcpy(text, PIC_ANA_TEXT, PIC_ANA_TEXT_LEN);
    return 0;
}
