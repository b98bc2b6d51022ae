/*
 * Runs once when the Java runtime loads the library: it obtains the environment, looks up the Java
 * class and binds the table of natives to it. The table has to match the native methods that class
 * declares, since one unknown name or signature makes the registration fail.
 */
#include "bridge/registration.h"

#include <android/log.h>
#include <nativehelper/jni_macros.h>

#include "bridge/jni_helpers.h"
#include "bridge/jni_log.h"
#include "bridge/jni_natives.h"
#include "bridge/lifecycle.h"
#include "bridge/peripheral_wrappers.h"
#include "bridge/printer_wrappers.h"
#include "bridge/psam_wrappers.h"
#include "bridge/system_wrappers.h"

namespace {

// Each row's signature is checked against its function at compile time.
#define TALVO_REGISTER(name, signature) MAKE_JNI_NATIVE_METHOD(#name, signature, name),
// The list macro expands to one row per native, using the same word for the Java method's name and
// the C++ function, so the two cannot drift apart.
const JNINativeMethod kMethods[] = {JNICALL_NATIVES(TALVO_REGISTER)};
#undef TALVO_REGISTER

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *)
{
    JNIEnv *env = nullptr;
    // Without an environment nothing can be looked up, so this is the one case that refuses the
    // load.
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
