/*
 * Carries print jobs, settings and status queries from Java to the printer services. Array
 * arguments are checked for null and length, then copied to native memory, so the services work on
 * copies and never on Java's elements. Mini_printer_start runs the job and, when it fails, logs
 * where it stopped. Start, stop and the setters answer 1 or -1, while the status, text and bitmap
 * natives return the service's own codes.
 */
#include "bridge/printer_wrappers.h"

#include <android/log.h>

#include <stdio.h>

#include <memory>
#include <new>

#include "bridge/jni_helpers.h"
#include "bridge/jni_log.h"
#include "protocol/codec_printer.h"
#include "protocol/packet_service.h"
#include "services/printer.h"
#include "services/spool.h"

namespace {

constexpr jsize PARAMETER_COUNT = 7;

unsigned char ubyte(jbyte b)
{
    return static_cast<unsigned char>(b);
}
// A width or height above 32767 arrives negative from Java: -32768 becomes 32768.
unsigned short ushort(jshort s)
{
    return static_cast<unsigned short>(s);
}

// A copy of the first n elements of a Java byte array with a 0 byte after them (n + 1 bytes).
// Input only: nothing goes back to Java. Null when the allocation fails.
std::unique_ptr<unsigned char[]> copy_in(JNIEnv *env, jbyteArray array, jsize n)
{
    // The nothrow form gives null instead of an exception, which must not cross into Java. The
    // closing () zeroes the whole block, and that is where the final 0 byte comes from.
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[static_cast<size_t>(n) + 1]());
    if (copy && n > 0)
        env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(copy.get()));
    return copy;
}

// What a failed job's result says, for the reason line in the Android log.
const char *job_result_text(int res)
{
    // Case labels must differ, so two codes given the same number stop the build.
    switch (res) {
    case PRINTER_NO_PAPER: return "printer condition: no paper";
    case PRINTER_CONDITION_BIT1: return "printer condition: bit 1";
    case PRINTER_CONDITION_BIT2: return "printer condition: bit 2";
    case PRINTER_CONDITION_BIT3: return "printer condition: bit 3";
    case PRINTER_CONDITION_BIT4: return "printer condition: bit 4";
    case PRINTER_EMPTY_REPLY: return "empty or unrecognised printer reply";
    case EXCHANGE_CODES.no_reply: return "no reply within the reply wait";
    case EXCHANGE_CODES.write_failed: return "link not open";
    case PRINT_QUEUE_BROKEN: return "queued bytes lost (the link was closed and opened again)";
    case PRINT_QUEUE_FULL: return "no memory for the bitmap";
    default: return "printer status";
    }
}

// The step where the calling thread's latest job stopped, and why.
void log_job_end()
{
    // The record is the calling thread's own: read it on the thread that ran the job, before that
    // thread starts another.
    const PrintJobEnd &end = Pro_PrintLastEnd();
    // The longest text, a block with three ten-digit numbers, takes 67 characters.
    char step[96];
    switch (end.step) {
    case PrintStep::BLOCK:
        // Entry 0 marks the job's closing block, which has no entry to name. Block 7 with entry 2
        // of 3 reads "print data block 7, sent at entry 2 of 3".
        if (end.entry == 0)
            snprintf(step, sizeof step, "print data block %u, the job's last", end.number);
        else
            snprintf(step, sizeof step, "print data block %u, sent at entry %u of %u", end.number, end.entry,
                     end.entries);
        break;
    case PrintStep::CHUNK:
        snprintf(step, sizeof step, "bitmap chunk %u of entry %u of %u", end.number, end.entry, end.entries);
        break;
    default: snprintf(step, sizeof step, "reading entry %u of %u from the queue", end.entry, end.entries); break;
    }
    __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: Print job stopped at %s: %d, %s", step, end.result,
                        job_result_text(end.result));
}

}  // namespace

jint Mini_printer_start(JNIEnv *, jobject)
{
    if (Mini_printer_start_mid() == 0)
        return 1;
    __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: Start Printer Fail");
    log_job_end();
    return -1;
}

