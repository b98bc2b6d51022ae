// The Android logger for builds whose architecture has no Debian liblog (the cross builds), built
// as liblog.so as on the terminal. Each record becomes one line on standard error in the form of
// Debian's host liblog, "TAG P MM-DD HH:MM:SS  PID  TID MESSAGE", INFO and above only, so the
// tests read both builds' records alike; a null tag shows as the program's name.
#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...)
{
    static const char letters[] = "??VDIWEF";
    if (prio < ANDROID_LOG_INFO)
        return 0;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const char letter = prio >= 0 && prio < static_cast<int>(sizeof letters - 1) ? letters[prio] : '?';
    return fprintf(stderr, "%s %c %02d-%02d %02d:%02d:%02d %5d %5d %s\n", tag ? tag : program_invocation_short_name,
                   letter, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)), text);
}
