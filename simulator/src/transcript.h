#pragma once
// A readable account of the wire: each frame in either direction with its decoded meaning. The
// device models decode their own commands (devices/device.h); these are their shared pieces.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "frame.h"

namespace talvosim {

class Transcript {
public:
    Transcript() = default;
    Transcript(const Transcript &) = delete;
    Transcript &operator=(const Transcript &) = delete;
    ~Transcript();
    // "-" writes to standard output; "" writes nothing.
    bool open(const std::string &path);
    bool enabled() const { return file_ != nullptr || tap_; }
    // Also hands each line, as written, to tap.
    void tap(std::function<void(const std::string &)> tap) { tap_ = std::move(tap); }

    // One event line, with the frame's bytes on a following line when bytes is non-empty; with
    // `secret`, the payload's bytes show as "**".
    void line(double t_ms, const std::string &text, const std::vector<uint8_t> &bytes = {}, bool secret = false);

private:
    FILE *file_ = nullptr;
    bool owned_ = false;
    std::function<void(const std::string &)> tap_;
};

// "3 bytes 01 02 03", or "empty".
std::string describe_bytes(const std::vector<uint8_t> &p);
// The bytes from `from` on as a quoted text, with \xNN for the unprintable.
std::string quoted(const std::vector<uint8_t> &b, size_t from);
// "status=0 (ok)", "status=5".
std::string status_text(uint8_t s);

}  // namespace talvosim
