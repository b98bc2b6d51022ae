/*
 * Printer replies are decoded into result codes, and printer requests are built and compared
 * either as whole frames or by payload. The builders are also called directly to compare the
 * record form, with its start mark, length and end mark, against the bare form used inside frames.
 * Further tests pin the largest inputs that are accepted, with the packet length left alone on a
 * refusal, and the text printed while PRODLL_DEBUG is set.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "protocol/codec_printer.h"
#include "runtime/logout.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The last test sets the global PRODLL_DEBUG and its own body does not set it back, so tests that
// touch such settings belong on this fixture.
class PrinterCodecs : public SettingsRestored {};

// Cuts off the 14 bytes before the payload and the 3 after it. The packet must come from a
// successful build, since a len under 17 would give a reversed range.
Bytes payload_of(const _protocol_packet_in_ &p)
{
    return Bytes(p.frame + 14, p.frame + p.len - 3);
}

TEST_F(PrinterCodecs, ConditionBitsInOrderOfPrecedence)
{
    // The rows fix which bit wins when several are set. 0x11 gives 102, so 0x10 comes before 0x01;
    // 0x03 gives 98, so 0x01 comes before 0x02; and 0x0C gives 100, so 0x04 comes before 0x08. The
    // three top bits give 111 only when no lower one is set, as 0xE1 still gives 98.
    const struct {
        Bytes reply;
        int result;
    } cases[] = {
        {{}, 111},     {{0x00}, 0},   {{0x01}, 98},  {{0x03}, 98},  {{0x11}, 102}, {{0x10}, 102}, {{0x02}, 99},
        {{0x04}, 100}, {{0x08}, 101}, {{0x0C}, 100}, {{0x20}, 111}, {{0x40}, 111}, {{0x80}, 111}, {{0xE1}, 98},
    };
    int (*const decoders[])(unsigned char *, unsigned short) = {Unpack_0601, Unpack_0602, Unpack_0603,
                                                                Unpack_0607, Unpack_0608, Unpack_060B};
    for (const auto &c : cases) {
        // Decoders take a non-const pointer, hence the copy. The byte added to it also gives the
        // empty case an r[0] to print.
        Bytes r = c.reply;
        r.push_back(0xEE);  // a byte beyond the length is never read
        for (auto decode : decoders)
            EXPECT_EQ(decode(r.data(), static_cast<unsigned short>(c.reply.size())), c.result) << int(r[0]);
    }
}

TEST_F(PrinterCodecs, PlainStatusAndTemperatureReplies)
{
    unsigned char s[] = {0x07, 0x2D};
    for (auto decode : {Unpack_0604, Unpack_0605, Unpack_0606}) {
        // The buffer holds a 7, but length 0 has to win over it.
        EXPECT_EQ(decode(s, 0), 111);
        EXPECT_EQ(decode(s, 1), 7);
    }
    // A status of 0 needs a second byte for the temperature, otherwise the result is 111 and the
    // caller's 0xAB stays. A failure status stores 0 even though 0x2D was sent.
    const struct {
        Bytes reply;
        int result;
        int temperature;
    } cases[] = {
        {{0x00, 0x2D}, 0, 45}, {{0x05, 0x2D}, 5, 0}, {{}, 111, 0xAB}, {{0x00}, 111, 0xAB}, {{0x00, 0xFF}, 0, 255},
    };
    for (const auto &c : cases) {
        _protocol_pdu_out reply{};
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.reply.empty())
            memcpy(reply.data, c.reply.data(), c.reply.size());
        reply.len = static_cast<unsigned short>(c.reply.size());
        unsigned char t = 0xAB;
        EXPECT_EQ(Pro_0609_Unpack(&reply, &t), c.result);
        EXPECT_EQ(t, c.temperature);
    }
}

TEST_F(PrinterCodecs, RequestFrames)
{
    StdoutCapture quiet;  // the block's debug dump
    unsigned char ab[] = "AB";
    unsigned char chunk[3840];
    for (size_t i = 0; i < sizeof chunk; ++i)
        chunk[i] = static_cast<unsigned char>(i);
    _protocol_packet_in_ p;
    ASSERT_EQ(Pro_0601_Pack(&p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x06, 0x01, {}));
    ASSERT_EQ(Pro_0609_Pack(&p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x06, 0x09, {}));
    // The 5 lands in the fourth of seven parameter bytes and the others are zero.
    ASSERT_EQ(Pro_0604_Pack(5, &p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x06, 0x04, {0, 0, 0, 5, 0, 0, 0}));
    ASSERT_EQ(Pro_0605_Pack(3, &p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x06, 0x05, {3}));
    // The payload grows with the value: up to 0x00FF it is one byte, and 0x0100 takes two, low
    // byte first.
    ASSERT_EQ(Pro_0606_Pack(0x00FF, &p), 0);
    EXPECT_EQ(payload_of(p), (Bytes{0xFF}));
    ASSERT_EQ(Pro_0606_Pack(0x0100, &p), 0);
    EXPECT_EQ(payload_of(p), (Bytes{0x00, 0x01}));
    ASSERT_EQ(Pro_0607_Pack(ab, &p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x06, 0x07, {0x41, 0x42, 0x00}));
    // Seven bytes precede the image: 384 as 0x80, 0x01, then 80 as 0x50, 0x00, then 0, 10 and 0 in
    // one byte each. With 3840 data bytes that makes 3847.
    ASSERT_EQ(Pro_0608_Pack(384, 80, 0, 10, 0, 3840, chunk, &p), 0);
    const Bytes got = payload_of(p);
    ASSERT_EQ(got.size(), 3847u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 7), (Bytes{0x80, 0x01, 0x50, 0x00, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(Bytes(got.begin() + 7, got.end()), Bytes(chunk, chunk + 3840));
    // A null data pointer is accepted when the length is 0, and leaves just the seven leading
    // bytes.
    ASSERT_EQ(Pro_0608_Pack(16, 0, 1, 2, 3, 0, nullptr, &p), 0);
    EXPECT_EQ(payload_of(p), (Bytes{0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}));
    unsigned char block[] = {0xCC, 0x01, 0x00, 0x00, 0xDD};
    ASSERT_EQ(Pro_060B_Pack(block, sizeof block, &p), 0);
    EXPECT_EQ(Bytes(p.frame, p.frame + p.len), frame_of(0x06, 0x0B, Bytes(block, block + sizeof block)));
}

TEST_F(PrinterCodecs, PrintRecordsFramedAndBare)
{
    // The length after 0xCC has two bytes and counts the closing zero, so "AB" gives 3. Text ends
    // at its first zero: the three-character string with a zero inside is sent as 0x41, 0x00.
    const struct {
        std::string text;
        Bytes framed, bare;
    } texts[] = {
        {"AB", {0xCC, 0x03, 0x00, 0x41, 0x42, 0x00, 0xDD}, {0x41, 0x42, 0x00}},
        {"", {0xCC, 0x01, 0x00, 0x00, 0xDD}, {0x00}},
        {std::string("A\0B", 3), {0xCC, 0x02, 0x00, 0x41, 0x00, 0xDD}, {0x41, 0x00}},
    };
    for (const auto &c : texts) {
        for (unsigned char flag : {1, 0}) {
            unsigned char buffer[16];
            memset(buffer, 0xEE, sizeof buffer);
            // A byte already in the buffer, with the position behind it, proves that the builder
            // appends and does not start over at the front.
            buffer[0] = 0x77;
            unsigned short position = 1;
            std::string t = c.text;
            t.push_back('\0');
            pack_0607(reinterpret_cast<unsigned char *>(&t[0]), flag, buffer, position);
            Bytes want = flag ? c.framed : c.bare;
            want.insert(want.begin(), 0x77);
            EXPECT_EQ(Bytes(buffer, buffer + position), want);
            EXPECT_EQ(buffer[position], 0xEE);
        }
    }
    // This record has marks of its own, 0xAA and 0xBB, and a length of one byte: 7 for the seven
    // parameters.
    _s_0604_in_ record = {};
    record.parameter[3] = 5;
    unsigned char buffer[16];
    unsigned short position = 0;
    pack_0604(&record, 1, buffer, position);
    EXPECT_EQ(Bytes(buffer, buffer + position), (Bytes{0xAA, 0x07, 0, 0, 0, 5, 0, 0, 0, 0xBB}));
    position = 0;
    pack_0604(&record, 0, buffer, position);
    EXPECT_EQ(Bytes(buffer, buffer + position), (Bytes{0, 0, 0, 5, 0, 0, 0}));
}

TEST_F(PrinterCodecs, InputsBeyondABuilderBufferAreRefused)
{
    // 1024 characters and the closing zero are 1025 bytes, one too many. Setting the zero at index
    // 1023 later leaves 1024, which just fits.
    std::vector<unsigned char> text(1024, 'x');
    text.push_back(0);
    std::vector<unsigned char> data(5000, 0x5A);
    _protocol_packet_in_ p;
    p.len = 0xBEEF;
    EXPECT_EQ(Pro_0607_Pack(text.data(), &p), 106);
    // The seven leading bytes count towards the limit: 4090 + 7 is 4097 and is refused, while 4089
    // + 7 is 4096 and passes below.
    EXPECT_EQ(Pro_0608_Pack(384, 85, 0, 0, 0, 4090, data.data(), &p), 106);
    EXPECT_EQ(Pro_060B_Pack(data.data(), 4097, &p), 106);
    EXPECT_EQ(p.len, 0xBEEF);
    text[1023] = 0;
    EXPECT_EQ(Pro_0607_Pack(text.data(), &p), 0);
    EXPECT_EQ(payload_of(p).size(), 1024u);
    EXPECT_EQ(Pro_0608_Pack(384, 85, 0, 0, 0, 4089, data.data(), &p), 0);
    EXPECT_EQ(payload_of(p).size(), 4096u);
}

TEST_F(PrinterCodecs, BlockDumpUnderTheDebugSwitch)
{
    PRODLL_DEBUG = 1;
    StdoutCapture out;
    unsigned char block[] = {0xCC, 0x01, 0x00, 0x00, 0xDD};
    _protocol_packet_in_ p;
    Pro_060B_Pack(block, sizeof block, &p);
    // The dump shows the block as the caller passed it, before framing, in two-digit lower-case
    // hex.
    EXPECT_EQ(out.take(), "\r\n ProDll: before pack, data= cc 01 00 00 dd \r\n");
}

}  // namespace
