/*
 * Turns `ps2 ...` commands and the library's writes into timed outputs for the wire, and keeps a
 * record of those writes. Whatever is sent, be it a commanded line, send or flood or the automatic
 * answer to a write, passes through emit, which applies the active faults, logs the send and
 * splits it into outputs with delays. Hanging up, waiting and dropping queued bytes are not done
 * here: control sets fields or flags and its caller acts on them. The journal and the byte count
 * are fed together by on_bytes and cleared together by one command.
 */
#include "devices/ps2.h"

#include "words.h"

#include <algorithm>
#include <cstdio>

namespace talvosim {

namespace {

constexpr uint8_t kLineEnd = 0x0D;
// Bounds on what one command may queue and on the journal, so that no test can wedge the line.
constexpr size_t kMaxOutput = 1 << 20;
// Counted in writes, not bytes. Once 4096 entries are held, on_bytes adds no more of them but
// still adds their size to written_, so the byte count stays right when the journal is full.
constexpr size_t kMaxJournal = 4096;

const char kHelpHead[] =
    "  ps2 line TEXT [chunks=N] [gap=MS] [delay=MS]   the scanner sends TEXT and 0x0D; chunks=N:\n"
    "      in pieces of N bytes, MS apart (gap, default 1); delay: nothing goes out for MS first\n"
    "  ps2 send HEX [chunks=N] [gap=MS] [delay=MS]    raw bytes, the same way\n"
    "  ps2 flood N [HEX]           N bytes at once, HEX repeated (default 41: no line end)\n"
    "  ps2 answer TEXT|-           answer every write of the library with TEXT and 0x0D (- : none)\n"
    "  ps2 silent                  drop what is still queued and answer no more writes (as\n"
    "      ps2 answer -); later ps2 line, send and flood commands still send\n"
    "  ps2 hangup [reopen]         hang up the PS2 line now (it stays down for the run); reopen:\n"
    "      the library's reader sees the end of the line, and the node opens again at once\n"
    "  ps2 journal                 what the library wrote, one line per read:\n"
    "      t=<ms since start> bytes=<hex>\n"
    "  ps2 journal-clear           forget it\n"
    "  ps2 wait-written N [MS]     reply once the library wrote N bytes since the clear (\"ok N\"),\n"
    "      or after MS milliseconds (default 3000) with \"err timeout <count>\"\n"
    "  ps2 fault [count=N] KIND    a fault on what the scanner sends (a line, send, flood or\n"
    "      answer): the next N sends, else until ps2 faults-clear; KIND as for fault (silent:\n"
    "      nothing of the send goes out), one of ";
const char kHelpTail[] = "\n  ps2 faults                  the active PS2 faults\n"
                         "  ps2 faults-clear            remove every PS2 fault\n";

// "name=N" options after the first argument; false on anything else.
bool parse_options(const std::vector<std::string> &w, size_t from, unsigned long &chunks, unsigned long &gap,
                   unsigned long &delay)
{
    // A repeated name is accepted and the last one wins. Names that are not given leave the
    // caller's defaults alone. Options before a bad one are already stored when false comes back,
    // so the values count only on true.
    for (size_t i = from; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos)
            return false;
        const std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
        unsigned long *dst = k == "chunks" ? &chunks : k == "gap" ? &gap : k == "delay" ? &delay : nullptr;
        // chunks=0 is refused because control uses 0 to mean that the option was not given and the
        // send goes out whole.
        if (!dst || !parse_ulong(v, 10, 600000, *dst) || (dst == &chunks && *dst == 0))
            return false;
    }
    return true;
}

// Text for the transcript: the bytes 41 0D 07 become A\r\x07. A backslash in the data is copied as
// it is, so this is for reading and not for turning back into bytes.
std::string printable(const std::vector<uint8_t> &b)
{
    std::string s;
    for (uint8_t c : b) {
        if (c == kLineEnd) {
            s += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char x[8];
            snprintf(x, sizeof x, "\\x%02X", c);
            s += x;
        }
    }
    return s;
}

}  // namespace

const char *Ps2Device::help()
{
    // Built on the first call and kept for the rest of the run, which is what keeps the returned
    // pointer valid.
    static const std::string text = kHelpHead + fault_help(true) + kHelpTail;
    return text.c_str();
}

