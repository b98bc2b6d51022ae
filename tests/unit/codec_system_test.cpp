/*
 * Checks the packers and unpackers of the system commands byte for byte, with no port or receiver
 * involved. Packed frames are compared whole with those of frame_of, or by the payload that
 * payload_of cuts out. The unpackers get hand-written replies, and their outputs are preset to
 * markers such as 0xEE, so that an untouched buffer shows.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "protocol/codec_system.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The payload lies between the first 14 bytes and the closing three, two of CRC and the end byte.
// A frame of 17 bytes gives an empty result; p.len must not be smaller.
Bytes payload_of(const _protocol_packet_in_ &p)
{
    return Bytes(p.frame + 14, p.frame + p.len - 3);
}

TEST(SystemCodecs, RequestPayloads)
{
    _protocol_packet_in_ p;
    ASSERT_EQ(Pro_0001_Pack(&p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x00, 0x01, {0x53}));
    ASSERT_EQ(Pro_0004_Pack(&p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x00, 0x04, {}));
    ASSERT_EQ(Pro_0005_Pack(0xC7, &p), 0);
    EXPECT_EQ(payload_of(p), Bytes{0xC7});
    ASSERT_EQ(Pro_0202_Pack(1, 2, 3, 4, &p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x02, 0x02, {1, 2, 3, 4}));
}

TEST(SystemCodecs, VersionKindLetters)
{
    // Kinds outside 1 to 5 are no error: the packer still returns 0 and builds a frame without
    // payload.
    const struct {
        unsigned char kind;
        Bytes payload;
    } cases[] = {
        {1, {'B'}}, {2, {'D'}}, {3, {'A'}}, {4, {'H'}}, {5, {'P'}}, {0, {}}, {6, {}}, {255, {}},
    };
    for (const auto &c : cases) {
        _protocol_packet_in_ p;
        ASSERT_EQ(Pro_0002_Pack(c.kind, &p), 0);
        EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x00, 0x02, c.payload)) << int(c.kind);
    }
}

TEST(SystemCodecs, BuzzerSecondByteNeverAbove127)
{
    // The byte is capped, not masked: 0x80 becomes 0x7F, where masking would give 0. The third
    // byte, 0xFE, passes unchanged.
    for (auto tc : {std::pair<unsigned char, unsigned char>{0x00, 0x00}, {0x7F, 0x7F}, {0x80, 0x7F}, {0xFF, 0x7F}}) {
        _protocol_packet_in_ p;
        Pro_0201_Pack(0xA1, tc.first, 0xFE, &p);
        EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x02, 0x01, {0xA1, tc.second, 0xFE})) << int(tc.first);
    }
}

TEST(SystemCodecs, EmptyRepliesAndStatusBytes)
{
    unsigned char s[] = {0x09};
    // An empty reply has no status byte to return, so the result is 31 for the 00 commands and 32
    // for the 02 commands.
    EXPECT_EQ(Unpack_0001(s, 0), 31);
    EXPECT_EQ(Unpack_0201(s, 0), 32);
    EXPECT_EQ(Unpack_0202(s, 0), 32);
    EXPECT_EQ(Unpack_0001(s, 1), 9);
    EXPECT_EQ(Unpack_0201(s, 1), 9);
    EXPECT_EQ(Unpack_0202(s, 1), 9);
    unsigned char state = 0;
    unsigned short value = 0;
    unsigned char area[8];
    unsigned short area_len = 0;
    EXPECT_EQ(Unpack_0004(s, 0, &state, &value), 31);
    EXPECT_EQ(Unpack_0005(s, 0, area, &area_len), 31);
}

TEST(SystemCodecs, VersionText)
{
    unsigned char text[16];
    // The text follows a zero status and gets a terminating 0. A reply of the status alone
    // succeeds without writing even that terminator.
    struct {
        Bytes reply;
        int result;
        Bytes text;
    } cases[] = {
        {{0x00, 0x31, 0x2E, 0x32}, 0, {0x31, 0x2E, 0x32, 0x00}},
        {{0x00}, 0, {}},
        {{0x07, 0x41}, 7, {}},
        {{}, 31, {}},
    };
    for (auto &c : cases) {
        memset(text, 0xEE, sizeof text);
        EXPECT_EQ(Unpack_0002(c.reply.data(), static_cast<unsigned short>(c.reply.size()), text), c.result);
        if (c.text.empty())
            EXPECT_EQ(text[0], 0xEE);
        else
            EXPECT_EQ(Bytes(text, text + c.text.size()), c.text);
    }
}

TEST(SystemCodecs, BatteryStateTable)
{
    // With 0x10 set, 0x01 chooses between 1 and 5. With 0x10 clear, 0x01 gives 3, or 4 if 0x04 is
    // set too, and without 0x01 the state is 2. Other bits do not count: 0xEB gives 3 like 0x01.
    const struct {
        unsigned char flags, state;
    } cases[] = {
        {0x11, 1}, {0x15, 1}, {0x05, 4}, {0x01, 3}, {0x10, 5}, {0x14, 5}, {0x00, 2}, {0x04, 2}, {0xEA, 2}, {0xEB, 3},
    };
    for (const auto &c : cases) {
        unsigned char reply[] = {c.flags, 0x34, 0x12};
        unsigned char state = 0;
        unsigned short value = 0;
        EXPECT_EQ(Unpack_0004(reply, 3, &state, &value), 0);
        EXPECT_EQ(state, c.state) << std::hex << int(c.flags);
        EXPECT_EQ(value, 0x1234);
    }
    // Too short to carry a value: the state still comes, the value stays as it was.
    unsigned char short_reply[] = {0x01};
    unsigned char state = 0;
    unsigned short value = 0xBEEF;
    EXPECT_EQ(Unpack_0004(short_reply, 1, &state, &value), 0);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(value, 0xBEEF);
}

TEST(SystemCodecs, ManufacturerCodeArea)
{
    unsigned char area[8];
    unsigned short len = 0xFFFF;
    // The status and the two bytes after it are not counted, so 7 bytes give a length of 4. With
    // nothing behind them the length is 0 and a 0 is written to the area.
    unsigned char three[] = {0x00, 0xAA, 0xBB};
    memset(area, 0xEE, sizeof area);
    EXPECT_EQ(Unpack_0005(three, 3, area, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(area[0], 0);

    unsigned char full[] = {0x00, 0xAA, 0xBB, 1, 2, 3, 4};
    EXPECT_EQ(Unpack_0005(full, 7, area, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(Bytes(area, area + 4), (Bytes{1, 2, 3, 4}));

    unsigned char failed[] = {0x12, 1, 2, 3, 4};
    memset(area, 0xEE, sizeof area);
    EXPECT_EQ(Unpack_0005(failed, 5, area, &len), 0x12);
    EXPECT_EQ(area[0], 0xEE);
    EXPECT_EQ(Unpack_0005(full, 7, nullptr, &len), 0);
}

}  // namespace
