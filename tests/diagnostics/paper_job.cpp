// A print job as a shop's app would run it: open the link, queue a receipt, print it, report.
// With "paper=N" it first leaves the simulated printer N dot lines of paper, so that the job runs
// out in the middle; replayed, it is run without, and the recording alone must make it fail.
// "open-only" opens the link and closes it again: a recording without any print job. "delay=MS"
// makes the printer answer each print block MS milliseconds late.

#include <chrono>
#include <cstdio>
#include <string>

#include "services/link.h"
#include "services/printer.h"
#include "services/spool.h"
#include "talvosim/client.h"

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool paper = a.compare(0, 6, "paper=") == 0, delay = a.compare(0, 6, "delay=") == 0;
        if (!paper && !delay)
            continue;
        talvosim::Client sim;
        if (!sim.connect() || !sim.ok(paper ? "printer paper " + a.substr(6) : "fault 060B delay " + a.substr(6))) {
            fprintf(stderr, "paper_job: cannot script the terminal: %s\n", a.c_str());
            return 2;
        }
    }
    if (Mini_handshake_mid() != 0) {
        printf("terminal offline\n");
        return 1;
    }
    Mini_wait_timeout_set_mid(3000);
    if (argc > 1 && std::string(argv[1]) == "open-only") {
        printf("opened\n");
        Mini_handshake_release_mid();
        return 0;
    }
    for (int i = 1; i <= 60; ++i) {
        std::string line = "item " + std::to_string(i) + "          1.00";
        Mini_printer_font_print_mid(1, reinterpret_cast<unsigned char *>(&line[0]));
    }
    const auto start = std::chrono::steady_clock::now();
    const int r = Mini_printer_start_mid();
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    printf("Mini_printer_start_mid() = %d%s\n", r, r == 98 ? " (no paper)" : r == 0 ? " (printed)" : "");
    fprintf(stderr, "paper_job: the job took %lld ms\n", ms);
    Mini_handshake_release_mid();
    return 0;
}
