#include "doc_tables.h"

#include <cstdio>
#include <set>

#include "faults.h"
#include "firmware.h"
#include "words.h"

namespace talvosim {

const std::vector<JavaCall> &java_calls()
{
    static const std::vector<JavaCall> calls = {
        {"Mini_Init", {0x0001}, "opens the line, then the handshake"},
        {"Mini_release", {}, "closes the line"},
        {"Mini_log_switch", {}, "a setting of the library"},
        {"Mini_wait_timeout_set", {}, "a setting of the library"},
        {"Mini_version_get", {0x0002}, ""},
        {"Mini_battery_detect", {0x0004}, ""},
        {"Mini_battery_update", {}, "the GPIO driver (`gpio journal`)"},
        {"Mini_manufacturers_get", {0x0005}, ""},
        {"Mini_led_switch", {0x0202}, ""},
        {"Mini_buzzer_switch", {0x0201}, ""},
        {"Mini_psam_Detect", {0x0302, 0x0303}, "power-up of each slot, power-down of each that answered"},
        {"Mini_psam_slotidx_sel", {}, "chooses among the slots the last detection found"},
        {"Mini_psam_apdu", {0x0302, 0x0304, 0x0303}, ""},
        {"Mini_psam_information_get", {0x0305}, "after a power-on password verification succeeded, 0302 and 0303 only, to see that the card is the same"},
        {"Mini_psam_des_encrypt", {0x0306}, ""},
        {"Mini_psam_id_get", {0x0307}, ""},
        {"Mini_psam_poweron_password_vef", {0x0309}, ""},
        {"Mini_psam_poweron_password_modify", {0x0308}, ""},
        {"Mini_sim_iccid_get", {0x030F}, ""},
        {"Mini_sim_blank_check", {0x030A}, ""},
        {"Mini_sim_imsi_write", {0x030B}, ""},
        {"Mini_sim_smsc_write", {0x030C}, ""},
        {"Mini_sim_info_write", {0x030D}, ""},
        {"Mini_sim_info_read", {0x030E}, ""},
        {"Mini_printer_start",
         {0x060B, 0x0608},
         "the queued job: one 060B per print data block, one 0608 per bitmap chunk"},
        {"Mini_printer_stop", {}, "empties the queue"},
        {"Mini_printer_status_get", {0x0601}, ""},
        {"Mini_printer_parameter_set", {}, "queued until Mini_printer_start"},
        {"Mini_printer_font_print", {}, "queued until Mini_printer_start"},
        {"Mini_printer_bmp_print", {}, "queued until Mini_printer_start"},
        {"Mini_printer_density_set", {0x0605}, ""},
        {"Mini_printer_IsPaperExist", {0x0601}, ""},
        {"Mini_printer_IsPrintOver", {}, "not supported"},
        {"Mini_printer_TempDet", {0x0609}, ""},
        {"Mini_rfid_search", {}, "not supported"},
        {"Mini_rfid_send_apdu", {}, "not supported"},
        {"Mini_rfid_card_is_remove", {}, "not supported"},
        {"Mini_rfid_halt", {}, "not supported"},
        {"Mini_rfid_close", {}, "not supported"},
        {"Mini_magnetic_swipe", {}, "not supported"},
        {"Mini_modem_init", {}, "nothing to do on this terminal"},
        {"Mini_modem_reset", {}, "the GPIO driver"},
        {"Mini_modem_rec_data", {}, "not supported"},
        {"Mini_modem_deinit", {}, "nothing to do on this terminal"},
        {"Mini_camera_switch", {}, "not supported"},
        {"Mini_camera_ratio", {}, "not supported"},
        {"Mini_camera_play", {}, "not supported"},
        {"Mini_key_get_key", {}, "not supported"},
        {"Mini_key_keep_switch", {}, "the GPIO driver"},
        {"Mini_audio_init", {}, "opens the GPIO driver"},
        {"Mini_audio_switch", {}, "the GPIO driver"},
        {"Mini_audio_deinit", {}, "closes the GPIO driver"},
        {"Mini_ps2_init", {}, "opens the PS2 line"},
        {"Mini_ps2_write", {}, "the PS2 line (`ps2 journal`)"},
        {"Mini_ps2_read", {}, "the PS2 line"},
        {"Mini_ps2_read_exit", {}, "wakes a waiting Mini_ps2_read"},
        {"Mini_ps2_deinit", {}, "closes the PS2 line"},
        {"Mini_pic_ana", {}, "not supported"},
    };
    return calls;
}

namespace {

std::string ttcc(uint16_t c)
{
    return hex2(static_cast<uint8_t>(c >> 8)) + hex2(static_cast<uint8_t>(c));
}

std::string named(const Firmware &fw, uint16_t c)
{
    const char *n = fw.command_name(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
    return ttcc(c) + " " + (n ? n : "(not answered)");
}

}  // namespace

std::string answered_commands(const Firmware &fw, size_t width)
{
    std::string out, line;
    const std::vector<uint16_t> all = fw.commands();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string item = named(fw, all[i]) + (i + 1 < all.size() ? "," : "");
        if (!line.empty() && line.size() + 1 + item.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    return out + line + "\n";
}

std::string doc_tables()
{
    Firmware fw(nullptr);
    std::string s = "# The simulated terminal's commands\n\n"
                    "Made by `talvo-sim doc-tables` from the simulator's own command and fault tables (a test\n"
                    "checks that this page is what it makes); do not edit it by hand. The guide is\n"
                    "[app-guide.md](app-guide.md).\n\n"
                    "## Java methods and the frames they send\n\n"
                    "Frames are named TTCC, type then command in hexadecimal, as `fault`, `journal` and the\n"
                    "transcript name them: to make a method fail, fault the command it sends.\n\n"
                    "| Method | Frames | |\n|---|---|---|\n";
    std::set<uint16_t> sent;
    for (const JavaCall &c : java_calls()) {
        std::string frames;
        for (uint16_t f : c.frames) {
            frames += (frames.empty() ? "" : ", ") + named(fw, f);
            sent.insert(f);
        }
        s += std::string("| `") + c.method + "` | " + (frames.empty() ? "none" : frames) + " | " + c.note + " |\n";
    }
    std::string unsent;
    for (uint16_t c : fw.commands())
        if (!sent.count(c))
            unsent += (unsent.empty() ? "" : ", ") + named(fw, c);
    s += "\nAnswered by the firmware, sent by no method (for raw clients on the line): " +
         (unsent.empty() ? std::string("none") : unsent) + ".\n";
    s += "\n## Fault kinds\n\n`fault TTCC [count=N] KIND`, `TTCC` a command or `*` for any:\n\n"
         "| Kind | Effect |\n|---|---|\n";
    for (size_t i = 0; i < fault_table().size(); ++i)
        s += std::string("| `") + fault_kinds()[i].usage + "` | " + fault_table()[i].help + " |\n";
    return s;
}

}  // namespace talvosim
