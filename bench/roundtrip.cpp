// Round trip of one exchange over the pty against the simulated microcontroller, which answers
// at once: median and 99th percentile over many exchanges. A raw client on the same line gives
// the baseline (the simulator's own handling plus the pty); what the library adds is the rest.
// Figures go to standard error; the library itself chatters on standard output.
#include "bench_support.h"
#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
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

// The same request written and its whole reply read back by hand, without the library.
bool raw_exchange(int fd, const _protocol_packet_in_ &request)
{
    return ::raw_exchange(fd, request.frame, request.len, 17 + 3);  // a battery reply carries three payload bytes
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    const int raw = open_raw_line();
    if (raw < 0)
        return 1;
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
