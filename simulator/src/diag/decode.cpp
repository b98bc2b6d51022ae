/*
 * Turns diagnostic logs and captures into readable text or JSON lines that pair each intact
 * request with its reply. The main function tells the two kinds of source apart by their first
 * bytes; capture packets go straight to record(), log text goes through a LogReader to event(),
 * which passes frames on to record(). There a frame is described, sorted into good, damaged or
 * noise, and matched through pending_, which holds one request per reply channel. Each source
 * needs begin_source() before its frames and end_source() after them, while the statistics run on
 * over all sources until summary().
 */
#include "diag/decode.h"

#include <cerrno>
#include <cstring>

#include "diag/capture.h"
#include "firmware.h"
#include "words.h"

namespace talvosim {
namespace diag {

namespace {

// The library's reply channels, named as its log names them.
const char *const kChannelNames[] = {"system", "buzzer", "led", "psam", "printer"};
// Added to the type, or to 0x200 plus the command for type 0x02: type 0x07 gives 107, command 0x05
// of type 0x02 gives 617. The first kind ends at 355, so the two ranges do not meet, nor do they
// touch the named channels 0 to 4.
constexpr int kOtherChannels = 100;
// Start byte to end byte of a frame without payload.
constexpr size_t kLeastBody = 9;  // types without a channel of the library's own: one each

// Appends s as a JSON string.
void json_append(std::string &o, const std::string &s)
{
    o += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        // Runs of plain characters go in at once: most texts have nothing to escape.
        size_t k = i;
        while (k < s.size() && s[k] >= 0x20 && s[k] < 0x7f && s[k] != '"' && s[k] != '\\')
            ++k;
        if (k > i) {
            o.append(s, i, k - i);
            // The loop's own ++i then lands on k, the first character that needs escaping.
            i = k - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char e[8];
            snprintf(e, sizeof e, "\\u%04x", c);
            o += e;
        } else {
            o += static_cast<char>(c);
        }
    }
    o += '"';
}

std::string json_str(const std::string &s)
{
    std::string o;
    json_append(o, s);
    return o;
}

std::string payload_hex(const FrameView &v)
{
    std::string s;
    // payload_masked is consulted only when something is masked. The result has no separators and
    // consists of hex and asterisks, which lets json_frame insert it without escaping.
    for (size_t i = 0; i < v.payload.size(); ++i)
        s += v.masked_any() && v.payload_masked[i] ? std::string("**") : hex2(v.payload[i]);
    return s;
}

std::string bytes_hex(const Record &r, size_t max)
{
    std::string s;
    // The mask may be shorter than the bytes; those beyond its end count as unmasked.
    for (size_t i = 0; i < r.bytes.size() && i < max; ++i)
        s += (i ? " " : "") + (i < r.masked.size() && r.masked[i] ? std::string("**") : hex2(r.bytes[i]));
    if (r.bytes.size() > max)
        s += " ...";
    return s;
}

// The describers show a reply's status as "status=N" or "result=N", "(ok)" after a 0.
bool reports_error(const std::string &text)
{
    // A condition other than 0x00 is an error whatever the status says; with 0x00 the status still
    // decides.
    if (text.find(" condition=0x") != std::string::npos && text.find(" condition=0x00") == std::string::npos)
        return true;
    for (const char *key : {" status=", " result="}) {
        const size_t at = text.find(key);
        if (at != std::string::npos) {
            const size_t v = at + strlen(key);
            // The first key found decides. A lone 0 is success, so "status=0 (ok)" gives false,
            // while "status=12" and a 0 followed by another digit give true.
            return !(text[v] == '0' && (v + 1 == text.size() || text[v + 1] < '0' || text[v + 1] > '9'));
        }
    }
    return false;
}

}  // namespace

// The firmware object serves only for its describe functions; no frame is run through it here.
Decoder::Decoder(FILE *out, bool json) : out_(out), json_(json), fw_(new Firmware(nullptr)) {}
Decoder::~Decoder() = default;

// Says on which channel a request waits. Within type 0x02, command 0x01 waits on the buzzer's and
// the others on the LED's; other types share the numbering of replies.
int Decoder::request_channel(uint8_t type, uint8_t cmd)
{
    return type == 0x02 ? (cmd == 0x01 ? 1 : 2) : reply_channel(type, cmd);
}

// The results 0 to 4 are indexes into kChannelNames, which channel_named() searches, so the table
// and this switch must change together.
int Decoder::reply_channel(uint8_t type, uint8_t cmd)
{
    switch (type) {
    case 0x00: return 0;
    case 0x02: return cmd == 0x01 ? 1 : cmd == 0x02 ? 2 : kOtherChannels + 0x200 + cmd;
    case 0x03: return 3;
    case 0x06: return 4;
    default: return kOtherChannels + type;
    }
}

int Decoder::channel_named(const std::string &name)
{
    for (int i = 0; i < 5; ++i)
        if (name == kChannelNames[i])
            return i;
    return -1;
}

// Masked payload bytes have no known value, so the text is made twice, with 0x00 and with 0xff in
// their place. If both texts agree, no masked byte shows in them and the first is used as it is.
std::string Decoder::describe(const FrameView &v, Dir dir) const
{
    auto text = [&](uint8_t stand_in) {
        Frame f;
        f.type = v.type;
        f.cmd = v.cmd;
        f.payload = v.payload;
        for (size_t i = 0; i < f.payload.size() && v.masked_any(); ++i)
            if (v.payload_masked[i])
                f.payload[i] = stand_in;
        // Both flags are set so that the text describes the content alone; tell() adds the notes
        // on a bad length or CRC itself.
        f.crc_ok = f.length_ok = true;
        return dir == Dir::kToDevice ? fw_->describe_request(f) : fw_->describe_reply(f.type, f.cmd, f.payload);
    };
    std::string s = text(0x00);
    // A describer that shows a masked byte's stand-in would show a value nobody saw: the frame's
    // payload is then shown as bytes, masked ones as **.
    if (v.masked_any() && s != text(0xff)) {
        const char *word = dir == Dir::kToDevice ? " request" : " reply";
        const size_t at = s.find(word);
        // Keeps the description up to and including the word, dropping the decoded values after
        // it.
        s = s.substr(0, at == std::string::npos ? s.size() : at + strlen(word));
        std::string bytes;
        for (size_t i = 0; i < v.payload.size();) {
            size_t k = i;
            while (k < v.payload.size() && v.payload_masked[k])
                ++k;
            // A run of masked bytes is shown once with its length: the payload 01, three masked
            // bytes, 05 becomes "5 bytes 01 ** (3 bytes) 05". A single masked byte is a plain **.
            if (k > i + 1)
                bytes += " ** (" + std::to_string(k - i) + " bytes)";
            else
                bytes += " " + (k > i ? std::string("**") : hex2(v.payload[i]));
            i = k > i ? k : i + 1;
        }
        s += " " + std::to_string(v.payload.size()) + " bytes" + bytes;
    }
    return s;
}

// Builds the text of one record without touching the decoder's state. The tests run from the least
// known to the most: a bare length, bytes outside frames, a frame without its command, and last a
// frame that can be described.
Told Decoder::tell(const Record &r, size_t len_only) const
{
    Told t;
    t.line_no = r.line_no;
    t.t_ms = r.t_ms;
    t.dir = r.dir;
    t.line = r.line;
    t.cut = r.cut;
    t.len_only = len_only;
    if (len_only) {
        t.text = "frame of " + std::to_string(len_only) + " bytes (not dumped: the log switch was off)";
        return t;
    }
    if (r.line == Line::kPs2 || r.kind == Kind::kBytes) {
        t.text = std::string(r.line == Line::kPs2 ? "PS2 data " : "bytes of no frame: ") +
                 std::to_string(r.bytes.size()) +
                 (r.line == Line::kPs2 ? " bytes " + quoted(r.bytes, 0) : " bytes " + bytes_hex(r, 32));
        return t;
    }
    t.view = view_frame(r);
    // A cut record may have lost the part that would make it a frame, so it is told as a dump and
    // not as noise.
    if (!t.view.frame && r.cut) {
        t.text = "dump of " + std::to_string(r.bytes.size()) + " bytes " + bytes_hex(r, 32) +
                 " (cut: the source ends inside it)";
        return t;
    }
    if (!t.view.frame) {
        t.text = "bytes of no frame: " + std::to_string(r.bytes.size()) + " bytes " + bytes_hex(r, 32);
        return t;
    }
    // Only JSON output prints the payload on its own, so text output saves the work.
    if (json_)
        t.payload = payload_hex(t.view);
    if (!t.view.has_cmd) {
        t.text = "frame cut before its command: " + bytes_hex(r, 32);
        return t;
    }
    t.text = describe(t.view, r.dir);
    if (!t.view.length_ok)
        t.text += " LENGTH BAD (field " + std::to_string(t.view.length_field) + ", " +
                  std::to_string(r.bytes.size() - t.view.preamble) + " bytes from the start byte)";
    if (t.view.crc == FrameView::Crc::kBad) {
        char b[64];
        snprintf(b, sizeof b, " CRC BAD (sent %04x, computed %04x)", t.view.crc_sent, t.view.crc_calc);
        t.text += b;
    }
    if (r.cut)
        t.text += " (cut: the source ends inside it)";
    return t;
}

Decoder::Stats &Decoder::stats(uint8_t type, uint8_t cmd, const std::string &text)
{
    // Type and command form one key: 0x02 and 0x01 give 0x0201, which summary() prints as "0201".
    Stats &s = stats_[static_cast<unsigned>(type) << 8 | cmd];
    if (s.name.empty()) {
        const size_t sp = text.find(' ');
        const size_t end = sp == std::string::npos ? std::string::npos : text.find(' ', sp + 1);
        // The name is the first two words of the first text seen for the command; later texts do
        // not change it. With a single space in the text, end is npos and the whole text is taken.
        s.name = sp == std::string::npos ? text : text.substr(0, end);
    }
    return s;
}

// Sets times_, which decides for all later output whether a frame is placed by time or by log
// line. JSON gets no line for the source.
void Decoder::begin_source(const std::string &name, bool has_times)
{
    source_ = name;
    times_ = has_times;
    if (!json_)
        fprintf(out_, "== %s (%s)\n", name.c_str(), has_times ? "capture" : "diagnostic log, no times");
}

void Decoder::json_frame(std::string &s, const Told &f) const
{
    // Appended to the line: a long log is mostly frames, and temporaries would cost the most.
    s += "{\"seq\":";
    s += std::to_string(f.seq);
    s += f.dir == Dir::kToDevice ? ",\"dir\":\"->\"" : ",\"dir\":\"<-\"";
    s += f.line == Line::kMcu ? ",\"line\":\"mcu\"" : ",\"line\":\"ps2\"";
    if (times_) {
        char t[40];
        // append gets the address of t and reads it only after snprintf has filled it, so the
        // order in which the arguments are evaluated does not matter.
        s.append(t, static_cast<size_t>(snprintf(t, sizeof t, ",\"t_ms\":%.3f", f.t_ms)));
    } else {
        s += ",\"log_line\":";
        s += std::to_string(f.line_no);
    }
    // Without a command, or with only a length known, these fields are left out rather than filled
    // with zeros.
    if (f.view.has_cmd && !f.len_only) {
        s += ",\"type\":\"";
        s += hex2(f.view.type);
        s += "\",\"cmd\":\"";
        s += hex2(f.view.cmd);
        s += "\",\"payload\":\"";
        s += f.payload;
        // The leading quote closes the payload string opened above; the length text below closes
        // the crc string in the same way.
        s += f.view.masked_any() ? "\",\"masked\":true" : "\",\"masked\":false";
        s += ",\"crc\":\"";
        s += crc_text(f.view.crc);
        s += f.view.length_ok ? "\",\"length\":\"ok\"" : "\",\"length\":\"bad\"";
    }
    if (f.len_only) {
        s += ",\"bytes\":";
        s += std::to_string(f.len_only);
    }
    s += f.cut ? ",\"cut\":true,\"text\":" : ",\"cut\":false,\"text\":";
    json_append(s, f.text);
    s += '}';
}

void Decoder::print_frame(const Told &f, const Told *req) const
{
    // One fwrite a line: a long log is mostly these, and printf's parsing would cost the most.
    std::string l;
    l.reserve(f.text.size() + 40);
    char where[48];
    int n;
    if (times_)
        n = snprintf(where, sizeof where, "[%10.3f] ", f.t_ms);
    else
        n = snprintf(where, sizeof where, "line %6zu ", f.line_no);
    l.append(where, static_cast<size_t>(n));
    l += f.dir == Dir::kToDevice ? "-> " : "<- ";
    l += f.text;
    // The delay is shown for a reply printed with its request: times of 10.000 and 12.500 give
    // "(+2.500 ms)". Sources without times, and negative times, get none.
    if (req && times_ && req->t_ms >= 0 && f.t_ms >= 0) {
        n = snprintf(where, sizeof where, " (+%.3f ms)", f.t_ms - req->t_ms);
        l.append(where, static_cast<size_t>(n));
    }
    l += '\n';
    fwrite(l.data(), 1, l.size(), out_);
}

void Decoder::exchange(const Told *req, const Told *rep, const char *outcome, const std::string &why)
{
    // Requests without a reply and replies without a request count here too, so the total is not
    // the number of answered requests.
    ++exchanges_;
    if (json_) {
        std::string s =
            "{\"kind\":\"exchange\",\"n\":" + std::to_string(exchanges_) + ",\"outcome\":\"" + outcome + "\"";
        s += ",\"request\":";
        if (req)
            json_frame(s, *req);
        else
            s += "null";
        s += ",\"reply\":";
        if (rep)
            json_frame(s, *rep);
        else
            s += "null";
        if (req && rep && times_)
            s += ",\"delay_ms\":" + std::to_string(rep->t_ms - req->t_ms);
        if (!why.empty())
            s += ",\"why\":" + json_str(why);
        fprintf(out_, "%s}\n", s.c_str());
        return;
    }
    // Text goes out in the order of the source: the request was told when it went out.
    if (rep)
        print_frame(*rep, req);
    // An answered request needs no further line; other outcomes get a "!!" line below.
    if (strcmp(outcome, "reply") == 0)
        return;
    std::string what = outcome;
    // The 8 is the length of " request", so the sentence names the command without its values.
    // Without times, the log line of the request is added, as other frames may stand between.
    if (req && !rep)
        what += " to " + req->text.substr(0, req->text.find(" request") + 8) +
                (times_ ? "" : " of line " + std::to_string(req->line_no));
    fprintf(out_, "            !! %s%s%s\n", what.c_str(), why.empty() ? "" : ": ", why.c_str());
}

// Tells what is not an exchange: a frame that could not be paired, or an event of the log, for
// which f is null. In text, the frame is printed first and carries the place; without one, the
// "!!" line gives the log line itself.
void Decoder::problem(const Told *f, const char *kind, const std::string &why, size_t line_no)
{
    if (json_) {
        std::string s;
        s.reserve(256 + (f ? f->text.size() + f->payload.size() : 0));
        s += "{\"kind\":\"";
        s += kind;
        s += '"';
        if (!times_) {
            s += ",\"log_line\":";
            s += std::to_string(line_no);
        }
        if (f) {
            s += ",\"frame\":";
            json_frame(s, *f);
        }
        if (!why.empty()) {
            s += ",\"why\":";
            json_append(s, why);
        }
        s += "}\n";
        fwrite(s.data(), 1, s.size(), out_);
        return;
    }
    if (f)
        print_frame(*f, nullptr);
    char where[32];
    snprintf(where, sizeof where, "line %6zu", line_no);
    fprintf(out_, "%s !! %s%s%s\n", f || times_ ? "           " : where, kind, why.empty() ? "" : ": ", why.c_str());
}

// Ends the wait of a channel, if it has one, and counts a time-out. The entry stays in the map,
// merely marked closed, so end_source() can call this while it walks over pending_.
void Decoder::close_channel(int ch, const char *outcome, const std::string &why)
{
    auto it = pending_.find(ch);
    if (it == pending_.end() || !it->second.open)
        return;
    it->second.open = false;
    const Told &q = it->second.req;
    stats(q.view.type, q.view.cmd, q.text).timeouts++;
    exchange(&q, nullptr, outcome, why);
}

void Decoder::record(const Record &r, size_t len_only, const std::string &why)
{
    Told t = tell(r, len_only);
    // Numbered before any sorting, so short tries dropped below leave gaps in the sequence seen in
    // the output.
    t.seq = ++seq_;
    if (len_only) {
        // A try shorter than a frame's least is the receiver stopping at a 0x06 inside one.
        if (len_only < kLeastBody)
            return;
        ++len_only_;
        if (json_)
            problem(&t, "not dumped", "", t.line_no);
        else
            print_frame(t, nullptr);
        return;
    }
    // Only such frames take part in pairing. A damaged request opens no channel, and a damaged
    // reply leaves its request waiting until something else closes it.
    const bool good = t.view.frame && t.view.has_cmd && t.view.length_ok && t.view.crc != FrameView::Crc::kBad &&
                      !r.cut && r.line == Line::kMcu;
    if (r.line == Line::kPs2) {
        if (json_)
            problem(&t, "ps2", "", t.line_no);
        else
            print_frame(t, nullptr);
        return;
    }
    // A cut record that is no frame passes this test and counts as damaged, since what it would
    // have been is not known.
    if (!t.view.frame && !r.cut) {
        ++noise_;
        problem(&t, "noise", why, t.line_no);
        return;
    }
    if (!good) {
        ++damaged_;
        // A damaged frame counts as an error of its command when the command was still readable,
        // though not in its count or replies.
        if (t.view.has_cmd)
            stats(t.view.type, t.view.cmd, t.text).errors++;
        problem(&t, r.dir == Dir::kToDevice ? "damaged request" : "damaged reply", why, t.line_no);
        return;
    }
    const uint8_t type = t.view.type, cmd = t.view.cmd;
    if (r.dir == Dir::kToDevice) {
        const int ch = request_channel(type, cmd);
        // A channel holds one request, so the old one is closed before the new one is printed and
        // stored; its "no reply" line thus comes first.
        close_channel(ch, "no reply", "before the next request of its channel");
        if (!json_)
            print_frame(t, nullptr);
        Pending &p = pending_[ch];
        // t is empty after the move; from here on the text is read from p.req.
        p.req = std::move(t);
        p.open = true;
        stats(type, cmd, p.req.text).count++;
        return;
    }
    const int ch = reply_channel(type, cmd);
    auto it = pending_.find(ch);
    // Several commands share a channel, as all of type 0x00 do, so type and command must match as
    // well. After a time-out the entry is closed, and a late reply falls through to the
    // unsolicited ones.
    if (it != pending_.end() && it->second.open && it->second.req.view.type == type && it->second.req.view.cmd == cmd) {
        it->second.open = false;
        Stats &s = stats(type, cmd, it->second.req.text);
        s.replies++;
        // A reply with a bad status counts under both replies and errors.
        if (reports_error(t.text))
            s.errors++;
        exchange(&it->second.req, &t, "reply");
        return;
    }
    ++unsolicited_;
    // The waiting request stays open here, since its own reply may still come.
    const bool other = it != pending_.end() && it->second.open;
    exchange(nullptr, &t, other ? "reply of another command" : "reply without a request",
             other ? "the channel waits for " + hex2(it->second.req.view.type) + "/" + hex2(it->second.req.view.cmd)
                   : "");
}

void Decoder::event(const LogEvent &e)
{
    using T = LogEvent::Type;
    switch (e.type) {
    case T::kRecord: record(e.rec, e.len_only, e.text); return;
    case T::kReplyFail: {
        const int ch = channel_named(e.text);
        // count() is asked first because operator[] would add an empty entry for a channel that
        // had no request.
        if (ch >= 0 && pending_.count(ch) && pending_[ch].open) {
            close_channel(ch, "no reply", "the library's wait ended (Get " + e.text + " reply fail)");
            return;
        }
        problem(nullptr, "wait ended", "Get " + e.text + " reply fail, with no request of that channel in the log",
                e.line_no);
        return;
    }
    case T::kOpened:
    case T::kOpenFailed:
    case T::kLineLost:
        ++link_events_;
        problem(nullptr,
                e.type == T::kOpened       ? "port opened"
                : e.type == T::kOpenFailed ? "port open failed"
                                           : "line closed",
                e.text, e.line_no);
        return;
    case T::kSendFailed: problem(nullptr, "send failed", e.text, e.line_no); return;
    case T::kCrcLine:
        // A length means that the log gave only the size of the try. These are counted apart, and
        // summary() explains them in a note of its own.
        if (e.len_only) {
            ++failed_tries_;
            problem(nullptr, "CRC mismatch",
                    "a try of " + std::to_string(e.len_only) +
                        " bytes (a 0x06 inside a frame, or a damaged frame): " + e.text,
                    e.line_no);
            return;
        }
        problem(nullptr, "CRC mismatch", e.text, e.line_no);
        return;
    case T::kRefused: problem(nullptr, "frame refused by the packet service", e.text, e.line_no); return;
    case T::kOverflow: problem(nullptr, "receive ring overflow", "input dropped", e.line_no); return;
    case T::kArrived:
    case T::kNote: return;
    case T::kUnknown:
        ++unknown_total_;
        // Only the first 20 places are kept, which bounds the list for a file that is no log at
        // all; unknown_total_ counts on.
        if (unknown_where_.size() < 20)
            unknown_where_.push_back(source_ + ":" + std::to_string(e.line_no));
        {
            // Shown, never sent raw to a terminal: a damaged log may hold any byte.
            std::string shown;
            // At most 200 characters are shown, with "..." after a longer line. A byte outside
            // printable ASCII becomes an escape, so 0x1b is shown as \x1B.
            for (size_t i = 0; i < e.text.size() && i < 200; ++i) {
                const unsigned char c = static_cast<unsigned char>(e.text[i]);
                if (c >= 0x20 && c < 0x7f) {
                    shown += static_cast<char>(c);
                } else {
                    char x[8];
                    snprintf(x, sizeof x, "\\x%02X", c);
                    shown += x;
                }
            }
            problem(nullptr, "unknown line", e.text.size() > 200 ? shown + "..." : shown, e.line_no);
        }
        return;
    }
}

// Pairing does not cross sources: open requests are told as unanswered and the map is emptied.
// Counters and statistics carry on into the next source.
void Decoder::end_source()
{
    for (auto &p : pending_)
        if (p.second.open)
            close_channel(p.first, "no reply", "the source ends first");
    pending_.clear();
}

// Printed once after the last source. JSON puts the totals and the table of commands into one
// object; text leaves out the notes and the table when they have nothing to show.
void Decoder::summary()
{
    if (json_) {
        std::string s = "{\"kind\":\"summary\",\"exchanges\":" + std::to_string(exchanges_) +
                        ",\"damaged\":" + std::to_string(damaged_) + ",\"noise\":" + std::to_string(noise_) +
                        ",\"unsolicited\":" + std::to_string(unsolicited_) +
                        ",\"not_dumped\":" + std::to_string(len_only_) +
                        ",\"failed_tries\":" + std::to_string(failed_tries_) +
                        ",\"unknown_lines\":" + std::to_string(unknown_total_) + ",\"commands\":[";
        bool first = true;
        for (const auto &c : stats_) {
            char b[16];
            snprintf(b, sizeof b, "%04X", c.first);
            s += std::string(first ? "" : ",") + "{\"command\":\"" + b + "\",\"name\":" + json_str(c.second.name) +
                 ",\"count\":" + std::to_string(c.second.count) + ",\"replies\":" + std::to_string(c.second.replies) +
                 ",\"timeouts\":" + std::to_string(c.second.timeouts) +
                 ",\"errors\":" + std::to_string(c.second.errors) + "}";
            first = false;
        }
        fprintf(out_, "%s]}\n", s.c_str());
        return;
    }
    fprintf(out_,
            "\nsummary: %zu exchanges, %zu damaged frames, %zu stretches of noise, %zu replies without their "
            "request, %zu frames not dumped, %zu unknown lines\n",
            exchanges_, damaged_, noise_, unsolicited_, len_only_, unknown_total_);
    if (failed_tries_)
        fprintf(out_,
                "(the log switch was off: %zu tries failed their CRC, each at a 0x06 inside a frame or a damaged "
                "frame)\n",
                failed_tries_);
    if (!unknown_where_.empty()) {
        std::string w;
        for (const auto &u : unknown_where_)
            w += " " + u;
        // The dots appear when more lines were unknown than places were kept, as with 25 lines and
        // 20 places.
        fprintf(out_, "unknown lines at:%s%s\n", w.c_str(), unknown_total_ > unknown_where_.size() ? " ..." : "");
    }
    if (stats_.empty())
        return;
    fprintf(out_, "  %-32s %7s %7s %9s %6s\n", "command", "count", "replies", "time-outs", "errors");
    for (const auto &c : stats_)
        fprintf(out_, "  %-32s %7zu %7zu %9zu %6zu\n", c.second.name.c_str(), c.second.count, c.second.replies,
                c.second.timeouts, c.second.errors);
}

// Returns 0 when all went well, 1 when a source could not be read or was damaged, and 2 for wrong
// usage. One bad source does not stop the others, and the summary is still printed.
int decode_main(const std::vector<std::string> &args)
{
    bool json = false;
    std::vector<std::string> files;
    for (const auto &a : args) {
        if (a == "--json") {
            json = true;
        } else if (a == "--help" || a == "-h") {
            puts("usage: talvo-sim decode [--json] FILE...   (a diagnostic log or a --pcap capture; - reads a log "
                 "from standard input)");
            // Help ends the run as soon as it is met, even when files were named before it.
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "talvo-sim: unknown option of decode: %s\nusage: talvo-sim decode [--json] FILE...\n",
                    a.c_str());
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "talvo-sim: decode needs a FILE (a diagnostic log or a capture; - for standard input)\n");
        return 2;
    }
    Decoder d(stdout, json);
    int status = 0;
    for (const auto &name : files) {
        FILE *in = name == "-" ? stdin : fopen(name.c_str(), "rbe");
        if (!in) {
            fprintf(stderr, "talvo-sim: cannot read %s: %s\n", name.c_str(), strerror(errno));
            status = 1;
            continue;
        }
        uint8_t head[4];
        // Fewer than four bytes cannot match a magic, so a very short or empty source is treated
        // as a log.
        const size_t got = fread(head, 1, sizeof head, in);
        if (looks_like_capture(head, got)) {
            // Rewinding a pipe is not possible: the header's first bytes are handed back by hand.
            if (in != stdin)
                rewind(in);
            d.begin_source(name, true);
            CaptureReader cr(in);
            std::string err;
            // For standard input the header is not read at all, and the next branch reports the
            // refusal instead.
            if (in == stdin ? false : !cr.header(err)) {
                fprintf(stderr, "talvo-sim: %s: %s\n", name.c_str(), err.c_str());
                status = 1;
            } else if (in == stdin) {
                fprintf(stderr, "talvo-sim: a capture must be given as a file\n");
                status = 1;
            } else {
                Record r;
                int rc;
                // Records before a damaged packet are kept and told; reading stops at the damage,
                // because the start of the next packet is no longer known.
                while ((rc = cr.next(r, err)) == 1)
                    d.record(r);
                if (rc < 0) {
                    fprintf(stderr, "talvo-sim: %s: %s\n", name.c_str(), err.c_str());
                    status = 1;
                }
            }
        } else {
            d.begin_source(name, false);
            LogReader lr([&d](const LogEvent &e) { d.event(e); });
            // The bytes used for the test belong to the first line of the log, so they must go in
            // before the rest.
            lr.feed(reinterpret_cast<const char *>(head), got);
            static char buf[1 << 16];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, in)) > 0)
                lr.feed(buf, n);
            lr.finish();
            // fread returns 0 at the end and on an error alike; ferror tells them apart.
            if (ferror(in)) {
                fprintf(stderr, "talvo-sim: cannot read %s: %s\n", name.c_str(), strerror(errno));
                status = 1;
            }
        }
        // Also reached after a failed read, so requests still waiting are told before the next
        // source begins.
        d.end_source();
        if (in != stdin)
            fclose(in);
    }
    d.summary();
    return status;
}

}  // namespace diag
}  // namespace talvosim
