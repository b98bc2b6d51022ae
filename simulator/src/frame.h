#pragma once
// The firmware's side of the wire format: its own builder and an incremental request parser.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvosim {

constexpr uint8_t kPreambleByte = 0x55;
constexpr size_t kPreambleLen = 8;
constexpr uint8_t kStartByte = 0x04;
constexpr uint8_t kEndByte = 0x06;
// Bytes of a frame besides its payload: preamble, start, length, reserved, type, cmd, CRC, end.
constexpr size_t kFrameOverhead = 17;
// The largest request payload accepted; the library's request buffer holds 5120 frame bytes.
constexpr size_t kMaxRequestPayload = 5120 - kFrameOverhead;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t crc16_xmodem(const uint8_t *data, size_t n);

std::vector<uint8_t> build_frame(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload);

struct Frame {
    uint8_t type = 0;
    uint8_t cmd = 0;
    std::vector<uint8_t> payload;
    bool crc_ok = false;
    bool length_ok = false;
    std::vector<uint8_t> raw;  // every byte from the first preamble byte that belongs to the frame
};

// Assembles frames from arbitrary chunks. A frame whose length field is out of range or whose end
// byte is not where the length field puts it comes out with length_ok false, and the bytes after
// its start byte are searched again, so a good frame hidden behind it is not lost. Bytes are
// searched again once at most: a frame that fails inside them gives none of them back, so a
// flood of bad frame starts costs work in proportion to its bytes.
class FrameParser {
public:
    void feed(const uint8_t *data, size_t n, std::vector<Frame> &out);
    // True while a frame has begun but not ended.
    bool pending() const { return state_ != State::kHunt; }
    // Gives up on a frame that stopped arriving; it comes out as a bad-length frame.
    void abandon(std::vector<Frame> &out);

private:
    enum class State { kHunt, kLength, kBody };
    void step(uint8_t b, std::vector<Frame> &out, std::vector<uint8_t> &replay);
    void finish(std::vector<Frame> &out, std::vector<uint8_t> &replay);
    void fail(std::vector<Frame> &out, std::vector<uint8_t> &replay);

    State state_ = State::kHunt;
    size_t run_ = 0;  // consecutive preamble bytes seen while hunting
    size_t need_ = 0;
    std::vector<uint8_t> cur_;
    size_t cur_searched_ = 0;  // leading bytes of cur_ that were already given back once
    bool replaying_ = false;
};

}  // namespace talvosim
