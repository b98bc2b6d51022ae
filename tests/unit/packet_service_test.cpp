#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "protocol/framing.h"
#include "protocol/packet_service.h"
#include "runtime/events.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PacketServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pro_BufDeinit();
        Pro_BufInit();
    }
    void TearDown() override { Pro_BufDeinit(); }

    static unsigned char deliver(const Bytes &body)
    {
        return Pro_Service_PduGet(const_cast<unsigned char *>(body.data()), static_cast<unsigned short>(body.size()));
    }
    static Bytes body(unsigned char type, unsigned char cmd, const Bytes &payload = {})
    {
        return frame_of(type, cmd, payload, false);
    }
};

TEST_F(PacketServiceTest, ValidBodyBecomesOneRecordAndOnePost)
{
    EXPECT_EQ(deliver(body(0, 3)), 0);
    EXPECT_EQ(sysbuf_cnt, 4);
    EXPECT_EQ(Bytes(sysbuf, sysbuf + 4), (Bytes{0x00, 0x03, 0x00, 0x00}));
    _protocol_pdu_out out;
    EXPECT_EQ(Pro_Service_GetPacket(0, 3, 0, &out), 1);
    EXPECT_EQ(out.len, 0);
    EXPECT_EQ(WaitEvent(&hEveSys, 0), 0);  // posted exactly once
}

TEST_F(PacketServiceTest, PduGetResultCodes)
{
    Bytes no_start = body(0, 3);
    no_start[0] = 0x05;
    Bytes no_end = body(0, 3);
    no_end.back() = 0x07;
    Bytes bad_crc = body(0, 3);
    bad_crc[6] ^= 0xff;
    // Length field 6 with a CRC recomputed over the changed bytes.
    Bytes bad_len = body(0, 3);
    bad_len[1] = 6;
    const unsigned short crc = Pro_General_CalcCrc(&bad_len[1], 0, 5);
    bad_len[6] = crc & 0xff;
    bad_len[7] = crc >> 8;
    const Bytes too_short = {0x04, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x06};

    const struct {
        const char *name;
        Bytes body;
        unsigned char code;
    } cases[] = {
        {"no start byte", no_start, 254},   {"no end byte", no_end, 253},
        {"body too short", too_short, 252}, {"crc", bad_crc, 251},
        {"length field", bad_len, 248},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(deliver(c.body), c.code) << c.name;
        EXPECT_EQ(sysbuf_cnt, 0) << c.name;
    }
    EXPECT_EQ(Pro_Service_PduGet(nullptr, 9), 255);
}

TEST_F(PacketServiceTest, FramesWithoutChannelAreAcceptedAndDropped)
{
    for (const Bytes &b : {body(0x07, 1, {1, 2}), body(0x02, 3, {1})}) {
        EXPECT_EQ(deliver(b), 0);
        EXPECT_EQ(sysbuf_cnt + buzbuf_cnt + ledbuf_cnt + psambuf_cnt + ptrbuf_cnt, 0);
    }
}

TEST_F(PacketServiceTest, RequestEmptiesOnlyItsOwnChannel)
{
    struct {
        unsigned char type, cmd;
        unsigned short *emptied;
    } cases[] = {
        {0x00, 0x02, &sysbuf_cnt}, {0x02, 0x01, &buzbuf_cnt},  {0x02, 0x02, &ledbuf_cnt},
        {0x02, 0x05, &ledbuf_cnt}, {0x03, 0x10, &psambuf_cnt}, {0x06, 0x01, &ptrbuf_cnt},
    };
    unsigned short *all[] = {&sysbuf_cnt, &buzbuf_cnt, &ledbuf_cnt, &psambuf_cnt, &ptrbuf_cnt};
    for (const auto &c : cases) {
        for (auto put : {sysbuf_putchar, buzbuf_putchar, ledbuf_putchar, psambuf_putchar, ptrbuf_putchar})
            put(0x11);
        unsigned char frame[32];
        Pro_Service_PacketMake(c.type, c.cmd, nullptr, 0, frame);
        for (unsigned short *cnt : all)
            EXPECT_EQ(*cnt, cnt == c.emptied ? 0 : 1) << int(c.type) << "/" << int(c.cmd);
        Pro_BufDeinit();
        Pro_BufInit();
    }
}

// A reply names no request: a record of another command ahead of the awaited one (a late reply to
// an earlier request, an unsolicited frame) used to end the wait at once, as if nothing had come;
// and so did one of a burst too big for the ring (frames the receiver took from the line together)
// once the first post without its record was reached, a wait without limit included.
TEST_F(PacketServiceTest, RecordOfAnotherCommandIsDroppedAndTheWaitGoesOn)
{
    constexpr int BURST = 25;  // records of 6 bytes: 21 fit the ring
    const struct {
        const char *name;
        int strays;
        unsigned long wait_ms;
        int own_after_ms;  // -1: the awaited reply never comes
        int result;
        long long min_ms, max_ms;
    } cases[] = {
        {"the awaited reply right behind it", 1, 300, 0, 1, 0, 100},
        {"the awaited reply later in the wait", 1, 300, 100, 1, 90, 250},
        {"nothing behind it", 1, 300, -1, 0, 300, 500},
        {"a burst, the awaited reply later in the wait", BURST, 300, 100, 1, 90, 250},
        {"a burst, nothing behind it", BURST, 300, -1, 0, 300, 500},
        {"a burst, the awaited reply later in a wait without limit", BURST, WAIT_FOREVER, 200, 1, 190, 350},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char frame[32];
        Pro_Service_PacketMake(0, 2, nullptr, 0, frame);
        const unsigned long strays = Pro_Service_StrayReplies();
        {
            StdoutCapture quiet;  // the ring's overflow lines
            for (int i = 0; i < c.strays; ++i)
                ASSERT_EQ(deliver(body(0, 4, {9, 8})), 0);
        }
        std::thread own([&] {
            if (c.own_after_ms < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.own_after_ms));
            deliver(body(0, 2, {0x00, 0x31}));
        });
        _protocol_pdu_out out{};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Pro_Service_GetPacket(0, 2, c.wait_ms, &out), c.result);
        const auto took = std::chrono::steady_clock::now() - start;
        own.join();
        EXPECT_GE(took, std::chrono::milliseconds(c.min_ms));
        EXPECT_LT(took, std::chrono::milliseconds(c.max_ms));
        EXPECT_EQ(Pro_Service_StrayReplies(), strays + c.strays);
        EXPECT_EQ(sysbuf_cnt, 0);
        if (c.result == 1) {
            EXPECT_EQ(out.cmd, 2);
            EXPECT_EQ(Bytes(out.data, out.data + out.len), (Bytes{0x00, 0x31}));
        }
    }
}