void Ps2Device::emit(const std::vector<uint8_t> &bytes, size_t chunk, long gap_ms, long delay_ms, double t_ms,
                     const std::string &what, std::vector<Output> &out)
{
    // Faults are taken once for the whole send, so all its pieces share them. A silent fault ends
    // the send here, before garbage, delay or chunks are looked at.
    const std::vector<Fault> hit = faults_.take(-1, -1);
    if (first_of(hit, FaultStage::kSilent)) {
        if (transcript_)
            transcript_->line(t_ms, "-- ps2 fault silent: " + what + " of " + std::to_string(bytes.size()) +
                                        " bytes not sent");
        return;
    }
    std::vector<uint8_t> all;
    for (const FaultAhead &ahead : faults_ahead(hit, bytes)) {
        if (transcript_)
            transcript_->line(t_ms, "<- ps2 " + ahead.note, ahead.bytes);
        all.insert(all.end(), ahead.bytes.begin(), ahead.bytes.end());
    }
    const FaultTiming timing = fault_timing(hit);
    const std::string extra = timing.text();
    if (transcript_) {
        std::string desc = "<- ps2 " + what;
        // Longer sends are logged by their size alone, so that a flood of up to a megabyte does
        // not fill the transcript.
        if (bytes.size() <= 160)
            desc += " \"" + printable(bytes) + "\"";
        desc += " (" + std::to_string(bytes.size()) + " bytes";
        if (chunk < bytes.size())
            desc += ", in pieces of " + std::to_string(chunk) + ", " + std::to_string(gap_ms) + " ms apart";
        desc += ")";
        if (!extra.empty())
            desc += " (fault" + extra + ")";
        transcript_->line(t_ms, desc, bytes.size() <= 160 ? bytes : std::vector<uint8_t>{});
    }
    // Garbage goes ahead of the bytes as part of the same send; a fault's chunks cut finer, 1 ms
    // apart unless the send is in pieces of its own.
    int64_t gap_ns = gap_ms * 1000000LL;
    // A send that is not in pieces gets a chunk covering the garbage as well, so both leave as one
    // output: 3 garbage bytes before 10 make a chunk of 13. This also keeps the chunk above zero
    // whenever there is something to send, which the loop below needs to end.
    if (chunk >= bytes.size())
        chunk = bytes.size() + all.size();
    if (timing.chunk && timing.chunk < chunk) {
        // Still true only for a send without pieces of its own. With 13 bytes in all and a fault
        // chunk of 4, the pieces are 4, 4, 4 and 1 bytes, a fault gap apart; had the command asked
        // for pieces of 6, its own gap would stay.
        if (chunk >= bytes.size() + all.size())
            gap_ns = kFaultChunkGapNs;
        chunk = timing.chunk;
    }
    all.insert(all.end(), bytes.begin(), bytes.end());
    for (size_t off = 0; off < all.size(); off += chunk) {
        Output o;
        o.bytes.assign(all.begin() + static_cast<long>(off),
                       all.begin() + static_cast<long>(std::min(all.size(), off + chunk)));
        // The command's delay and the fault's delay add up on the first piece; later pieces carry
        // just the gap.
        o.delay_ns = off == 0 ? delay_ms * 1000000LL + timing.delay_ns : gap_ns;
        out.push_back(std::move(o));
    }
}

void Ps2Device::on_bytes(const std::vector<uint8_t> &bytes, double t_ms, std::vector<Output> &out)
{
    written_ += bytes.size();
    if (journal_.size() < kMaxJournal)
        journal_.push_back({t_ms, bytes});
    if (transcript_)
        transcript_->line(t_ms, "-> ps2 written \"" + printable(bytes) + "\"", bytes);
    // One answer per call, whatever the write holds: a line that arrives in two writes is answered
    // twice. It goes through emit, so it uses up PS2 faults like a commanded send.
    if (!answer_.empty())
        emit(answer_, answer_.size(), 0, 0, t_ms, "answer", out);
}

std::string Ps2Device::journal_text() const
{
    std::string s;
    char buf[64];
    for (const Ps2Write &w : journal_) {
        snprintf(buf, sizeof buf, "t=%.3f bytes=", w.t_ms);
        s += buf + to_hex(w.bytes) + "\n";
    }
    return s + ".\n";
}

