#pragma once
// The PS2 device on "/dev/tcc-uart5", modelled as a barcode scanner: it sends lines ending in a
// carriage return when told to (whole, in chunks with gaps, or as a flood), may answer each write
// of the library with a line, and journals what the library wrote. The faults of the firmware's
// line that make sense on a byte stream (silent, garbage, chunks, delay) apply to what it sends. No I/O: its bytes come
// back as outputs for the wire.

#include <cstdint>
#include <string>
#include <vector>

#include "../faults.h"
#include "../firmware.h"
#include "../transcript.h"

namespace talvosim {

struct Ps2Write {
    double t_ms = 0;
    std::vector<uint8_t> bytes;
};

class Ps2Device {
public:
    explicit Ps2Device(Transcript *transcript) : transcript_(transcript) {}

    // Bytes the library wrote to the port.
    void on_bytes(const std::vector<uint8_t> &bytes, double t_ms, std::vector<Output> &out);
    // words[0] is "ps2". A wait is for wait_count bytes written by the library; drop_pending asks
    // the wire to forget what is still queued.
    ControlResult control(const std::vector<std::string> &words, double t_ms, bool line_up, std::vector<Output> &out,
                          bool &drop_pending);
    size_t bytes_written() const { return written_; }
    // The lines of `ps2 faults`, without its closing ".".
    std::string faults() const { return faults_.listing(false); }

    static const char *help();

private:
    // Sends bytes through the line's faults.
    void emit(const std::vector<uint8_t> &bytes, size_t chunk, long gap_ms, long delay_ms, double t_ms,
              const std::string &what, std::vector<Output> &out);
    std::string journal_text() const;

    Transcript *transcript_;
    std::vector<uint8_t> answer_;  // sent after each write of the library; empty: none
    std::vector<Ps2Write> journal_;
    size_t written_ = 0;
    FaultList faults_;
};

}  // namespace talvosim
