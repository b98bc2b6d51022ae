// The simulated terminal's request side: talvosim::FrameParser fed the input in chunks whose sizes
// the input chooses, then Firmware::on_frame on every frame it gives.
//
// Properties: a frame with a right CRC and length is exactly the bytes its fields say (the
// reserved byte may hold anything), present in the input; no frame is larger than the
// largest request; the firmware (with no fault set) answers only with well-formed frames.
#include <algorithm>

#include "firmware.h"
#include "frame.h"
#include "properties.h"

using talvosim::Firmware;
using talvosim::Frame;
using talvosim::FrameParser;
using talvosim::Output;

namespace {

using Bytes = std::vector<uint8_t>;

// The frame's bytes are exactly what its fields say: preamble, start, length, any reserved byte,
// type, command, payload, the CRC over length to payload, end.
bool well_formed(const Frame &f)
{
    const Bytes &r = f.raw;
    const size_t n = f.payload.size();
    if (r.size() != n + talvosim::kFrameOverhead ||
        !std::all_of(r.begin(), r.begin() + 8, [](uint8_t b) { return b == 0x55; }))
        return false;
    const uint16_t crc = talvosim::crc16_xmodem(r.data() + 9, n + 5);
    return r[8] == talvosim::kStartByte && static_cast<size_t>(r[9] | r[10] << 8) == n + 5 && r[12] == f.type &&
           r[13] == f.cmd && std::equal(f.payload.begin(), f.payload.end(), r.begin() + 14) &&
           r[14 + n] == (crc & 0xFF) && r[15 + n] == (crc >> 8) && r[16 + n] == talvosim::kEndByte;
}

bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void check_answer(const std::vector<Output> &out)
{
    Bytes all;
    for (const Output &o : out) {
        FUZZ_CHECK(!o.hangup);
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    }
    FrameParser parser;
    std::vector<Frame> frames;
    parser.feed(all.data(), all.size(), frames);
    FUZZ_CHECK(!parser.pending());
    for (const Frame &f : frames)
        FUZZ_CHECK(f.crc_ok && f.length_ok);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Firmware firmware(nullptr);
    FrameParser parser;
    InputReader in(data, size);
    Bytes stream;  // the chunks' bytes, without the sizes that cut them
    std::vector<Frame> frames;
    double t_ms = 0;
    while (in.left()) {
        size_t got = 0;
        const uint8_t *chunk = in.take(in.byte() + 1u, &got);
        stream.insert(stream.end(), chunk, chunk + got);
        parser.feed(chunk, got, frames);
        if (in.left() == 0)
            parser.abandon(frames);
        for (const Frame &f : frames) {
            FUZZ_CHECK(f.payload.size() <= talvosim::kMaxRequestPayload);
            if (f.crc_ok && f.length_ok) {
                FUZZ_CHECK(well_formed(f));
                FUZZ_CHECK(contains(stream, f.raw));
            }
            std::vector<Output> out;
            firmware.on_frame(f, t_ms, out);
            check_answer(out);
            t_ms += 1;
        }
        frames.clear();
    }
    return 0;
}
