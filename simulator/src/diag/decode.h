#pragma once
// `talvo-sim decode`: a log or a capture told as the session it records, each request with its
// reply, decoded by the simulator's own describers, what went wrong, and a summary per command.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/log_reader.h"
#include "diag/record.h"

namespace talvosim {

class Firmware;

namespace diag {

// One frame as the decoder tells it.
struct Told {
    size_t seq = 0;  // its place among the frames of the source, both directions
    size_t line_no = 0;
    double t_ms = -1;
    Dir dir = Dir::kToDevice;
    Line line = Line::kMcu;
    FrameView view;
    std::string text;     // "00/01 handshake request 'S'", or what the bytes are
    std::string payload;  // hex, "**" for a masked byte
    bool cut = false;
    size_t len_only = 0;
};

class Decoder {
public:
    Decoder(FILE *out, bool json);
    ~Decoder();

    void begin_source(const std::string &name, bool has_times);
    void record(const Record &r, size_t len_only = 0, const std::string &why = "");
    void event(const LogEvent &e);  // a log's events (records included)
    void end_source();
    void summary();
    size_t unknown_lines() const { return unknown_total_; }

    // A frame's text, as the transcript would put it (masked bytes never shown as values).
    std::string describe(const FrameView &v, Dir dir) const;

private:
    struct Stats {
        std::string name;
        size_t count = 0, replies = 0, timeouts = 0, errors = 0;
    };
    struct Pending {
        Told req;
        bool open = false;
    };
    Told tell(const Record &r, size_t len_only) const;
    void exchange(const Told *req, const Told *rep, const char *outcome, const std::string &why = "");
    void problem(const Told *f, const char *kind, const std::string &why, size_t line_no);
    void close_channel(int ch, const char *outcome, const std::string &why);
    void print_frame(const Told &f, const Told *req) const;
    void json_frame(std::string &s, const Told &f) const;
    static int request_channel(uint8_t type, uint8_t cmd);
    static int reply_channel(uint8_t type, uint8_t cmd);
    static int channel_named(const std::string &name);
    Stats &stats(uint8_t type, uint8_t cmd, const std::string &name);

    FILE *out_;
    bool json_;
    std::unique_ptr<Firmware> fw_;
    std::string source_;
    bool times_ = false;
    size_t seq_ = 0, exchanges_ = 0;
    std::map<int, Pending> pending_;
    std::map<unsigned, Stats> stats_;
    size_t unknown_total_ = 0, damaged_ = 0, unsolicited_ = 0, noise_ = 0, link_events_ = 0, len_only_ = 0;
    size_t failed_tries_ = 0;
    std::vector<std::string> unknown_where_;  // the first few, "file:line"
};

// Decodes each file (a log or a capture, told apart by its first bytes); returns the exit status.
int decode_main(const std::vector<std::string> &args);

}  // namespace diag
}  // namespace talvosim
