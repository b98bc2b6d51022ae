/*
 * Formats timestamped events and raw frame bytes as text for a log file, standard output or a
 * callback. Opening picks the file sink, while a tap can be set with or without one; with neither,
 * an event returns before any formatting. Each event is built as one string, so both sinks get
 * identical text. The free functions turn payload bytes and status values into wording for such
 * events.
 */
#include "transcript.h"

#include <algorithm>

#include "words.h"

namespace talvosim {

Transcript::~Transcript()
{
    // Standard output is borrowed, so only a file opened here is closed.
    if (owned_ && file_)
        fclose(file_);
}

bool Transcript::open(const std::string &path)
{
    if (path.empty())
        return true;
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    // Truncates an existing file; the e flag keeps the descriptor from programs started by exec.
    file_ = fopen(path.c_str(), "we");
    owned_ = file_ != nullptr;
    return file_ != nullptr;
}

void Transcript::line(double t_ms, const std::string &text, const std::vector<uint8_t> &bytes, bool secret)
{
    if (!enabled())
        return;
    char head[32];
    snprintf(head, sizeof head, "[%10.3f] ", t_ms);
    std::string out = head + text + "\n";
    // A long frame (a bitmap chunk, a print block) shows its head and tail, not every pixel byte.
    constexpr size_t kHead = 32, kTail = 8;
    // A secret payload sits between the command byte and the CRC; a damaged frame is masked to its
    // end.
    const size_t from = std::min<size_t>(kPreambleLen + 6, bytes.size());
    const size_t to = bytes.size() >= kFrameOverhead ? bytes.size() - 3 : bytes.size();
    // Indices count from the start of the whole frame, so masking holds in both head and tail.
    auto shown = [&](size_t begin, size_t end) {
        std::string s;
        for (size_t i = begin; i < end; ++i)
            s += (i > begin ? " " : "") + (secret && i >= from && i < to ? std::string("**") : hex2(bytes[i]));
        return s;
    };
    // Up to 48 bytes print whole; 49 print as 0 to 31 and 41 to 48, leaving out 9.
    if (bytes.size() > kHead + kTail + 8) {
        out += "             " + shown(0, kHead) + " ... (" + std::to_string(bytes.size()) + " bytes) ... " +
               shown(bytes.size() - kTail, bytes.size()) + "\n";
    } else if (!bytes.empty()) {
        out += "             " + shown(0, bytes.size()) + "\n";
    }
    if (file_) {
        fwrite(out.data(), 1, out.size(), file_);
        // Flushed per event so the file can be followed live.
        fflush(file_);
    }
    if (tap_)
        tap_(out);
}

std::string quoted(const std::vector<uint8_t> &b, size_t from)
{
    std::string s = "\"";
    for (size_t i = from; i < b.size(); ++i) {
        const uint8_t c = b[i];
        // Quotes and backslashes are escaped too, keeping the result unambiguous: 41 22 0A becomes
        // "A\x22\x0A".
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char e[8];
            snprintf(e, sizeof e, "\\x%02X", c);
            s += e;
        }
    }
    return s + "\"";
}

std::string status_text(uint8_t s)
{
    char buf[32];
    snprintf(buf, sizeof buf, "status=%u%s", s, s == 0 ? " (ok)" : "");
    return buf;
}

std::string describe_bytes(const std::vector<uint8_t> &p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%zu byte%s", p.size(), p.size() == 1 ? "" : "s");
    return p.empty() ? std::string("empty") : std::string(buf) + " " + to_hex(p, " ");
}

}  // namespace talvosim
