#pragma once
// What the report stand-ins tell the terminal about the run's processes: their Android-log
// records, shown in the transcript and kept in logcat's brief layout, and the openings of the two
// lines, so that a second process opening a line another holds is seen.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reports.h"
#include "transcript.h"

namespace talvosim {

class ProcessWatch {
public:
    explicit ProcessWatch(Transcript *t) : transcript_(t) {}
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    // Where the brief lines go ("" nowhere); the file is started afresh.
    bool open_logcat(const std::string &path);
    // One datagram of the log stand-in; start_ns is the transcript's zero on CLOCK_MONOTONIC.
    void on_log(const uint8_t *data, size_t n, int64_t start_ns);
    // Connection `conn` tells an opening; it holds the line until on_closed(conn).
    void on_open(unsigned conn, const LineOpen &m, double t_ms);
    void on_closed(unsigned conn);

    // logcat's brief layout, one line per line of text: "D/jni_debug( 1234): text\n".
    static std::string brief(int priority, const std::string &tag, int pid, const std::string &text);

private:
    struct Holder {
        unsigned conn;
        int line, pid;
    };
    Transcript *transcript_;
    FILE *logcat_ = nullptr;
    std::vector<Holder> holders_;
};

}  // namespace talvosim
