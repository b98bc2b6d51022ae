/*
 * Checks the byte-level helpers under the protocol: the CRC, frame building, copying and
 * comparing, record chains, byte stuffing, the reversible scramble and the search for bytes to
 * mask. Most cases compare against fixed bytes, so a change of the wire format shows here even if
 * both directions changed together. The masking tests work on frames without their preamble, as
 * frame_of builds them when its last argument is false, and expect a half-open range of offsets,
 * from up to but not including to.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "protocol/framing.h"
#include "protocol/packet_service.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Eight preamble bytes, the start byte 0x04, the length 5 (low byte first), a zero, type 0,
// command 1, the CRC 0x3376 (low byte first) and the end byte 0x06. The length counts itself and
// everything up to the CRC, so it is 5 plus the payload.
const Bytes EXAMPLE_FRAME = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04,
                             0x05, 0x00, 0x00, 0x00, 0x01, 0x76, 0x33, 0x06};

TEST(Crc, CheckValueAndEmptyInput)
{
    const unsigned char digits[] = "123456789";
    // 0x31C3 is the known check value of CRC-16/XMODEM, which starts from 0. The second argument
    // is the starting value, and it comes back unchanged for empty input.
    EXPECT_EQ(Pro_General_CalcCrc(digits, 0, 9), 0x31C3);
    EXPECT_EQ(Pro_General_CalcCrc(digits, 0x1234, 0), 0x1234);
    const unsigned char zeros[4] = {};
    EXPECT_EQ(Pro_General_CalcCrc(zeros, 0, 4), 0x0000);
}

TEST(Crc, VerifyAcceptsTheExampleAndRejectsEitherChangedByte)
{
    Bytes f = EXAMPLE_FRAME;
    // The length 5 leaves out the CRC, which is read from the two bytes behind the checked ones,
    // here f[14] and f[15]. The buffer must therefore hold two bytes more than the length says.
    EXPECT_EQ(Pro_General_CrcVerify(&f[9], 5), 1);
    for (size_t at : {14u, 15u}) {
        Bytes bad = EXAMPLE_FRAME;
        bad[at] ^= 0x01;
        EXPECT_EQ(Pro_General_CrcVerify(&bad[9], 5), 0) << at;
    }
}

TEST(PacketMake, BuildsTheExampleFrameAndCountsThePayload)
{
    unsigned char out[64];
    EXPECT_EQ(Pro_Service_PacketMake(0, 1, nullptr, 0, out), 17);
    EXPECT_EQ(Bytes(out, out + 17), EXAMPLE_FRAME);

    unsigned char one = 0x53;
    EXPECT_EQ(Pro_Service_PacketMake(0, 1, &one, 1, out), 18);
    EXPECT_EQ(out[9], 6);
    EXPECT_EQ(Bytes(out, out + 18), frame_of(0, 1, {0x53}));
}

TEST(General, Memncpy)
{
    unsigned char dst[8];
    memset(dst, 0xEE, sizeof dst);
    const unsigned char two[] = "ab";
    // A count of 0 means copy up to the NUL, which is neither copied nor counted. Any other count
    // here copies raw bytes, zeros included.
    EXPECT_EQ(Pro_General_memncpy(dst, two, 0), 2);
    EXPECT_EQ(dst[0], 'a');
    EXPECT_EQ(dst[2], 0xEE);  // no terminator added
    const unsigned char empty[] = "";
    EXPECT_EQ(Pro_General_memncpy(dst, empty, 0), 0);
    const unsigned char raw[] = {0, 1, 2};
    EXPECT_EQ(Pro_General_memncpy(dst, raw, 3), 3);
    EXPECT_EQ(dst[2], 2);
}

TEST(General, CompareFillAndHexDigits)
{
    const unsigned char a[] = {1, 0, 3}, b[] = {1, 0, 3}, c[] = {1, 0, 4};
    // Unlike the C strncmp, 1 means equal and 0 different, and a length of 0 counts as different
    // even for equal buffers.
    EXPECT_EQ(Pro_General_strncmp(a, b, 0), 0);
    EXPECT_EQ(Pro_General_strncmp(a, b, 3), 1);  // NUL bytes do not stop it
    EXPECT_EQ(Pro_General_strncmp(a, c, 3), 0);

    unsigned char fill[3] = {};
    Pro_General_memnset(fill, 0x7A, 2);
    EXPECT_EQ(fill[1], 0x7A);
    EXPECT_EQ(fill[2], 0);

    unsigned char hex[2];
    Pro_General_hex2asc(0x3C, hex);
    EXPECT_EQ(hex[0], '3');
    EXPECT_EQ(hex[1], 'C');
    const struct {
        unsigned char c, v;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}};
    for (auto d : digits)
        EXPECT_EQ(Pro_General_asc2hex(d.c), d.v) << d.c;
}

TEST(General, LenVerify)
{
    // Each record opens with a 16-bit length, low byte first, that includes its own two bytes, and
    // the chain must end exactly at len. So 02 00 02 00 is two empty records, while a length of 0
    // could never advance and is refused.
    const struct {
        Bytes buf;
        unsigned short len;
        int expected;
    } cases[] = {
        {{0x02, 0x00, 0x02, 0x00}, 4, 1},
        {{0x03, 0x00, 0x00}, 3, 1},
        {{0x00, 0x00}, 2, 0},
        {{0x03, 0x00, 0x00, 0x00}, 4, 0},  // chain overshoots
        {{}, 0, 1},
        {{0x02}, 1, 0},  // a lone byte holds no record length
    };
    for (const auto &c : cases)
        EXPECT_EQ(Pro_General_LenVerify(c.buf.data(), c.len), c.expected);
}

TEST(General, LenVerifyEndsOnAChainThatWrapsRound)
{
    // Records of 0x8000 bytes in a longer buffer would take a 16-bit offset round for ever.
    std::vector<unsigned char> buf(0x9000, 0);
    buf[0] = 0x00;
    buf[1] = 0x80;
    // This second record would end at 0x10000, which is 0 in 16 bits and so leads back to the
    // first one.
    buf[0x8000] = 0x00;
    buf[0x8001] = 0x80;
    EXPECT_EQ(Pro_General_LenVerify(buf.data(), 0x9000), 0);
}

TEST(General, EscapeAndRebackRoundTrip)
{
    // The first and last bytes are replaced by 0x7E and 0x7F whatever they were. Between them
    // 0x5E, 0x7E and 0x7F become the pairs 5E 5D, 5E 7D and 5E 5F, so seven bytes grow to ten.
    const Bytes source = {0xAA, 0x5E, 0x7E, 0x7F, 0x06, 0x11, 0xBB};
    unsigned char stuffed[32];
    const unsigned short n = Pro_General_DataEscape(source.data(), static_cast<unsigned short>(source.size()), stuffed);
    const Bytes expected = {0x7E, 0x5E, 0x5D, 0x5E, 0x7D, 0x5E, 0x5F, 0x06, 0x11, 0x7F};
    EXPECT_EQ(Bytes(stuffed, stuffed + n), expected);

    unsigned char tiny[4];
    EXPECT_EQ(Pro_General_DataEscape(source.data(), 2, tiny), 2);
    EXPECT_EQ(tiny[0], 0x7E);
    EXPECT_EQ(tiny[1], 0x7F);

    // Decoding works in place and gets no length: it ends at the first 0x06, which is counted, and
    // 0x99 is left out. A 0x5E before a byte that forms no known pair is dropped, so 5E 42 gives
    // 42.
    unsigned char coded[] = {0x7E, 0x5E, 0x5D, 0x5E, 0x7D, 0x41, 0x5E, 0x42, 0x06, 0x99};
    EXPECT_EQ(Pro_General_DataReback(coded), 6);
    const Bytes decoded = {0x7E, 0x5E, 0x7E, 0x41, 0x42, 0x06};
    EXPECT_EQ(Bytes(coded, coded + 6), decoded);

    unsigned char stops[] = {0x7E, 0x41, 0x5E, 0x06};
    EXPECT_EQ(Pro_General_DataReback(stops), 3);
}

TEST(General, SecureScrambleReverses)
{
    for (unsigned char selector : {0, 1}) {
        for (unsigned char start : {0, 3, 5}) {
            Bytes buf = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
            const Bytes original = buf;
            Pro_General_SecureCalc(buf.data(), 6, start, selector);
            // Without this check two functions that do nothing would pass. The reverse call gets
            // the same length, start and selector as the first.
            EXPECT_NE(buf, original);
            Pro_General_SecureReback(buf.data(), 6, start, selector);
            EXPECT_EQ(buf, original) << int(selector) << " " << int(start);
        }
    }
}

// 03/07 here is shaped as an ID reply: the card's ID is no secret.
TEST(SecretSpan, CoversThePayloadOfCardSecretsOnly)
{
    // Type and command decide together: command 0x09 is secret under type 0x03 but not under 0x00.
    const struct {
        unsigned char type, cmd;
        bool secret;
    } cases[] = {
        {0x03, 0x04, true},  {0x03, 0x05, true},  {0x03, 0x06, true},  {0x03, 0x08, true},  {0x03, 0x09, true},
        {0x03, 0x01, false}, {0x00, 0x09, false}, {0x06, 0x05, false}, {0x03, 0x07, false},
    };
    for (const auto &c : cases) {
        const Bytes body = frame_of(c.type, c.cmd, {1, 2, 3, 4}, false);
        unsigned short from = 0, to = 0;
        EXPECT_EQ(frame_secret_span(body.data(), static_cast<unsigned short>(body.size()), &from, &to),
                  c.secret ? 1 : 0);
        if (c.secret) {
            // Six bytes come before the payload: the start byte, two of length, a zero, the type
            // and the command.
            EXPECT_EQ(from, 6);
            EXPECT_EQ(to, 12);  // the payload and the CRC computed over it, not the end byte
        }
    }
    // Cut short at a 0x06 inside the payload: everything after the command, that 0x06 too.
    const Bytes body = frame_of(0x03, 0x09, {1, 2, 3, 4}, false);
    unsigned short from = 0, to = 0;
    ASSERT_EQ(frame_secret_span(body.data(), 9, &from, &to), 1);
    EXPECT_EQ(to, 9);
}

// The ID request shows its slot and length word; its access block and the CRC over it are masked.
TEST(SecretSpan, CoversTheAccessBlockOfTheIdRequest)
{
    // The payload starts at 6, so the slot and length word end at 9. Eight access bytes reach to
    // 17 and the CRC to 19, where the end byte stands.
    const Bytes request = frame_of(0x03, 0x07, {1, 8, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}, false);
    unsigned short from = 0, to = 0;
    ASSERT_EQ(frame_secret_span(request.data(), static_cast<unsigned short>(request.size()), &from, &to), 1);
    EXPECT_EQ(from, 9);
    EXPECT_EQ(to, 19);
    EXPECT_EQ(request[from], 0xA0);
    EXPECT_EQ(to, request.size() - 1);
    Bytes id_reply = {0, 0x19, 0};
    id_reply.resize(3 + 25, 'P');
    const Bytes reply = frame_of(0x03, 0x07, id_reply, false);
    EXPECT_EQ(frame_secret_span(reply.data(), static_cast<unsigned short>(reply.size()), &from, &to), 0);
}

// Bytes lost on the wire can join a frame's cut head to the next frame, whose preamble went with
// them: the receiver then holds a secret frame behind the head of another. Masked from its payload
// on, whatever the first head says; a sound frame's payload is never searched.
TEST(SecretSpan, CoversASecretFrameBehindTheHeadOfADamagedOne)
{
    const Bytes holder = {'T', 'a', 'l', 'v', 'o', ' ', 'P'};
    const Bytes secret = frame_of(0x03, 0x09, holder, false);
    const Bytes status = frame_of(0x06, 0x01, {0x00, 0x11, 0x22, 0x33}, false);
    const Bytes cut_status(status.begin(), status.begin() + 7);
    const Bytes id_reply = frame_of(0x03, 0x07, Bytes(28, 'P'), false);
    const Bytes cut_id(id_reply.begin(), id_reply.begin() + 9);
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const struct {
        const char *name;
        Bytes body;
        bool secret;
    } cases[] = {
        {"a cut head, then the frame", cat({cut_status, secret}), true},
        {"a cut head, preamble bytes, then the frame", cat({cut_status, {0x55, 0x55, 0x55}, secret}), true},
        {"a cut ID reply's head, then the frame", cat({cut_id, secret}), true},
        {"the frame cut in its own payload", cat({cut_status, Bytes(secret.begin(), secret.end() - 4)}), true},
        {"a sound frame carrying the same bytes", frame_of(0x06, 0x0B, secret, false), false},
        {"a damaged frame without a secret head", cat({cut_status, frame_of(0x03, 0x02, holder, false)}), false},
    };
    for (const auto &c : cases) {
        unsigned short from = 0, to = 0;
        const unsigned short n = static_cast<unsigned short>(c.body.size());
        ASSERT_EQ(frame_secret_span(c.body.data(), n, &from, &to), c.secret ? 1 : 0) << c.name;
        if (!c.secret)
            continue;
        // Only the first letter is searched for, since one case has lost the end of the holder's
        // name. Masking may start earlier than that letter but not later, and it must run to the
        // end of the buffer.
        const auto at = std::search(c.body.begin(), c.body.end(), holder.begin(), holder.begin() + 1);
        EXPECT_LE(from, at - c.body.begin()) << c.name;
        EXPECT_EQ(to, n) << c.name;
    }
}

}  // namespace
