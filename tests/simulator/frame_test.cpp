/*
 * Checks the CRC, the building of frames and their parsing from a byte stream, without a terminal
 * or a line. Bytes from build_frame, some damaged on purpose, go through one FrameParser in pieces
 * of a chosen size, and the frames that come out are compared by content and by the two flags
 * crc_ok and length_ok. Literal bytes and nibble_crc supply expected values from outside the
 * firmware's code, so an error shared by building and parsing still shows. The parser keeps its
 * state between feeds, so the pieces of one stream must go to the same object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"

using talvosim::Frame;
using talvosim::FrameParser;
using Bytes = std::vector<uint8_t>;

namespace {

// A second CRC-16/XMODEM, nibble-table driven, so the firmware's bitwise one is checked against
// something that does not share its code.
uint16_t nibble_crc(const Bytes &d)
{
    uint16_t table[16];
    // Entry k is the XOR of 0x1021 shifted by each set bit of k, so k = 3 gives 0x1021 ^ 0x2042 =
    // 0x3063. A shift of at most 3 stays within 16 bits, so no reduction is needed.
    for (unsigned k = 0; k < 16; ++k) {
        uint16_t v = 0;
        for (int b = 3; b >= 0; --b)
            if (k & (1u << b))
                v ^= static_cast<uint16_t>(0x1021 << b);
        table[k] = v;
    }
    uint16_t crc = 0;
    for (uint8_t byte : d) {
        // The high nibble goes first. crc is 16 bits wide, so the index stays in 0..15, and the
        // cast drops the bits that the shift moves out.
        crc = static_cast<uint16_t>((crc << 4) ^ table[(crc >> 12) ^ (byte >> 4)]);
        crc = static_cast<uint16_t>((crc << 4) ^ table[(crc >> 12) ^ (byte & 0x0F)]);
    }
    return crc;
}

// Eight 0x55, the start byte 0x04, the length 5 low byte first, three head bytes, the CRC 0x3376
// low byte first, and the end byte 0x06. The length counts its own two bytes and the head, but not
// the CRC or the end byte.
const Bytes kHandshakeNoPayload = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04,
                                   0x05, 0x00, 0x00, 0x00, 0x01, 0x76, 0x33, 0x06};

std::vector<Frame> parse_in_chunks(const Bytes &in, size_t chunk)
{
    FrameParser p;
    std::vector<Frame> out;
    // chunk must not be 0, or the loop would not advance. An unfinished frame at the end of the
    // input is not reported, because abandon is not called here.
    for (size_t at = 0; at < in.size(); at += chunk)
        p.feed(in.data() + at, std::min(chunk, in.size() - at), out);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(Crc, CheckValueAndAgreementWithTableForm)
{
    const std::string digits = "123456789";
    EXPECT_EQ(talvosim::crc16_xmodem(reinterpret_cast<const uint8_t *>(digits.data()), 9), 0x31C3);
    EXPECT_EQ(nibble_crc(Bytes(digits.begin(), digits.end())), 0x31C3);
    EXPECT_EQ(talvosim::crc16_xmodem(nullptr, 0), 0);
    Bytes some;
    // 37 is odd, so 256 steps in a row give every byte value once, and 300 steps use each table
    // entry.
    for (int i = 0; i < 300; ++i)
        some.push_back(static_cast<uint8_t>(i * 37 + 11));
    EXPECT_EQ(talvosim::crc16_xmodem(some.data(), some.size()), nibble_crc(some));
}

TEST(BuildFrame, ExampleFrameByteForByte)
{
    EXPECT_EQ(talvosim::build_frame(0x00, 0x01, {}), kHandshakeNoPayload);
}

TEST(BuildFrame, HandshakeRequestWithIndependentCrc)
{
    const Bytes f = talvosim::build_frame(0x00, 0x01, {0x53});
    ASSERT_EQ(f.size(), 18u);
    // The CRC starts at the length field: 5 plus one payload byte makes 6, and the whole frame is
    // 8 + 1 + 6 + 2 + 1 = 18 bytes.
    const Bytes covered = {0x06, 0x00, 0x00, 0x00, 0x01, 0x53};
    const uint16_t crc = nibble_crc(covered);
    const Bytes expect = cat(
        {Bytes(8, 0x55), {0x04}, covered, {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8), 0x06}});
    EXPECT_EQ(f, expect);
}

struct ParseCase {
    const char *name;
    Bytes input;
    size_t chunk;
    // Expected frames: type, cmd, payload, crc ok, length ok.
    std::vector<std::tuple<uint8_t, uint8_t, Bytes, bool, bool>> frames;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, FramesComeOutAsExpected)
{
    const ParseCase &c = GetParam();
    const std::vector<Frame> got = parse_in_chunks(c.input, c.chunk);
    // Must stop the test on a mismatch, since the loop indexes c.frames by the size of got.
    ASSERT_EQ(got.size(), c.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, std::get<0>(c.frames[i]));
        EXPECT_EQ(got[i].cmd, std::get<1>(c.frames[i]));
        EXPECT_EQ(got[i].payload, std::get<2>(c.frames[i]));
        EXPECT_EQ(got[i].crc_ok, std::get<3>(c.frames[i]));
        EXPECT_EQ(got[i].length_ok, std::get<4>(c.frames[i]));
    }
}

namespace {

const Bytes kVersionB = talvosim::build_frame(0x00, 0x02, {0x42});
const Bytes kBuzzer = talvosim::build_frame(0x02, 0x01, {0x01, 0x7F, 0x03});

Bytes with_bad_crc(Bytes f)
{
    // The last three bytes are CRC low, CRC high and end, so this flips one bit of the CRC's high
    // byte.
    f[f.size() - 2] ^= 0x01;
    return f;
}
Bytes with_bad_end(Bytes f)
{
    f.back() = 0x07;
    return f;
}
// Payload bytes that look like frame syntax must not confuse the parser.
const Bytes kTricky = talvosim::build_frame(0x03, 0x09, {0x55, 0x04, 0x06, 0x55, 0x55});

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTable,
    ::testing::Values(
        ParseCase{"whole", kHandshakeNoPayload, 64, {{0, 1, {}, true, true}}},
        ParseCase{"single_bytes", kVersionB, 1, {{0, 2, {0x42}, true, true}}},
        ParseCase{"two_in_one_chunk",
                  cat({kVersionB, kBuzzer}),
                  1000,
                  {{0, 2, {0x42}, true, true}, {2, 1, {0x01, 0x7F, 0x03}, true, true}}},
        ParseCase{"garbage_before", cat({{0x00, 0x55, 0x04, 0x99}, kVersionB}), 3, {{0, 2, {0x42}, true, true}}},
        ParseCase{"nine_preamble_bytes", cat({{0x55}, kVersionB}), 1, {{0, 2, {0x42}, true, true}}},
        ParseCase{"seven_preamble_bytes", Bytes(kVersionB.begin() + 1, kVersionB.end()), 1, {}},
        ParseCase{"bad_crc", with_bad_crc(kVersionB), 5, {{0, 2, {0x42}, false, true}}},
        ParseCase{"bad_end_then_good",
                  cat({with_bad_end(kVersionB), kBuzzer}),
                  2,
                  {{0, 2, {0x42}, true, false}, {2, 1, {0x01, 0x7F, 0x03}, true, true}}},
        ParseCase{"length_below_five",
                  cat({Bytes(8, 0x55), {0x04, 0x04, 0x00}, kBuzzer}),
                  1,
                  {{0, 0, {}, false, false}, {2, 1, {0x01, 0x7F, 0x03}, true, true}}},
        ParseCase{"payload_with_frame_bytes", kTricky, 1, {{3, 9, {0x55, 0x04, 0x06, 0x55, 0x55}, true, true}}}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.name); });

TEST(FrameParser, AbandonedFrameIsReportedAndParsingGoesOn)
{
    FrameParser p;
    std::vector<Frame> out;
    // 12 of the 18 bytes reach one byte past the length field, so the parser knows the frame's
    // size and waits for the rest.
    p.feed(kVersionB.data(), 12, out);
    EXPECT_TRUE(p.pending());
    p.abandon(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].length_ok);
    EXPECT_FALSE(p.pending());
    p.feed(kBuzzer.data(), kBuzzer.size(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[1].crc_ok && out[1].length_ok);
}

// Frame starts that each claim the largest payload: every failure used to give back 5 KB that was
// searched again and again, so the work grew with the square of the flood.
TEST(FrameParser, FloodOfLongFrameStartsCostsWorkInProportionToItsBytes)
{
    const Bytes start = cat({Bytes(8, 0x55), {0x04, 0xF4, 0x13}});  // length 5108: payload 5103
    Bytes flood;
    while (flood.size() < 200000)
        flood.insert(flood.end(), start.begin(), start.end());
    const std::vector<Frame> out = parse_in_chunks(cat({flood, kVersionB}), 4096);
    // The last frame is left out of the flag check below, because the good frame behind the flood
    // may or may not be found. With 200002 bytes of flood the limit is 80 + 4 = 84 frames.
    ASSERT_FALSE(out.empty());
    // Each frame that fails swallowed about 5 KB of the flood; a few per 5 KB at most.
    EXPECT_LT(out.size(), 2 * flood.size() / 5000 + 4);
    for (size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_FALSE(out[i].length_ok);
}

TEST(FrameParser, GoodFrameBehindOneBadFrameIsStillFound)
{
    // The bad frame claims a length that runs past the good one, which is then found in the bytes
    // it gives back.
    const Bytes bad = cat({Bytes(8, 0x55), {0x04, 0x20, 0x00, 0x00, 0x00, 0x01}});
    // A length of 32 puts the bad frame's end byte at index 8 + 1 + 32 + 2 = 43. The good frame
    // ends at index 33, so the tail supplies a 0x00 there, which fails the bad frame instead of
    // leaving it pending.
    const Bytes tail(40, 0x00);
    const std::vector<Frame> out = parse_in_chunks(cat({bad, kBuzzer, tail}), 7);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].length_ok);
    EXPECT_TRUE(out[1].length_ok && out[1].crc_ok);
    EXPECT_EQ(out[1].cmd, 1);
}
