// A terminal session on the simulated terminal: what an application does with the link, step by
// step, while talvo-sim's transcript shows the frames beneath each call.
#include <stdio.h>

#include <chrono>
#include <thread>

#include "services/link.h"
#include "talvosim/client.h"

namespace {

void step(const char *what)
{
    // Give the simulator's transcript of the previous step time to appear before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    printf("\n== %s\n", what);
    fflush(stdout);
}

void report(const char *call, int result, const char *meaning)
{
    printf("   %s = %d  (%s)\n", call, result, meaning);
    fflush(stdout);
}

}  // namespace

int main()
{
    talvosim::Client sim;
    const bool scripted = sim.connect();

    step("open the link and shake hands with the microcontroller");
    int r = Mini_handshake_mid();
    report("Mini_handshake_mid()", r, r == 0 ? "link open, handshake accepted" : "handshake failed");

    step("protocol settings: diagnostics on, reply wait 3000 ms");
    report("Mini_log_switch_mid(1)", Mini_log_switch_mid(1), "diagnostic log on");
    report("Mini_wait_timeout_set_mid(3000)", Mini_wait_timeout_set_mid(3000), "reply wait in ms");

    if (scripted) {
        step("the microcontroller stops answering once: the handshake gives up after 500 ms");
        sim.fault("0001 count=1 silent");
        const auto start = std::chrono::steady_clock::now();
        r = Mini_handshake_mid();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        printf("   Mini_handshake_mid() = %d  (no reply, after %lld ms)\n", r, ms);

        step("a corrupted copy and line noise arrive before the real reply");
        sim.fault("0001 count=1 bad-crc");
        sim.fault("0001 count=1 garbage 13ff0042");
        r = Mini_handshake_mid();
        report("Mini_handshake_mid()", r, r == 0 ? "the real reply was found" : "failed");
    }

    step("close the link");
    report("Mini_handshake_release_mid()", Mini_handshake_release_mid(), "port closed, threads stopped");
    return 0;
}
