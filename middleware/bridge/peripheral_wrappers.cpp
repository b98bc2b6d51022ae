/*
 * Turns Java's signed arguments and arrays into the unsigned values and native buffers the
 * services take, and service results into Java's. A result passes through java_result where 0
 * alone is success, through gpio_result where -1 alone is failure, or goes back unchanged. Natives
 * without a service behind them return a fixed number, some after a log line.
 */
#include "bridge/peripheral_wrappers.h"

#include <android/log.h>
#include <string.h>

#include "bridge/jni_helpers.h"
#include "bridge/jni_log.h"
#include "link/proc_ps2.h"
#include "runtime/events.h"
#include "services/gpio.h"
#include "services/ps2.h"
#include "services/unsupported.h"

namespace {

constexpr jshort PS2_WRITE_MAX = 255;
constexpr jsize MAGNETIC_COPY_MAX = 1023;

unsigned char ubyte(jbyte b)
{
    return static_cast<unsigned char>(b);
}

// Rule B of the GPIO device's own calls: only -1 is a failure.
jint gpio_result(int service_result)
{
    // A result of 3 becomes 1 here, where java_result would make it -1, so the two are not
    // interchangeable.
    return service_result == -1 ? -1 : 1;
}

// The caller chooses the result because the natives differ: Mini_pic_ana reports -1, the two
// camera natives 1.
jint no_support(const char *name, jint result)
{
    __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: function \"%s\" no support!!!", name);
    return result;
}

}  // namespace

jint Mini_ps2_init(JNIEnv *, jobject, jint baud, jint data_bits, jint stop_bits, jint parity)
{
    return java_result(Mini_ps2_init_mid(static_cast<unsigned long>(baud), static_cast<unsigned long>(data_bits),
                                         static_cast<unsigned long>(stop_bits), static_cast<unsigned long>(parity)));
}

jint Mini_ps2_write(JNIEnv *env, jobject, jbyteArray data, jshort count)
{
    // The sign is tested first because array_holds would accept a negative count for any array.
    // The upper bound keeps the copy inside buffer. A count of 0 passes with an empty array and
    // still reaches the service.
    if (count < 0 || count > PS2_WRITE_MAX || !array_holds(env, data, count))
        return -1;
    char buffer[PS2_WRITE_MAX + 1];
    env->GetByteArrayRegion(data, 0, count, reinterpret_cast<jbyte *>(buffer));
    return java_result(Mini_ps2_write_mid(buffer, static_cast<unsigned short>(count)));
}

jint Mini_ps2_read(JNIEnv *env, jobject, jbyteArray line, jshortArray length, jint timeout)
{
    // Checked before a line is taken, so that a short array costs the caller no line.
    if (!array_holds(env, line, PS2_LINE_MAX + 1) || !array_holds(env, length, 1))
        return -1;
    // The line lands on the stack first, so no Java array is held while the read waits.
    char buffer[PS2_LINE_MAX] = {};
    unsigned short len = 0;
    // Tested before the cast, which would turn -5 into a huge but finite wait. A timeout of 0 is
    // passed on as 0.
    const unsigned long wait = timeout < 0 ? WAIT_FOREVER : static_cast<unsigned long>(timeout);
    if (Mini_ps2_read_mid(buffer, &len, wait) != PS2_OK)
        return -1;
    {
        // The inner scope releases this array, and so copies the length back to Java, before the
        // line array is taken.
        ArrayElements<jshortArray> len_out(env, length);
        if (!len_out)
            return -1;
        len_out[0] = static_cast<jshort>(len);
    }
    // Without this return a cancelled wait would go on to store a zero byte in line[0].
    if (len == 0)
        return 1;
    ArrayElements<jbyteArray> out(env, line);
    if (!out)
        return -1;
    memcpy(out.data(), buffer, len);
    // The check for PS2_LINE_MAX + 1 elements leaves room for this byte even after a full line. A
    // 5-byte line fills 0 to 4 and the zero goes to out[5].
    out[len] = 0;
    return 1;
}

