/*
 * Answers the basic device requests (handshake, version, battery, manufacturer code, buzzer and
 * LED) from one set of configurable values. A request goes from reply() through answer() to a
 * handler in Rows, and most rows also name a status member that "set status" can change, so a test
 * can make those commands fail. The buzzer and LED rows add a second function that sees both
 * request and reply and records the new indicator state only for status 00. values() and help()
 * walk the same table, so a row given a status member appears in both without further work.
 */
#include "system.h"

#include <algorithm>
#include <cstdio>

#include "../transcript.h"
#include "../words.h"

namespace talvosim {

namespace {

std::string describe_kind(const Frame &f)
{
    const auto &p = f.payload;
    if (p.empty())
        return f.cmd == 0x02 ? " (no kind)" : " (empty)";
    // One printable ASCII byte is shown as a character, so 0x41 gives 'A'; control bytes and
    // longer payloads are shown as bytes.
    if (p.size() == 1 && p[0] >= 0x20 && p[0] < 0x7F)
        return std::string(" '") + static_cast<char>(p[0]) + "'";
    return " " + describe_bytes(p);
}

std::string describe_challenge(const Frame &f)
{
    const auto &p = f.payload;
    return p.size() == 1 ? " challenge=" + std::to_string(p[0]) : " " + describe_bytes(p);
}

std::string describe_any(const Frame &f)
{
    return " " + describe_bytes(f.payload);
}

std::string describe_result(const std::vector<uint8_t> &p)
{
    // Needs at least one byte in p, as do describe_version and describe_mcode, because the status
    // is read without a size test.
    return " result=" + std::to_string(p[0]) + (p[0] == 0 ? " (ok)" : "") +
           (p.size() > 1 ? " +" + describe_bytes({p.begin() + 1, p.end()}) : "");
}

std::string describe_version(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 1 ? " text " + quoted(p, 1) : "");
}

std::string describe_battery(const std::vector<uint8_t> &p)
{
    // This reply has no status byte: it is a flags byte and a 16-bit value, low byte first. The
    // bytes 01 34 12 print as flags=0x01 value=0x1234 (4660).
    if (p.size() < 3)
        return " " + describe_bytes(p);
    const unsigned v = p[1] | (p[2] << 8);
    char buf[64];
    snprintf(buf, sizeof buf, " flags=0x%02X value=0x%04X (%u)", p[0], v, v);
    return buf;
}

std::string describe_mcode(const std::vector<uint8_t> &p)
{
    // Bytes 1 and 2 are the two zeros that mcode() puts after the status, so the area starts at
    // byte 3.
    return " " + status_text(p[0]) + (p.size() > 3 ? " area " + to_hex({p.begin() + 3, p.end()}, " ") : "");
}

// Gives the four hex digits that "set status" takes, such as 0202 for the LED row.
std::string ttcc(const Command<SystemModel> &c)
{
    return hex2(c.type) + hex2(c.cmd);
}

}  // namespace

struct SystemModel::Rows {
    static bool status_only(SystemModel &m, const Frame &f, std::vector<uint8_t> &p)
    {
        // The row holds a pointer to a FirmwareValues member, and -> binds tighter than .*, so the
        // row is looked up first and its member then read from values_. Only rows with a status
        // member may use this handler; the battery row has none.
        p.push_back(m.values_.*m.row(f.type, f.cmd)->status);
        return true;
    }

    static bool version(SystemModel &m, const Frame &f, std::vector<uint8_t> &p)
    {
        const FirmwareValues &v = m.values_;
        // A nonzero configured status comes before any lookup and is sent alone, without text.
        if (v.version_status != 0) {
            p.push_back(v.version_status);
            return true;
        }
        // An empty request looks up key 0, the entry that control() fills for the kind "-". A
        // request of more than one byte gets the unknown-kind status even if its first byte is a
        // known kind.
        const uint8_t kind = f.payload.empty() ? 0 : f.payload[0];
        const auto it = v.versions.find(kind);
        if (it == v.versions.end() || f.payload.size() > 1) {
            p.push_back(v.version_unknown_kind_status);
            return true;
        }
        p.push_back(0);
        p.insert(p.end(), it->second.begin(), it->second.end());
        return true;
    }

    static bool battery(SystemModel &m, const Frame &, std::vector<uint8_t> &p)
    {
        const FirmwareValues &v = m.values_;
        // Low byte first, the order in which describe_battery puts the value together again.
        p = {v.battery_flags, static_cast<uint8_t>(v.battery_value & 0xFF), static_cast<uint8_t>(v.battery_value >> 8)};
        return true;
    }

