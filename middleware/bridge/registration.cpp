#include "bridge/registration.h"

#include <android/log.h>
#include <nativehelper/jni_macros.h>

#include "bridge/jni_helpers.h"
#include "bridge/jni_log.h"
#include "bridge/lifecycle.h"
#include "bridge/peripheral_wrappers.h"
#include "bridge/printer_wrappers.h"
#include "bridge/psam_wrappers.h"
#include "bridge/system_wrappers.h"

namespace {

// In the order of JniCall's natives; each signature is checked against its function at compile
// time.
const JNINativeMethod kMethods[] = {
    MAKE_JNI_NATIVE_METHOD("Mini_Init", "()I", Mini_Init),
    MAKE_JNI_NATIVE_METHOD("Mini_release", "()I", Mini_release),
    MAKE_JNI_NATIVE_METHOD("Mini_log_switch", "(B)I", Mini_log_switch),
    MAKE_JNI_NATIVE_METHOD("Mini_wait_timeout_set", "(I)I", Mini_wait_timeout_set),
    MAKE_JNI_NATIVE_METHOD("Mini_version_get", "(B[B)I", Mini_version_get),
    MAKE_JNI_NATIVE_METHOD("Mini_battery_detect", "([B[S)I", Mini_battery_detect),
    MAKE_JNI_NATIVE_METHOD("Mini_battery_update", "(BS)I", Mini_battery_update),
    MAKE_JNI_NATIVE_METHOD("Mini_manufacturers_get", "([B)I", Mini_manufacturers_get),
    MAKE_JNI_NATIVE_METHOD("Mini_led_switch", "(BB)I", Mini_led_switch),
    MAKE_JNI_NATIVE_METHOD("Mini_buzzer_switch", "(B)I", Mini_buzzer_switch),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_Detect", "()B", Mini_psam_Detect),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_slotidx_sel", "(B)I", Mini_psam_slotidx_sel),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_apdu", "([BCB[B[C)B", Mini_psam_apdu),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_information_get", "(Lquon/talvo/Psam_information_cls;B[B[B)B",
                           Mini_psam_information_get),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_des_encrypt", "([BBB[BB[B)B", Mini_psam_des_encrypt),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_id_get", "(B[B[B[B)B", Mini_psam_id_get),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_poweron_password_vef", "([BB[BB[B)B", Mini_psam_poweron_password_vef),
    MAKE_JNI_NATIVE_METHOD("Mini_psam_poweron_password_modify", "([BB[BB[BB[B)B", Mini_psam_poweron_password_modify),
    MAKE_JNI_NATIVE_METHOD("Mini_sim_iccid_get", "([B[B)B", Mini_sim_iccid_get),
    MAKE_JNI_NATIVE_METHOD("Mini_sim_blank_check", "(B[B[B[B[B[B)B", Mini_sim_blank_check),
    MAKE_JNI_NATIVE_METHOD("Mini_sim_imsi_write", "([B[B)B", Mini_sim_imsi_write),
    MAKE_JNI_NATIVE_METHOD("Mini_sim_smsc_write", "([BB)I", Mini_sim_smsc_write),
    MAKE_JNI_NATIVE_METHOD("Mini_sim_info_write", "(BBB[BB)I", Mini_sim_info_write),
    MAKE_JNI_NATIVE_METHOD("Mini_sim_info_read", "(BB[B[BB)I", Mini_sim_info_read),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_start", "()I", Mini_printer_start),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_stop", "()I", Mini_printer_stop),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_status_get", "()I", Mini_printer_status_get),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_parameter_set", "([B)I", Mini_printer_parameter_set),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_font_print", "(B[B)I", Mini_printer_font_print),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_bmp_print", "(SS[BBB)I", Mini_printer_bmp_print),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_density_set", "(B)I", Mini_printer_density_set),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_IsPaperExist", "()B", Mini_printer_IsPaperExist),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_IsPrintOver", "([B)B", Mini_printer_IsPrintOver),
    MAKE_JNI_NATIVE_METHOD("Mini_printer_TempDet", "([I)B", Mini_printer_TempDet),
    MAKE_JNI_NATIVE_METHOD("Mini_rfid_search", "(B[B[B)I", Mini_rfid_search),
    MAKE_JNI_NATIVE_METHOD("Mini_rfid_send_apdu", "([BI[B[I)I", Mini_rfid_send_apdu),
    MAKE_JNI_NATIVE_METHOD("Mini_rfid_card_is_remove", "()I", Mini_rfid_card_is_remove),
    MAKE_JNI_NATIVE_METHOD("Mini_rfid_halt", "()I", Mini_rfid_halt),
    MAKE_JNI_NATIVE_METHOD("Mini_rfid_close", "()I", Mini_rfid_close),
    MAKE_JNI_NATIVE_METHOD("Mini_magnetic_swipe", "([BB)I", Mini_magnetic_swipe),
    MAKE_JNI_NATIVE_METHOD("Mini_modem_init", "()I", Mini_modem_init),
    MAKE_JNI_NATIVE_METHOD("Mini_modem_reset", "()I", Mini_modem_reset),
    MAKE_JNI_NATIVE_METHOD("Mini_modem_rec_data", "([B[IB)I", Mini_modem_rec_data),
    MAKE_JNI_NATIVE_METHOD("Mini_modem_deinit", "()I", Mini_modem_deinit),
    MAKE_JNI_NATIVE_METHOD("Mini_camera_switch", "(B)I", Mini_camera_switch),
    MAKE_JNI_NATIVE_METHOD("Mini_camera_ratio", "(II)I", Mini_camera_ratio),
    MAKE_JNI_NATIVE_METHOD("Mini_camera_play", "([B[B[I)I", Mini_camera_play),
    MAKE_JNI_NATIVE_METHOD("Mini_key_get_key", "(B)I", Mini_key_get_key),
    MAKE_JNI_NATIVE_METHOD("Mini_key_keep_switch", "(B)I", Mini_key_keep_switch),
    MAKE_JNI_NATIVE_METHOD("Mini_audio_init", "()I", Mini_audio_init),
    MAKE_JNI_NATIVE_METHOD("Mini_audio_switch", "(B)I", Mini_audio_switch),
    MAKE_JNI_NATIVE_METHOD("Mini_audio_deinit", "()I", Mini_audio_deinit),
    MAKE_JNI_NATIVE_METHOD("Mini_ps2_init", "(IIII)I", Mini_ps2_init),
    MAKE_JNI_NATIVE_METHOD("Mini_ps2_write", "([BS)I", Mini_ps2_write),
    MAKE_JNI_NATIVE_METHOD("Mini_ps2_read", "([B[SI)I", Mini_ps2_read),
    MAKE_JNI_NATIVE_METHOD("Mini_ps2_read_exit", "()I", Mini_ps2_read_exit),
    MAKE_JNI_NATIVE_METHOD("Mini_ps2_deinit", "()I", Mini_ps2_deinit),
    MAKE_JNI_NATIVE_METHOD("Mini_pic_ana", "([B[BI[B[I)I", Mini_pic_ana),
};
// JniCall declares 58 natives, and every one of them is bound here.
static_assert(sizeof kMethods / sizeof kMethods[0] == 58, "the registration table must hold all 58 natives");

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *)
{
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), TALVO_JNI_VERSION) != JNI_OK || env == nullptr)
        return -1;
    LocalRef<jclass> cls(env, env->FindClass(JNICALL_CLASS));
    // Left pending, the lookup's or the registration's exception would make the load fail.
    if (!cls) {
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: class %s not found", JNICALL_CLASS);
        return TALVO_JNI_VERSION;
    }
    if (env->RegisterNatives(cls.get(), kMethods, sizeof kMethods / sizeof kMethods[0]) != JNI_OK) {
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: RegisterNatives on %s failed", JNICALL_CLASS);
    }
    return TALVO_JNI_VERSION;
}
