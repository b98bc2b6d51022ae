#include "sim.h"

#include "../transcript.h"
#include "../words.h"

namespace talvosim {

namespace {

void put_counted(std::vector<uint8_t> &p, const std::vector<uint8_t> &bytes)
{
    p.push_back(static_cast<uint8_t>(bytes.size()));
    p.insert(p.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// One IMSI text of the 030B request: a count that includes its terminating 0 byte.
bool take_imsi(const std::vector<uint8_t> &p, size_t &at, std::string &text)
{
    if (at >= p.size() || p[at] == 0 || at + 1 + p[at] > p.size() || p[at + p[at]] != 0)
        return false;
    text.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 1), p.begin() + static_cast<std::ptrdiff_t>(at + p[at]));
    at += 1 + p[at];
    return true;
}

const char *const kHelp =
    "  sim remove | sim insert     no SIM in the station (status 01 to everything), or one again\n"
    "  sim iccid HEX               the ICCID bytes (at most 255)\n"
    "  sim blank FLAG TEXT1 TEXT2  the blank-check answer (texts at most 64 bytes)\n";

}  // namespace

Answer SimModel::reply(const Frame &f, double, std::vector<uint8_t> &out)
{
    const auto &p = f.payload;
    out.clear();
    if (!values_.present) {
        out = {kPsamNoCard};
        return Answer::kReply;
    }
    const bool word_ok = p.size() >= 3 && static_cast<size_t>(p[1] | (p[2] << 8)) == p.size() - 3;
    switch (f.cmd) {
    case 0x0A:
        if (!word_ok || p.size() != 4)
            break;
        out = {0x00, values_.blank_flag};
        put_counted(out, bytes_of(values_.blank_text1));
        put_counted(out, bytes_of(values_.blank_text2));
        return Answer::kReply;
    case 0x0B: {
        size_t at = 1;
        std::string a, b;
        if (!take_imsi(p, at, a) || !take_imsi(p, at, b) || at != p.size())
            break;
        imsi1_ = a;
        imsi2_ = b;
        out = {0x00};
        return Answer::kReply;
    }
    case 0x0C:
        if (!word_ok)
            break;
        smsc_.assign(p.begin() + 3, p.end());
        out = {0x00};
        return Answer::kReply;
    case 0x0D:
        if (!word_ok || p.size() < 6 || p.size() != 6u + p[5])
            break;
        items_[{p[3], p[4]}].assign(p.begin() + 6, p.end());
        out = {0x00};
        return Answer::kReply;
    case 0x0E: {
        if (!word_ok || p.size() != 5)
            break;
        const auto it = items_.find({p[3], p[4]});
        if (it == items_.end()) {
            out = {kSimNoItem};
            return Answer::kReply;
        }
        out = {0x00};
        put_counted(out, it->second);
        return Answer::kReply;
    }
    case 0x0F:
        if (!p.empty())
            break;
        out = {0x00};
        put_counted(out, values_.iccid);
        return Answer::kReply;
    default: return Answer::kNotModelled;
    }
    out = {kPsamBadRequest};
    return Answer::kReply;
}

std::string SimModel::control(const std::vector<std::string> &a, double, std::vector<Output> &)
{
    static const std::vector<CommandForm> forms = {
        {"remove", 0, 0, "sim remove"},
        {"insert", 0, 0, "sim insert"},
        {"iccid", 1, 1, "sim iccid HEX"},
        {"blank", 3, 3, "sim blank FLAG TEXT1 TEXT2 (texts with spaces in double quotes)"},
    };
    const std::string wrong = check_form(a, 1, forms, "sim command");
    if (!wrong.empty())
        return wrong;
    std::vector<uint8_t> hex;
    unsigned long n = 0;
    if (a.size() == 2 && (a[1] == "remove" || a[1] == "insert")) {
        values_.present = a[1] == "insert";
        return ok();
    }
    if (a.size() == 3 && a[1] == "iccid" && parse_hex(a[2], hex) && hex.size() <= 255) {
        values_.iccid = hex;
        return ok();
    }
    if (a.size() == 5 && a[1] == "blank" && parse_number(a[2], 0xFF, n) && a[3].size() <= 64 && a[4].size() <= 64) {
        values_.blank_flag = static_cast<uint8_t>(n);
        values_.blank_text1 = a[3];
        values_.blank_text2 = a[4];
        return ok();
    }
    return err(std::string("bad value; usage: ") + find_form(a, 1, forms)->usage);
}

std::string SimModel::values() const
{
    std::string s = std::string("sim ") + (values_.present ? "present" : "removed") +
                    " iccid=" + to_hex(values_.iccid) + " imsi=\"" + imsi1_ + "\",\"" + imsi2_ + "\" smsc=\"" + smsc_ +
                    "\"\n";
    for (const auto &kv : items_)
        s += "sim item " + std::to_string(kv.first.first) + " " + std::to_string(kv.first.second) + " " +
             to_hex(kv.second) + "\n";
    return s;
}

std::string SimModel::help() const
{
    return kHelp;
}

const char *SimModel::command_name(uint8_t, uint8_t cmd) const
{
    switch (cmd) {
    case 0x0A: return "sim-blank-check";
    case 0x0B: return "sim-imsi-write";
    case 0x0C: return "sim-smsc-write";
    case 0x0D: return "sim-item-write";
    case 0x0E: return "sim-item-read";
    case 0x0F: return "sim-iccid";
    default: return nullptr;
    }
}

std::string SimModel::describe_request(const Frame &f) const
{
    const auto &p = f.payload;
    if (f.cmd == 0x0F)
        return p.empty() ? "" : " " + describe_bytes(p);
    std::string s = p.empty() ? " (empty)" : " sim=" + std::to_string(p[0]);
    if (f.cmd == 0x0B || f.cmd == 0x0C)
        return s + " text " + quoted(p, f.cmd == 0x0B ? 1 : 3);
    if ((f.cmd == 0x0D || f.cmd == 0x0E) && p.size() >= 5) {
        s += " area=" + std::to_string(p[3]) + " index=" + std::to_string(p[4]);
        if (f.cmd == 0x0D && p.size() > 6)
            s += " data " + to_hex({p.begin() + 6, p.end()}, " ");
        return s;
    }
    return p.size() > 1 ? s + " +" + describe_bytes({p.begin() + 1, p.end()}) : s;
}

std::string SimModel::describe_reply(uint8_t, uint8_t cmd, const std::vector<uint8_t> &p) const
{
    std::string s = " " + status_text(p[0]);
    if (p.size() < 2)
        return s;
    if (cmd == 0x0A)
        return s + " flag=" + std::to_string(p[1]) + " texts " + quoted(p, 2);
    if (cmd == 0x0E || cmd == 0x0F)
        return s + " count=" + std::to_string(p[1]) + (p.size() > 2 ? " " + to_hex({p.begin() + 2, p.end()}, " ") : "");
    return s + " +" + describe_bytes({p.begin() + 1, p.end()});
}

}  // namespace talvosim