jint Mini_ps2_read_exit(JNIEnv *, jobject)
{
    return java_result(Mini_ps2_read_exit_mid());
}
jint Mini_ps2_deinit(JNIEnv *, jobject)
{
    return java_result(Mini_ps2_deinit_mid());
}

jint Mini_audio_init(JNIEnv *, jobject)
{
    return gpio_result(Mini_audio_init_mid());
}
jint Mini_audio_switch(JNIEnv *, jobject, jbyte sw)
{
    return gpio_result(Mini_audio_switch_mid(ubyte(sw)));
}
jint Mini_audio_deinit(JNIEnv *, jobject)
{
    return gpio_result(Mini_audio_deinit_mid());
}
jint Mini_modem_reset(JNIEnv *, jobject)
{
    return java_result(Mini_modem_reset_mid());
}

jint Mini_battery_update(JNIEnv *, jobject, jbyte state, jshort value)
{
    // Java has no unsigned short: a value of -1 reaches the service as 65535.
    return java_result(BatteryUpdate(ubyte(state), static_cast<unsigned short>(value)));
}

jint Mini_key_keep_switch(JNIEnv *, jobject, jbyte sw)
{
    return java_result(Mini_key_keep_switch_mid(ubyte(sw)));
}

jint Mini_key_get_key(JNIEnv *, jobject, jbyte key)
{
    return Mini_key_get_key_mid(ubyte(key));
}
jint Mini_modem_init(JNIEnv *, jobject)
{
    return java_result(Mini_modem_init_mid());
}
jint Mini_modem_deinit(JNIEnv *, jobject)
{
    return java_result(Mini_modem_deinit_mid());
}
jint Mini_rfid_close(JNIEnv *, jobject)
{
    return Mini_rfid_close_mid();
}
jint Mini_rfid_halt(JNIEnv *, jobject)
{
    return Mini_rfid_halt_mid();
}
jint Mini_rfid_card_is_remove(JNIEnv *, jobject)
{
    return Mini_rfid_card_is_remove_mid();
}

jint Mini_rfid_search(JNIEnv *, jobject, jbyte mode, jbyteArray, jbyteArray)
{
    unsigned char id[10] = {};
    unsigned char answer[65] = {};
    return Mini_rfid_search_mid(ubyte(mode), id, answer);
}

jint Mini_magnetic_swipe(JNIEnv *env, jobject, jbyteArray tracks, jbyte mode)
{
    // Zeroed, so bytes the service leaves alone reach Java as 0. The copy below runs whatever the
    // result: an array of 100 gets 100 bytes, one of 2000 gets 1023 and keeps the rest.
    unsigned char buffer[MAGNETIC_COPY_MAX + 1] = {};
    const int result = Mini_magnetic_swipe_mid(buffer, ubyte(mode));
    ArrayElements<jbyteArray> out(env, tracks);
    if (out)
        memcpy(out.data(), buffer,
               static_cast<size_t>(out.size() < MAGNETIC_COPY_MAX ? out.size() : MAGNETIC_COPY_MAX));
    return result;
}

jint Mini_rfid_send_apdu(JNIEnv *, jobject, jbyteArray, jint, jbyteArray, jintArray)
{
    return -1;
}
jint Mini_modem_rec_data(JNIEnv *, jobject, jbyteArray, jintArray, jbyte)
{
    return -1;
}
jint Mini_camera_ratio(JNIEnv *, jobject, jint, jint)
{
    return -1;
}
jint Mini_pic_ana(JNIEnv *, jobject, jbyteArray, jbyteArray, jint, jbyteArray, jintArray)
{
    return no_support("Mini_pic_ana", -1);
}
jint Mini_camera_play(JNIEnv *, jobject, jbyteArray, jbyteArray, jintArray)
{
    return no_support("Mini_camera_play", 1);
}
jint Mini_camera_switch(JNIEnv *, jobject, jbyte)
{
    return no_support("Mini_camera_switch", 1);
}
