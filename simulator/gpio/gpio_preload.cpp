// Stand-in for the GPIO driver, loaded into the processes of a simulator run: "/dev/gpiod11" is
// a socket to the run's GPIO model, each open and each write one message answered with its
// result; every other path and descriptor goes to the C library untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "devices/gpio.h"
#include "talvosim/preload_open.h"

namespace {

constexpr const char *kDevicePath = "/dev/gpiod11";
constexpr const char *kSocketDir = "/run/talvo-sim";
constexpr size_t kMaxWrite = 4096;  // a longer write is taken short

using talvosim::preload::next;
using WriteFn = ssize_t (*)(int, const void *, size_t);

struct Libc : talvosim::preload::LibcOpenClose {
    WriteFn write = next<WriteFn>("write");
};

const Libc &libc()
{
    static const Libc real;
    return real;
}

talvosim::preload::DeviceFds deviceFds;

bool isDevicePath(const char *path)
{
    return path != nullptr && strcmp(path, kDevicePath) == 0;
}

// One request, one 4-byte result; false when the model is gone.
bool request(int fd, char kind, const void *data, size_t len, int32_t &result)
{
    uint8_t msg[1 + kMaxWrite];
    msg[0] = static_cast<uint8_t>(kind);
    memcpy(msg + 1, data, len);
    ssize_t n;
    do
        n = send(fd, msg, 1 + len, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(1 + len))
        return false;
    uint8_t reply[4];
    do
        n = recv(fd, reply, sizeof reply, 0);
    while (n < 0 && errno == EINTR);
    if (n != 4)
        return false;
    result = static_cast<int32_t>(reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24);
    return true;
}

int openDevice(const char *, int flags, int)
{
    const int saved = errno;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", kSocketDir, talvosim::kGpioSocketName);
    if (!deviceFds.fits(fd) || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        libc().close(fd);
        errno = ENOENT;  // outside a simulator run there is no driver
        return -1;
    }
    const uint32_t f = static_cast<uint32_t>(flags);
    const uint8_t data[4] = {static_cast<uint8_t>(f), static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f >> 16),
                             static_cast<uint8_t>(f >> 24)};
    int32_t result = 0;
    if (!request(fd, talvosim::kGpioOpen, data, sizeof data, result) || result != 0) {
        libc().close(fd);
        errno = result < 0 ? -result : EIO;
        return -1;
    }
    deviceFds.add(fd);
    errno = saved;
    return fd;
}

ssize_t writeDevice(int fd, const void *data, size_t len)
{
    int32_t result = 0;
    if (!request(fd, talvosim::kGpioWrite, data, len > kMaxWrite ? kMaxWrite : len, result)) {
        errno = EIO;
        return -1;
    }
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

}  // namespace

TALVOSIM_PRELOAD_OPEN_FAMILY

extern "C" {

ssize_t write(int fd, const void *data, size_t len)
{
    if (deviceFds.holds(fd))
        return writeDevice(fd, data, len);
    return libc().write(fd, data, len);
}

int close(int fd)
{
    if (deviceFds.holds(fd))
        deviceFds.remove(fd);
    return libc().close(fd);
}

}  // extern "C"
