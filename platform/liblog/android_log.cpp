// The Android logger for builds whose architecture has no Debian liblog (the cross builds): each
// record becomes one line on standard error, "tag: text".
#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...)
{
    (void)prio;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return fprintf(stderr, "%s: %s\n", tag ? tag : "", text);
}
