// Round trip of one exchange over the pty against the simulated microcontroller, which answers
// at once: median and 99th percentile over many exchanges. A raw client on the same line gives
// the baseline (the simulator's own handling plus the pty); what the library adds is the rest.
// Figures go to standard error; the library itself chatters on standard output.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
#include "services/link.h"

namespace {

struct Figures {
    double median, p99;
};

int battery_exchange()
{
    return Pro_Service_Exchange(0x00, 0x04, 1000, Pro_0004_Pack, [](_protocol_pdu_out *r) {
        unsigned char state;
        unsigned short value;
        return Pro_0004_Unpack(r, &state, &value);
    });
}

// The same request written and its whole reply read back by hand, without the library.
bool raw_exchange(int fd, const _protocol_packet_in_ &request)
{
    if (write(fd, request.frame, request.len) != request.len)
        return false;
    unsigned char reply[64];
    const size_t want = 17 + 3;  // a battery reply carries three payload bytes
    size_t have = 0;
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            return false;
        const ssize_t n = read(fd, reply + have, sizeof reply - have);
        if (n <= 0)
            return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

template <typename Exchange>
Figures measure(const char *label, int rounds, Exchange &&exchange)
{
    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!exchange()) {
            fprintf(stderr, "%s: exchange %d failed\n", label, i);
            exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    const Figures f{us[us.size() / 2], us[us.size() * 99 / 100]};
    fprintf(stderr, "%-12s exchanges=%d  median=%.1f us  p99=%.1f us  max=%.1f us\n", label, rounds, f.median, f.p99,
            us.back());
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    const int raw = open("/dev/tcc-uart1", O_RDWR | O_NOCTTY);
    termios t;
    if (raw < 0 || tcgetattr(raw, &t) != 0) {
        fprintf(stderr, "no line at /dev/tcc-uart1: run inside talvo-sim run\n");
        return 1;
    }
    cfmakeraw(&t);
    tcsetattr(raw, TCSANOW, &t);
    _protocol_packet_in_ request;
    Pro_0004_Pack(&request);
    for (int i = 0; i < 100; ++i)
        raw_exchange(raw, request);
    const Figures base = measure("raw client", rounds, [&] { return raw_exchange(raw, request); });
    close(raw);

    if (Mini_handshake_mid() != 0) {
        fprintf(stderr, "handshake failed\n");
        return 1;
    }
    for (int i = 0; i < 100; ++i)  // warm up
        battery_exchange();
    const Figures on = measure("log on", rounds, [] { return battery_exchange() == 0; });
    Mini_log_switch_mid(0);
    const Figures off = measure("log off", rounds, [] { return battery_exchange() == 0; });
    Mini_handshake_release_mid();
    fprintf(stderr, "library adds: log on median %.1f us, p99 %.1f us; log off median %.1f us, p99 %.1f us\n",
            on.median - base.median, on.p99 - base.p99, off.median - base.median, off.p99 - base.p99);
    return 0;
}