    static bool mcode(SystemModel &m, const Frame &f, std::vector<uint8_t> &p)
    {
        const FirmwareValues &v = m.values_;
        p.push_back(v.mcode_status);
        // A failing status is the whole reply; the area follows only after status 00.
        if (v.mcode_status != 0)
            return true;
        const uint8_t challenge = f.payload.empty() ? 0 : f.payload[0];
        // Two ASCII digits, tens first and with a leading zero: 42 gives 0x34 0x32, and 7 gives
        // 0x30 0x37.
        const uint8_t digits[2] = {static_cast<uint8_t>('0' + v.mcode / 10 % 10),
                                   static_cast<uint8_t>('0' + v.mcode % 10)};
        p.push_back(0);
        p.push_back(0);
        p.push_back(v.mcode_filler[0]);
        p.push_back(v.mcode_filler[1]);
        for (int i = 0; i < 2; ++i)
            p.push_back(static_cast<uint8_t>(digits[i] + challenge + kMcodeAdjust[i]));
        return true;
    }

    // The indicators switch only when the library was told 00; a request of another length than
    // the library's is no switching the simulator can read.
    static void led_switched(SystemModel &m, const Frame &f, const std::vector<uint8_t> &p)
    {
        // Byte 0 selects the entry, which is created the first time that LED is switched and
        // overwritten afterwards.
        if (!p.empty() && p[0] == 0 && f.payload.size() == 4)
            std::copy(f.payload.begin(), f.payload.end(), m.leds_[f.payload[0]].begin());
    }

    static void buzzer_sounded(SystemModel &m, const Frame &f, const std::vector<uint8_t> &p)
    {
        if (p.empty() || p[0] != 0 || f.payload.size() != 3)
            return;
        // A request for 0 beeps is stored and counted as well, so after it values() shows beeps=0
        // and not "buzzer off", which stands for an empty buzzer_.
        m.buzzer_ = f.payload;
        ++m.buzzes_;
    }
};

namespace {

using V = FirmwareValues;
// The member pointer after the two flags is what "set status" writes and values() prints. The
// battery row leaves it out, because its first reply byte is flags and not a status. The name
// "result" is shown only in the help text.
const std::vector<Command<SystemModel>> kCommands = {
    {0x00, 0x01, "handshake", &SystemModel::Rows::status_only, describe_kind, describe_result, false, false,
     &V::handshake_result, "result"},
    {0x00, 0x02, "version", &SystemModel::Rows::version, describe_kind, describe_version, false, false,
     &V::version_status},
    {0x00, 0x04, "battery", &SystemModel::Rows::battery, describe_payload, describe_battery},
    {0x00, 0x05, "manufacturer-code", &SystemModel::Rows::mcode, describe_challenge, describe_mcode, false, false,
     &V::mcode_status},
    {0x02, 0x01, "buzzer", &SystemModel::Rows::status_only, describe_any, describe_status, false, false,
     &V::buzzer_status, nullptr, &SystemModel::Rows::buzzer_sounded},
    {0x02, 0x02, "led", &SystemModel::Rows::status_only, describe_any, describe_status, false, false, &V::led_status,
     nullptr, &SystemModel::Rows::led_switched},
};

}  // namespace

SystemModel::SystemModel() : TableModel(kCommands) {}

Answer SystemModel::reply(const Frame &f, double, std::vector<uint8_t> &p)
{
    // Handlers append with push_back, so leftover bytes would end up in front of the reply. Each
    // handler returns true and reports a refusal in its status byte, so the result of answer() is
    // not used here.
    p.clear();
    answer(f, p);
    return Answer::kReply;
}

