// Latency of a PS2 line: from the control command that makes the scanner model send a line to
// the moment a blocked reader has it, median and 99th percentile over many lines. A raw reader
// blocked on the port itself gives the baseline (control socket, simulator and pty); what the
// library adds, from the line's last byte to Mini_ps2_read_mid's return, is the rest.
// Figures go to standard error; the library itself chatters on standard output.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/events.h"
#include "services/ps2.h"
#include "talvosim/client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, p99;
};

// One line the raw way: blocks until a 0x0D has been read.
bool raw_line(int fd)
{
    unsigned char buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        if (buf[n - 1] == 0x0D)
            return true;
    }
}

bool library_line()
{
    char line[128];
    unsigned short len = 0;
    return Mini_ps2_read_mid(line, &len, 3000) == PS2_OK && len == 14;
}

// The reader blocks in read_line on its own thread; each round the scanner is told to send one
// line, and the clock runs from just before that command until the reader has the line.
Figures measure(const char *label, int rounds, talvosim::Client &sim, const std::function<bool()> &read_line)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(rounds));
    std::atomic<int> ready{-1}, done{-1};
    std::atomic<Clock::rep> start{0};
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        for (int i = 0; i < rounds; ++i) {
            ready = i;
            if (!read_line())
                failed = true;
            const auto t = Clock::now().time_since_epoch().count();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::duration(t - start.load())).count());
            done = i;
        }
    });
    for (int i = 0; i < rounds && !failed; ++i) {
        while (ready.load() != i)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // the reader is blocked by now
        start = Clock::now().time_since_epoch().count();
        if (!sim.ok("ps2 line 4006381333931")) {
            fprintf(stderr, "%s: the scanner did not take its command\n", label);
            exit(1);
        }
        while (done.load() != i && !failed)
            std::this_thread::yield();
    }
    reader.join();
    if (failed) {
        fprintf(stderr, "%s: a line did not arrive\n", label);
        exit(1);
    }
    std::sort(us.begin(), us.end());
    const Figures f{us[us.size() / 2], us[us.size() * 99 / 100]};
    fprintf(stderr, "%-12s lines=%d  median=%.1f us  p99=%.1f us  max=%.1f us\n", label, rounds, f.median, f.p99,
            us.back());
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    talvosim::Client sim;
    const int raw = open("/dev/tcc-uart5", O_RDWR | O_NOCTTY);
    termios t;
    if (!sim.connect() || raw < 0 || tcgetattr(raw, &t) != 0) {
        fprintf(stderr, "no PS2 line at /dev/tcc-uart5: run inside talvo-sim run\n");
        return 1;
    }
    cfmakeraw(&t);
    tcsetattr(raw, TCSANOW, &t);
    const Figures base = measure("raw reader", rounds, sim, [raw] { return raw_line(raw); });
    close(raw);

    if (Mini_ps2_init_mid(115200, 8, 1, 0) != PS2_OK) {
        fprintf(stderr, "the PS2 port did not open\n");
        return 1;
    }
    const Figures lib = measure("library", rounds, sim, library_line);
    Mini_ps2_deinit_mid();
    fprintf(stderr, "library adds: median %.1f us, p99 %.1f us\n", lib.median - base.median, lib.p99 - base.p99);
    return 0;
}
