/*
 * Binds six native methods to one Java class when the library loads, then forwards each call to
 * the device layer and logs the result. The number returned by the open call is the descriptor the
 * other calls take; no state is kept here between calls. The setters return void, so a driver
 * failure shows only in the log, while open and the state query hand their result back.
 */
#include "flash_torch_jni.h"

#include <android/log.h>
#include <nativehelper/jni_macros.h>

#include "torch_flash_dev.h"

namespace {

constexpr const char *kTag = "Flash_Torch_JNI";

}  // namespace

extern "C" {

// FindClass needs slashes instead of dots. If the Java class is renamed or moved without this
// string, loading the library fails.
const char *classPathName = "com/dravo/dravoengineermode/TestFlashActivity";

// The unnamed jint is ignored but belongs to the registered signature (I)I. Each successful open
// counts one user and needs one close: two opens return the same descriptor, and only the second
// close releases the device.
jint Open_torch_flash_dev(JNIEnv *, jobject, jint)
{
    static const char kName[] = "int Open_torch_flash_dev(JNIEnv *, jobject, int)";
    int ret = torch_flash_open_dev();
    if (ret < 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] Get fb_dev: %d failed \n", kName, ret);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [ret=%d]\n", kName, ret);
    return ret;
}

void Close_torch_flash_dev(JNIEnv *, jobject, jint descriptor)
{
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [fb_dev=%d]\n",
                        "void Close_torch_flash_dev(JNIEnv *, jobject, int)", descriptor);
    // The device layer closes its own handle when the last user leaves, so the descriptor passed
    // here does not select what is closed.
    torch_flash_close_dev(descriptor);
}

void Set_Strobe_Torch_OnOff(JNIEnv *, jobject, jint descriptor, jint value)
{
    static const char kName[] = "void Set_Strobe_Torch_OnOff(JNIEnv *, jobject, int, int)";
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s]", kName);
    // This setter has no descriptor check below it: -1 reaches ioctl and comes back as ret=-1.
    int ret = set_strobe_onoff(descriptor, value);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [ret=%d]\n", kName, ret);
}

void Set_Strobe_Torch_duty(JNIEnv *, jobject, jint descriptor, jint duty)
{
    static const char kName[] = "void Set_Strobe_Torch_duty(JNIEnv *, jobject, int, int)";
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s]", kName);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [duty=%d]\n", kName, duty);
    // A descriptor of 0 or less returns 0 without reaching the driver, so ret=0 alone does not
    // prove the duty was set.
    int ret = set_strobe_torch_duty(descriptor, duty);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [ret=%d]\n", kName, ret);
}

void Set_Strobe_Flash_On(JNIEnv *, jobject, jint descriptor, jint value)
{
    static const char kName[] = "void Set_Strobe_Flash_On(JNIEnv *, jobject, int, int)";
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s]", kName);
    int ret = set_strobe_flash_on(descriptor, value);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [ret=%d]\n", kName, ret);
}

jint Get_Strobe_Flash_State(JNIEnv *, jobject, jint descriptor)
{
    static const char kName[] = "int Get_Strobe_Flash_State(JNIEnv *, jobject, int)";
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s]", kName);
    int ret = get_strobe_flash_state(descriptor);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s, [ret=%d] \n", kName, ret);
    return ret;
}

// Each signature is checked against its function at compile time.
JNINativeMethod methods[6] = {
    MAKE_JNI_NATIVE_METHOD("native_OpenTorchFlashDev", "(I)I", Open_torch_flash_dev),
    MAKE_JNI_NATIVE_METHOD("native_CloseTorchFlashDev", "(I)V", Close_torch_flash_dev),
    MAKE_JNI_NATIVE_METHOD("native_SetTorchOnOff", "(II)V", Set_Strobe_Torch_OnOff),
    MAKE_JNI_NATIVE_METHOD("native_SetTorchDuty", "(II)V", Set_Strobe_Torch_duty),
    MAKE_JNI_NATIVE_METHOD("native_SetFlashOn", "(II)V", Set_Strobe_Flash_On),
    MAKE_JNI_NATIVE_METHOD("native_GetFlashState", "(I)I", Get_Strobe_Flash_State),
};

JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *)
{
    __android_log_print(ANDROID_LOG_INFO, kTag, "JNI_OnLoad");
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "ERROR: GetEnv failed");
        return -1;
    }
    jclass clazz = env->FindClass(classPathName);
    if (clazz == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Native registration unable to find class '%s'", classPathName);
        __android_log_print(ANDROID_LOG_ERROR, kTag, "ERROR: registerNatives failed");
        return -1;
    }
    // The count comes from the array, 6 here. Registration fails if the class lacks a native
    // method with one of these names and signatures.
    jint registered = env->RegisterNatives(clazz, methods, sizeof methods / sizeof methods[0]);
    // DeleteLocalRef is permitted while an exception is pending, so it can run before the result
    // is checked.
    env->DeleteLocalRef(clazz);
    if (registered < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "RegisterNatives failed for '%s'", classPathName);
        __android_log_print(ANDROID_LOG_ERROR, kTag, "ERROR: registerNatives failed");
        return -1;
    }
    return JNI_VERSION_1_4;
}

}  // extern "C"
