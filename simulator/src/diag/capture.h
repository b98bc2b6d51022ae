#pragma once
// Captures of both lines for Wireshark and for `decode`: a classic pcap file (microsecond times)
// of link type 147 (LINKTYPE_USER0). Each packet is a 4-byte pseudo-header, then the bytes as they
// crossed the line:
//   byte 0  line:      0 MCU ("/dev/tcc-uart1"), 1 PS2 ("/dev/tcc-uart5")
//   byte 1  direction: 0 library to device, 1 device to library
//   byte 2  kind:      0 a frame (preamble to end byte, as far as it went), 1 bytes of no frame
//   byte 3  0
// A frame is one packet whatever its CRC or length field says; the line's other bytes (noise, a
// start that never became a frame, PS2 data) are packets of kind 1.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/record.h"

namespace talvosim {
namespace diag {

constexpr uint32_t kCaptureLinkType = 147;
constexpr size_t kPseudoHeader = 4;
constexpr uint32_t kCaptureSnap = 65535;

// Written under a temporary name beside the file and renamed when closed, so that a reader never
// takes a capture still being written for a whole one.
class CaptureWriter {
public:
    CaptureWriter() = default;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;
    ~CaptureWriter();
    bool open(const std::string &path, std::string &err);
    bool is_open() const { return file_ != nullptr; }
    // t_ms counts from the open.
    void write(const Record &r);
    bool close(std::string &err);

private:
    FILE *file_ = nullptr;
    std::string path_, temp_;
    int64_t start_us_ = 0;
    bool failed_ = false;
};

// Reads a capture packet by packet, in bounded memory.
class CaptureReader {
public:
    explicit CaptureReader(FILE *in) : in_(in) {}
    // False when the file is no capture of this link type (err says why).
    bool header(std::string &err);
    // 1 a record, 0 the end, -1 a damaged packet (err says why; nothing after it is read).
    int next(Record &r, std::string &err);
    size_t packets() const { return packets_; }

private:
    FILE *in_;
    bool swapped_ = false, nano_ = false;
    int64_t first_us_ = -1;
    size_t packets_ = 0;
};

// True when the first bytes are those of a pcap file.
bool looks_like_capture(const uint8_t *head, size_t n);

// Cuts one direction of the MCU line into frames and the bytes between them, as the bytes cross.
class Splitter {
public:
    using Emit = void (*)(void *ctx, const Record &r);
    Splitter(Dir dir, Emit emit, void *ctx) : dir_(dir), emit_(emit), ctx_(ctx) {}
    void feed(const uint8_t *data, size_t n, double t_ms);
    // Hands on what is held (a frame that stopped arriving, trailing noise).
    void flush();
    bool holding() const { return !cur_.empty() || !noise_.empty(); }

private:
    void byte(uint8_t b, double t_ms);
    void out(Kind kind, std::vector<uint8_t> &bytes, double t_ms);

    enum class State { kHunt, kLength, kBody, kOverrun } state_ = State::kHunt;
    Dir dir_;
    Emit emit_;
    void *ctx_;
    std::vector<uint8_t> noise_, cur_;
    double noise_t_ = 0, cur_t_ = 0;
    size_t run_ = 0, need_ = 0;
};

}  // namespace diag
}  // namespace talvosim

namespace talvosim {
namespace diag {

// What the terminal hands a capture: every byte of both lines in both directions, as it crosses.
class CaptureTap {
public:
    bool open(const std::string &path, std::string &err);
    void mcu(Dir dir, const uint8_t *data, size_t n, double t_ms);
    void ps2(Dir dir, const uint8_t *data, size_t n, double t_ms);
    // Hands on the bytes of a direction that has been quiet a while (noise before silence).
    void idle(double t_ms);
    bool close(std::string &err);

private:
    static void put(void *ctx, const Record &r);
    CaptureWriter writer_;
    Splitter to_{Dir::kToDevice, &CaptureTap::put, this};
    Splitter from_{Dir::kFromDevice, &CaptureTap::put, this};
    double last_to_ = 0, last_from_ = 0;
};

}  // namespace diag
}  // namespace talvosim
