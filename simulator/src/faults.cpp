/*
 * Parses fault commands into a list, matches that list against requests and works out what the
 * matching faults do to a reply. The table kKinds drives all of it: a row names the parser for the
 * argument and the function for the stage at which the kind acts. FaultList::add() stores a fault
 * with a pointer to its row, and take() hands out copies of those that match, counting them down.
 * The free functions then read these copies by stage, while the caller runs the kReply edits
 * itself.
 */
#include "faults.h"

#include <algorithm>

#include "frame.h"

namespace talvosim {

namespace {

// The longest payload or garbage a fault may give: the protocol's payload maximum.
constexpr size_t kMaxFaultBytes = 4096;

std::string parse_byte(const std::string &arg, Fault &f)
{
    uint8_t b = 0;
    if (!parse_hex_byte(arg, b))
        return "bad byte: " + arg;
    f.number = b;
    return "";
}

std::string parse_bytes(const std::string &arg, Fault &f)
{
    // An empty argument is refused too; the kind empty is the way to ask for no payload.
    if (!parse_hex(arg, f.bytes) || f.bytes.empty() || f.bytes.size() > kMaxFaultBytes)
        return "bad HEX: " + arg;
    return "";
}

std::string parse_chunk(const std::string &arg, Fault &f)
{
    // Zero is refused because a chunk of 0 means no chunking in FaultTiming.
    return parse_ulong(arg, 10, 65535, f.number) && f.number != 0 ? "" : "bad chunk size";
}

std::string parse_delay(const std::string &arg, Fault &f)
{
    return parse_ulong(arg, 10, 600000, f.number) ? "" : "bad delay";
}

// An edit that returns true gives the request a reply even if no model made one.
bool edit_empty(const Fault &, std::vector<uint8_t> &p, uint8_t &)
{
    p.clear();
    return true;
}

bool edit_payload(const Fault &f, std::vector<uint8_t> &p, uint8_t &)
{
    p = f.bytes;
    return true;
}

// Works on what earlier edits left: empty and then status 05 gives the single byte 05, while the
// other order gives no payload.
bool edit_status(const Fault &f, std::vector<uint8_t> &p, uint8_t &)
{
    if (p.empty())
        p.push_back(static_cast<uint8_t>(f.number));
    else
        p[0] = static_cast<uint8_t>(f.number);
    return true;
}

// Returns false because a new command byte alone gives no payload to send: where the model has no
// reply, there is still none.
bool edit_cmd(const Fault &f, std::vector<uint8_t> &, uint8_t &cmd)
{
    cmd = static_cast<uint8_t>(f.number);
    return false;
}

FaultAhead garbage(const Fault &f, const std::vector<uint8_t> &)
{
    return {f.bytes, false, "garbage (fault garbage)"};
}

FaultAhead bad_crc(const Fault &, const std::vector<uint8_t> &reply)
{
    FaultAhead a{reply, true, "(fault bad-crc: CRC broken)"};
    // The frame ends with the CRC, low byte first, and one closing byte, so this is the low CRC
    // byte. Flipping all its bits can never leave it as it was.
    a.bytes[a.bytes.size() - 3] ^= 0xFF;
    return a;
}

FaultAhead bad_length(const Fault &, const std::vector<uint8_t> &reply)
{
    std::vector<uint8_t> copy = reply;
    // The length field is little-endian and follows the eight preamble bytes and the start byte.
    // Adding one can carry: FF 00 is 255 and becomes 00 01, which is 256.
    const size_t len = (copy[9] | (copy[10] << 8)) + 1;
    copy[9] = static_cast<uint8_t>(len & 0xFF);
    copy[10] = static_cast<uint8_t>(len >> 8);
    // The CRC covers the same bytes as before but matches the changed length field.
    const uint16_t crc = crc16_xmodem(copy.data() + 9, len - 1);
    copy[copy.size() - 3] = static_cast<uint8_t>(crc & 0xFF);
    copy[copy.size() - 2] = static_cast<uint8_t>(crc >> 8);
    return {copy, true, "(fault bad-length: length field " + std::to_string(len) + ")"};
}

FaultAhead preamble9(const Fault &, const std::vector<uint8_t> &reply)
{
    FaultAhead a{reply, true, "(fault preamble9: nine 0x55)"};
    a.bytes.insert(a.bytes.begin(), kPreambleByte);
    return a;
}

void time_chunks(const Fault &f, FaultTiming &t)
{
    // Zero stands for not set yet, so it must not win as the smallest. Chunks of 64, 16 and 32 in
    // turn leave 16.
    if (t.chunk == 0 || f.number < t.chunk)
        t.chunk = f.number;
}

void time_delay(const Fault &f, FaultTiming &t)
{
    // Widened to 64 bits before the multiplication: the longest delay, 600000 ms, is 600000000000
    // ns and would not fit in 32 bits.
    t.delay_ns += static_cast<int64_t>(f.number) * 1000000;
}

using S = FaultStage;
// Callers do not test every pointer, so a row must fill in the function of its stage: edit for
// kReply, ahead for kAhead, time for kTiming. A row with an argument name also needs a parser.
// Faults point into this table, so its rows must stay where they are.
const std::vector<FaultKind> kKinds = {
    {"silent", nullptr, "no reply", S::kSilent, true, nullptr, nullptr, nullptr, nullptr},
    {"hangup", nullptr, "hang up the line instead of replying", S::kHangup, false, nullptr, nullptr, nullptr, nullptr},
    {"empty", nullptr, "the reply has no payload", S::kReply, false, nullptr, nullptr, edit_empty, nullptr},
    {"payload", "HEX", "the reply payload is HEX", S::kReply, false, parse_bytes, nullptr, edit_payload, nullptr},
    {"status", "XX", "byte 0 of the reply payload is XX", S::kReply, false, parse_byte, nullptr, edit_status, nullptr},
    {"other-cmd", "CC", "the reply carries command CC", S::kReply, false, parse_byte, nullptr, edit_cmd, nullptr},
    {"garbage", "HEX", "the raw bytes HEX go out before the reply", S::kAhead, true, parse_bytes, nullptr, nullptr,
     garbage},
    {"bad-crc", nullptr, "a copy of the reply with a broken CRC goes out before it", S::kAhead, false, nullptr, nullptr,
     nullptr, bad_crc},
    {"bad-length", nullptr, "a copy with a wrong length field (and a CRC that matches it)", S::kAhead, false, nullptr,
     nullptr, nullptr, bad_length},
    {"preamble9", nullptr, "a copy behind nine 0x55 bytes goes out before the reply", S::kAhead, false, nullptr,
     nullptr, nullptr, preamble9},
    {"chunks", "N", "everything is written in pieces of N bytes, 1 ms apart", S::kTiming, true, parse_chunk,
     time_chunks, nullptr, nullptr},
    {"delay", "MS", "nothing goes out for MS milliseconds", S::kTiming, true, parse_delay, time_delay, nullptr,
     nullptr},
};

const char kComposition[] =
    "      Faults compose, in the order they were set: hangup wins over everything, then\n"
    "      silent; empty, payload and status change the payload in turn, other-cmd the command;\n"
    "      garbage, bad-crc, bad-length and preamble9 each put their bytes ahead of the reply;\n"
    "      delays add up; the smallest chunk size applies to all that goes out. A payload,\n"
    "      status or empty fault makes the firmware answer commands it does not model.\n";

// Built once and kept for the whole run, because forms() stores pointers into these strings. Entry
// i belongs to row i of kKinds.
const std::vector<std::string> &usages()
{
    static const std::vector<std::string> u = [] {
        std::vector<std::string> all;
        for (const FaultKind &k : kKinds)
            all.push_back(std::string(k.name) + (k.arg ? std::string(" ") + k.arg : ""));
        return all;
    }();
    return u;
}

// The full list has the same indexes as kKinds, which lets callers pair the two by position. The
// PS2 list leaves rows out, so its indexes do not match.
const std::vector<CommandForm> &forms(bool ps2)
{
    static const auto make = [](bool only_ps2) {
        std::vector<CommandForm> f;
        for (size_t i = 0; i < kKinds.size(); ++i)
            if (!only_ps2 || kKinds[i].ps2)
                f.push_back({kKinds[i].name, kKinds[i].arg ? 1u : 0u, kKinds[i].arg ? 1u : 0u, usages()[i].c_str()});
        return f;
    };
    static const std::vector<CommandForm> all = make(false), line = make(true);
    return ps2 ? line : all;
}

}  // namespace

const std::vector<FaultKind> &fault_table()
{
    return kKinds;
}

const std::vector<CommandForm> &fault_kinds()
{
    return forms(false);
}

std::string fault_help(bool ps2)
{
    std::string s;
    for (size_t i = 0; i < kKinds.size(); ++i) {
        if (ps2) {
            if (kKinds[i].ps2)
                s += (s.empty() ? "" : ", ") + usages()[i];
            continue;
        }
        std::string usage = usages()[i];
        // Pads the usage to 18 columns so that the help texts line up; a longer usage still gets
        // one space.
        usage.resize(std::max<size_t>(usage.size() + 1, 18), ' ');
        s += "        " + usage + kKinds[i].help + "\n";
    }
    return ps2 ? s : s + kComposition;
}

// The fault is built in x and stored only when every part has parsed, so an error leaves the list
// unchanged. On success the reply holds the number of faults now set.
std::string FaultList::add(const std::vector<std::string> &a, size_t k, bool with_target, bool ps2,
                           const std::string &usage_prefix)
{
    Fault x;
    if (with_target && !parse_ttcc(a[k++], x.type, x.cmd))
        return err("bad command " + a[k - 1] + ": TTCC in hex, or *");
    // Without a count, remaining stays -1 and the fault lasts until cleared. A count of 0 is
    // refused because take() removes a fault only on counting down from above zero, so it would
    // never run out.
    if (k < a.size() && a[k].compare(0, 6, "count=") == 0) {
        unsigned long n = 0;
        if (!parse_ulong(a[k].substr(6), 10, 1000000000, n) || n == 0)
            return err("bad count");
        x.remaining = static_cast<long>(n);
        ++k;
    }
    // Must come before the lookup below: x.kind is used there without a null test, which relies on
    // unknown kinds having been turned away here.
    const std::string wrong = check_form(a, k, forms(ps2), "fault kind", usage_prefix);
    if (!wrong.empty())
        return wrong;
    for (const FaultKind &kind : kKinds)
        if (a[k] == kind.name)
            x.kind = &kind;
    const std::string arg = k + 1 < a.size() ? a[k + 1] : "";
    if (x.kind->parse) {
        const std::string why = x.kind->parse(arg, x);
        if (!why.empty())
            return err(why);
    }
    // Target and count are left out because listing() adds them, the count as it stands at that
    // time.
    x.text = a[k] + (x.kind->arg ? " " + arg : "");
    faults_.push_back(x);
    return ok(std::to_string(faults_.size()));
}

// Copies are returned because a fault may be erased in the same pass. With count=2 the first match
// leaves 1 and the second removes it, yet both calls return it. The order in which the faults were
// set is kept.
std::vector<Fault> FaultList::take(int type, int cmd)
{
    std::vector<Fault> hit;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->type < 0 || (it->type == type && it->cmd == cmd)) {
            hit.push_back(*it);
            if (it->remaining > 0 && --it->remaining == 0) {
                it = faults_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return hit;
}

size_t FaultList::clear(int type, int cmd)
{
    const size_t before = faults_.size();
    // Compares exactly, unlike take(): clearing one command leaves the faults set for any command
    // in place, even though they hit it too.
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [&](const Fault &x) { return x.type == type && x.cmd == cmd; }),
                  faults_.end());
    return before - faults_.size();
}

