/*
 * Writes diagnostics to two places: a log file behind one mutex, and standard output through bare
 * descriptor writes. logout_put formats a line and appends it to the file if one is open, so
 * nothing is logged until logout_init or logout_init2 has succeeded. The standard output path
 * takes no lock, and a thread can register a flag that makes it give up writing.
 */
#include "runtime/logout.h"

#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

std::atomic<int> PRODLL_DEBUG{1};
std::atomic<int> MUST_DEBUG{1};
FILE *fpLog = nullptr;

// Guards fpLog: the receive and processing threads log while a caller thread closes the file.
static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;

static const char *const LOG_TAG = "jni_debug";

namespace {

constexpr size_t LINE_BUFFER = 2048;
constexpr size_t LINE_CUT = 255;  // a line stops at the first item that takes it past this

// The text has no terminating zero; len alone marks its end, and whatever exceeds the buffer is
// dropped.
struct Line {
    char text[LINE_BUFFER];
    size_t len = 0;
    void put(char c)
    {
        if (len < LINE_BUFFER)
            text[len++] = c;
    }
    void put(const char *s)
    {
        while (*s && len < LINE_BUFFER)
            text[len++] = *s++;
    }
};

// Handles %d, %x, %s and zero-padded widths 2 to 9 such as %02x. Any other % is copied and takes
// no argument, so a format with %u would shift the arguments of later conversions.
void format_line(Line &line, const char *format, va_list args)
{
    for (const char *p = format; *p && line.len <= LINE_CUT; ++p) {
        if (*p != '%') {
            line.put(*p);
            continue;
        }
        char conv[8];
        const char next = p[1];
        if (next == 'd' || next == 'x') {
            snprintf(conv, sizeof conv, "%%%c", next);
            p += 1;
        } else if (next == '0' && p[2] >= '2' && p[2] <= '9' && (p[3] == 'd' || p[3] == 'x')) {
            snprintf(conv, sizeof conv, "%%0%c%c", p[2], p[3]);
            p += 3;
        } else if (next == 's') {
            const char *s = va_arg(args, const char *);
            line.put(s ? s : "(null)");
            p += 1;
            continue;
        } else {
            line.put('%');  // not a conversion: the following characters are copied as they are
            continue;
        }
        // Large enough for any conversion built above: a 32-bit int needs at most 11 characters
        // and a width at most 9.
        char number[16];
        snprintf(number, sizeof number, conv, va_arg(args, int));
        line.put(number);
    }
}

}  // namespace

// A zero switch returns before the lock is taken. The lock then covers formatting and writing, so
// fpLog cannot be closed midway.
void logout_put(int sw, const char *format, ...)
{
    if (sw == 0)
        return;
    pthread_mutex_lock(&log_mutex);
    if (fpLog) {
        Line line;
        va_list args;
        va_start(args, format);
        format_line(line, format, args);
        va_end(args);
        fwrite(line.text, 1, line.len, fpLog);
    }
    pthread_mutex_unlock(&log_mutex);
}

// The masked range excludes its end: with bounds 1 and 3, bytes 1 and 2 print as " **", and equal
// bounds mask nothing.
void logout_dump(int sw, const unsigned char *data, unsigned short len, unsigned short secret_from,
                 unsigned short secret_to)
{
    for (unsigned short i = 0; i < len; ++i) {
        if (i >= secret_from && i < secret_to)
            logout_put(sw, " **");
        else
            logout_put(sw, " %02x", data[i]);
    }
}

static int open_log(const char *mode)
{
    fpLog = fopen(LOG_PATH, mode);
    if (fpLog) {
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "\r\n open %s ok... \r\n", LOG_PATH);
        return 1;
    }
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "\r\n open %s fail... \r\n", LOG_PATH);
    return 0;
}

// Needs log_mutex held. Clearing the pointer makes a second close harmless and turns later logging
// into a no-op.
static void close_log_locked()
{
    if (fpLog) {
        fclose(fpLog);
        fpLog = nullptr;
    }
}

int logout_init()
{
    pthread_mutex_lock(&log_mutex);
    close_log_locked();  // a handle of an earlier opening would otherwise leak
    if (access(LOG_PATH, F_OK) == 0 && remove(LOG_PATH) == 0)
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "\r\n remove %s ok... \r\n", LOG_PATH);
    int ok = open_log("w");
    pthread_mutex_unlock(&log_mutex);
    return ok;
}

// Appends to an existing log and never creates one; without the file it returns 0 and leaves the
// current handle alone.
int logout_init2()
{
    pthread_mutex_lock(&log_mutex);
    int ok = 0;
    if (access(LOG_PATH, F_OK) == 0) {
        close_log_locked();
        ok = open_log("a");
    }
    pthread_mutex_unlock(&log_mutex);
    return ok;
}

void logout_deinit()
{
    pthread_mutex_lock(&log_mutex);
    close_log_locked();
    pthread_mutex_unlock(&log_mutex);
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "\r\n close %s ok... \r\n", LOG_PATH);
}

void Pro_DebugSw(unsigned char sw)
{
    // Only the lowest bit counts: 3 switches logging on, 2 switches it off.
    PRODLL_DEBUG = sw & 1;
    stdout_printf("\r\n ProDll: log sw=%d \r\n", sw);
}

// Kept per thread, so stopping one thread's output leaves the others writing. The flag must
// outlive its registration here.
static thread_local const std::atomic<unsigned char> *stdout_stop = nullptr;

void stdout_stop_flag(const std::atomic<unsigned char> *flag)
{
    stdout_stop = flag;
}

static bool stdout_stopping()
{
    return stdout_stop && *stdout_stop;
}

void stdout_write(const char *text, size_t len)
{
    // Straight to the descriptor, not through stdio: a thread blocked in a stdio write holds the
    // stream's lock, which no signal breaks, and would hold every other thread's line behind it.
    while (len > 0 && !stdout_stopping()) {
        const ssize_t w = write(STDOUT_FILENO, text, len);
        if (w > 0) {
            text += w;
            // A short write continues with the rest. An interrupted one returns to the loop test,
            // where a raised stop flag ends it; other errors drop the remainder.
            len -= static_cast<size_t>(w);
        } else if (!(w < 0 && errno == EINTR)) {
            break;
        }
    }
}

void stdout_printf(const char *format, ...)
{
    if (stdout_stopping())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length it needed, not what it stored: for 600 characters, 511 are
    // written.
    stdout_write(line, n < 0 ? 0 : n < static_cast<int>(sizeof line) ? static_cast<size_t>(n) : sizeof line - 1);
}
