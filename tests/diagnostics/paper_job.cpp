// A print job as a shop's app would run it: open the link, queue a receipt, print it, report.
// With "paper=N" it first leaves the simulated printer N dot lines of paper, so that the job runs
// out in the middle; replayed, it is run without, and the recording alone must make it fail.
// "open-only" opens the link and closes it again: a recording without any print job.

#include <cstdio>
#include <string>

#include "services/link.h"
#include "services/printer.h"
#include "services/spool.h"
#include "talvosim/client.h"

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]).compare(0, 6, "paper=") == 0) {
        talvosim::Client sim;
        if (!sim.connect() || !sim.ok("printer paper " + std::string(argv[1] + 6))) {
            fprintf(stderr, "paper_job: cannot set the paper\n");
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
    const int r = Mini_printer_start_mid();
    printf("Mini_printer_start_mid() = %d%s\n", r, r == 98 ? " (no paper)" : r == 0 ? " (printed)" : "");
    Mini_handshake_release_mid();
    return 0;
}
