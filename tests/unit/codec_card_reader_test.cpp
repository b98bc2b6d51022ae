/*
 * Card reader requests are built by packers and compared as whole frames with what frame_of makes
 * from 0x07, the command and the payload, while hand-written replies are run through the decoders.
 * In those replies the first byte is a status: a non-zero one is returned as it is, and 0 is
 * followed by whatever the decoder stores. Outputs are filled with 0xEE first, so a byte that a
 * decoder or a refusing packer must leave alone can be told from one it wrote. The last test
 * covers a 0401 pair whose reply starts with a kind byte in place of a status.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "protocol/codec_card_reader.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The payload sits at the end of a buffer that ASan guards, so a read past it is caught.
struct Reply {
    explicit Reply(const Bytes &bytes) : storage(bytes) {}
    // An empty reply becomes a null pointer with length 0, so a decoder has to look at the length
    // before it touches the first byte.
    unsigned char *data() { return storage.empty() ? nullptr : storage.data(); }
    unsigned short len() const { return static_cast<unsigned short>(storage.size()); }
    Bytes storage;
};

TEST(CardReaderCodecs, RequestFrames)
{
    unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    // The first byte is the count of those that follow it. With 2 there, 0xAA and 0xBB go into the
    // 0708 payload and 0xCC has to stay out.
    unsigned char counted[4] = {2, 0xAA, 0xBB, 0xCC};
    // One byte longer than what 070A sends: the expected payload is 0x44 and the bytes 0 to 15, so
    // a copy that took the last byte, 16, would show.
    unsigned char sixteen[17];
    for (int i = 0; i < 17; ++i)
        sixteen[i] = static_cast<unsigned char>(i ? i : 0);  // a zero first: the copy is still 16 bytes
    unsigned char data[3] = {9, 8, 7};
    Bytes sixteen_payload = {0x44};
    sixteen_payload.insert(sixteen_payload.end(), sixteen, sixteen + 16);
    // Each row binds its own arguments, so packers with different parameter lists can share one
    // call. Numbers wider than a byte go out low byte first: the 0702 length 3 becomes 3, 0, and
    // 258 in 070B becomes 2, 1, 0, 0 because 258 is 0x0102 stored in four bytes.
    const struct {
        const char *name;
        std::function<int(_protocol_packet_in_ *)> pack;
        unsigned char cmd;
        Bytes payload;
    } cases[] = {
        {"0701 a", [](_protocol_packet_in_ *p) { return Pro_0701_Pack(0x61, p); }, 0x01, {0x61}},
        {"0701 00", [](_protocol_packet_in_ *p) { return Pro_0701_Pack(0x00, p); }, 0x01, {0x00}},
        {"0702", [&](_protocol_packet_in_ *p) { return Pro_0702_Pack(3, data, p); }, 0x02, {3, 0, 9, 8, 7}},
        {"0702 empty", [](_protocol_packet_in_ *p) { return Pro_0702_Pack(0, nullptr, p); }, 0x02, {0, 0}},
        {"0703", Pro_0703_Pack, 0x03, {}},
        {"0704", Pro_0704_Pack, 0x04, {}},
        {"0707", Pro_0707_Pack, 0x07, {}},
        {"0708",
         [&](_protocol_packet_in_ *p) { return Pro_0708_Pack(7, 8, six, counted, p); },
         0x08,
         {7, 8, 1, 2, 3, 4, 5, 6, 2, 0xAA, 0xBB}},
        {"0709", [](_protocol_packet_in_ *p) { return Pro_0709_Pack(0x5A, p); }, 0x09, {0x5A}},
        {"070A", [&](_protocol_packet_in_ *p) { return Pro_070A_Pack(0x44, sixteen, p); }, 0x0A, sixteen_payload},
        {"070B", [](_protocol_packet_in_ *p) { return Pro_070B_Pack(1, 2, 258, p); }, 0x0B, {1, 2, 2, 1, 0, 0}},
        {"070C",
         [](_protocol_packet_in_ *p) { return Pro_070C_Pack(3, 0x11223344, p); },
         0x0C,
         {3, 0x44, 0x33, 0x22, 0x11}},
        {"070D", [](_protocol_packet_in_ *p) { return Pro_070D_Pack(0xEE, p); }, 0x0D, {0xEE}},
    };
    for (const auto &c : cases) {
        _protocol_packet_in_ p;
        // The assertion ends the test on a failed build, because p.frame and p.len are
        // uninitialised until a packer has filled them.
        ASSERT_EQ(c.pack(&p), 0) << c.name;
        EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x07, c.cmd, c.payload)) << c.name;
    }
}

TEST(CardReaderCodecs, RefusedRequestsLeaveThePacketAlone)
{
    // Larger than the 5102 bytes asked for below, so the refusal is tested on its length with
    // memory behind the whole range.
    static unsigned char big[5200];
    const struct {
        const char *name;
        std::function<int(_protocol_packet_in_ *)> pack;
    } cases[] = {
        {"mode 0x43", [](_protocol_packet_in_ *p) { return Pro_0701_Pack(0x43, p); }},
        {"mode 'c'", [](_protocol_packet_in_ *p) { return Pro_0701_Pack('c', p); }},
        {"0702 longer than a frame", [](_protocol_packet_in_ *p) { return Pro_0702_Pack(5102, big, p); }},
        {"0702 without data", [](_protocol_packet_in_ *p) { return Pro_0702_Pack(4, nullptr, p); }},
    };
    for (const auto &c : cases) {
        _protocol_packet_in_ p;
        // Both checks below rest on this fill: an untouched len reads 0xEEEE and an untouched
        // first frame byte reads 0xEE.
        memset(&p, 0xEE, sizeof p);
        EXPECT_EQ(c.pack(&p), CARD_REQUEST_REFUSED) << c.name;
        EXPECT_EQ(p.len, 0xEEEE) << c.name;
        EXPECT_EQ(p.frame[0], 0xEE) << c.name;
    }
    _protocol_packet_in_ p;
    // The longest data that fits: 5101 bytes, 2 length bytes and 17 bytes of framing make 5120,
    // which fills the frame array exactly. One byte more is the refused row above.
    ASSERT_EQ(Pro_0702_Pack(5101, big, &p), 0);
    EXPECT_EQ(p.len, sizeof p.frame);
}

TEST(CardReaderCodecs, StatusAndEmptyReplies)
{
    using Decoder = std::function<int(unsigned char *, unsigned short)>;
    unsigned char mode = 0xEE, data[300];
    unsigned short dlen = 0xEEEE;
    unsigned int value = 0xEEEEEEEE;
    // The lambdas bind outputs that the whole loop shares, which works because no decoder in this
    // list may write to them on an empty or failed reply. Decoders without outputs already have
    // the right signature and stand here directly.
    const Decoder leave_alone[] = {
        [&](unsigned char *p, unsigned short n) { return Unpack_0701(p, n, &mode, data); },
        [&](unsigned char *p, unsigned short n) { return Unpack_0702(p, n, &dlen, data); },
        [&](unsigned char *p, unsigned short n) { return Unpack_0709(p, n, data); },
        Unpack_0703,
        Unpack_0704,
        Unpack_0707,
        Unpack_0708,
        Unpack_070A,
        Unpack_070C,
    };
    // These two set their value to 0 on a failure status, so they need a loop of their own.
    const Decoder zero_value[] = {
        [&](unsigned char *p, unsigned short n) { return Unpack_070B(p, n, &value); },
        [&](unsigned char *p, unsigned short n) { return Unpack_070D(p, n, &value); },
    };
    memset(data, 0xEE, sizeof data);
    for (const auto &d : leave_alone) {
        // Five bytes follow the failure status 5, enough for a decoder that ignored the status to
        // find something to store.
        Reply empty(Bytes{}), failed(Bytes{5, 1, 2, 3, 4, 5});
        EXPECT_EQ(d(empty.data(), 0), EMPTY_CARD_READER_REPLY);
        EXPECT_EQ(d(failed.data(), failed.len()), 5);
    }
    // One check after the loop is enough, since a write by any of the decoders would still show
    // here.
    EXPECT_EQ(mode, 0xEE);
    EXPECT_EQ(dlen, 0xEEEE);
    EXPECT_EQ(data[0], 0xEE);
    for (const auto &d : zero_value) {
        Reply failed(Bytes{5, 1, 2, 3, 4});
        // Filled again for each decoder, because the one before has left a 0 that would hide a
        // missing write.
        value = 0xEEEEEEEE;
        EXPECT_EQ(d(failed.data(), failed.len()), 5);
        EXPECT_EQ(value, 0u);
    }
}

// An empty or cut reply carries no value: the caller's stays as it was, as for the family's
// other decoders.
TEST(CardReaderCodecs, ValueDecodersLeaveTheValueOnAnEmptyOrCutReply)
{
    const struct {
        const char *name;
        int (*decode)(unsigned char *, unsigned short, unsigned int *);
    } decoders[] = {{"070B", Unpack_070B}, {"070D", Unpack_070D}};
    // A full reply has five bytes, the status and a four-byte value. The longest one here stops
    // one byte short, so even three good value bytes must not be stored in part.
    const Bytes replies[] = {{}, {0}, {0, 0x78}, {0, 0x78, 0x56, 0x34}};
    for (const auto &d : decoders) {
        for (const Bytes &bytes : replies) {
            Reply r(bytes);
            unsigned int value = 0xEEEEEEEE;
            EXPECT_EQ(d.decode(r.data(), r.len(), &value), EMPTY_CARD_READER_REPLY) << d.name << " " << bytes.size();
            EXPECT_EQ(value, 0xEEEEEEEEu) << d.name << " " << bytes.size();
        }
        // A lone non-zero byte is a complete failure reply and zeroes the value, whereas the lone
        // 0 in the table above promises a value that is not there and leaves it alone.
        Reply status_127(Bytes{0x7F});
        unsigned int value = 0xEEEEEEEE;
        EXPECT_EQ(d.decode(status_127.data(), status_127.len(), &value), 0x7F) << d.name;
        EXPECT_EQ(value, 0u) << d.name << ": a failure status, not an empty reply";
    }
}

// The payload builders of the field-less requests append nothing, wherever they are called.
TEST(CardReaderCodecs, FieldlessPackersAppendNothing)
{
    for (auto pack : {pack_0703, pack_0704, pack_0707}) {
        unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // Starting in the middle of the buffer shows a write at the front as well as one at the
        // position.
        unsigned short position = 2;
        pack(buffer, position);
        EXPECT_EQ(position, 2);
        EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0xEE));
    }
}

TEST(CardReaderCodecs, SuccessRepliesFillTheirOutputs)
{
    // The reply holds the status, two mode bytes, a count and the counted data. 'A', 'M' gives the
    // first mode byte and 'x', 'm' the second, while 'x', 'x' leaves the caller's mode at 0xEE yet
    // still succeeds. The count is stored in front of the data, so 2, 0x11, 0x22 fills three
    // bytes.
    const struct {
        Bytes reply;
        unsigned char mode;
        Bytes data;
    } modes[] = {
        {{0, 'A', 'M', 2, 0x11, 0x22}, 'A', {2, 0x11, 0x22}},
        {{0, 'x', 'm', 0}, 'm', {0}},
        {{0, 'x', 'x', 1, 0x33}, 0xEE, {1, 0x33}},
    };
    for (const auto &c : modes) {
        Reply r(c.reply);
        // Room for the count byte and the 255 bytes it can announce at most.
        unsigned char mode = 0xEE, data[256];
        EXPECT_EQ(Unpack_0701(r.data(), r.len(), &mode, data), 0);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(Bytes(data, data + c.data.size()), c.data);
    }
    // The count says 5 but two bytes follow. The decoder has to find this before it stores
    // anything, so even the valid mode 'A' is not handed over.
    Reply cut(Bytes{0, 'A', 'M', 5, 1, 2});
    unsigned char mode = 0xEE, data[256] = {0xEE};
    EXPECT_EQ(Unpack_0701(cut.data(), cut.len(), &mode, data), EMPTY_CARD_READER_REPLY) << "count beyond the reply";
    EXPECT_EQ(mode, 0xEE);
    EXPECT_EQ(data[0], 0xEE);

    // The two bytes after the status are skipped and not used as a length: the result is 5 - 3 = 2
    // bytes, whatever the 9, 9 says.
    Reply r02(Bytes{0, 9, 9, 0xA1, 0xA2});
    unsigned short dlen = 0;
    EXPECT_EQ(Unpack_0702(r02.data(), r02.len(), &dlen, data), 0);
    EXPECT_EQ(dlen, 2);
    EXPECT_EQ(Bytes(data, data + 2), (Bytes{0xA1, 0xA2}));
    // Too short for the three leading bytes, yet still a success: the length becomes 0 and the
    // first data byte is cleared.
    Reply short02(Bytes{0, 9});
    data[0] = 0xEE;
    EXPECT_EQ(Unpack_0702(short02.data(), short02.len(), &dlen, data), 0);
    EXPECT_EQ(dlen, 0);
    EXPECT_EQ(data[0], 0);
    dlen = 7;
    EXPECT_EQ(Unpack_0702(r02.data(), r02.len(), &dlen, nullptr), 0);
    EXPECT_EQ(dlen, 7) << "nothing stored without both outputs";

    // What follows the status is copied with no count in front, so the fourth byte keeps its 0xEE.
    Reply r09(Bytes{0, 0xD1, 0xD2, 0xD3});
    memset(data, 0xEE, 4);
    EXPECT_EQ(Unpack_0709(r09.data(), r09.len(), data), 0);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xD1, 0xD2, 0xD3, 0xEE}));
    // A status alone succeeds and copies nothing, so data still holds 0xD1 from the call before.
    Reply only09(Bytes{0});
    EXPECT_EQ(Unpack_0709(only09.data(), only09.len(), data), 0);
    EXPECT_EQ(data[0], 0xD1);

    // The value comes low byte first: 78 56 34 12 reads as 0x12345678. The short reply is decoded
    // second, so that the value just stored can be seen to survive it.
    Reply r0b(Bytes{0, 0x78, 0x56, 0x34, 0x12}), short0b(Bytes{0, 0x78});
    unsigned int value = 0;
    EXPECT_EQ(Unpack_070B(r0b.data(), r0b.len(), &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(Unpack_070D(short0b.data(), short0b.len(), &value), EMPTY_CARD_READER_REPLY);
    EXPECT_EQ(value, 0x12345678u);
}

TEST(CardReaderCodecs, Type4Command1)
{
    unsigned char buffer[4];
    // The packer appends at the position it is given: the low byte of 0x1234 lands at index 1 and
    // the position moves on by one.
    unsigned short position = 1;
    pack_0401(0x1234, buffer, position);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(buffer[1], 0x34);

    // The payload is a kind byte, three lengths, then the slots' data back to back. Low kind bits
    // 01 give 65 and 11 give 66, with no slot stored; 79 comes back for filled slots and for an
    // empty payload alike, so the slots must be checked too.
    const struct {
        const char *name;
        Bytes payload;
        int result;
        // A slot holds its length byte as sent, then the bytes really present: length 3 with two
        // bytes left gives 3, 0xAA, 0xBB. Length 0 runs up to a zero byte or the payload's end. In
        // "uneven", slot 2 takes 0x31 and slot 3 starts on the zero itself, so its one byte is
        // 0x00.
        Bytes slot1, slot2, slot3;
    } cases[] = {
        {"empty", {}, 79, {0xEE}, {0xEE}, {0xEE}},
        {"kind 01", {0x05, 1, 1, 1, 0xAA, 0xBB, 0xCC}, 65, {0xEE}, {0xEE}, {0xEE}},
        {"kind 11", {0x07, 1, 1, 1, 0xAA, 0xBB, 0xCC}, 66, {0xEE}, {0xEE}, {0xEE}},
        {"three slots", {0x00, 1, 1, 1, 0xAA, 0xBB, 0xCC}, 79, {1, 0xAA}, {1, 0xBB}, {1, 0xCC}},
        {"uneven", {0x02, 2, 0, 1, 0xAA, 0xBB, 0x31, 0x00, 0xCC}, 79, {2, 0xAA, 0xBB}, {0, 0x31}, {1, 0x00}},
        {"lengths beyond the payload", {0x00, 3, 200, 255, 0xAA, 0xBB}, 79, {3, 0xAA, 0xBB}, {200}, {255}},
        {"length 0 with no zero byte", {0x00, 0, 0, 0, 0x41, 0x42}, 79, {0, 0x41, 0x42}, {0}, {0}},
        {"no lengths", {0x00, 1}, 79, {0xEE}, {0xEE}, {0xEE}},
    };
    for (const auto &c : cases) {
        Reply r(c.payload);
        _s_0401_out_ out;
        memset(&out, 0xEE, sizeof out);
        EXPECT_EQ(Unpack_0401(r.data(), r.len(), &out), c.result) << c.name;
        EXPECT_EQ(Bytes(out.slot[0], out.slot[0] + c.slot1.size()), c.slot1) << c.name;
        EXPECT_EQ(Bytes(out.slot[1], out.slot[1] + c.slot2.size()), c.slot2) << c.name;
        EXPECT_EQ(Bytes(out.slot[2], out.slot[2] + c.slot3.size()), c.slot3) << c.name;
    }
}

}  // namespace
