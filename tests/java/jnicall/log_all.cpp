// Lets a test JVM show the library's debug lines: the host logger prints only from INFO up.
#include <android/log.h>
#include <jni.h>

extern "C" JNIEXPORT void JNICALL Java_jnicall_LogAll_verbose(JNIEnv *, jclass)
{
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}
