// Stand-in for the flash/torch driver, loaded into the processes of a simulator
// run: "/dev/flash_torch" is served here, every other path and descriptor goes
// to the C library untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talvosim/flash_torch.h"
#include "talvosim/preload_open.h"

namespace ft = talvosim::flash_torch;

namespace {

using talvosim::preload::next;
using IoctlFn = int (*)(int, unsigned long, ...);

// Pointers to the C library's own functions, looked up once. Code in this file calls through them
// because a plain open, close or ioctl here would land in the replacements defined below.
struct Libc : talvosim::preload::LibcOpenClose {
    IoctlFn ioctl = next<IoctlFn>("ioctl");
};

// The function-local static is filled on first use, so a call that arrives before this library's
// own initialisers have run still finds its pointers.
const Libc &libc()
{
    static const Libc real;
    return real;
}

talvosim::preload::DeviceFds driverFds;

void statePath(char *out, size_t size, const char *name)
{
    snprintf(out, size, "%s/%s", ft::kStateDir, name);
}

// Reads a decimal from a state file: -1 when it is missing, 0 when it is empty, 1 with a value.
int readValue(const char *name, int *value)
{
    char p[256];
    statePath(p, sizeof p, name);
    int fd = libc().open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[32] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    libc().close(fd);
    char *end = buf;
    // Base 0 also accepts prefixed numbers: "0x10" gives 16. When no digits are found, end stays
    // at buf and *value keeps what the caller put there, which is how callers supply defaults.
    long v = n > 0 ? strtol(buf, &end, 0) : 0;
    if (end == buf)
        return 0;
    *value = static_cast<int>(v);
    return 1;
}

// The caller's flags choose between replacing (O_TRUNC) and adding (O_APPEND). The loop finishes
// short writes; any other failure drops the rest silently.
void writeFile(const char *name, int flags, const char *text, size_t len)
{
    char p[256];
    statePath(p, sizeof p, name);
    int fd = libc().open(p, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0)
        return;
    while (len > 0) {
        ssize_t w = write(fd, text, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        text += w;
        len -= static_cast<size_t>(w);
    }
    libc().close(fd);
}

void writeValue(const char *name, int value)
{
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%d\n", value);
    writeFile(name, O_TRUNC, buf, static_cast<size_t>(n));
}

// The state lives in the run's directory; outside a simulator run there is no driver.
bool stateDirReady()
{
    return mkdir(ft::kStateDir, 0777) == 0 || errno == EEXIST;
}

void journal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void journal(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    // One byte is held back for the line break: text of 255 characters or more is cut to 254, and
    // the break makes it 255.
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    writeFile("journal", O_APPEND, line, len);
}

// Every process of a run shares the driver, so each request holds the run's lock.
class DriverLock {
public:
    DriverLock()
    {
        char p[256];
        statePath(p, sizeof p, "lock");
        fd_ = libc().open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~DriverLock()
    {
        if (fd_ >= 0)
            libc().close(fd_);
    }
    DriverLock(const DriverLock &) = delete;
    DriverLock &operator=(const DriverLock &) = delete;

private:
    int fd_ = -1;
};

bool isDevicePath(const char *path)
{
    return path != nullptr && strcmp(path, ft::kDevicePath) == 0;
}

int openDevice(const char *, int flags, int)
{
    if (!stateDirReady()) {
        errno = ENOENT;
        return -1;
    }
    int delayMs = 0;
    // The wait comes before the lock, so that delayed opens in several threads or processes
    // overlap instead of queueing.
    if (readValue("open-delay-ms", &delayMs) > 0 && delayMs > 0)
        usleep(static_cast<useconds_t>(delayMs) * 1000);

    DriverLock lock;
    int refuse = ENODEV;
    // An empty switch file returns 0 and leaves ENODEV in place; a file holding 13 refuses with
    // errno 13. errno is set after journalling, whose own calls may change it.
    if (readValue("refuse-open", &refuse) >= 0) {
        journal("open refused errno=%d", refuse);
        errno = refuse;
        return -1;
    }
    // A real descriptor on /dev/null reserves the number in the kernel, so no other open can
    // receive it while the program holds the device.
    int fd = libc().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return -1;
    if (!driverFds.fits(fd)) {
        libc().close(fd);
        errno = EMFILE;
        return -1;
    }
    driverFds.add(fd);
    journal("open flags=0x%x fd=%d", static_cast<unsigned>(flags), fd);
    return fd;
}

// Both the value store and the test for driver requests rest on this mapping; a request without a
// case here gets ENOTTY.
const char *valueFile(unsigned long request)
{
    switch (request) {
    case ft::kTorchDuty: return "duty";
    case ft::kFlashOn: return "flash";
    case ft::kTorchOnOff: return "torch";
    case ft::kFlashState: return "state";
    default: return nullptr;
    }
}

int driverIoctl(int fd, unsigned long request, int *arg)
{
    DriverLock lock;
    const char *file = valueFile(request);
    if (file == nullptr) {
        journal("ioctl fd=%d req=0x%lx ret=-1", fd, request);
        errno = ENOTTY;
        return -1;
    }
    // Request 0x8004472E looks for "fail-8004472e". The fault is checked before the null argument,
    // so a switched request gives EIO even without one.
    const std::string sw = ft::failSwitch(request);
    int left = 0;
    int fault = readValue(sw.c_str(), &left);
    if (fault >= 0) {
        if (fault > 0 && arg != nullptr)
            *arg = left;
        journal("ioctl fd=%d req=0x%lx arg=%d ret=-1", fd, request, arg ? *arg : 0);
        errno = EIO;
        return -1;
    }
    if (arg == nullptr) {
        journal("ioctl fd=%d req=0x%lx ret=-1", fd, request);
        errno = EFAULT;
        return -1;
    }
    if (request == ft::kFlashState) {
        int state = 0;
        // The result is ignored on purpose: a missing or empty file reports state 0.
        readValue(file, &state);
        *arg = state;
    } else {
        writeValue(file, *arg);
    }
    journal("ioctl fd=%d req=0x%lx arg=%d ret=0", fd, request, *arg);
    return 0;
}

bool isDriverRequest(unsigned long request)
{
    return valueFile(request) != nullptr;
}

}  // namespace

TALVOSIM_PRELOAD_OPEN_FAMILY

extern "C" {

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (driverFds.holds(fd))
        return driverIoctl(fd, request, static_cast<int *>(arg));
    // A driver request on a descriptor not handed out here is only noted, then still forwarded.
    // The lock ends with this block, before the real call.
    if (isDriverRequest(request) && stateDirReady()) {
        DriverLock lock;
        journal("stray fd=%d req=0x%lx", fd, request);
    }
    return libc().ioctl(fd, request, arg);
}

int close(int fd)
{
    if (driverFds.holds(fd)) {
        // Forgotten before the real close: afterwards the kernel may give the number to another
        // thread's file, which would then be taken for the device.
        driverFds.remove(fd);
        DriverLock lock;
        journal("close fd=%d", fd);
    }
    return libc().close(fd);
}

}  // extern "C"
