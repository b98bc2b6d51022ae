// Runs inside `talvo-sim run`: a raw client on the terminal's line, scripted through the control
// socket, sees what each fault does on the wire.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "talvosim/client.h"

using Bytes = std::vector<uint8_t>;
using talvosim::build_frame;

namespace {

using Clock = std::chrono::steady_clock;

class Line : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_line());
        ASSERT_TRUE(ctl.connect()) << "TALVO_SIM_CONTROL must name the terminal's control socket";
        // Cases normally have a terminal each; when several share one, start each from a clean state.
        ASSERT_TRUE(ctl.clear_faults());
        ASSERT_TRUE(ctl.clear_journal());
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
    }
    bool open_line()
    {
        fd = open("/dev/tcc-uart1", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcflush(fd, TCIOFLUSH);
        return tcsetattr(fd, TCSANOW, &t) == 0;
    }
    void put(const Bytes &b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Reads until n bytes have come or timeout_ms passed; sizes of the single reads go to reads.
    Bytes take(size_t n, int timeout_ms = 2000, std::vector<size_t> *reads = nullptr)
    {
        Bytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < n) {
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0 || !(p.revents & POLLIN))
                break;
            uint8_t buf[256];
            const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            if (reads)
                reads->push_back(static_cast<size_t>(r));
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // Nothing more may arrive for a while.
    bool quiet(int ms = 80) { return take(1, ms).empty(); }

    int fd = -1;
    talvosim::Client ctl;
};

const Bytes kHandshake = build_frame(0x00, 0x01, {0x53});
const Bytes kOkReply = build_frame(0x00, 0x01, {0x00});

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes broken_crc(Bytes f)
{
    f[f.size() - 3] ^= 0xFF;
    return f;
}

// The length field one larger, with a CRC that matches the changed length field.
Bytes wrong_length(Bytes f)
{
    const size_t len = f[9] | (f[10] << 8);
    f[9] = static_cast<uint8_t>(len + 1);
    const uint16_t crc = talvosim::crc16_xmodem(f.data() + 9, len);
    f[f.size() - 3] = static_cast<uint8_t>(crc & 0xFF);
    f[f.size() - 2] = static_cast<uint8_t>(crc >> 8);
    return f;
}

struct FaultCase {
    const char *name;
    const char *rule;
    Bytes expect;
};

class Faults : public Line, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, TheLineCarriesWhatTheFaultSays)
{
    const FaultCase &c = GetParam();
    ASSERT_TRUE(ctl.fault(std::string("0001 count=1 ") + c.rule)) << c.rule;
    put(kHandshake);
    EXPECT_EQ(take(c.expect.size()), c.expect);
    EXPECT_TRUE(quiet());
    // The count has run out: the next request gets the plain reply.
    put(kHandshake);
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Faults,
    ::testing::Values(FaultCase{"silent", "silent", {}},
                      FaultCase{"other_cmd", "other-cmd 04", build_frame(0x00, 0x04, {0x00})},
                      FaultCase{"empty", "empty", build_frame(0x00, 0x01, {})},
                      FaultCase{"status", "status 09", build_frame(0x00, 0x01, {0x09})},
                      FaultCase{"payload", "payload 0102FF", build_frame(0x00, 0x01, {0x01, 0x02, 0xFF})},
                      FaultCase{"garbage", "garbage A55A06", cat({{0xA5, 0x5A, 0x06}, kOkReply})},
                      FaultCase{"bad_crc", "bad-crc", cat({broken_crc(kOkReply), kOkReply})},
                      FaultCase{"bad_length", "bad-length", cat({wrong_length(kOkReply), kOkReply})},
                      FaultCase{"preamble9", "preamble9", cat({{0x55}, kOkReply, kOkReply})}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST_F(Line, DelayHoldsTheReplyBack)
{
    ASSERT_TRUE(ctl.fault("0001 count=1 delay 150"));
    const auto t0 = Clock::now();
    put(kHandshake);
    EXPECT_TRUE(take(1, 120).empty());
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
}

TEST_F(Line, ChunksArriveSpreadOverTheirGaps)
{
    ASSERT_TRUE(ctl.fault("0001 count=1 chunks 3"));
    const auto t0 = Clock::now();
    put(kHandshake);
    // A slow reader may find several chunks at once, but the gaps between them add up regardless.
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
    const size_t gaps = (kOkReply.size() + 2) / 3 - 1;
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(gaps));
}

TEST_F(Line, RequestSplitIntoSingleBytesIsAnswered)
{
    for (uint8_t b : kHandshake)
        put({b});
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
    const auto j = talvosim::wait_for_journal(ctl, 1);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_TRUE(j[0].crc_ok && j[0].length_ok);
    EXPECT_EQ(j[0].payload, Bytes{0x53});
}

TEST_F(Line, BadCrcRequestIsJournalledAndNotAnswered)
{
    put(broken_crc(kHandshake));
    EXPECT_TRUE(quiet(200));
    put(kHandshake);
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
    const auto j = talvosim::wait_for_journal(ctl, 2);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_FALSE(j[0].crc_ok);
    EXPECT_TRUE(j[0].length_ok);
    EXPECT_TRUE(j[1].crc_ok);
    EXPECT_LE(j[0].t_ms, j[1].t_ms);
}

TEST_F(Line, ReopeningTheLineKeepsTheTerminalServing)
{
    close(fd);
    fd = -1;
    ASSERT_TRUE(open_line());
    put(kHandshake);
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
}

TEST_F(Line, UnsolicitedFrameGoesOutNow)
{
    ASSERT_TRUE(ctl.send(0x03, 0x07, {0x01, 0x02}));
    const Bytes f = build_frame(0x03, 0x07, {0x01, 0x02});
    EXPECT_EQ(take(f.size()), f);
    ASSERT_TRUE(ctl.send(0x06, 0x01, {}));
    EXPECT_EQ(take(17), build_frame(0x06, 0x01, {}));
}

struct HangupCase {
    const char *name;
    bool by_fault;
};

class Hangup : public Line, public ::testing::WithParamInterface<HangupCase> {};

TEST_P(Hangup, ReaderSeesTheLineGo)
{
    if (GetParam().by_fault) {
        ASSERT_TRUE(ctl.fault("0001 hangup"));
        put(kHandshake);
    } else {
        ASSERT_TRUE(ctl.hangup());
    }
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR | POLLIN));
    uint8_t b = 0;
    EXPECT_LE(read(fd, &b, 1), 0);  // end of file or EIO
    EXPECT_FALSE(ctl.hangup());     // already down
    EXPECT_EQ(ctl.call("send 00 01 00").compare(0, 3, "err"), 0);
}

