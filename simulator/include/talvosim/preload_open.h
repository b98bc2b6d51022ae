// The open family of a preloaded device stand-in: opens of the stand-in's node go to
// openDevice(flags), every other path to the C library. Expanded once in the stand-in's source,
// after its isDevicePath(path), openDevice(flags) and libc() (with .open and .openat).
#pragma once

#include <fcntl.h>

#include <cstdarg>

inline int talvosim_mode_arg(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

#define TALVOSIM_PRELOAD_OPEN_FAMILY                                                               \
    extern "C" {                                                                                   \
    int open(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        int mode = talvosim_mode_arg(flags, ap);                                                   \
        va_end(ap);                                                                                \
        if (isDevicePath(path))                                                                    \
            return openDevice(flags);                                                              \
        return libc().open(path, flags, mode);                                                     \
    }                                                                                              \
    int open64(const char *path, int flags, ...) __attribute__((alias("open")));                   \
    int __open_2(const char *path, int flags)                                                      \
    {                                                                                              \
        if (isDevicePath(path))                                                                    \
            return openDevice(flags);                                                              \
        return libc().open(path, flags);                                                           \
    }                                                                                              \
    int __open64_2(const char *path, int flags) __attribute__((alias("__open_2")));                \
    int openat(int dirfd, const char *path, int flags, ...)                                        \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        int mode = talvosim_mode_arg(flags, ap);                                                   \
        va_end(ap);                                                                                \
        if (isDevicePath(path))                                                                    \
            return openDevice(flags);                                                              \
        return libc().openat(dirfd, path, flags, mode);                                            \
    }                                                                                              \
    int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));    \
    int __openat_2(int dirfd, const char *path, int flags)                                         \
    {                                                                                              \
        if (isDevicePath(path))                                                                    \
            return openDevice(flags);                                                              \
        return libc().openat(dirfd, path, flags);                                                  \
    }                                                                                              \
    int __openat64_2(int dirfd, const char *path, int flags) __attribute__((alias("__openat_2"))); \
    }
