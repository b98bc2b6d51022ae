#pragma once
// What the report stand-ins preloaded into a run's processes tell the terminal, each on a socket
// beside the control socket: every Android-log record, and each opening of the two serial lines.

#include <cstdint>

namespace talvosim {

// Datagrams: a LogRecordHead, the tag and its 0, then the text.
constexpr const char *kLogSocketName = "log";
struct LogRecordHead {
    int64_t mono_ns;  // CLOCK_MONOTONIC when it was logged, the transcript's clock
    int32_t pid;      // as the process sees itself
    int32_t priority;
};
constexpr unsigned kMaxLogRecord = 8192;

// One connection per opening of a line, held as long as the descriptor stays open; a refused
// opening connects, sends its LineOpen and closes.
constexpr const char *kLinesSocketName = "lines";
struct LineOpen {
    int32_t line;  // 1 for /dev/tcc-uart1, 5 for /dev/tcc-uart5
    int32_t pid;
    int32_t error;  // 0 opened, else the errno of the refusal
};

}  // namespace talvosim
