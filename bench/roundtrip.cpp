// Round trip of one exchange over the pty against the simulated microcontroller, which answers
// at once: median and 99th percentile over many exchanges, with and without the diagnostic log.
// Figures go to standard error; the library itself chatters on standard output.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
#include "runtime/logout.h"
#include "services/link.h"

namespace {

int battery_exchange()
{
    return Pro_Service_Exchange(0x00, 0x04, 1000, Pro_0004_Pack, [](_protocol_pdu_out *r) {
        unsigned char state;
        unsigned short value;
        return Pro_0004_Unpack(r, &state, &value);
    });
}

void measure(const char *label, int rounds)
{
    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (battery_exchange() != 0) {
            fprintf(stderr, "exchange %d failed\n", i);
            exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    fprintf(stderr, "%-12s exchanges=%d  median=%.1f us  p99=%.1f us  max=%.1f us\n", label, rounds, us[us.size() / 2],
           us[us.size() * 99 / 100], us.back());
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    if (Mini_handshake_mid() != 0) {
        fprintf(stderr, "handshake failed\n");
        return 1;
    }
    for (int i = 0; i < 100; ++i)  // warm up
        battery_exchange();
    measure("log on", rounds);
    Mini_log_switch_mid(0);
    measure("log off", rounds);
    Mini_handshake_release_mid();
    return 0;
}
