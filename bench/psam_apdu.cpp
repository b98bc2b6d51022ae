// One APDU call (power-up, GET CHALLENGE, power-down) against the simulated card, beside a raw
// client doing the same three exchanges on the same line in the same run. Run it on the paced
// line (talvo-sim run --pace) for the time a real 115200-baud line takes; what the library adds is
// the difference, also as a share of the raw client's time. The two take turns in blocks, so a
// change of the machine's load falls on both.
#include "bench_support.h"
#include "protocol/codec_psam.h"
#include "services/link.h"
#include "services/psam.h"

namespace {

unsigned char kChallenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
constexpr unsigned char SLOT = 1;
constexpr int BLOCKS = 10;

bool library_apdu()
{
    unsigned char response[PSAM_APDU_RESPONSE_SIZE];
    unsigned short n = 0;
    return Mini_psam_apdu_mid(kChallenge, sizeof kChallenge, SLOT, response, &n) == 0 && n == 10;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 300;
    // The three requests, and the length of each reply: 13 bytes of power-up data, a 10-byte
    // response, a bare status; every reply payload after the status carries two length bytes.
    _protocol_packet_in_ up, apdu, down;
    Pro_0302_Pack(SLOT, 2, &up);
    Pro_0304_Pack(SLOT, sizeof kChallenge, kChallenge, &apdu);
    Pro_0303_Pack(SLOT, &down);
    std::vector<double> raw_us, on_us, off_us;
    for (int block = 0; block < BLOCKS; ++block) {
        // The library's receive thread would take the raw client's replies: one at a time on the line.
        const int raw = open_raw_line();
        if (raw < 0)
            return 1;
        auto raw_apdu = [&] {
            return raw_exchange(raw, up.frame, up.len, 17 + 3 + 13) &&
                   raw_exchange(raw, apdu.frame, apdu.len, 17 + 3 + 10) &&
                   raw_exchange(raw, down.frame, down.len, 17 + 1);
        };
        raw_apdu();
        sample("raw client", rounds / BLOCKS, raw_apdu, raw_us);
        close(raw);

        if (Mini_handshake_mid() != 0) {
            fprintf(stderr, "handshake failed\n");
            return 1;
        }
        Mini_log_switch_mid(1);
        library_apdu();
        sample("log on", rounds / BLOCKS, library_apdu, on_us);
        Mini_log_switch_mid(0);
        sample("log off", rounds / BLOCKS, library_apdu, off_us);
        Mini_handshake_release_mid();
    }
    const Figures base = figures("raw client", raw_us);
    const Figures on = figures("log on", on_us), off = figures("log off", off_us);
    for (const auto &[label, f] : {std::pair<const char *, Figures>{"log on", on}, {"log off", off}})
        fprintf(stderr, "library adds, %s: median %.1f us (%.2f %%), p99 %.1f us (%.2f %%)\n", label,
                f.median - base.median, 100 * (f.median - base.median) / base.median, f.p99 - base.p99,
                100 * (f.p99 - base.p99) / base.p99);
    return 0;
}
