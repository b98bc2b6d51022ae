// Stand-in loaded into the processes of a simulator run: every record given to the Android log
// goes to the run's terminal (its transcript and logcat.txt), and then on to the real logger
// unchanged, so what it prints on standard error stays as it was.
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reports.h"

namespace {

constexpr const char *kSocketDir = "/run/talvo-sim";
constexpr int kFatal = 7;  // ANDROID_LOG_FATAL

// The real logger's entry point: in the global scope, or, for a library the JVM loaded on its
// own, in the liblog that library brought.
template <typename Fn> Fn real(const char *name, std::atomic<void *> &cache)
{
    void *p = cache.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, name);
        if (p == nullptr) {
            if (void *h = dlopen("liblog.so.0", RTLD_NOLOAD | RTLD_LAZY)) {
                p = dlsym(h, name);
                dlclose(h);
            }
        }
        cache.store(p, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(p);
}
#define REAL(fn) real<decltype(&fn)>(#fn, fn##_real)

// The real logger may call its own entry points: only the outermost call is reported.
thread_local int depth = 0;
struct Nested {
    Nested() { ++depth; }
    ~Nested() { --depth; }
};

// Set once the terminal is found missing (outside a run, or after it): nothing more is sent.
std::atomic<bool> no_terminal{false};

void report(int prio, const char *tag, const char *text)
{
    const int saved = errno;
    // A socket of its own for each record: a program that closes the descriptors it does not know
    // (all of them, say) must not find a record in a file of its own that took a kept one's number.
    const int fd = no_terminal.load(std::memory_order_relaxed) ? -1 : socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", kSocketDir, talvosim::kLogSocketName);
        char msg[talvosim::kMaxLogRecord];
        talvosim::LogRecordHead h{};
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        h.mono_ns = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
        h.pid = static_cast<int32_t>(getpid());
        h.priority = prio;
        memcpy(msg, &h, sizeof h);
        size_t n = sizeof h;
        const char *shown_tag = tag != nullptr ? tag : program_invocation_short_name;
        const size_t tag_len = strnlen(shown_tag, 256);
        memcpy(msg + n, shown_tag, tag_len);
        n += tag_len;
        msg[n++] = '\0';
        const size_t text_len = strnlen(text != nullptr ? text : "", sizeof msg - n);
        memcpy(msg + n, text != nullptr ? text : "", text_len);
        n += text_len;
        ssize_t sent;
        while ((sent = sendto(fd, msg, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&a), sizeof a)) < 0 &&
               errno == EINTR) {
        }
        if (sent < 0 && (errno == ENOENT || errno == ECONNREFUSED))
            no_terminal.store(true, std::memory_order_relaxed);
        close(fd);
    }
    errno = saved;
}

std::atomic<void *> __android_log_write_real, __android_log_vprint_real, __android_log_buf_write_real,
    __android_log_assert_real;

}  // namespace

extern "C" {

int __android_log_write(int prio, const char *tag, const char *text);
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap);
int __android_log_buf_write(int buf, int prio, const char *tag, const char *text);
void __android_log_assert(const char *cond, const char *tag, const char *fmt, ...) __attribute__((noreturn));

int __android_log_write(int prio, const char *tag, const char *text)
{
    if (depth == 0)
        report(prio, tag, text);
    Nested n;
    auto fn = REAL(__android_log_write);
    return fn != nullptr ? fn(prio, tag, text) : 1;
}

int __android_log_buf_write(int buf, int prio, const char *tag, const char *text)
{
    if (depth == 0)
        report(prio, tag, text);
    Nested n;
    auto fn = REAL(__android_log_buf_write);
    return fn != nullptr ? fn(buf, prio, tag, text) : 1;
}

int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap)
{
    if (depth == 0) {
        char text[4096];
        va_list copy;
        va_copy(copy, ap);
        vsnprintf(text, sizeof text, fmt, copy);
        va_end(copy);
        report(prio, tag, text);
    }
    Nested n;
    auto fn = REAL(__android_log_vprint);
    return fn != nullptr ? fn(prio, tag, fmt, ap) : 1;
}

int __android_log_print(int prio, const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

int __android_log_buf_print(int buf, int prio, const char *tag, const char *fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return __android_log_buf_write(buf, prio, tag, text);
}

void __android_log_assert(const char *cond, const char *tag, const char *fmt, ...)
{
    char text[4096];
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    } else {
        snprintf(text, sizeof text, "Assertion failed: %s", cond != nullptr ? cond : "");
    }
    if (depth == 0)
        report(kFatal, tag, text);
    Nested n;
    if (auto fn = REAL(__android_log_assert))
        fn(cond, tag, "%s", text);
    abort();
}

}  // extern "C"
