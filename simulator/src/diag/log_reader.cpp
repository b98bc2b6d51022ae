/*
 * Turns raw log text into events for the sink. Chunks are joined into physical lines, and each
 * line is split into a message at the front and dump bytes at the end; the message goes first,
 * since it may open the dump those bytes belong to. A sent and a received dump can be open at
 * once, and a lone length line is held until the next line settles what it was. A record thus
 * reaches the sink when its dump closes, and finish() must follow the last feed() or open dumps
 * and an unterminated last line are lost.
 */
#include "diag/log_reader.h"

#include <cstdlib>
#include <cstring>

namespace talvosim {
namespace diag {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_item(const char *s)
{
    // Reads up to three characters, so callers check that at least three remain before asking.
    return s[0] == ' ' && ((s[1] == '*' && s[2] == '*') || (hex_digit(s[1]) >= 0 && hex_digit(s[2]) >= 0));
}

template <size_t N> bool starts(const std::string &s, const char (&prefix)[N])
{
    // N counts the literal's closing NUL, which must not be compared, hence N - 1.
    return s.size() >= N - 1 && memcmp(s.data(), prefix, N - 1) == 0;
}

bool starts(const std::string &s, const char *prefix)
{
    // The entries of kModules are plain pointers with no length in their type, so the prefix is
    // measured here at run time.
    const size_t n = strlen(prefix);
    return s.size() >= n && memcmp(s.data(), prefix, n) == 0;
}

// The number after prefix in s ("len=18... " gives 18), or -1.
long number_after(const std::string &s, const char *prefix)
{
    const size_t at = s.find(prefix);
    if (at == std::string::npos)
        return -1;
    const char *p = s.c_str() + at + strlen(prefix);
    // A digit must follow the prefix at once: "len=-3" or "len= 3" gives -1, though strtol alone
    // would accept both.
    if (*p < '0' || *p > '9')
        return -1;
    return strtol(p, nullptr, 10);
}

// "open /dev/tcc-uart1 ok... " gives "/dev/tcc-uart1".
std::string word_after(const std::string &s, const char *prefix)
{
    const size_t at = s.find(prefix);
    if (at == std::string::npos)
        return "";
    const size_t from = at + strlen(prefix);
    const size_t end = s.find(' ', from);
    return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

const char *const kModules[] = {"UsrCom: ", "ProcCom: ", "ProDll: ", "MyEvent: ", "Interface: ", "ProcPS2: "};

}  // namespace

void LogReader::feed(const char *data, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const void *nl = memchr(data + i, '\n', n - i);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data) : n;
        const size_t take = end - i;
        if (!overlong_) {
            // Past kMaxLine the text gathered so far is dropped and the rest of the line skipped
            // up to its newline, so the buffer stays bounded and the line yields one kUnknown
            // event.
            if (buf_.size() + take > kMaxLine) {
                overlong_ = true;
                buf_.clear();
            } else {
                buf_.append(data + i, take);
            }
        }
        if (!nl)
            return;
        // Counted before the line is handled, so events carry numbers that start at 1.
        ++line_no_;
        if (overlong_) {
            emit(LogEvent::Type::kUnknown, "(a line longer than " + std::to_string(kMaxLine) + " characters)");
            overlong_ = false;
        } else {
            line(buf_.data(), buf_.size(), false);
        }
        buf_.clear();
        i = end + 1;
    }
}

void LogReader::finish()
{
    // Text left here had no newline, so it may stop anywhere; passing true for last lets line()
    // look for a half-written dump item.
    if (!buf_.empty() || overlong_) {
        ++line_no_;
        if (overlong_)
            emit(LogEvent::Type::kUnknown, "(a line longer than " + std::to_string(kMaxLine) + " characters)");
        else
            line(buf_.data(), buf_.size(), true);
        buf_.clear();
        overlong_ = false;
    }
    // The last line has been handled by now and may itself have held a length or opened a dump, so
    // these closings must come after it.
    flush_len();
    if (send_open_)
        close_send(true);
    if (recv_open_)
        close_recv(false, true);
}

void LogReader::flush_len()
{
    if (!len_held_)
        return;
    len_held_ = false;
    sink_(held_);
}

void LogReader::emit(LogEvent::Type t, const std::string &text)
{
    LogEvent e;
    e.type = t;
    e.line_no = line_no_;
    e.text = text;
    sink_(e);
}