TEST_F(PacketServiceTest, IndicatorChannelsDoNotCompareTheCommand)
{
    // Only command 1 reaches the buzzer ring, so whatever is there is the reply.
    for (unsigned char b : {0x02, 0x07, 0x01, 0x00, 0x55})
        buzbuf_putchar(b);
    SetEvent(&hEveBuz);
    _protocol_pdu_out out{};
    EXPECT_EQ(Pro_Service_GetPacket(2, 1, 0, &out), 1);
    EXPECT_EQ(out.cmd, 7);
    EXPECT_EQ(out.data[0], 0x55);
}

TEST_F(PacketServiceTest, UnroutableRequestsDoNotWait)
{
    _protocol_pdu_out out;
    for (auto tc : {std::pair<int, int>{2, 3}, {5, 1}, {7, 1}}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Pro_Service_GetPacket(tc.first, tc.second, 5000, &out), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
}

TEST_F(PacketServiceTest, TimeoutWithNothingArriving)
{
    _protocol_pdu_out out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pro_Service_GetPacket(6, 1, 120, &out), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

// A reply longer than its ring used to come back as received, its tail taken from whatever the
// reply buffer held before.
TEST_F(PacketServiceTest, RecordThatDoesNotFitItsRingIsNoReply)
{
    const struct {
        const char *name;
        unsigned short payload;
        bool fits;
    } cases[] = {
        {"exactly the ring", 124, true},
        {"one byte over", 125, false},
        {"version text of 127 bytes", 128, false},
        {"far over", 1000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _protocol_packet_in_ request;
        Pro_Service_PacketMake(0, 2, nullptr, 0, request.frame);  // empties the channel
        StdoutCapture out_lines;
        EXPECT_EQ(deliver(body(0, 2, Bytes(c.payload, 0x41))), 0);
        const std::string printed = out_lines.take();
        _protocol_pdu_out out;
        memset(&out, 0xEE, sizeof out);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Pro_Service_GetPacket(0, 2, 2000, &out), c.fits ? 1 : 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // no waiting it out
        EXPECT_EQ(sysbuf_cnt, 0);
        const size_t over = c.fits ? 0 : c.payload + 4u - 128u;
        EXPECT_EQ(count_of(printed, "sysbuf overflow"), over);
        if (c.fits) {
            EXPECT_EQ(out.len, c.payload);
        }
    }
}

TEST_F(PacketServiceTest, WholeRecordAheadOfALostOneIsStillTaken)
{
    StdoutCapture quiet;
    EXPECT_EQ(deliver(body(0, 2, {0x00, 0x31})), 0);
    EXPECT_EQ(deliver(body(0, 2, Bytes(200, 0x41))), 0);
    _protocol_pdu_out out;
    ASSERT_EQ(Pro_Service_GetPacket(0, 2, 0, &out), 1);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), (Bytes{0x00, 0x31}));
    EXPECT_EQ(Pro_Service_GetPacket(0, 2, 0, &out), 0);  // the lost one's post
}

TEST_F(PacketServiceTest, PostWithoutAWholeHeaderIsNoReply)
{
    sysbuf_putchar(0x00);
    sysbuf_putchar(0x02);
    SetEvent(&hEveSys);
    _protocol_pdu_out out;
    EXPECT_EQ(Pro_Service_GetPacket(0, 2, 0, &out), 0);
}

TEST_F(PacketServiceTest, ClosingEndsAWaitForAReply)
{
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Pro_BufDeinit();
    });
    _protocol_pdu_out out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pro_Service_GetPacket(0, 2, WAIT_FOREVER, &out), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    closer.join();
}

TEST_F(PacketServiceTest, RecordShorterThanItsHeaderClaimsIsNoReply)
{
    // A header claiming 0xFFFF bytes with 100 behind it: nothing past the bytes there is read.
    for (unsigned char b : {0x00, 0x02, 0xFF, 0xFF})
        sysbuf_putchar(b);
    for (int i = 0; i < 100; ++i)
        sysbuf_putchar(0x44);
    SetEvent(&hEveSys);
    _protocol_pdu_out out;
    EXPECT_EQ(Pro_Service_GetPacket(0, 2, 0, &out), 0);
    EXPECT_LE(out.len, sizeof out.data);
}

// Applications rely on the wait they get before they set one, and the Javadoc states it: a new
// default is a change of the interface, made here on purpose.
TEST(ReplyWait, IsFifteenSecondsUntilJavaSetsIt)
{
    EXPECT_EQ(REPLY_WAIT_DEFAULT_MS, 15000u);
    EXPECT_EQ(Pro_WaitTimeout.load(), 15000u);
}

}  // namespace
