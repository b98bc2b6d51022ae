/*
 * Finds a frame's fields in a record's raw bytes and judges its CRC, tolerating frames that are
 * short, wrongly sized or partly masked. Each step fills in what the bytes support and leaves the
 * rest at FrameView's defaults, so callers must check frame, has_cmd and length_ok before relying
 * on the fields they cover.
 */
#include "diag/record.h"

#include <algorithm>

#include "frame.h"

namespace talvosim {
namespace diag {

FrameView view_frame(const Record &r)
{
    FrameView v;
    const std::vector<uint8_t> &b = r.bytes;
    auto masked = [&](size_t i) { return i < r.masked.size() && r.masked[i]; };
    size_t i = 0;
    // A masked byte ends the preamble, since its stored value is a placeholder and not what
    // crossed the line.
    while (i < b.size() && b[i] == kPreambleByte && !masked(i))
        ++i;
    v.preamble = i;
    if (i + 3 > b.size() || b[i] != kStartByte)
        return v;
    const size_t start = i;
    v.frame = true;
    // Low byte first: 0x12 0x00 reads as 18.
    v.length_field = b[start + 1] | (b[start + 2] << 8);
    if (start + 6 <= b.size()) {
        v.type = b[start + 4];
        v.cmd = b[start + 5];
        v.has_cmd = true;
    }
    // The payload runs to the CRC of a frame that ends where its length field says, else to the
    // CRC that the record's own end implies.
    const size_t total = b.size() - start;  // start byte to the last byte
    // The length field counts from its own two bytes to the end of the payload; the 4 adds the
    // start byte, two CRC bytes and the end byte. Its minimum of 5 is a frame without payload.
    // With start 0 and a field of 7, the total is 11, the payload is bytes 6 and 7, and the CRC is
    // at 8 and 9.
    const size_t by_field = static_cast<size_t>(v.length_field) + 4;
    v.length_ok = v.length_field >= 5 && total == by_field && b.back() == kEndByte && !masked(b.size() - 1);
    const size_t pay_from = start + 6;
    size_t pay_to = pay_from;
    if (v.length_ok)
        pay_to = start + 1 + v.length_field;
    else if (b.size() >= pay_from + 3 && b.back() == kEndByte)
        pay_to = b.size() - 3;
    else
        pay_to = std::max(pay_from, b.size());
    if (pay_to > pay_from) {
        v.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(pay_from),
                         b.begin() + static_cast<std::ptrdiff_t>(pay_to));
        // The flags are built once a masked payload byte is found; masked_any() depends on them
        // staying empty otherwise.
        for (size_t k = pay_from; k < pay_to; ++k)
            if (masked(k)) {
                v.payload_masked.assign(v.payload.size(), false);
                for (size_t m = pay_from; m < pay_to; ++m)
                    v.payload_masked[m - pay_from] = masked(m);
                break;
            }
    }
    if (v.length_ok) {
        const size_t crc_at = start + 1 + v.length_field;
        bool hidden = false;
        for (size_t k = start + 1; k < crc_at + 2; ++k)
            hidden = hidden || masked(k);
        // One masked byte among those counted or in the CRC itself would make the comparison
        // meaningless, so the verdict stays kUnknown, not kBad.
        if (!hidden) {
            v.crc_sent = static_cast<uint16_t>(b[crc_at] | (b[crc_at + 1] << 8));
            v.crc_calc = crc16_xmodem(b.data() + start + 1, v.length_field);
            v.crc = v.crc_sent == v.crc_calc ? FrameView::Crc::kOk : FrameView::Crc::kBad;
        }
    } else if (b.size() >= start + 1 + 5 + 2 + 1 && b.back() == kEndByte) {
        // Wrong length: the CRC is judged over what the record holds, as a length-bad frame's is.
        const size_t counted = b.size() - 3 - (start + 1);
        bool hidden = false;
        for (size_t k = start + 1; k < b.size() - 1; ++k)
            hidden = hidden || masked(k);
        if (!hidden) {
            v.crc_sent = static_cast<uint16_t>(b[b.size() - 3] | (b[b.size() - 2] << 8));
            v.crc_calc = crc16_xmodem(b.data() + start + 1, counted);
            v.crc = v.crc_sent == v.crc_calc ? FrameView::Crc::kOk : FrameView::Crc::kBad;
        }
    }
    return v;
}

const char *crc_text(FrameView::Crc c)
{
    return c == FrameView::Crc::kOk ? "good" : c == FrameView::Crc::kBad ? "bad" : "unknown";
}

}  // namespace diag
}  // namespace talvosim
