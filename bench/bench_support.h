// What the benchmarks share: timing a callable many times, and a raw client on the line that
// writes a request and reads its whole reply back without the library (the baseline).
// Figures go to standard error; the library itself chatters on standard output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <vector>

struct Figures {
    double median, p99;
};

// Appends the time of each of `rounds` calls, in microseconds; a failed call ends the program.
template <typename Exchange> void sample(const char *label, int rounds, Exchange &&exchange, std::vector<double> &us)
{
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!exchange()) {
            fprintf(stderr, "%s: exchange %d failed\n", label, i);
            exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
}

inline Figures figures(const char *label, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const Figures f{us[us.size() / 2], us[us.size() * 99 / 100]};
    fprintf(stderr, "%-12s rounds=%zu  median=%.1f us  p99=%.1f us  max=%.1f us\n", label, us.size(), f.median, f.p99,
            us.back());
    return f;
}

template <typename Exchange> Figures measure(const char *label, int rounds, Exchange &&exchange)
{
    std::vector<double> us;
    us.reserve(rounds);
    sample(label, rounds, exchange, us);
    return figures(label, us);
}

// The MCU line opened raw, or -1 (outside talvo-sim run).
inline int open_raw_line()
{
    const int fd = open("/dev/tcc-uart1", O_RDWR | O_NOCTTY);
    termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        fprintf(stderr, "no line at /dev/tcc-uart1: run inside talvo-sim run\n");
        return -1;
    }
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Writes len frame bytes and reads back a reply of exactly `want` bytes.
inline bool raw_exchange(int fd, const unsigned char *frame, size_t len, size_t want)
{
    if (write(fd, frame, len) != static_cast<ssize_t>(len))
        return false;
    unsigned char reply[512];
    size_t have = 0;
    while (have < want && have < sizeof reply) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            return false;
        const ssize_t n = read(fd, reply + have, sizeof reply - have);
        if (n <= 0)
            return false;
        have += static_cast<size_t>(n);
    }
    return have == want;
}
