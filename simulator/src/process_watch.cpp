/*
 * Turns log records and line openings reported by other processes into readable text. A log record
 * is split into lines by brief(), which then go to the logcat file, the transcript or both.
 * Openings are checked against holders_, which on_open fills and on_closed empties by connection,
 * so a missed close would leave a stale holder to be reported.
 */
#include "process_watch.h"

#include <algorithm>
#include <cstring>

namespace talvosim {

ProcessWatch::~ProcessWatch()
{
    if (logcat_)
        fclose(logcat_);
}

bool ProcessWatch::open_logcat(const std::string &path)
{
    if (path.empty())
        return true;
    // The "e" sets close-on-exec, so an exec'd command does not inherit the file.
    logcat_ = fopen(path.c_str(), "we");
    return logcat_ != nullptr;
}

std::string ProcessWatch::brief(int priority, const std::string &tag, int pid, const std::string &text)
{
    static const char kLetters[] = "??VDIWEFS";  // ANDROID_LOG_VERBOSE is 2, SILENT 8
    const char letter = priority >= 0 && priority < 9 ? kLetters[priority] : '?';
    char head[320];
    snprintf(head, sizeof head, "%c/%-8s(%5d): ", letter, tag.c_str(), pid);
    std::string out;
    size_t at = 0;
    // Runs at least once, so empty text still gives a header line; "a\n" gives one line, not two.
    do {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out += head + text.substr(at, end - at) + "\n";
        at = end + 1;
    } while (at < text.size());
    return out;
}

void ProcessWatch::on_log(const uint8_t *data, size_t n, int64_t start_ns)
{
    LogRecordHead h{};
    if (n < sizeof h)
        return;
    memcpy(&h, data, sizeof h);
    const char *rest = reinterpret_cast<const char *>(data + sizeof h);
    const size_t left = n - sizeof h;
    const size_t tag_len = strnlen(rest, left);
    const std::string tag(rest, tag_len);
    // Without a 0 after the tag, tag_len equals left and the text stays empty.
    const std::string text = tag_len < left ? std::string(rest + tag_len + 1, left - tag_len - 1) : std::string();
    const std::string lines = brief(h.priority, tag, h.pid, text);
    if (logcat_) {
        fputs(lines.c_str(), logcat_);
        fflush(logcat_);
    }
    if (transcript_ && transcript_->enabled()) {
        const double t_ms = static_cast<double>(h.mono_ns - start_ns) / 1e6;
        for (size_t at = 0; at < lines.size();) {
            const size_t end = lines.find('\n', at);
            transcript_->line(t_ms, "-- log " + lines.substr(at, end - at));
            at = end + 1;
        }
    }
}

void ProcessWatch::on_open(unsigned conn, const LineOpen &m, double t_ms)
{
    const std::string path = "/dev/tcc-uart" + std::to_string(m.line);
    for (const Holder &h : holders_) {
        // A process reopening its own line is no conflict.
        if (h.line != m.line || h.pid == m.pid)
            continue;
        std::string s = "-- " + path + ": process " + std::to_string(m.pid) + " opened it while process " +
                        std::to_string(h.pid) + " holds it";
        if (m.error != 0)
            s += " (the opening failed: " + std::string(strerror(m.error)) + ")";
        if (transcript_)
            transcript_->line(t_ms, s);
        break;
    }
    // Added after the check; a refused opening is reported above but never becomes a holder.
    if (m.error == 0)
        holders_.push_back({conn, m.line, m.pid});
}

void ProcessWatch::on_closed(unsigned conn)
{
    // Removes nothing for a refused opening.
    holders_.erase(std::remove_if(holders_.begin(), holders_.end(), [&](const Holder &h) { return h.conn == conn; }),
                   holders_.end());
}

}  // namespace talvosim