std::string FaultList::listing(bool with_target) const
{
    std::string s;
    for (const Fault &x : faults_) {
        const std::string who = !with_target ? "" : x.type < 0 ? "* " : hex2(x.type) + hex2(x.cmd) + " ";
        const std::string count = x.remaining < 0 ? "" : "count=" + std::to_string(x.remaining) + " ";
        s += who + count + x.text + "\n";
    }
    return s;
}

FaultTiming fault_timing(const std::vector<Fault> &hit)
{
    FaultTiming t;
    for (const Fault &x : hit)
        if (x.kind->time)
            x.kind->time(x, t);
    return t;
}

std::string FaultTiming::text() const
{
    return (delay_ns ? " delay " + std::to_string(delay_ns / 1000000) + " ms" : "") +
           (chunk ? " in chunks of " + std::to_string(chunk) : "");
}

// Each fault starts from the same intact reply, so damage does not pile up: bad-crc with
// bad-length gives two copies, each with one defect.
std::vector<FaultAhead> faults_ahead(const std::vector<Fault> &hit, const std::vector<uint8_t> &reply)
{
    std::vector<FaultAhead> all;
    for (const Fault &x : hit)
        if (x.kind->stage == FaultStage::kAhead)
            all.push_back(x.kind->ahead(x, reply));
    return all;
}

// The result points into hit and is good only as long as that vector is.
const Fault *first_of(const std::vector<Fault> &hit, FaultStage stage)
{
    for (const Fault &x : hit)
        if (x.kind->stage == stage)
            return &x;
    return nullptr;
}

}  // namespace talvosim
