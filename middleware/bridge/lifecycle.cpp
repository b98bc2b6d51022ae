/*
 * Opens and closes the microcontroller link for Java: a handshake result of 0 becomes 1, others
 * are logged and returned unchanged.
 */
#include "bridge/lifecycle.h"

#include <android/log.h>

#include "bridge/jni_log.h"
#include "services/link.h"

jint Mini_Init(JNIEnv *, jobject)
{
    const int res = Mini_handshake_mid();
    if (res == 0)
        return 1;
    __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: Mini Init res = %d", res);
    return res;
}

jint Mini_release(JNIEnv *, jobject)
{
    Mini_handshake_release_mid();
    return 1;
}
