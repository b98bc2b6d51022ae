// A native that ignores a pending exception, which -Xcheck:jni only warns about:
// the Java test runner must fail the run that prints the warning.
#include <jni.h>

extern "C" JNIEXPORT jint JNICALL Java_harness_JniWarningTest_ignorePendingException(JNIEnv *env, jclass)
{
    env->FindClass("harness/DoesNotExist");
    jint version = env->GetVersion();  // called with the exception still pending
    env->ExceptionClear();
    return version;
}
