#pragma once
// One serial wire of the simulated terminal: a raw pseudo-terminal whose slave side the library
// opens, and the outputs queued for it, written when due (paced at 115200 baud 8N1 on demand).

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "firmware.h"
#include "transcript.h"

namespace talvosim {

class PtyWire {
public:
    PtyWire() = default;
    PtyWire(const PtyWire &) = delete;
    PtyWire &operator=(const PtyWire &) = delete;
    ~PtyWire();

    bool open(std::string &err);
    const std::string &path() const { return slave_path_; }
    int fd() const { return master_; }
    bool up() const { return master_ >= 0; }

    void queue(std::vector<Output> &out);
    void drop_pending() { pending_.clear(); }
    // Writes what is due at now; lowers wake to the next due time, sets want_out when the line
    // is full. An output that is a hang-up closes the wire (noted in the transcript as `name`).
    void pump(int64_t now, bool pace, int64_t &wake, bool &want_out, Transcript &transcript, double t_ms,
              const char *name);
    // What the far end wrote, as far as it is there; empty when nothing is.
    std::vector<uint8_t> read_available();
    void hangup();
    // A hang-up that keeps the node: the far end's reader sees the end of the line, and the next
    // opening of the node finds a working line.
    void hangup_and_reopen();
    // Called with the bytes of each write to the far end, as they go out.
    std::function<void(const uint8_t *, size_t)> on_written;

private:
    struct Pending {
        Output o;
        bool started = false;
        int64_t due = 0;
        size_t off = 0;
    };
    int master_ = -1, slave_ = -1;
    std::string slave_path_;
    std::deque<Pending> pending_;
    int64_t pace_next_ = 0;
};

}  // namespace talvosim
