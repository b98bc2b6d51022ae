#pragma once
// Reads the library's diagnostic log ("/mnt/sdcard/mylog.txt") as it streams in: the frames it
// dumped in both directions, the link and reply-wait events around them, and every line it does
// not understand. Memory stays bounded whatever the log's size or its lines' lengths.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "diag/record.h"

namespace talvosim {
namespace diag {

struct LogEvent {
    enum class Type {
        kRecord,      // a frame dump (or, with the log switch off, only its length: len_only)
        kOpened,      // a serial port opened (text: its path)
        kOpenFailed,  // text: the path
        kLineLost,    // the receive thread ended (hang-up or error) or the port was closed
        kSendFailed,  // the last sent dump did not reach the line
        kCrcLine,     // a CRC mismatch line (text: computed and received, or **** when masked; len_only:
                      // the length of the try it failed, when the log switch was off)
        kArrived,     // a reply reached its channel (text: the channel's name)
        kReplyFail,   // a reply wait ended without one (text: the channel's name)
        kRefused,     // the packet service refused a frame (text: why)
        kOverflow,    // the receive ring was full and input was dropped
        kNote,        // any other line of the library's own: understood, not important
        kUnknown,     // a line this reader does not understand (text: the line)
    };
    Type type = Type::kNote;
    size_t line_no = 0;
    std::string text;
    Record rec;
    size_t len_only = 0;  // kRecord from a "recv frame len" line alone: its length, no bytes
};

class LogReader {
public:
    using Sink = std::function<void(const LogEvent &)>;
    // The longest physical line read whole: a dump of the largest request takes 15 KiB.
    static constexpr size_t kMaxLine = 64 * 1024;
    // The most bytes one dump keeps; more is counted in the record as cut.
    static constexpr size_t kMaxDump = 8192;

    explicit LogReader(Sink sink) : sink_(std::move(sink)) {}
    void feed(const char *data, size_t n);
    // The end of the log: a dump still open is handed on, marked cut.
    void finish();
    size_t lines() const { return line_no_; }

private:
    void line(const char *s, size_t n, bool last);
    bool items(const char *s, size_t n, bool last);  // false: not a run of dump items
    void item(uint8_t b, bool masked);
    void message(const std::string &m);
    void close_send(bool cut);
    void close_recv(bool accepted, bool cut);
    void emit(LogEvent::Type t, const std::string &text = "");
    void flush_len();

    Sink sink_;
    std::string buf_;
    bool overlong_ = false;
    size_t line_no_ = 0;

    bool send_open_ = false;
    size_t send_expect_ = 0;
    Record send_;
    bool recv_open_ = false;  // "recv packet begin" seen, or dump items of a frame being received
    Record recv_;
    size_t recv_tries_ = 0;
    std::string recv_crc_;  // the last CRC mismatch line of the frame being received
    // With the switch off, a "recv frame len" line waits for the next: a CRC mismatch after it
    // makes it a failed try (at a 0x06 inside a frame, or a damaged frame), not a frame.
    bool len_held_ = false;
    LogEvent held_;
};

}  // namespace diag
}  // namespace talvosim
