// The Android logger for builds whose architecture has no Debian liblog (the cross builds), built
// as liblog.so as on the terminal. It writes what the host's liblog writes, so that tests read
// records back the same way on every build: one record per call on standard error, "TAG P MM-DD HH:MM:SS  PID  TID MESSAGE\n", a null
// tag showing as the program's name, and records below the minimum priority (INFO until set)
// dropped.
#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> minimum{ANDROID_LOG_DEFAULT};

char letter(int prio)
{
    switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return 'I';
    }
}

bool loggable(int prio)
{
    const int min = minimum.load();
    return prio >= (min == ANDROID_LOG_DEFAULT ? ANDROID_LOG_INFO : min);
}

}  // namespace

extern "C" int __android_log_write(int prio, const char *tag, const char *text)
{
    if (!loggable(prio))
        return 0;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    char record[1200];
    const int n = snprintf(record, sizeof record, "%s %c %s %5d %5d %s\n", tag ? tag : program_invocation_short_name,
                           letter(prio), stamp, static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)),
                           text ? text : "");
    if (n <= 0)
        return n;
    // One write per record, so that lines of different threads never mix.
    const size_t len = static_cast<size_t>(n) < sizeof record ? static_cast<size_t>(n) : sizeof record - 1;
    return static_cast<int>(fwrite(record, 1, len, stderr));
}

extern "C" int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    return __android_log_write(prio, tag, text);
}

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = __android_log_vprint(prio, tag, fmt, args);
    va_end(args);
    return n;
}

extern "C" int __android_log_set_minimum_priority(int priority)
{
    return minimum.exchange(priority);
}

extern "C" int __android_log_get_minimum_priority()
{
    return minimum.load();
}
