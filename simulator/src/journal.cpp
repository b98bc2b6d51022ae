/*
 * Keeps a bounded log of received requests and renders it as text. recorded_ counts on while old
 * entries fall out, so its difference from the deque's size is the number dropped; the two must be
 * cleared together.
 */
#include "journal.h"

#include <cstdio>

#include "firmware.h"

namespace talvosim {

void Journal::record(const Frame &f, double t_ms)
{
    JournalEntry e{f.type, f.cmd, {}, 0, f.crc_ok, f.length_ok, t_ms};
    const bool whole = f.crc_ok && f.length_ok;
    // A damaged request with 100 payload bytes keeps 64 and is listed with cut=36.
    const size_t keep = whole ? f.payload.size() : std::min(f.payload.size(), kMaxBadPayload);
    e.payload.assign(f.payload.begin(), f.payload.begin() + static_cast<std::ptrdiff_t>(keep));
    e.cut = f.payload.size() - keep;
    if (entries_.size() == kMaxEntries)
        entries_.pop_front();
    entries_.push_back(std::move(e));
    ++recorded_;
}

std::string Journal::text() const
{
    std::string s;
    char buf[96];
    if (recorded_ > entries_.size())
        s += "dropped " + std::to_string(recorded_ - entries_.size()) + "\n";
    for (const JournalEntry &e : entries_) {
        snprintf(buf, sizeof buf, "%02X %02X crc=%s len=%s t=%.3f payload=", e.type, e.cmd, e.crc_ok ? "ok" : "bad",
                 e.length_ok ? "ok" : "bad", e.t_ms);
        // The hex is appended outside buf, since a long payload would not fit in its 96 bytes.
        s += buf + to_hex(e.payload);
        if (e.cut)
            s += " cut=" + std::to_string(e.cut);
        s += "\n";
    }
    return s + ".\n";
}

void Journal::clear()
{
    entries_.clear();
    recorded_ = 0;
}

}  // namespace talvosim
