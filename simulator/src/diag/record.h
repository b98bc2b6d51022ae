#pragma once
// What the field tools read and write: the bytes that crossed one line in one direction, from a
// capture or rebuilt from a diagnostic log, and the fields of a frame found in them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvosim {
namespace diag {

enum class Line : uint8_t { kMcu = 0, kPs2 = 1 };
enum class Dir : uint8_t { kToDevice = 0, kFromDevice = 1 };
// A frame, as far as its bytes go, or bytes that form none (line noise, PS2 data).
enum class Kind : uint8_t { kFrame = 0, kBytes = 1 };

struct Record {
    double t_ms = -1;  // below 0: not known (a log has no times)
    Line line = Line::kMcu;
    Dir dir = Dir::kToDevice;
    Kind kind = Kind::kFrame;
    std::vector<uint8_t> bytes;
    std::vector<bool> masked;  // empty, or one flag per byte: the log showed it as "**"
    bool cut = false;          // the source ended inside it
    size_t line_no = 0;        // where a log's dump began
};

// A frame's fields from its bytes, with or without the preamble in front.
struct FrameView {
    bool frame = false;  // a start byte and a length field are there
    size_t preamble = 0;
    unsigned length_field = 0;
    uint8_t type = 0, cmd = 0;
    bool has_cmd = false;
    std::vector<uint8_t> payload;
    std::vector<bool> payload_masked;                            // empty when nothing is masked
    bool length_ok = false;                                      // the end byte sits where the length field puts it
    enum class Crc { kOk, kBad, kUnknown } crc = Crc::kUnknown;  // unknown: masked or missing
    uint16_t crc_sent = 0, crc_calc = 0;
    bool masked_any() const { return !payload_masked.empty(); }
};

FrameView view_frame(const Record &r);
const char *crc_text(FrameView::Crc c);

}  // namespace diag
}  // namespace talvosim
