// JNI_OnLoad against a stand-in virtual machine, for the outcomes a real JVM cannot be made to give.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/registration.h"

namespace {

// What the stand-in was asked, and how it answers.
struct Vm {
    jint env_result = JNI_OK;
    bool class_found = true;
    jint register_result = JNI_OK;

    jint env_version = 0;
    std::string class_name;
    bool exception_pending = false;
    int exception_clears = 0, register_calls = 0, deleted_refs = 0;
    std::vector<std::string> names, signatures;
    std::vector<void *> functions;
};

Vm *vm_state = nullptr;
jclass const kClass = reinterpret_cast<jclass>(0x1234);

jint get_env(JavaVM *, void **env, jint version);
jclass find_class(JNIEnv *, const char *name)
{
    vm_state->class_name = name;
    if (vm_state->class_found)
        return kClass;
    vm_state->exception_pending = true;
    return nullptr;
}
jint register_natives(JNIEnv *, jclass cls, const JNINativeMethod *m, jint n)
{
    EXPECT_EQ(cls, kClass);
    ++vm_state->register_calls;
    for (jint i = 0; i < n; ++i) {
        vm_state->names.push_back(m[i].name);
        vm_state->signatures.push_back(m[i].signature);
        vm_state->functions.push_back(m[i].fnPtr);
    }
    if (vm_state->register_result != JNI_OK)
        vm_state->exception_pending = true;
    return vm_state->register_result;
}
void exception_clear(JNIEnv *)
{
    ++vm_state->exception_clears;
    vm_state->exception_pending = false;
}
void delete_local_ref(JNIEnv *, jobject ref)
{
    EXPECT_EQ(ref, kClass);
    ++vm_state->deleted_refs;
}

JNINativeInterface_ env_functions()
{
    JNINativeInterface_ f;
    memset(&f, 0, sizeof f);
    f.FindClass = find_class;
    f.RegisterNatives = register_natives;
    f.ExceptionClear = exception_clear;
    f.DeleteLocalRef = delete_local_ref;
    return f;
}
const JNINativeInterface_ kEnvFunctions = env_functions();
JNIEnv_ the_env{&kEnvFunctions};

jint get_env(JavaVM *, void **env, jint version)
{
    vm_state->env_version = version;
    *env = vm_state->env_result == JNI_OK ? &the_env : nullptr;
    return vm_state->env_result;
}

jint load(Vm &vm)
{
    JNIInvokeInterface_ invoke;
    memset(&invoke, 0, sizeof invoke);
    invoke.GetEnv = get_env;
    JavaVM_ jvm{&invoke};
    vm_state = &vm;
    const jint r = JNI_OnLoad(&jvm, nullptr);
    vm_state = nullptr;
    return r;
}

// JniCall's natives in the order of the class's interface.
const char *const kOrder[] = {
    "Mini_Init",
    "Mini_release",
    "Mini_log_switch",
    "Mini_wait_timeout_set",
    "Mini_version_get",
    "Mini_battery_detect",
    "Mini_battery_update",
    "Mini_manufacturers_get",
    "Mini_led_switch",
    "Mini_buzzer_switch",
    "Mini_psam_Detect",
    "Mini_psam_slotidx_sel",
    "Mini_psam_apdu",
    "Mini_psam_information_get",
    "Mini_psam_des_encrypt",
    "Mini_psam_id_get",
    "Mini_psam_poweron_password_vef",
    "Mini_psam_poweron_password_modify",
    "Mini_sim_iccid_get",
    "Mini_sim_blank_check",
    "Mini_sim_imsi_write",
    "Mini_sim_smsc_write",
    "Mini_sim_info_write",
    "Mini_sim_info_read",
    "Mini_printer_start",
    "Mini_printer_stop",
    "Mini_printer_status_get",
    "Mini_printer_parameter_set",
    "Mini_printer_font_print",
    "Mini_printer_bmp_print",
    "Mini_printer_density_set",
    "Mini_printer_IsPaperExist",
    "Mini_printer_IsPrintOver",
    "Mini_printer_TempDet",
    "Mini_rfid_search",
    "Mini_rfid_send_apdu",
    "Mini_rfid_card_is_remove",
    "Mini_rfid_halt",
    "Mini_rfid_close",
    "Mini_magnetic_swipe",
    "Mini_modem_init",
    "Mini_modem_reset",
    "Mini_modem_rec_data",
    "Mini_modem_deinit",
    "Mini_camera_switch",
    "Mini_camera_ratio",
    "Mini_camera_play",
    "Mini_key_get_key",
    "Mini_key_keep_switch",
    "Mini_audio_init",
    "Mini_audio_switch",
    "Mini_audio_deinit",
    "Mini_ps2_init",
    "Mini_ps2_write",
    "Mini_ps2_read",
    "Mini_ps2_read_exit",
    "Mini_ps2_deinit",
    "Mini_pic_ana",
};

TEST(BridgeOnLoad, RegistersTheTableOnTheClassInOneCallInItsOrder)
{
    Vm vm;
    EXPECT_EQ(load(vm), 0x00010004);
    EXPECT_EQ(vm.env_version, 0x00010004);
    EXPECT_EQ(vm.class_name, "quon/talvo/JniCall");
    EXPECT_EQ(vm.register_calls, 1);
    EXPECT_EQ(vm.deleted_refs, 1);
    ASSERT_FALSE(vm.names.empty());
    size_t at = 0;
    for (size_t i = 0; i < vm.names.size(); ++i) {
        while (at < sizeof kOrder / sizeof kOrder[0] && vm.names[i] != kOrder[at])
            ++at;
        ASSERT_LT(at, sizeof kOrder / sizeof kOrder[0]) << vm.names[i] << " out of order or unknown";
        ++at;
        EXPECT_NE(vm.functions[i], nullptr) << vm.names[i];
    }
}

TEST(BridgeOnLoad, FailuresLeaveNoExceptionPending)
{
    const struct {
        const char *name;
        jint env;
        bool found;
        jint reg;
        jint result;
        int registers;
    } cases[] = {
        {"no environment", JNI_EVERSION, true, JNI_OK, -1, 0},
        {"class missing", JNI_OK, false, JNI_OK, 0x00010004, 0},
        {"registration refused", JNI_OK, true, JNI_ERR, 0x00010004, 1},
    };
    for (const auto &c : cases) {
        Vm vm;
        vm.env_result = c.env;
        vm.class_found = c.found;
        vm.register_result = c.reg;
        EXPECT_EQ(load(vm), c.result) << c.name;
        EXPECT_EQ(vm.register_calls, c.registers) << c.name;
        EXPECT_FALSE(vm.exception_pending) << c.name;
        if (c.env != JNI_OK) {
            EXPECT_TRUE(vm.class_name.empty()) << c.name;
        }
    }
}

}  // namespace