ControlResult Ps2Device::control(const std::vector<std::string> &w, double t_ms, bool line_up, std::vector<Output> &out,
                                 bool &drop_pending)
{
    static const std::vector<CommandForm> forms = {
        {"line", 1, 4, "ps2 line TEXT [chunks=N] [gap=MS] [delay=MS] (a TEXT with spaces in double quotes)"},
        {"send", 1, 4, "ps2 send HEX [chunks=N] [gap=MS] [delay=MS]"},
        {"flood", 1, 2, "ps2 flood N [HEX]"},
        {"answer", 1, 1, "ps2 answer TEXT|-"},
        {"silent", 0, 0, "ps2 silent"},
        {"hangup", 0, 1, "ps2 hangup [reopen]"},
        {"journal", 0, 0, "ps2 journal"},
        {"journal-clear", 0, 0, "ps2 journal-clear"},
        {"wait-written", 1, 2, "ps2 wait-written N [MS]"},
        {"fault", 1, kAnyWords, "ps2 fault [count=N] <kind> [args]"},
        {"faults", 0, 0, "ps2 faults"},
        {"faults-clear", 0, 0, "ps2 faults-clear"},
    };
    ControlResult c;
    std::string &reply = c.reply;
    // An empty string means that the command is known and its word count fits; the branches below
    // still check the values.
    reply = check_form(w, 1, forms, "ps2 command");
    if (!reply.empty())
        return c;
    const std::string sub = w[1];
    const bool sends = sub == "line" || sub == "send" || sub == "flood";
    // Only the commands that send need the line. The journal, the faults and the answer setting
    // can still be read or changed after a hangup.
    if (sends && !line_up) {
        reply = err("the PS2 line is hung up");
    } else if ((sub == "line" || sub == "send") && w.size() >= 3) {
        std::vector<uint8_t> bytes;
        unsigned long chunks = 0, gap = 1, delay = 0;
        bool text_ok = true;
        if (sub == "line") {
            bytes.assign(w[2].begin(), w[2].end());
            bytes.push_back(kLineEnd);
        } else {
            text_ok = parse_hex(w[2], bytes);
        }
        // The size limit includes the line end added above, so a TEXT can be at most one byte
        // shorter than kMaxOutput.
        if (!text_ok || bytes.size() > kMaxOutput || !parse_options(w, 3, chunks, gap, delay)) {
            reply = err(std::string("bad value; usage: ") + find_form(w, 1, forms)->usage);
        } else {
            emit(bytes, chunks ? chunks : bytes.size(), static_cast<long>(gap), static_cast<long>(delay), t_ms, sub,
                 out);
            reply = ok();
        }
    } else if (sub == "flood" && (w.size() == 3 || w.size() == 4)) {
        unsigned long n = 0;
        std::vector<uint8_t> pattern = {0x41};
        if (!parse_ulong(w[2], 10, kMaxOutput, n) ||
            (w.size() == 4 && (!parse_hex(w[3], pattern) || pattern.empty()))) {
            reply = err("bad value; usage: ps2 flood N [HEX]");
        } else {
            std::vector<uint8_t> bytes(n);
            // The pattern restarts as often as needed and is cut at N: `ps2 flood 5 4142` gives 41
            // 42 41 42 41.
            for (size_t i = 0; i < n; ++i)
                bytes[i] = pattern[i % pattern.size()];
            emit(bytes, bytes.size(), 0, 0, t_ms, "flood", out);
            reply = ok();
        }
    } else if (sub == "answer" && w.size() == 3) {
        answer_.clear();
        if (w[2] != "-") {
            answer_.assign(w[2].begin(), w[2].end());
            answer_.push_back(kLineEnd);
        }
        reply = ok();
    } else if (sub == "silent" && w.size() == 2) {
        // Clearing the answer stops future replies to writes, while drop_pending deals with what
        // earlier commands already queued. Active faults stay in place.
        answer_.clear();
        drop_pending = true;
        if (transcript_)
            transcript_->line(t_ms, "-- ps2 silent: nothing more is sent");
        reply = ok();
    } else if (sub == "hangup" && (w.size() == 2 || w[2] == "reopen")) {
        if (!line_up) {
            reply = err("the PS2 line is hung up");
        } else {
            c.hangup_now = true;
            c.reopen = w.size() == 3;
            reply = ok();
        }
    } else if (sub == "journal" && w.size() == 2) {
        reply = journal_text();
    } else if (sub == "journal-clear" && w.size() == 2) {
        journal_.clear();
        // Reset with the journal, since `ps2 wait-written` counts from the last clear.
        written_ = 0;
        reply = ok();
    } else if (sub == "fault") {
        reply = faults_.add(w, 2, false, true, "ps2 fault [count=N] ");
    } else if (sub == "faults" && w.size() == 2) {
        reply = faults() + ".\n";
    } else if (sub == "faults-clear" && w.size() == 2) {
        faults_.clear();
        reply = ok();
    } else if (sub == "wait-written" && (w.size() == 3 || w.size() == 4)) {
        unsigned long n = 0, ms = 3000;
        if (!parse_ulong(w[2], 10, 1000000000, n) || (w.size() == 4 && !parse_ulong(w[3], 10, 600000, ms))) {
            reply = err("bad value; usage: ps2 wait-written N [MS]");
        } else {
            // The reply stays empty here: the caller has to watch bytes_written() and answer once
            // the count or the time is reached.
            c.wait = true;
            c.wait_count = n;
            c.wait_ms = static_cast<long>(ms);
        }
    }
    return c;
}

}  // namespace talvosim