std::string SystemModel::control(const std::vector<std::string> &a, double, std::vector<Output> &)
{
    static const std::vector<CommandForm> forms = {
        {"status", 2, 2, "set status TTCC XX"},
        {"version", 2, 2, "set version K TEXT (a TEXT with spaces in double quotes)"},
        {"battery", 2, 2, "set battery FLAGS VALUE"},
        {"mcode", 1, 1, "set mcode N"},
    };
    const std::string wrong = check_form(a, 1, forms, "set command");
    if (!wrong.empty())
        return wrong;
    FirmwareValues &v = values_;
    unsigned long n = 0, m = 0;
    if (a.size() == 4 && a[1] == "status") {
        int type = 0, cmd = 0;
        uint8_t s = 0;
        if (!parse_ttcc(a[2], type, cmd) || type < 0 || !parse_hex_byte(a[3], s))
            return err("bad value; usage: set status TTCC XX");
        const Command<SystemModel> *r = row(static_cast<uint8_t>(type), static_cast<uint8_t>(cmd));
        // Finds the member through the table, so "set status 0202 05" changes led_status. LED
        // requests are then answered 05 and led_switched leaves the recorded LEDs as they were. A
        // command without a status member, such as battery 0004, is refused.
        if (!r || !r->status)
            return err("no status for " + a[2]);
        v.*r->status = s;
        return ok();
    }
    if (a.size() == 4 && a[1] == "version") {
        if (a[2].size() != 1)
            return err("kind is one letter, or - for no kind");
        if (a[3].size() > kMaxVersionText)
            return err("text longer than " + std::to_string(kMaxVersionText) +
                       " bytes (use a payload fault for over-long replies)");
        // "-" is stored under key 0, which version() uses for a request without a kind; any other
        // character is stored under its own byte value. Setting a kind again replaces its text.
        v.versions[a[2] == "-" ? 0 : static_cast<uint8_t>(a[2][0])] = a[3];
        return ok();
    }
    if (a.size() == 4 && a[1] == "battery") {
        // Both numbers are checked before either is stored, so a bad VALUE does not leave new
        // flags beside an old value.
        if (!parse_number(a[2], 0xFF, n) || !parse_number(a[3], 0xFFFF, m))
            return err("bad value; usage: set battery FLAGS VALUE");
        v.battery_flags = static_cast<uint8_t>(n);
        v.battery_value = static_cast<uint16_t>(m);
        return ok();
    }
    if (a.size() == 3 && a[1] == "mcode") {
        // The reply has room for two decimal digits, hence the limit of 99.
        if (!parse_number(a[2], 99, n))
            return err("the code is 0 to 99");
        v.mcode = static_cast<uint8_t>(n);
        return ok();
    }
    return err("bad value; usage: " + std::string(find_form(a, 1, forms)->usage));
}

std::string SystemModel::values() const
{
    const FirmwareValues &v = values_;
    char buf[128];
    std::string s;
    for (const Command<SystemModel> &c : rows())
        if (c.status)
            s += "status " + ttcc(c) + " " + hex2(v.*c.status) + "\n";
    for (const auto &kv : v.versions) {
        std::string k = kv.first ? std::string(1, static_cast<char>(kv.first)) : "-";
        std::string t;
        for (char c : kv.second)
            t += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        s += "version " + k + " \"" + t + "\"\n";
    }
    snprintf(buf, sizeof buf, "battery 0x%02X 0x%04X\nmcode %u\n", v.battery_flags, v.battery_value, v.mcode);
    s += buf;
    for (const auto &led : leds_) {
        const std::vector<uint8_t> bytes(led.second.begin(), led.second.end());
        // Any nonzero byte 1 counts as on, and the raw bytes are printed beside that reading.
        s += "led " + std::to_string(led.first) + (bytes[1] ? " on" : " off") + " bytes=" + to_hex(bytes) + "\n";
    }
    // buzzer_ stays empty until buzzer_sounded stores a three-byte request, so past this test the
    // indexes 0 to 2 are valid.
    if (buzzer_.empty())
        return s + "buzzer off\n";
    // The three numbers have at most 3 digits each and a 64-bit count at most 20, which keeps the
    // line under 80 characters, well within buf. The hex bytes are appended outside it.
    snprintf(buf, sizeof buf, "buzzer beeps=%u loudness=%u length=%u count=%lu bytes=", unsigned{buzzer_[0]},
             unsigned{buzzer_[1]}, unsigned{buzzer_[2]}, buzzes_);
    return s + buf + to_hex(buzzer_) + "\n";
}

std::string SystemModel::help() const
{
    std::vector<std::string> with;
    for (const Command<SystemModel> &c : rows())
        if (c.status)
            with.push_back(ttcc(c) + (c.status_name ? std::string(" (") + c.status_name + ")" : ""));
    std::string list;
    for (size_t i = 0; i < with.size(); ++i)
        list += (i == 0 ? "" : i + 1 == with.size() ? " or " : ", ") + with[i];
    return "  set status TTCC XX          status byte of " + list + "\n" +
           "  set version K TEXT          version text of kind letter K (B D A H P ...; - = no kind);\n"
           "      a text with spaces goes in double quotes: set version A \"APP 3.5\"\n"
           "  set battery FLAGS VALUE     battery flags byte and 16-bit value\n"
           "  set mcode N                 manufacturer code, 0 to 99\n"
           "      values lists the indicators too, in the simulator's own reading of their bytes (what\n"
           "      the real firmware makes of them is not documented), each changed only by a reply\n"
           "      of status 00: \"led N on|off bytes=HHHHHHHH\" for each LED the library switched, in\n"
           "      order of N (byte 0 the LED, byte 1 0 for off and else on, bytes 2 and 3 as sent);\n"
           "      \"buzzer off\" until a buzzer request, then \"buzzer beeps=B0 loudness=B1 length=B2\n"
           "      count=C bytes=HHHHHH\": B0 beeps (0 silences it), loudness B1 out of 127, each beep\n"
           "      B2 ms long with a gap as long after it; C counts the requests that changed it\n";
}

}  // namespace talvosim
