// Loaded by a test into one run of a copier: the storage under one folder fails, or the run is
// killed, once a number of bytes has gone through. FIRST_BOOT_FAULT holds "OP PREFIX BYTES", OP
// one of read, write, fsync (fails with EIO) and kill (SIGKILL before the next write).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    char op[16] = "";
    char prefix[256] = "";
    long long after = 0;
    long long seen = 0;  // bytes read or written so far under prefix
};

Fault &fault()
{
    static Fault f = [] {
        Fault f;
        const char *plan = getenv("FIRST_BOOT_FAULT");
        if (plan == nullptr || sscanf(plan, "%15s %255s %lld", f.op, f.prefix, &f.after) != 3)
            f.op[0] = '\0';
        return f;
    }();
    return f;
}

bool under(int fd)
{
    char link[64];
    char path[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return strncmp(path, fault().prefix, strlen(fault().prefix)) == 0;
}

bool is(const char *op)
{
    return strcmp(fault().op, op) == 0;
}

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// A read or write through real, counted and failed (or killed) as the fault says.
template <typename Fn, typename Buf> ssize_t through(const char *op, Fn real, int fd, Buf buf, size_t len)
{
    bool hit = (is(op) || (is("kill") && strcmp(op, "write") == 0)) && under(fd);
    if (!hit)
        return real(fd, buf, len);
    if (fault().seen >= fault().after) {
        if (is("kill"))
            kill(getpid(), SIGKILL);
        errno = EIO;
        return -1;
    }
    ssize_t n = real(fd, buf, len);
    if (n > 0)
        fault().seen += n;
    return n;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t len)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return through("write", real, fd, buf, len);
}

ssize_t read(int fd, void *buf, size_t len)
{
    static auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    return through("read", real, fd, buf, len);
}

int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    if (is("fsync") && under(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

}  // extern "C"