void LogReader::line(const char *s, size_t n, bool last)
{
    if (n > 0 && s[n - 1] == '\r')
        --n;
    if (n == 0)
        return;
    // A CRC mismatch line must find the held length still waiting, since message() merges the two;
    // any other non-empty line proves the length stood for a frame.
    if (len_held_ && !(n >= 10 && memcmp(s, " calc crc=", 10) == 0))
        flush_len();
    // Dump items follow a message that ends without a line break, so they are taken from the end.
    size_t m = n;
    // Steps back three characters per item: a 30-character message followed by " 5A 03" has n = 36
    // and ends with m = 30.
    while (m >= 3 && is_item(s + m - 3))
        m -= 3;
    bool partial = false;
    // A line of items alone that stops on a space stops before an item; a message's trailing space
    // does not count, for items may end a message too.
    size_t items_only = n - 1;
    while (last && items_only >= 3 && is_item(s + items_only - 3))
        items_only -= 3;
    // For a last line " 5A " the walk above finds nothing, as the final three characters are "5A
    // "; items_only goes from 3 to 0, so n becomes 3, m becomes 0 and the whole line is taken as
    // items.
    if (last && m == n && s[n - 1] == ' ' && items_only == 0) {
        n -= 1;
        m = 0;
        partial = true;
    } else if (last && m == n && n >= 2) {
        // The log stops inside an item: " 5" or " *" after the items before it.
        const size_t tail = s[n - 2] == ' ' ? 1 : (n >= 3 && s[n - 3] == ' ' ? 2 : 0);
        bool prefix = tail > 0;
        for (size_t k = n - tail; k < n; ++k)
            prefix = prefix && (s[k] == '*' || hex_digit(s[k]) >= 0);
        // For a last line " 5A 5" tail is 1, so n drops from 5 to 3 to shed " 5", and the walk is
        // repeated from there, ending at m = 0.
        if (prefix) {
            n -= tail + 1;
            m = n;
            while (m >= 3 && is_item(s + m - 3))
                m -= 3;
            partial = true;
        }
    }
    if (m > 0) {
        bool known = false;
        // A known message has one space and then a module prefix or "calc crc="; body leaves that
        // space out, so message() matches from the module name.
        if (s[0] == ' ') {
            const std::string body(s + 1, m - 1);
            for (const char *mod : kModules)
                known = known || starts(body, mod);
            known = known || starts(body, "calc crc=");
            if (known)
                message(body);
        }
        if (!known) {
            emit(LogEvent::Type::kUnknown, std::string(s, n));
            return;  // items behind a line nobody wrote are not trusted
        }
    }
    for (size_t k = m; k + 3 <= n; k += 3) {
        const char *t = s + k;
        if (t[1] == '*')
            item(0, true);
        else
            item(static_cast<uint8_t>(hex_digit(t[1]) << 4 | hex_digit(t[2])), false);
    }
    // Done after the whole items are stored, because they may be what opens the received dump to
    // be marked.
    if (partial) {
        if (send_open_)
            send_.cut = true;
        else if (recv_open_)
            recv_.cut = true;
    }
}

void LogReader::item(uint8_t b, bool masked)
{
    Record *r;
    // Bytes fill the sent dump until the length it announced is reached; further ones belong to a
    // received frame, which is opened here if no begin line did so.
    if (send_open_ && send_.bytes.size() < send_expect_) {
        r = &send_;
    } else {
        if (!recv_open_) {
            recv_open_ = true;
            recv_ = Record{};
            recv_.dir = Dir::kFromDevice;
            recv_tries_ = 0;
            recv_crc_.clear();
        }
        r = &recv_;
    }
    if (r->bytes.empty())
        r->line_no = line_no_;
    // Excess bytes are dropped, not passed on: a sent dump stuck at kMaxDump is still short of a
    // larger send_expect_, so its surplus does not spill into the received one.
    if (r->bytes.size() >= kMaxDump) {
        r->cut = true;
        return;
    }
    r->bytes.push_back(b);
    // Flags start with the first masked byte and are filled in for those before it: if the third
    // byte is the first masked one, the vector becomes false, false, true.
    if (masked || !r->masked.empty()) {
        r->masked.resize(r->bytes.size() - 1, false);
        r->masked.push_back(masked);
    }
}

void LogReader::close_send(bool cut)
{
    send_open_ = false;
    LogEvent e;
    e.type = LogEvent::Type::kRecord;
    e.line_no = send_.line_no ? send_.line_no : line_no_;
    // A dump with fewer bytes than its begin line announced is cut even when its end line was
    // seen.
    send_.cut = send_.cut || cut || send_.bytes.size() < send_expect_;
    e.rec = std::move(send_);
    send_ = Record{};
    sink_(e);
}

void LogReader::close_recv(bool accepted, bool cut)
{
    recv_open_ = false;
    // An accepted frame is reported even when no byte of it was dumped, and so is one the log's
    // end interrupted.
    if (recv_.bytes.empty() && !cut && !accepted) {
        recv_crc_.clear();
        return;  // a frame begun and given up before a byte of it was dumped
    }
    LogEvent e;
    e.type = LogEvent::Type::kRecord;
    e.line_no = recv_.line_no ? recv_.line_no : line_no_;
    recv_.cut = recv_.cut || cut;
    e.text = accepted ? "" : recv_crc_;  // an accepted frame's mismatches were tries at inner 0x06
    e.rec = std::move(recv_);
    recv_ = Record{};
    recv_.dir = Dir::kFromDevice;
    recv_crc_.clear();
    sink_(e);
}

