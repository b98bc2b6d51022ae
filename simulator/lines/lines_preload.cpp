// Stand-in loaded into the processes of a simulator run: each opening of "/dev/tcc-uart1" or
// "/dev/tcc-uart5" is told to the run's terminal, which says in its transcript when a second
// process opens a line that another holds. The opening itself is the C library's, untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "reports.h"
#include "talvosim/preload_open.h"

namespace {

constexpr const char *kSocketDir = "/run/talvo-sim";

using talvosim::preload::next;
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);

struct Libc : talvosim::preload::LibcOpenClose {
    DupFn dup = next<DupFn>("dup");
    Dup2Fn dup2 = next<Dup2Fn>("dup2");
    Dup3Fn dup3 = next<Dup3Fn>("dup3");
};

const Libc &libc()
{
    static const Libc real;
    return real;
}

int lineOf(const char *path)
{
    if (path == nullptr)
        return 0;
    if (strcmp(path, "/dev/tcc-uart1") == 0)
        return 1;
    return strcmp(path, "/dev/tcc-uart5") == 0 ? 5 : 0;
}
bool isDevicePath(const char *path)
{
    return lineOf(path) != 0;
}

// The report connection of each open line descriptor, plus one (0: none, so that the table is
// right before any constructor runs): the terminal sees the line released when it closes, by
// close() or by the process's end.
constexpr int kMaxFd = 4096;
std::atomic<int> reportOf[kMaxFd];
// The other way: the line descriptor of each report connection, plus one. A program that closes
// descriptors it does not know (all of them, say) closes a report connection too; its number must
// then not be closed again later, when it may be another file's.
std::atomic<int> lineOfReport[kMaxFd];

void link(int fd, int report)
{
    if (fd >= 0 && fd < kMaxFd && report >= 0 && report < kMaxFd) {
        reportOf[fd].store(report + 1);
        lineOfReport[report].store(fd + 1);
    } else if (report >= 0) {
        libc().close(report);
    }
}

// A report connection never crosses an exec, whatever the line's flags: the new program's tables
// would not know it, so it would outlive the line and name a process that let go.
int tell(int line, int error)
{
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", kSocketDir, talvosim::kLinesSocketName);
    const talvosim::LineOpen m{line, static_cast<int32_t>(getpid()), error};
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        send(s, &m, sizeof m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m)) {
        if (s >= 0)
            libc().close(s);
        return -1;  // outside a run: nobody to tell
    }
    return s;
}

int openDevice(const char *path, int flags, int mode)
{
    const int fd = libc().open(path, flags, mode);
    const int saved = errno;
    const int s = tell(lineOf(path), fd < 0 ? saved : 0);
    if (fd >= 0)
        link(fd, s);
    else if (s >= 0)
        libc().close(s);
    errno = saved;
    return fd;
}

// fd is closed (or replaced): a line's report connection goes with it; a report connection
// closed by the program is forgotten by its line.
void forget(int fd)
{
    if (fd < 0 || fd >= kMaxFd)
        return;
    const int line = lineOfReport[fd].exchange(0) - 1;
    if (line >= 0)
        reportOf[line].store(0);
    const int s = reportOf[fd].exchange(0) - 1;
    if (s >= 0 && s < kMaxFd) {
        lineOfReport[s].store(0);
        libc().close(s);
    }
}

// A copy of a line's descriptor holds the line too (a shell's "exec 3<>" is an open and a dup2):
// it gets a copy of the report connection, which the terminal sees closed with the last copy.
int copied(int from, int to)
{
    const int saved = errno;
    if (to >= 0 && to < kMaxFd && from >= 0 && from < kMaxFd) {
        const int s = reportOf[from].load() - 1;
        if (s >= 0) {
            const int c = fcntl(s, F_DUPFD_CLOEXEC, 0);
            if (c >= 0)
                link(to, c);
        }
    }
    errno = saved;
    return to;
}

}  // namespace

TALVOSIM_PRELOAD_OPEN_FAMILY

extern "C" {

int close(int fd)
{
    forget(fd);
    return libc().close(fd);
}

int dup(int fd)
{
    return copied(fd, libc().dup(fd));
}

int dup2(int fd, int to)
{
    if (fd == to)
        return libc().dup2(fd, to);
    forget(to);
    return copied(fd, libc().dup2(fd, to));
}

int dup3(int fd, int to, int flags)
{
    forget(to);
    return copied(fd, libc().dup3(fd, to, flags));
}

}  // extern "C"