TEST_F(Line, HangupReopenEndsTheReaderAndTheNodeOpensAgain)
{
    ASSERT_TRUE(ctl.send(0x00, 0x01, {0x07}));  // unread bytes go with the hang-up
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ctl.ok("hangup reopen"));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t b = 0;
    EXPECT_EQ(read(fd, &b, 1), 0);
    close(fd);
    ASSERT_TRUE(open_line());
    put(kHandshake);
    EXPECT_EQ(take(kOkReply.size()), kOkReply);
    EXPECT_TRUE(ctl.ok("hangup reopen"));  // the line is up again
}

INSTANTIATE_TEST_SUITE_P(Ways, Hangup, ::testing::Values(HangupCase{"by_fault", true}, HangupCase{"now", false}),
                         [](const ::testing::TestParamInfo<HangupCase> &i) { return std::string(i.param.name); });

TEST_F(Line, ControlProtocolReplies)
{
    EXPECT_EQ(ctl.call("bogus").compare(0, 4, "err "), 0);
    EXPECT_EQ(ctl.call("journal"), "");
    const std::string help = ctl.call("help");
    EXPECT_NE(help.find("fault <TTCC|*>"), std::string::npos);
    EXPECT_EQ(help.find("\n.\n"), std::string::npos);
    EXPECT_TRUE(ctl.ok("set mcode 7"));
    EXPECT_NE(ctl.call("values").find("mcode 7"), std::string::npos);
    put(kHandshake);
    take(kOkReply.size());
    const auto j = talvosim::wait_for_journal(ctl, 1);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(ctl.call("journal").rfind("00 01 crc=ok len=ok t=", 0), 0u);
    EXPECT_TRUE(ctl.clear_journal());
    EXPECT_TRUE(ctl.journal().empty());
    // A wait that cannot be met ends on time with the count so far.
    const auto t0 = Clock::now();
    EXPECT_EQ(ctl.call("wait-journal 5 100"), "err timeout 0");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(ctl.ok("fault * silent"));
    EXPECT_TRUE(ctl.clear_faults());
    EXPECT_EQ(ctl.call("faults"), "");
}

TEST_F(Line, SecondControlConnectionIsServedWhileTheFirstWaits)
{
    talvosim::Client other;
    ASSERT_TRUE(other.connect());
    // The first client's wait is answered by a request that the other client's script leads to.
    ASSERT_TRUE(other.fault("0001 count=1 status 01"));
    put(kHandshake);
    EXPECT_EQ(ctl.call("wait-journal 1 2000"), "ok 1");
    EXPECT_EQ(take(18), build_frame(0x00, 0x01, {0x01}));
}

}  // namespace

namespace {

// Registered a second time under `talvo-sim run --pace` with TALVO_SIM_TEST_PACED set.
TEST_F(Line, PacedRepliesTakeTheirWireTime)
{
    if (!getenv("TALVO_SIM_TEST_PACED"))
        GTEST_SKIP() << "needs a terminal started with --pace";
    const Bytes request = build_frame(0x00, 0x02, {'B'});
    // Timed from before the request goes out: a reader that is scheduled late must not shorten
    // what it measures, and one that reads late may see the whole reply in one read.
    const auto t0 = Clock::now();
    put(request);
    const Bytes got = take(17 + 10, 2000);
    const auto took = Clock::now() - t0;
    ASSERT_EQ(got.size(), 27u);
    EXPECT_GE(took, std::chrono::microseconds(27 * 86));
}

}  // namespace

namespace {

TEST_F(Line, PacedRequestsTakeTheirWireTime)
{
    if (!getenv("TALVO_SIM_TEST_PACED"))
        GTEST_SKIP() << "needs a terminal started with --pace";
    // A full bitmap chunk: 3847 payload bytes, 3864 on the wire; its reply cannot come before the
    // last of them has crossed the line (334 ms), nor much later.
    Bytes chunk = {0x80, 0x01, 0x50, 0x00, 0x00, 0x00, 0x00};
    chunk.resize(3847, 0x00);
    const Bytes request = build_frame(0x06, 0x08, chunk);
    const auto t0 = Clock::now();
    put(request);
    const Bytes got = take(18, 5000);
    const auto took = Clock::now() - t0;
    ASSERT_EQ(got.size(), 18u);
    EXPECT_GE(took, std::chrono::microseconds((3864 + 18) * 86));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace
