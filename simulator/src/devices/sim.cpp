/*
 * Plays a SIM programming station whose answers come from values set by console commands and from
 * what earlier write requests stored. reply() first checks that a SIM is present, then answer()
 * goes through kCommands to a handler in Rows, which checks the payload layout and builds a reply
 * that begins with a status byte. A handler that finds the layout wrong returns false before it
 * changes the model. The describe functions in the same table turn requests and replies into text
 * and leave the model alone.
 */
#include "sim.h"

#include "../transcript.h"
#include "../words.h"

namespace talvosim {

namespace {

void put_counted(std::vector<uint8_t> &p, const std::vector<uint8_t> &bytes)
{
    // The count is a single byte, so callers must pass at most 255 bytes. control() holds the
    // ICCID to 255 and the texts to 64, and a stored item's size comes from a count byte in its
    // request.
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
    // Each test guards the next: the count must exist, be nonzero and fit in the payload before
    // the terminating byte is read. With at = 1 and the bytes 03 31 32 00 from there, count 3
    // covers "12" and its 0; text becomes 12 and at moves to 5.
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

// The length word after the station number must count the rest of the request.
bool word_ok(const std::vector<uint8_t> &p)
{
    // The word is sent low byte first. A four-byte request carries 01 00 here, since 4 - 3 = 1.
    // Testing the size first keeps the indexing in range and the unsigned subtraction from
    // wrapping.
    return p.size() >= 3 && static_cast<size_t>(p[1] | (p[2] << 8)) == p.size() - 3;
}

std::string station(const std::vector<uint8_t> &p)
{
    return p.empty() ? " (empty)" : " sim=" + std::to_string(p[0]);
}

std::string describe_station(const Frame &f)
{
    const auto &p = f.payload;
    return station(p) + (p.size() > 1 ? " +" + describe_bytes({p.begin() + 1, p.end()}) : "");
}

std::string describe_text(const Frame &f)
{
    // The IMSI request has no length word, so its text starts right after the station number; the
    // SMSC request has one, which moves the start to byte 3.
    return station(f.payload) + " text " + quoted(f.payload, f.cmd == 0x0B ? 1 : 3);
}

std::string describe_item(const Frame &f)
{
    const auto &p = f.payload;
    // Too short to hold an area and an index, so the bytes are shown raw.
    if (p.size() < 5)
        return describe_station(f);
    return station(p) + " area=" + std::to_string(p[3]) + " index=" + std::to_string(p[4]) +
           (f.cmd == 0x0D && p.size() > 6 ? " data " + to_hex({p.begin() + 6, p.end()}, " ") : "");
}

std::string describe_blank(const std::vector<uint8_t> &p)
{
    if (p.size() < 2)
        return describe_status(p);
    return " " + status_text(p[0]) + " flag=" + std::to_string(p[1]) + " texts " + quoted(p, 2);
}

std::string describe_counted(const std::vector<uint8_t> &p)
{
    if (p.size() < 2)
        return describe_status(p);
    return " " + status_text(p[0]) + " count=" + std::to_string(p[1]) +
           (p.size() > 2 ? " " + to_hex({p.begin() + 2, p.end()}, " ") : "");
}

}  // namespace

struct SimModel::Rows {
    static bool blank_check(SimModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        if (!word_ok(f.payload) || f.payload.size() != 4)
            return false;
        out = {0x00, m.values_.blank_flag};
        put_counted(out, bytes_of(m.values_.blank_text1));
        put_counted(out, bytes_of(m.values_.blank_text2));
        return true;
    }

    static bool imsi_write(SimModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        // Byte 0 is the station number, so the first text starts at 1. Both texts go into locals
        // and must use up the payload exactly, so a bad second text leaves the first stored IMSI
        // unchanged too.
        size_t at = 1;
        std::string a, b;
        if (!take_imsi(f.payload, at, a) || !take_imsi(f.payload, at, b) || at != f.payload.size())
            return false;
        m.imsi1_ = a;
        m.imsi2_ = b;
        out = {0x00};
        return true;
    }

    static bool smsc_write(SimModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        if (!word_ok(f.payload))
            return false;
        m.smsc_.assign(f.payload.begin() + 3, f.payload.end());
        out = {0x00};
        return true;
    }

    static bool item_write(SimModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        // Byte 5 counts the data and must agree with the length word. Two data bytes make a
        // payload of 8: the word says 5 and 6 + 2 = 8.
        if (!word_ok(p) || p.size() < 6 || p.size() != 6u + p[5])
            return false;
        // Writing to an area and index again replaces the old bytes. A count of 0 stores an empty
        // item, which reads back as status 00 with count 0, unlike an item that was not written.
        m.items_[{p[3], p[4]}].assign(p.begin() + 6, p.end());
        out = {0x00};
        return true;
    }

    static bool item_read(SimModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        if (!word_ok(p) || p.size() != 5)
            return false;
        const auto it = m.items_.find({p[3], p[4]});
        if (it == m.items_.end()) {
            // A missing item is a valid request with its own status, hence true; false would make
            // reply() send kPsamBadRequest instead.
            out = {kSimNoItem};
            return true;
        }
        out = {0x00};
        put_counted(out, it->second);
        return true;
    }

    static bool iccid(SimModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        if (!f.payload.empty())
            return false;
        out = {0x00};
        put_counted(out, m.values_.iccid);
        return true;
    }
};

namespace {

using M = SimModel;
// Must come after the definition of Rows, whose function addresses it takes. Rows is nested in
// SimModel, which gives its handlers access to the private state.
const std::vector<Command<SimModel>> kCommands = {
    {0x03, 0x0A, "sim-blank-check", &M::Rows::blank_check, describe_station, describe_blank},
    {0x03, 0x0B, "sim-imsi-write", &M::Rows::imsi_write, describe_text, describe_status},
    {0x03, 0x0C, "sim-smsc-write", &M::Rows::smsc_write, describe_text, describe_status},
    {0x03, 0x0D, "sim-item-write", &M::Rows::item_write, describe_item, describe_status},
    {0x03, 0x0E, "sim-item-read", &M::Rows::item_read, describe_item, describe_counted},
    {0x03, 0x0F, "sim-iccid", &M::Rows::iccid, describe_payload, describe_counted},
};

}  // namespace

SimModel::SimModel() : TableModel(kCommands) {}

Answer SimModel::reply(const Frame &f, double, std::vector<uint8_t> &out)
{
    out.clear();
    // With the SIM removed no handler runs, so write requests are refused and store nothing.
    if (!values_.present)
        out = {kPsamNoCard};
    else if (!answer(f, out))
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
        // Only the flag changes: the ICCID, IMSI texts, SMSC and items survive a removal and are
        // there again after insert.
        values_.present = a[1] == "insert";
        return ok();
    }
    // The hex is parsed into a local, so a bad or over-long value leaves the current ICCID in
    // place.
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
    // Reached when the form was right but a value was not. Dereferencing find_form() relies on
    // check_form() having turned away unknown words above.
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

}  // namespace talvosim
