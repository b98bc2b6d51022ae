// Kernel-log writer of the platform's utility library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Formats one line and writes it to "/dev/kmsg". The text carries its own
// "<N>" level prefix, as on the platform; the level is not filtered here.
void klog_write(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
