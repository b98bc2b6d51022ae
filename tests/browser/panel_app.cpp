// A terminal app for the panel's browser test: it takes one word a line on standard input and
// answers each on standard output, so the test decides when it prints and when it scans.
//   print  prints a short receipt: "print RESULT"
//   detect detects the PSAM cards: "detect RESULT MASK" (bit 0 slot 1, bit 1 slot 2)
//   scan   reads one line from the PS2 scanner: "scan TEXT" without its 0x0D (or "scan failed RESULT")

#include <cstdio>
#include <iostream>
#include <string>

#include "services/link.h"
#include "services/printer.h"
#include "services/psam.h"
#include "services/ps2.h"
#include "services/spool.h"

namespace {

int print_receipt()
{
    for (const char *t : {"TALVO CHECKOUT", "coffee            2.40", "croissant         1.90", "total             4.30"}) {
        std::string z = t;
        Mini_printer_font_print_mid(1, reinterpret_cast<unsigned char *>(&z[0]));
    }
    return Mini_printer_start_mid();
}

}  // namespace

int main()
{
    if (Mini_handshake_mid() != 0 || Mini_ps2_init_mid(9600, 8, 1, 0) != 0) {
        std::cout << "no terminal" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (std::string word; std::getline(std::cin, word);) {
        if (word == "print") {
            std::cout << "print " << print_receipt() << std::endl;
        } else if (word == "detect") {
            unsigned char mask = 0;
            const int r = Mini_psam_slotidx_get_mid(&mask);
            std::cout << "detect " << r << " " << static_cast<int>(mask) << std::endl;
        } else if (word == "scan") {
            char line[128] = {0};
            unsigned short len = 0;
            const int r = Mini_ps2_read_mid(line, &len, 20000);
            // The line is the scanner's up to its closing 0x0D, which must be there.
            if (r == 0 && len > 0 && line[len - 1] == '\r')
                std::cout << "scan " << std::string(line, len - 1u) << std::endl;
            else if (r == 0)
                std::cout << "scan unterminated " << std::string(line, len) << std::endl;
            else
                std::cout << "scan failed " << r << std::endl;
        }
    }
    Mini_ps2_deinit_mid();
    Mini_handshake_release_mid();
    return 0;
}
