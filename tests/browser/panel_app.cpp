// A terminal app for the panel's browser test: it takes one word a line on standard input and
// answers each on standard output, so the test decides when it prints and when it scans.
//   print  prints a short receipt: "print RESULT"
//   detect detects the PSAM cards: "detect RESULT MASK" (bit 0 slot 1, bit 1 slot 2)
//   scan   reads one line from the PS2 scanner: "scan TEXT" without its 0x0D (or "scan failed RESULT")
// The device words answer with the result Java would see: 1 for a service result 0, else -1.
//   led N on|off      switches LED N (the wrappers' last two bytes, 127 and 100): "led R"
//   beep N            N beeps on the buzzer: "beep R"
//   audio on|off      the sound switch on the GPIO driver (opened the first time): "audio R"
//   battery           detects the battery and hands its state to the GPIO driver: "battery R"
//   modem-reset       resets the modem module through the GPIO driver: "modem R"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "services/gpio.h"
#include "services/indicators.h"
#include "services/link.h"
#include "services/printer.h"
#include "services/psam.h"
#include "services/ps2.h"
#include "services/spool.h"
#include "services/system.h"

namespace {

int print_receipt()
{
    for (const char *t : {"TALVO CHECKOUT", "coffee            2.40", "croissant         1.90", "total             4.30"}) {
        std::string z = t;
        Mini_printer_font_print_mid(1, reinterpret_cast<unsigned char *>(&z[0]));
    }
    return Mini_printer_start_mid();
}

int java(int result)
{
    return result == 0 ? 1 : -1;
}

// The GPIO device is opened once, by the first word that needs it, as an app's audio set-up does.
int gpio_ready()
{
    static const int opened = Mini_audio_init_mid();
    return opened;
}

// The device words, or false for a word that is none of them.
bool device_word(const std::string &line)
{
    std::istringstream in(line);
    std::string word, arg;
    in >> word;
    unsigned n = 0;
    if (word == "led" && in >> n >> arg) {
        std::cout << "led " << java(Mini_led_switch_mid(static_cast<unsigned char>(n), arg == "on" ? 1 : 0, 127, 100));
    } else if (word == "beep" && in >> n) {
        std::cout << "beep " << java(Mini_buzzer_switch_mid(static_cast<unsigned char>(n), 127, 100));
    } else if (word == "audio" && in >> arg) {
        gpio_ready();
        std::cout << "audio " << java(Mini_audio_switch_mid(arg == "on" ? 1 : 0));
    } else if (word == "battery") {
        unsigned char state = 0;
        unsigned short value = 0;
        gpio_ready();
        const int r = Mini_battery_detect_mid(&state, &value);
        std::cout << "battery " << (r == 0 ? java(BatteryUpdate(state, value)) : -1);
    } else if (word == "modem-reset") {
        gpio_ready();
        std::cout << "modem " << java(Mini_modem_reset_mid());
    } else {
        return false;
    }
    std::cout << std::endl;
    return true;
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
        } else {
            device_word(word);
        }
    }
    Mini_audio_deinit_mid();
    Mini_ps2_deinit_mid();
    Mini_handshake_release_mid();
    return 0;
}
