/*
 * PSAM requests are built from fixed arguments and compared byte for byte, and replies are decoded
 * from hand-written bytes. A reply starts with a status, and an empty one gives 63. What follows
 * depends on the command: nothing, a two-byte length field with data or a record, or counted texts
 * that give 65 when a count does not match the bytes received. Outputs start as 0xEE, which
 * separates fields a decoder wrote, cleared or left alone. Some tests run several decoders over
 * one table because they must behave alike.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/codec_psam.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes frame_bytes(const _protocol_packet_in_ &p)
{
    return Bytes(p.frame, p.frame + p.len);
}
// The payload starts after 14 bytes: eight of 0x55, then 0x04, the two length bytes, a zero, 0x03
// and the command. Three more bytes follow it, so the packet must have been built successfully
// before this is called.
Bytes payload_of(const _protocol_packet_in_ &p)
{
    return Bytes(p.frame + 14, p.frame + p.len - 3);
}
// Takes the characters without a closing zero, so an expected payload has to spell out each zero
// that is really sent.
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Eight different values, so a shifted or shortened copy cannot pass. The array is not const
// because it is handed to packers as a plain pointer, and BLOCK below is copied from it for the
// expected payloads.
unsigned char block[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
const Bytes BLOCK(block, block + 8);

TEST(PsamCodecs, RequestsByteForByte)
{
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char des[16];
    for (int i = 0; i < 16; ++i)
        des[i] = static_cast<unsigned char>(0xD0 + i);
    // These arrays end in a zero, but the lengths passed with them leave it out, so it must not
    // appear in the payloads of the password rows.
    unsigned char pin[] = "123456", old_pin[] = "abcdef", new_pin[] = "1234567";
    unsigned char imsi[] = "460001234567890", smsc[] = "+861380000000", item[] = {0xAA, 0xBB, 0xCC};
    const struct {
        const char *what;
        std::function<int(_protocol_packet_in_ *)> build;
        unsigned char cmd;
        // Most length fields count what follows them, low byte first. The password change has 8 +
        // 1 + 6 + 1 + 7 = 23, and the DES row 8 + 1 + 2 + 16 = 27, or 0x1B. In the IMSI rows each
        // count includes a zero after the text: 15 characters give 0x10 and an empty text gives 1.
        // Power-up sends 0xFF in place of the 2 for slots 1 and 2, but keeps the 2 for slot 0.
        Bytes payload;
        // Three rows spell the frame out, so the length and check bytes are tested without relying
        // on frame_of. The length is the payload size plus 5: 7 for the two bytes of power-up, 6
        // for power-down and 5 for the empty ICCID request.
        Bytes frame;  // the whole frame, when it is given
    } cases[] = {
        {"power-up slot 1",
         [](auto p) { return Pro_0302_Pack(1, 2, p); },
         0x02,
         {0x01, 0xFF},
         {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04, 0x07, 0x00, 0x00, 0x03, 0x02, 0x01, 0xFF, 0x39, 0xC1,
          0x06}},
        {"power-up slot 2", [](auto p) { return Pro_0302_Pack(2, 2, p); }, 0x02, {0x02, 0xFF}, {}},
        {"power-up slot 0", [](auto p) { return Pro_0302_Pack(0, 2, p); }, 0x02, {0x00, 0x02}, {}},
        {"power-down slot 1",
         [](auto p) { return Pro_0303_Pack(1, p); },
         0x03,
         {0x01},
         {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04, 0x06, 0x00, 0x00, 0x03, 0x03, 0x01, 0xC3, 0x91, 0x06}},
        {"ICCID",
         [](auto p) { return Pro_030F_Pack(p); },
         0x0F,
         {},
         {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04, 0x05, 0x00, 0x00, 0x03, 0x0F, 0xEB, 0x87, 0x06}},
        {"APDU slot 2",
         [&](auto p) { return Pro_0304_Pack(2, 5, apdu, p); },
         0x04,
         {0x02, 0x05, 0x00, 0x00, 0x84, 0x00, 0x00, 0x08},
         {}},
        {"information",
         [](auto p) { return Pro_0305_Pack(1, block, block, p); },
         0x05,
         cat({{0x01, 0x10, 0x00}, BLOCK, BLOCK}),
         {}},
        {"DES of 16 bytes",
         [&](auto p) { return Pro_0306_Pack(1, block, 0x01, 16, des, p); },
         0x06,
         cat({{0x01, 0x1B, 0x00}, BLOCK, {0x01, 0x10, 0x00}, Bytes(des, des + 16)}),
         {}},
        {"ID", [](auto p) { return Pro_0307_Pack(2, block, p); }, 0x07, cat({{0x02, 0x08, 0x00}, BLOCK}), {}},
        {"password change",
         [&](auto p) { return Pro_0308_Pack(1, block, 6, old_pin, 7, new_pin, p); },
         0x08,
         cat({{0x01, 23, 0x00}, BLOCK, {6}, text("abcdef"), {7}, text("1234567")}),
         {}},
        {"verification of 6 bytes",
         [&](auto p) { return Pro_0309_Pack(1, block, 6, pin, p); },
         0x09,
         cat({{0x01, 0x0F, 0x00}, BLOCK, {0x06}, text("123456")}),
         {}},
        {"blank check", [](auto p) { return Pro_030A_Pack(0, 0x5A, p); }, 0x0A, {0x00, 0x01, 0x00, 0x5A}, {}},
        {"IMSI of two 15-character texts",
         [&](auto p) { return Pro_030B_Pack(0, 15, imsi, 15, imsi, p); },
         0x0B,
         cat({{0x00, 0x10}, text("460001234567890"), {0x00, 0x10}, text("460001234567890"), {0x00}}),
         {}},
        {"IMSI of two empty texts",
         [&](auto p) { return Pro_030B_Pack(0, 0, imsi, 0, imsi, p); },
         0x0B,
         {0x00, 0x01, 0x00, 0x01, 0x00},
         {}},
        {"SMSC of 13 bytes",
         [&](auto p) { return Pro_030C_Pack(1, 13, smsc, p); },
         0x0C,
         cat({{0x01, 0x0D, 0x00}, text("+861380000000")}),
         {}},
        {"item write",
         [&](auto p) { return Pro_030D_Pack(1, 4, 5, 3, item, p); },
         0x0D,
         {0x01, 0x06, 0x00, 0x04, 0x05, 0x03, 0xAA, 0xBB, 0xCC},
         {}},
        {"item read", [](auto p) { return Pro_030E_Pack(0, 1, 2, p); }, 0x0E, {0x00, 0x02, 0x00, 0x01, 0x02}, {}},
    };
    for (const auto &c : cases) {
        _protocol_packet_in_ p;
        ASSERT_EQ(c.build(&p), 0) << c.what;
        EXPECT_EQ(frame_bytes(p), frame_of(0x03, c.cmd, c.payload)) << c.what;
        // An empty vector means that the row gives no literal frame, and the comparison above is
        // its whole test.
        if (!c.frame.empty()) {
            EXPECT_EQ(frame_bytes(p), c.frame) << c.what;
        }
    }
}

TEST(PsamCodecs, LongestRequestsFitTheirBuffers)
{
    // One byte more than the longest APDU, so the refused call below still points at enough
    // memory.
    std::vector<unsigned char> big(PSAM_APDU_MAX + 1, 0x5A);
    _protocol_packet_in_ p;
    ASSERT_EQ(Pro_0304_Pack(1, PSAM_APDU_MAX, big.data(), &p), 0);
    // The slot and two length bytes make 3, and the framing around the payload adds 17.
    EXPECT_EQ(p.len, PSAM_APDU_MAX + 3 + 17);
    EXPECT_EQ(Pro_0304_Pack(1, PSAM_APDU_MAX + 1, big.data(), &p), PSAM_REPLY_DOES_NOT_FIT);
    // Ahead of the data come the slot, two length bytes, the 8-byte block, one mode byte and two
    // more length bytes, 14 in all. 14 + 1010 gives 1024, the largest payload accepted here, so
    // 1011 is refused.
    ASSERT_EQ(Pro_0306_Pack(1, block, 0, 1010, big.data(), &p), 0);
    EXPECT_EQ(payload_of(p).size(), 14u + 1010);
    EXPECT_EQ(Pro_0306_Pack(1, block, 0, 1011, big.data(), &p), PSAM_REPLY_DOES_NOT_FIT);
    ASSERT_EQ(Pro_030B_Pack(0, 255, big.data(), 255, big.data(), &p), 0);
    // The 5 bytes besides the texts are the leading one, a count for each text and the zero after
    // each.
    EXPECT_EQ(payload_of(p).size(), 5u + 255 + 255);
    ASSERT_EQ(Pro_030C_Pack(0, 255, big.data(), &p), 0);
    EXPECT_EQ(payload_of(p).size(), 3u + 255);
    ASSERT_EQ(Pro_030D_Pack(0, 1, 2, 255, big.data(), &p), 0);
    // The 6 bytes ahead of the data are the first argument, two length bytes and the three
    // single-byte arguments.
    EXPECT_EQ(payload_of(p).size(), 6u + 255);
}

// One decoder call on a reply, with its outputs prefilled with 0xEE so that "not written" shows.
struct DataOut {
    unsigned short len = 0xEEEE;
    unsigned char data[16];
    DataOut() { memset(data, 0xEE, sizeof data); }
};

TEST(PsamCodecs, DataReplies)
{
    using Decoder = int (*)(unsigned char *, unsigned short, unsigned short *, unsigned char *);
    // Data starts after the status and two more bytes. A success without data, even a lone status
    // byte, stores length 0 and clears the first data byte. A failure status or an empty reply
    // leaves both outputs alone, and statuses above 127 come back as positive numbers, such as 200
    // for 0xC8.
    const struct {
        Bytes reply;
        int result;
        unsigned short len;
        Bytes data;
    } cases[] = {
        {{0x00, 0x02, 0x00, 0x90, 0x00}, 0, 2, {0x90, 0x00}},
        {{0x00, 0x00, 0x00}, 0, 0, {0x00}},
        {{0x00}, 0, 0, {0x00}},
        {{0x6A}, 106, 0xEEEE, {0xEE}},
        {{0xC8, 0x00, 0x00, 0x01}, 200, 0xEEEE, {0xEE}},
        {{}, 63, 0xEEEE, {0xEE}},
    };
    for (Decoder d : {Unpack_0302, Unpack_0304, Unpack_0306}) {
        for (const auto &c : cases) {
            DataOut o;
            Bytes reply = c.reply;
            EXPECT_EQ(d(reply.data(), static_cast<unsigned short>(reply.size()), &o.len, o.data), c.result);
            EXPECT_EQ(o.len, c.len);
            EXPECT_EQ(Bytes(o.data, o.data + c.data.size()), c.data);
        }
        // Both outputs may be null: the reply carries a data byte, and the decoder still returns 0
        // without storing it.
        unsigned char ok[] = {0x00, 0x00, 0x00, 0x11};
        EXPECT_EQ(d(ok, 4, nullptr, nullptr), 0);
    }
}

TEST(PsamCodecs, StatusOnlyReplies)
{
    using Decoder = int (*)(unsigned char *, unsigned short);
    for (Decoder d : {Unpack_0301, Unpack_0303, Unpack_030B, Unpack_030C, Unpack_030D}) {
        // The first call passes length 0 while a 7 lies in the buffer, so the result 63 shows that
        // the length is checked first. Bytes after the status do not change the result.
        unsigned char reply[] = {0x07, 0x01, 0x02};
        EXPECT_EQ(d(reply, 0), 63);
        EXPECT_EQ(d(reply, 1), 7);
        EXPECT_EQ(d(reply, 3), 7);
        reply[0] = 0;
        EXPECT_EQ(d(reply, 3), 0);
    }
}

TEST(PsamCodecs, InformationAndIdRecords)
{
    PSAM_Communicate rec;
    memset(&rec, 0xEE, sizeof rec);
    // A success with nothing behind the three leading bytes is accepted, as is a lone status, and
    // neither touches the record.
    unsigned char three[] = {0x00, 0x00, 0x00};
    EXPECT_EQ(Unpack_0305(three, 3, &rec), 0);
    EXPECT_EQ(Unpack_0305(three, 1, &rec), 0);
    EXPECT_EQ(rec.type, 0xEE);  // left as it was
    EXPECT_EQ(Unpack_0305(three, 0, &rec), 63);

    Bytes reply = {0x00, 0x00, 0x00};
    // Each record byte holds its own offset, so the checks below read as positions: FSK_tel starts
    // at 1, binding_no[20] is at 230 and pad is at 231. A change in the record's layout or packing
    // would move them.
    for (int i = 0; i < 300; ++i)  // longer than the record: the rest is ignored
        reply.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(Unpack_0305(reply.data(), static_cast<unsigned short>(reply.size()), &rec), 0);
    EXPECT_EQ(rec.type, 0);
    EXPECT_EQ(rec.FSK_tel[0], 1);
    // The port is stored low byte first: 182 and 183 make 0xB7B6, or 47030, which turns into
    // -18506 in the signed 16-bit field. The cast gives the expected side the same wrap.
    EXPECT_EQ(rec.master_sendport, static_cast<int16_t>(182 | 183 << 8));
    EXPECT_EQ(rec.binding_no[20], 230);
    EXPECT_EQ(rec.pad, 231);
    // This failure status stays in the buffer for the first Unpack_0307 call below as well, which
    // must return it and leave the ID record alone.
    reply[0] = 0x09;
    EXPECT_EQ(Unpack_0305(reply.data(), 10, &rec), 9);

    PSAM_ID id;
    memset(&id, 0xEE, sizeof id);
    EXPECT_EQ(Unpack_0307(reply.data(), static_cast<unsigned short>(reply.size()), &id), 9);
    EXPECT_EQ(id.id[0], 0xEE);
    reply[0] = 0;
    // 3 leading bytes and 30 of record. The bytes again hold their offsets, so id_extra[7] being
    // 24 means that id_extra starts at 17, right after id[16].
    EXPECT_EQ(Unpack_0307(reply.data(), 3 + 30, &id), 0);
    EXPECT_EQ(id.id[16], 16);
    EXPECT_EQ(id.id_extra[7], 24);
    EXPECT_EQ(Unpack_0307(reply.data(), 3, &id), 0);
    EXPECT_EQ(id.id[0], 0);
}

TEST(PsamCodecs, PasswordReplies)
{
    unsigned char detail = 0xEE;
    // The detail is the fourth byte of a failed reply, here 3. A success has none and sets it to
    // 0, while an empty reply leaves the caller's byte as it was.
    unsigned char change_failed[] = {0x05, 0x00, 0x00, 0x03}, change_ok[] = {0x00};
    EXPECT_EQ(Unpack_0308(change_failed, 4, &detail), 5);
    EXPECT_EQ(detail, 3);
    EXPECT_EQ(Unpack_0308(change_ok, 1, &detail), 0);
    EXPECT_EQ(detail, 0);
    detail = 0xEE;
    EXPECT_EQ(Unpack_0308(change_ok, 0, &detail), 63);
    EXPECT_EQ(detail, 0xEE);

    UaerData user;
    memset(&user, 0xEE, sizeof user);
    unsigned char failed[] = {0x07, 0x00, 0x00, 0x02};
    detail = 0xEE;
    // A failure cut to its status has no detail byte to read, so neither output is touched.
    EXPECT_EQ(Unpack_0309(failed, 1, &detail, &user), 7);
    EXPECT_EQ(detail, 0xEE);
    EXPECT_EQ(user.service_id[0], 0xEE);
    // With the fourth byte present the detail is stored and the whole user record is cleared. The
    // first field and the last address byte are both checked, because they still held 0xEE after
    // the call before.
    EXPECT_EQ(Unpack_0309(failed, 4, &detail, &user), 7);
    EXPECT_EQ(detail, 2);
    EXPECT_EQ(user.user_addr[255], 0);
    EXPECT_EQ(user.service_id[0], 0);

    Bytes ok = {0x00, 0x00, 0x00, 'S', 'I', 'D'};
    detail = 0xEE;
    // A success of three bytes has no record behind it, so even the detail stays at 0xEE. With the
    // longer reply below, the detail becomes 0 and the record is filled from the fourth byte on.
    EXPECT_EQ(Unpack_0309(ok.data(), 3, &detail, &user), 0);
    EXPECT_EQ(detail, 0xEE);  // nothing written
    EXPECT_EQ(Unpack_0309(ok.data(), static_cast<unsigned short>(ok.size()), &detail, &user), 0);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(Bytes(user.service_id, user.service_id + 4), (Bytes{'S', 'I', 'D', 0}));  // the rest stays zero
}

TEST(PsamCodecs, CountedReplies)
{
    // Blank check: every shape, including the refusals, with outputs prefilled.
    const struct {
        // Layout: status, flag, first count, first text, second count, second text. Four bytes are
        // therefore the shortest success, with both counts 0. A failure status is returned before
        // the rest is looked at, so 4 with a single byte behind it is not reported as 65.
        Bytes reply;
        int result;
        // Stored texts get a closing zero that the counts leave out. Two texts of 64 bytes are the
        // longest accepted; each then takes 65 bytes in its output.
        Bytes text1, text2;
    } blank[] = {
        {{0x00, 0x01, 0x02, 0x41, 0x42, 0x01, 0x43}, 0, {0x41, 0x42, 0x00}, {0x43, 0x00}},
        {{0x00, 0x00, 0x00, 0x00}, 0, {0x00}, {0x00}},
        {{0x04, 0x01}, 4, {0xEE}, {0xEE}},
        {{}, 63, {0xEE}, {0xEE}},
        {{0x00}, 65, {0xEE}, {0xEE}},
        {{0x00, 0x01, 0x02, 0x41, 0x42}, 65, {0xEE}, {0xEE}},                // c2 missing
        {{0x00, 0x01, 0x05, 0x41, 0x42, 0x01}, 65, {0xEE}, {0xEE}},          // c1 runs past the reply
        {{0x00, 0x01, 0x01, 0x41, 0x03, 0x43}, 65, {0xEE}, {0xEE}},          // c2 runs past the reply
        {cat({{0x00, 0x01, 65}, Bytes(65, 'x'), {0}}), 65, {0xEE}, {0xEE}},  // a text over 64 bytes
        {cat({{0x00, 0x01, 64}, Bytes(64, 'x'), {64}, Bytes(64, 'y')}), 0, cat({Bytes(64, 'x'), {0}}),
         cat({Bytes(64, 'y'), {0}})},
    };
    for (size_t i = 0; i < sizeof blank / sizeof blank[0]; ++i) {
        const auto &c = blank[i];
        unsigned char flag = 0xEE, c1 = 0xEE, c2 = 0xEE, t1[SIM_TEXT_SIZE], t2[SIM_TEXT_SIZE];
        memset(t1, 0xEE, sizeof t1);
        memset(t2, 0xEE, sizeof t2);
        Bytes reply = c.reply;
        EXPECT_EQ(Unpack_030A(reply.data(), static_cast<unsigned short>(reply.size()), &flag, &c1, t1, &c2, t2),
                  c.result)
            << "case " << i;
        EXPECT_EQ(Bytes(t1, t1 + c.text1.size()), c.text1) << "case " << i;
        EXPECT_EQ(Bytes(t2, t2 + c.text2.size()), c.text2) << "case " << i;
        if (c.result == 0) {
            EXPECT_EQ(flag, reply[1]);
            // The expected text includes the closing zero, hence one less.
            EXPECT_EQ(c1, c.text1.size() - 1);
            EXPECT_EQ(c2, c.text2.size() - 1);
        } else {
            // Counts are checked before anything is stored. In the row where the second count runs
            // past the reply, the flag and the first text are complete, yet they are not handed
            // over either.
            EXPECT_EQ(flag, 0xEE);
            EXPECT_EQ(c1, 0xEE);
        }
    }

    // Item read and ICCID share one decoder shape.
    const struct {
        // Status, count, then that many bytes. A count of 4 with three bytes present gives 65,
        // while a count of 2 with three present takes two and ignores the last.
        Bytes reply;
        int result;
        unsigned char count;
        // The 0xEE at the end of the successful rows shows that the copy stops at the count and,
        // unlike the texts above, adds no closing zero.
        Bytes data;
    } counted[] = {
        {{0x00, 0x03, 0x41, 0x42, 0x43}, 0, 3, {0x41, 0x42, 0x43, 0xEE}},
        {cat({{0x00, 0x0A}, Bytes(10, 0x89)}), 0, 10, cat({Bytes(10, 0x89), {0xEE}})},
        {{0x00, 0x00}, 0, 0, {0xEE}},
        {{0x00, 0x02, 0x41, 0x42, 0x43}, 0, 2, {0x41, 0x42, 0xEE}},  // bytes after the count are not data
        {{0x0C, 0x03}, 12, 0xEE, {0xEE}},
        {{}, 63, 0xEE, {0xEE}},
        {{0x00}, 65, 0xEE, {0xEE}},
        {{0x00, 0x04, 0x41, 0x42, 0x43}, 65, 0xEE, {0xEE}},
    };
    using Decoder = int (*)(unsigned char *, unsigned short, unsigned char *, unsigned char *);
    for (Decoder d : {Unpack_030E, Unpack_030F}) {
        for (const auto &c : counted) {
            // 255 bytes is the most a one-byte count can announce, so the buffer holds any reply
            // these decoders accept.
            unsigned char count = 0xEE, data[255];
            memset(data, 0xEE, sizeof data);
            Bytes reply = c.reply;
            EXPECT_EQ(d(reply.data(), static_cast<unsigned short>(reply.size()), &count, data), c.result);
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(Bytes(data, data + c.data.size()), c.data);
        }
    }
}

}  // namespace
