/*
 * Passes settings, queries and indicator switches from Java to the services. Queries check their
 * arrays first, let the service fill local variables, and store them in the arrays only on
 * success; the two settings have no failure to report and give 1.
 */
#include "bridge/system_wrappers.h"

#include <android/log.h>

#include "bridge/jni_helpers.h"
#include "bridge/jni_log.h"
#include "services/indicators.h"
#include "services/link.h"
#include "services/system.h"

namespace {

// The bytes the Java side never chooses: the indicators' last two request bytes.
constexpr unsigned char INDICATOR_LEVEL = 127;
constexpr unsigned char INDICATOR_TIME = 100;
// One byte less than the buffer, whose last byte is not handed to Java.
constexpr jsize VERSION_TEXT_MAX = VERSION_TEXT_SIZE - 1;

unsigned char ubyte(jbyte b)
{
    return static_cast<unsigned char>(b);
}

}  // namespace

jint Mini_log_switch(JNIEnv *, jobject, jbyte sw)
{
    Mini_log_switch_mid(ubyte(sw));
    return 1;
}

jint Mini_wait_timeout_set(JNIEnv *, jobject, jint ms)
{
    Mini_wait_timeout_set_mid(static_cast<unsigned int>(ms));
    return 1;
}

jint Mini_version_get(JNIEnv *env, jobject, jbyte kind, jbyteArray text)
{
    // A minimum of 0 refuses only null; an empty array passes and the query still runs.
    if (!array_holds(env, text, 0))
        return -1;
    unsigned char buffer[VERSION_TEXT_SIZE] = {};
    if (Mini_version_get_mid(ubyte(kind), buffer) != 0)
        return -1;
    copy_out(env, text, buffer, VERSION_TEXT_MAX);
    return 1;
}

jint Mini_battery_detect(JNIEnv *env, jobject, jbyteArray state, jshortArray value)
{
    // Both arrays are checked before the query, so neither is filled without the other.
    if (!array_holds(env, state, 1) || !array_holds(env, value, 1))
        return -1;
    unsigned char s = 0;
    unsigned short v = 0;
    if (Mini_battery_detect_mid(&s, &v) != 0)
        return -1;
    store_first(env, state, s);
    store_first(env, value, v);
    return 1;
}

jint Mini_manufacturers_get(JNIEnv *env, jobject, jbyteArray code)
{
    if (!array_holds(env, code, 1))
        return -1;
    unsigned char c = 0;
    // Only the low byte of the result decides: 0x100 would count as success, 0x101 as failure.
    if ((Mini_manufacturers_get_mid(&c) & 0xFF) != 0)
        return -1;
    __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "mcode=%d", c);
    store_first(env, code, c);
    return 1;
}

jint Mini_led_switch(JNIEnv *, jobject, jbyte selector, jbyte sw)
{
    return java_result(Mini_led_switch_mid(ubyte(selector), ubyte(sw), INDICATOR_LEVEL, INDICATOR_TIME));
}

jint Mini_buzzer_switch(JNIEnv *, jobject, jbyte sw)
{
    return java_result(Mini_buzzer_switch_mid(ubyte(sw), INDICATOR_LEVEL, INDICATOR_TIME));
}