jint Mini_printer_stop(JNIEnv *, jobject)
{
    Mini_printer_stop_mid();
    return 1;
}

jint Mini_printer_status_get(JNIEnv *, jobject)
{
    return Mini_printer_status_get_mid();
}

jint Mini_printer_parameter_set(JNIEnv *env, jobject, jbyteArray parameters)
{
    // A longer array is accepted and its first seven elements are used.
    if (!array_holds(env, parameters, PARAMETER_COUNT))
        return -1;
    unsigned char record[PARAMETER_COUNT];
    env->GetByteArrayRegion(parameters, 0, PARAMETER_COUNT, reinterpret_cast<jbyte *>(record));
    return java_result(Mini_printer_parameter_set_mid(record));
}

jint Mini_printer_font_print(JNIEnv *env, jobject, jbyte mode, jbyteArray text)
{
    // Mode 0 comes before the array check because it uses no text, so Java may pass null with it.
    if (mode == 0)
        return Mini_printer_font_print_mid(0, nullptr);
    // A need of 0 makes this a null check alone. Empty text passes and becomes a single 0 byte.
    if (!array_holds(env, text, 0))
        return -1;
    const auto copy = copy_in(env, text, env->GetArrayLength(text));
    if (!copy)
        return PRINT_QUEUE_FULL;
    return Mini_printer_font_print_mid(ubyte(mode), copy.get());
}

jint Mini_printer_bmp_print(JNIEnv *env, jobject, jshort width, jshort height, jbyteArray bitmap, jbyte location,
                            jbyte space)
{
    const unsigned short w = ushort(width), h = ushort(height);
    // One bit per dot, so 384 by 100 needs 4800 bytes; a remainder is dropped. The cast comes
    // before the product because 65535 by 65535 overflows an int, and the result after the
    // division still fits a jsize.
    const unsigned long length = static_cast<unsigned long>(w) * h / 8;
    if (!array_holds(env, bitmap, static_cast<jsize>(length)))
        return -1;
    const auto copy = copy_in(env, bitmap, static_cast<jsize>(length));
    if (!copy)
        return PRINT_QUEUE_FULL;
    // Java gives one space value and the service takes two, so both get the same.
    return Mini_printer_bmp_print_mid(w, h, copy.get(), ubyte(location), ubyte(space), ubyte(space));
}

jint Mini_printer_density_set(JNIEnv *, jobject, jbyte density)
{
    return java_result(Mini_printer_density_set_mid(ubyte(density)));
}

jbyte Mini_printer_IsPaperExist(JNIEnv *, jobject)
{
    // A status that could not be read says nothing about the paper: not "paper present".
    switch (Mini_printer_status_get_mid()) {
    case PRINTER_NO_PAPER: return 0;
    case PRINTER_EMPTY_REPLY:
    case EXCHANGE_CODES.no_reply:
    case EXCHANGE_CODES.write_failed: return -1;
    // Other printer conditions, such as PRINTER_CONDITION_BIT1, also end here: the status was read
    // and did not report missing paper.
    default: return 1;
    }
}

jbyte Mini_printer_IsPrintOver(JNIEnv *, jobject, jbyteArray)
{
    __android_log_print(ANDROID_LOG_DEBUG, JNI_LOG_TAG, "DEBUG: function \"Mini_printer_IsPrintOver\" no support!!!");
    return -1;
}

jbyte Mini_printer_TempDet(JNIEnv *env, jobject, jintArray temperature)
{
    if (!array_holds(env, temperature, 1))
        return -1;
    unsigned short reading = 0;
    // The low byte alone decides, so -1 is seen as 255 and counts as failure.
    if ((Mini_printer_TempDet_mid(&reading) & 0xFF) != 0)
        return -1;
    ArrayElements<jintArray> out(env, temperature);
    if (!out)
        return -1;
    // Widening from unsigned short keeps the value positive: 40000 stays 40000.
    out[0] = reading;
    return 1;
}
