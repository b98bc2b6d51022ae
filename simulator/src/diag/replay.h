#pragma once
// `talvo-sim run --replay LOG|CAPTURE`: the terminal answers each request with what the recording
// holds after the same command's request, in the recorded order for each type/command and with
// the recorded delays where the recording has times (a capture; a log has none). A request the
// recording has nothing left for gets no reply; every departure is listed when the run ends.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "devices/device.h"
#include "frame.h"

namespace talvosim {
namespace diag {

class Replay {
public:
    // Requests kept from a recording at most; a longer one is replayed as far as that.
    static constexpr size_t kMaxSteps = 200000;
    static constexpr uint8_t kStandIn = 0x00;

    bool load(const std::string &path, std::string &err);
    // The outputs that answer f, and a line for the transcript of what happened.
    void answer(const Frame &f, std::vector<Output> &out, std::string &note);
    // What departed from the recording, and what was made up for masked bytes; ends in '\n'.
    std::string report() const;

private:
    struct Step {
        std::vector<uint8_t> payload;
        std::vector<bool> masked;
        std::vector<Output> replies;
        size_t where = 0;  // line of the log or packet of the capture
    };
    std::map<unsigned, std::deque<Step>> steps_;
    std::string source_;
    size_t loaded_ = 0, answered_ = 0, standins_ = 0;
    bool truncated_ = false;
    std::vector<std::string> departures_;
    size_t departures_total_ = 0;
};

}  // namespace diag
}  // namespace talvosim
