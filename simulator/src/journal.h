#pragma once
// What the library sent, request by request, for the control channel's `journal`. Bounded in
// entries and in bytes per entry, so that a flood or a fuzzing run cannot wedge the terminal.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "frame.h"

namespace talvosim {

struct JournalEntry {
    uint8_t type = 0, cmd = 0;
    std::vector<uint8_t> payload;
    size_t cut = 0;  // payload bytes not kept
    bool crc_ok = false, length_ok = false;
    double t_ms = 0;
};

class Journal {
public:
    // The newest entries kept; older ones are dropped and counted.
    static constexpr size_t kMaxEntries = 4096;
    // A well-formed request keeps its whole payload (at most a request buffer's worth); a damaged
    // one only its first bytes, since its claimed length may be anything the line made up.
    static constexpr size_t kMaxBadPayload = 64;

    void record(const Frame &f, double t_ms);
    // Requests recorded since the start or the last clear, dropped ones included.
    size_t size() const { return recorded_; }
    // One line per kept entry ("TT CC crc=ok|bad len=ok|bad t=MS payload=HEX", then " cut=N" when
    // bytes were not kept), after a "dropped N" line when old entries went, and a final ".".
    std::string text() const;
    void clear();

private:
    std::deque<JournalEntry> entries_;
    size_t recorded_ = 0;
};

}  // namespace talvosim
