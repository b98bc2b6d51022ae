#include <cutils/klog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {
// The kernel keeps records of at most this size; longer lines are cut, as there.
constexpr size_t kLineMax = 1024;
}  // namespace

extern "C" void klog_write(int /*level*/, const char *fmt, ...)
{
    char line[kLineMax];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;

    // Opened per line: the writer has no set-up call, and boot programs log rarely.
    int fd = open("/dev/kmsg", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t w;
    do {
        w = write(fd, line, len);
    } while (w < 0 && errno == EINTR);
    close(fd);
}