void LogReader::message(const std::string &m)
{
    using T = LogEvent::Type;
    if (starts(m, "calc crc=")) {
        // Without a "..." find gives npos, and substr then keeps the whole message.
        const std::string what = m.substr(0, m.find("..."));
        if (recv_open_) {
            // A later mismatch in the same frame replaces this one; close_recv() passes it on if
            // the frame is not accepted.
            recv_crc_ = what;
        } else {
            LogEvent e;
            e.type = T::kCrcLine;
            e.line_no = line_no_;
            e.text = what;
            // The held length becomes part of this event and its record is discarded: "len=18"
            // followed by a mismatch gives one kCrcLine with len_only 18, not a frame as well.
            if (len_held_) {
                e.len_only = held_.len_only;
                len_held_ = false;
            }
            sink_(e);
        }
        return;
    }
    if (starts(m, "UsrCom: send data begin")) {
        // A new begin line means the earlier dump's end line did not come, so that dump is handed
        // on as cut before its state is overwritten.
        if (send_open_)
            close_send(true);
        const long len = number_after(m, "len=");
        send_open_ = true;
        send_ = Record{};
        send_.dir = Dir::kToDevice;
        // A missing length counts as 0, and item() then sends any bytes that follow to the
        // received side.
        send_expect_ = len < 0 ? 0 : static_cast<size_t>(len);
        send_.line_no = line_no_;
        if (send_expect_ == 0) {
            // Nothing will follow but the end line.
        }
        return;
    }
    if (starts(m, "UsrCom: send data end")) {
        if (send_open_)
            close_send(false);
        return;
    }
    if (starts(m, "UsrCom: send data failed")) {
        emit(T::kSendFailed, m.substr(8));
        return;
    }
    if (starts(m, "UsrCom: open ")) {
        const std::string path = word_after(m, "open ");
        // Another application holding the line ("busy") is a failed opening too.
        const bool failed = m.find("failed") != std::string::npos || m.find(" busy") != std::string::npos;
        emit(failed ? T::kOpenFailed : T::kOpened, path);
        return;
    }
    if (starts(m, "UsrCom: select return -1") || starts(m, "UsrCom: com rx thread exit") ||
        starts(m, "UsrCom: com deinit ok")) {
        emit(T::kLineLost, m.substr(8));
        return;
    }
    if (starts(m, "ProcCom: recv packet begin")) {
        // The earlier frame had no end line, so it is reported as not accepted, with its last CRC
        // mismatch as text.
        if (recv_open_)
            close_recv(false, false);
        recv_open_ = true;
        recv_ = Record{};
        recv_.dir = Dir::kFromDevice;
        recv_.line_no = 0;
        recv_tries_ = 0;
        recv_crc_.clear();
        return;
    }
    if (starts(m, "ProcCom: recv packet end")) {
        if (recv_open_)
            close_recv(true, false);
        return;
    }
    if (starts(m, "ProcCom: new packet arrive") || starts(m, "ProcCom: recv packet header ok")) {
        if (recv_open_)
            close_recv(false, false);
        return;
    }
    if (starts(m, "ProcCom: recv frame len=")) {
        // Inside an open frame this line marks a try at completing it, not a frame of its own; the
        // dump yields the record.
        if (recv_open_) {
            ++recv_tries_;
            return;
        }
        // Outside a frame: the log switch was off, and only this line of the frame was written.
        LogEvent e;
        e.type = T::kRecord;
        e.line_no = line_no_;
        e.rec.dir = Dir::kFromDevice;
        e.rec.line_no = line_no_;
        const long len = number_after(m, "len=");
        e.len_only = len < 0 ? 0 : static_cast<size_t>(len);
        flush_len();
        held_ = std::move(e);
        len_held_ = true;
        return;
    }
    if (starts(m, "ProcCom: com buf overflow")) {
        emit(T::kOverflow, m.substr(9));
        return;
    }
    if (starts(m, "ProDll: ")) {
        const std::string rest = m.substr(8);
        const size_t arrive = rest.find(" packet arrive");
        if (arrive != std::string::npos) {
            emit(T::kArrived, rest.substr(0, arrive));
            return;
        }
        // "Get X reply fail" gives "X": the 4 skips "Get " and is taken off the length as well.
        if (starts(rest, "Get ") && rest.find(" reply fail") != std::string::npos) {
            emit(T::kReplyFail, rest.substr(4, rest.find(" reply fail") - 4));
            return;
        }
        if (starts(rest, "err ") || starts(rest, "no 0x0")) {
            emit(T::kRefused, rest.substr(0, rest.find("...")));
            return;
        }
    }
    // Also reached by lines of a known module that no case above matched, so new wording from the
    // library ends up as a note, not as kUnknown.
    emit(T::kNote, m);
}

}  // namespace diag
}  // namespace talvosim
