#include "system.h"

#include <cstdio>

#include "../transcript.h"
#include "../words.h"

namespace talvosim {

Answer SystemModel::reply(const Frame &f, double, std::vector<uint8_t> &p)
{
    const FirmwareValues &v = values_;
    p.clear();
    switch ((f.type << 8) | f.cmd) {
    case 0x0001: p.push_back(v.handshake_result); return Answer::kReply;
    case 0x0002: {
        if (v.version_status != 0) {
            p.push_back(v.version_status);
            return Answer::kReply;
        }
        const uint8_t kind = f.payload.empty() ? 0 : f.payload[0];
        const auto it = v.versions.find(kind);
        if (it == v.versions.end() || f.payload.size() > 1) {
            p.push_back(v.version_unknown_kind_status);
            return Answer::kReply;
        }
        p.push_back(0);
        p.insert(p.end(), it->second.begin(), it->second.end());
        return Answer::kReply;
    }
    case 0x0004:
        p = {v.battery_flags, static_cast<uint8_t>(v.battery_value & 0xFF), static_cast<uint8_t>(v.battery_value >> 8)};
        return Answer::kReply;
    case 0x0005: {
        p.push_back(v.mcode_status);
        if (v.mcode_status != 0)
            return Answer::kReply;
        const uint8_t challenge = f.payload.empty() ? 0 : f.payload[0];
        const uint8_t digits[2] = {static_cast<uint8_t>('0' + v.mcode / 10 % 10),
                                   static_cast<uint8_t>('0' + v.mcode % 10)};
        p.push_back(0);
        p.push_back(0);
        p.push_back(v.mcode_filler[0]);
        p.push_back(v.mcode_filler[1]);
        for (int i = 0; i < 2; ++i)
            p.push_back(static_cast<uint8_t>(digits[i] + challenge + kMcodeAdjust[i]));
        return Answer::kReply;
    }
    case 0x0201: p.push_back(v.buzzer_status); return Answer::kReply;
    case 0x0202: p.push_back(v.led_status); return Answer::kReply;
    default: return Answer::kNotModelled;
    }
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
        switch ((type << 8) | cmd) {
        case 0x0001: v.handshake_result = s; break;
        case 0x0002: v.version_status = s; break;
        case 0x0005: v.mcode_status = s; break;
        case 0x0201: v.buzzer_status = s; break;
        case 0x0202: v.led_status = s; break;
        default: return err("no status for " + a[2]);
        }
        return ok();
    }
    if (a.size() == 4 && a[1] == "version") {
        if (a[2].size() != 1)
            return err("kind is one letter, or - for no kind");
        if (a[3].size() > kMaxVersionText)
            return err("text longer than " + std::to_string(kMaxVersionText) +
                       " bytes (use a payload fault for over-long replies)");
        v.versions[a[2] == "-" ? 0 : static_cast<uint8_t>(a[2][0])] = a[3];
        return ok();
    }
    if (a.size() == 4 && a[1] == "battery") {
        if (!parse_number(a[2], 0xFF, n) || !parse_number(a[3], 0xFFFF, m))
            return err("bad value; usage: set battery FLAGS VALUE");
        v.battery_flags = static_cast<uint8_t>(n);
        v.battery_value = static_cast<uint16_t>(m);
        return ok();
    }
    if (a.size() == 3 && a[1] == "mcode") {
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
    snprintf(buf, sizeof buf, "status 0001 %02X\nstatus 0002 %02X\nstatus 0005 %02X\n", v.handshake_result,
             v.version_status, v.mcode_status);
    s += buf;
    snprintf(buf, sizeof buf, "status 0201 %02X\nstatus 0202 %02X\n", v.buzzer_status, v.led_status);
    s += buf;
    for (const auto &kv : v.versions) {
        std::string k = kv.first ? std::string(1, static_cast<char>(kv.first)) : "-";
        std::string t;
        for (char c : kv.second)
            t += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        s += "version " + k + " \"" + t + "\"\n";
    }
    snprintf(buf, sizeof buf, "battery 0x%02X 0x%04X\nmcode %u\n", v.battery_flags, v.battery_value, v.mcode);
    return s + buf;
}

std::string SystemModel::help() const
{
    return "  set status TTCC XX          status byte of 0001 (result), 0002, 0005, 0201 or 0202\n"
           "  set version K TEXT          version text of kind letter K (B D A H P ...; - = no kind);\n"
           "      a text with spaces goes in double quotes: set version A \"APP 3.5\"\n"
           "  set battery FLAGS VALUE     battery flags byte and 16-bit value\n"
           "  set mcode N                 manufacturer code, 0 to 99\n";
}

const char *SystemModel::command_name(uint8_t type, uint8_t cmd) const
{
    switch ((type << 8) | cmd) {
    case 0x0001: return "handshake";
    case 0x0002: return "version";
    case 0x0004: return "battery";
    case 0x0005: return "manufacturer-code";
    case 0x0201: return "buzzer";
    case 0x0202: return "led";
    default: return nullptr;
    }
}

std::string SystemModel::describe_request(const Frame &f) const
{
    std::string s;
    const auto &p = f.payload;
    char buf[64];
    switch ((f.type << 8) | f.cmd) {
    case 0x0001:
    case 0x0002:
        if (p.empty()) {
            s += f.cmd == 0x02 ? " (no kind)" : " (empty)";
        } else if (p.size() == 1 && p[0] >= 0x20 && p[0] < 0x7F) {
            snprintf(buf, sizeof buf, " '%c'", p[0]);
            s += buf;
        } else {
            s += " " + describe_bytes(p);
        }
        break;
    case 0x0005:
        if (p.size() == 1) {
            snprintf(buf, sizeof buf, " challenge=%u", p[0]);
            s += buf;
        } else {
            s += " " + describe_bytes(p);
        }
        break;
    case 0x0004:
        if (!p.empty())
            s += " " + describe_bytes(p);
        break;
    default: s += " " + describe_bytes(p);
    }
    return s;
}

std::string SystemModel::describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &p) const
{
    std::string s;
    char buf[96];
    switch ((type << 8) | cmd) {
    case 0x0001:
        snprintf(buf, sizeof buf, " result=%u%s", p[0], p[0] == 0 ? " (ok)" : "");
        s += buf;
        if (p.size() > 1)
            s += " +" + describe_bytes({p.begin() + 1, p.end()});
        break;
    case 0x0002:
        s += " " + status_text(p[0]);
        if (p.size() > 1)
            s += " text " + quoted(p, 1);
        break;
    case 0x0004:
        if (p.size() >= 3) {
            const unsigned v = p[1] | (p[2] << 8);
            snprintf(buf, sizeof buf, " flags=0x%02X value=0x%04X (%u)", p[0], v, v);
            s += buf;
        } else {
            s += " " + describe_bytes(p);
        }
        break;
    case 0x0005:
        s += " " + status_text(p[0]);
        if (p.size() > 3)
            s += " area " + to_hex({p.begin() + 3, p.end()}, " ");
        break;
    case 0x0201:
    case 0x0202:
        s += " " + status_text(p[0]);
        if (p.size() > 1)
            s += " +" + describe_bytes({p.begin() + 1, p.end()});
        break;
    default: s += " " + describe_bytes(p);
    }
    return s;
}

}  // namespace talvosim
