// The open family of a preloaded device stand-in: opens of the stand-in's node go to
// openDevice(path, flags, mode), every other path to the C library. Expanded once in the
// stand-in's source, after its isDevicePath(path), openDevice(path, flags, mode) and libc() (with
// .open and .openat). Its descriptors of the node are kept in a DeviceFds.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>

namespace talvosim {
namespace preload {
// Internal to each stand-in: with one shared definition, the dynamic linker would bind every
// stand-in's calls to the first one loaded, and RTLD_NEXT would then look from the wrong library.
namespace {

// The C library's own function that a stand-in's comes in front of.
template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);

// What every stand-in forwards; each adds the calls it takes over besides.
struct LibcOpenClose {
    OpenFn open = next<OpenFn>("open");
    OpenatFn openat = next<OpenatFn>("openat");
    CloseFn close = next<CloseFn>("close");
};

// The descriptors a stand-in has handed out for its node. Zero-initialised static storage, so
// it is ready before any constructor of the stand-in has run; higher numbers are refused at open.
class DeviceFds {
public:
    static constexpr int kMax = 4096;
    static bool fits(int fd) { return fd >= 0 && fd < kMax; }
    bool holds(int fd) const { return fits(fd) && open_[fd].load(); }
    void add(int fd) { open_[fd].store(true); }
    void remove(int fd) { open_[fd].store(false); }

private:
    std::atomic<bool> open_[kMax];
};

}  // namespace
}  // namespace preload
}  // namespace talvosim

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
            return openDevice(path, flags, mode);                                                  \
        return libc().open(path, flags, mode);                                                     \
    }                                                                                              \
    int open64(const char *path, int flags, ...) __attribute__((alias("open")));                   \
    int __open_2(const char *path, int flags)                                                      \
    {                                                                                              \
        if (isDevicePath(path))                                                                    \
            return openDevice(path, flags, 0);                                                     \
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
            return openDevice(path, flags, mode);                                                  \
        return libc().openat(dirfd, path, flags, mode);                                            \
    }                                                                                              \
    int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));    \
    int __openat_2(int dirfd, const char *path, int flags)                                         \
    {                                                                                              \
        if (isDevicePath(path))                                                                    \
            return openDevice(path, flags, 0);                                                     \
        return libc().openat(dirfd, path, flags);                                                  \
    }                                                                                              \
    int __openat64_2(int dirfd, const char *path, int flags) __attribute__((alias("__openat_2"))); \
    }
