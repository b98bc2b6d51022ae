// JniCall's natives, in the order the class declares them: each row is a native's name, which
// is also its wrapper function's, and its JNI signature. The registration table, its tests and the
// check against the compiled class are all made from this one list.
#pragma once

#include <stddef.h>

#define JNICALL_NATIVES(X)                                                    \
    X(Mini_Init, "()I")                                                       \
    X(Mini_release, "()I")                                                    \
    X(Mini_log_switch, "(B)I")                                                \
    X(Mini_wait_timeout_set, "(I)I")                                          \
    X(Mini_version_get, "(B[B)I")                                             \
    X(Mini_battery_detect, "([B[S)I")                                         \
    X(Mini_battery_update, "(BS)I")                                           \
    X(Mini_manufacturers_get, "([B)I")                                        \
    X(Mini_led_switch, "(BB)I")                                               \
    X(Mini_buzzer_switch, "(B)I")                                             \
    X(Mini_psam_Detect, "()B")                                                \
    X(Mini_psam_slotidx_sel, "(B)I")                                          \
    X(Mini_psam_apdu, "([BCB[B[C)B")                                          \
    X(Mini_psam_information_get, "(Lquon/talvo/Psam_information_cls;B[B[B)B") \
    X(Mini_psam_des_encrypt, "([BBB[BB[B)B")                                  \
    X(Mini_psam_id_get, "(B[B[B[B)B")                                         \
    X(Mini_psam_poweron_password_vef, "([BB[BB[B)B")                          \
    X(Mini_psam_poweron_password_modify, "([BB[BB[BB[B)B")                    \
    X(Mini_sim_iccid_get, "([B[B)B")                                          \
    X(Mini_sim_blank_check, "(B[B[B[B[B[B)B")                                 \
    X(Mini_sim_imsi_write, "([B[B)B")                                         \
    X(Mini_sim_smsc_write, "([BB)I")                                          \
    X(Mini_sim_info_write, "(BBB[BB)I")                                       \
    X(Mini_sim_info_read, "(BB[B[BB)I")                                       \
    X(Mini_printer_start, "()I")                                              \
    X(Mini_printer_stop, "()I")                                               \
    X(Mini_printer_status_get, "()I")                                         \
    X(Mini_printer_parameter_set, "([B)I")                                    \
    X(Mini_printer_font_print, "(B[B)I")                                      \
    X(Mini_printer_bmp_print, "(SS[BBB)I")                                    \
    X(Mini_printer_density_set, "(B)I")                                       \
    X(Mini_printer_IsPaperExist, "()B")                                       \
    X(Mini_printer_IsPrintOver, "([B)B")                                      \
    X(Mini_printer_TempDet, "([I)B")                                          \
    X(Mini_rfid_search, "(B[B[B)I")                                           \
    X(Mini_rfid_send_apdu, "([BI[B[I)I")                                      \
    X(Mini_rfid_card_is_remove, "()I")                                        \
    X(Mini_rfid_halt, "()I")                                                  \
    X(Mini_rfid_close, "()I")                                                 \
    X(Mini_magnetic_swipe, "([BB)I")                                          \
    X(Mini_modem_init, "()I")                                                 \
    X(Mini_modem_reset, "()I")                                                \
    X(Mini_modem_rec_data, "([B[IB)I")                                        \
    X(Mini_modem_deinit, "()I")                                               \
    X(Mini_camera_switch, "(B)I")                                             \
    X(Mini_camera_ratio, "(II)I")                                             \
    X(Mini_camera_play, "([B[B[I)I")                                          \
    X(Mini_key_get_key, "(B)I")                                               \
    X(Mini_key_keep_switch, "(B)I")                                           \
    X(Mini_audio_init, "()I")                                                 \
    X(Mini_audio_switch, "(B)I")                                              \
    X(Mini_audio_deinit, "()I")                                               \
    X(Mini_ps2_init, "(IIII)I")                                               \
    X(Mini_ps2_write, "([BS)I")                                               \
    X(Mini_ps2_read, "([B[SI)I")                                              \
    X(Mini_ps2_read_exit, "()I")                                              \
    X(Mini_ps2_deinit, "()I")                                                 \
    X(Mini_pic_ana, "([B[BI[B[I)I")

// Turns a row into +1 and drops both arguments, so counting needs no declaration of the wrappers.
// The macro is removed again right after its one use, which keeps the helper name out of the files
// that include this header.
#define JNICALL_COUNT_ONE(name, signature) +1
// The leading 0 gives the row terms something to add to: two rows would read 0 +1 +1, and an empty
// list would still be a valid 0. The sum is a compile-time constant, so it can size an array and
// feed the assertion below. It counts rows and nothing else: adding or dropping a native changes
// it, while renaming one, editing a signature or swapping one row for another leaves it at 58. JNI
// takes function pointers untyped, so a changed wrapper parameter needs its signature here changed
// by hand.
constexpr size_t JNICALL_NATIVE_COUNT = 0 JNICALL_NATIVES(JNICALL_COUNT_ONE);
#undef JNICALL_COUNT_ONE
// The interface has this many natives; a change of the list is a change of the interface.
static_assert(JNICALL_NATIVE_COUNT == 58, "JniCall's natives changed: adjust this count with the class");
