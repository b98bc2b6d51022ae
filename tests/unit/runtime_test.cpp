/*
 * Checks the events that waiting threads sleep on, the tick counter and the byte rings between
 * receiver and callers. Events count their posts, and each successful wait takes one. The rings
 * are global, so tests clear them or reopen the channels before use. Time limits leave some slack
 * upwards for thread scheduling, but a wait that ends too early fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/events.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since)
{
    // The cast cuts off fractions, so a result of 50 means that at least 50 full milliseconds have
    // passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class EventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateEvent(&event), 0); }
    void TearDown() override { CloseEvent(&event); }
    _my_event_ event;
};

TEST_F(EventTest, TimeoutEndsAfterDeadlineNeverBefore)
{
    for (unsigned long timeout : {0ul, 1ul, 50ul, 230ul}) {
        const auto start = Clock::now();
        EXPECT_EQ(WaitEvent(&event, timeout), 0) << timeout;
        const long long took = elapsed_ms(start);
        EXPECT_GE(took, static_cast<long long>(timeout)) << timeout;
        EXPECT_LT(took, static_cast<long long>(timeout) + 100) << timeout;
    }
}

TEST_F(EventTest, ZeroTimeoutStillTakesAPendingPost)
{
    SetEvent(&event);
    EXPECT_EQ(WaitEvent(&event, 0), 1);
    // The first wait used up the post, so this one finds nothing.
    EXPECT_EQ(WaitEvent(&event, 0), 0);
}

TEST_F(EventTest, CountsPostsAndResetTakesThemAll)
{
    for (int i = 0; i < 3; ++i)
        SetEvent(&event);
    EXPECT_EQ(WaitEvent(&event, 0), 1);
    EXPECT_EQ(WaitEvent(&event, 0), 1);
    SetEvent(&event);
    // Two posts are pending here, one left of the first three and the new one, and the reset must
    // remove both.
    ResetEvent(&event);
    EXPECT_EQ(WaitEvent(&event, 20), 0);
}

TEST_F(EventTest, PostDuringWaitWakesAtOnce)
{
    // 0xFFFFFFFE is a very long but finite wait: a deadline that overflowed would lie in the past
    // and end it before the post at 30 ms.
    for (unsigned long timeout : {15000ul, WAIT_FOREVER, 0xFFFFFFFEul}) {
        std::thread poster([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            SetEvent(&event);
        });
        const auto start = Clock::now();
        EXPECT_EQ(WaitEvent(&event, timeout), 1) << timeout;
        EXPECT_LT(elapsed_ms(start), 30 + 40) << timeout;
        poster.join();
    }
}

TEST_F(EventTest, AbortEndsWaitsInProgressButKeepsPosts)
{
    std::thread aborter([&] {
        // The pause lets the wait below begin first. An abort is not stored like a post, so one
        // that came too early would leave the endless wait hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        AbortEvent(&event);
    });
    const auto start = Clock::now();
    EXPECT_EQ(WaitEvent(&event, WAIT_FOREVER), 0);
    EXPECT_LT(elapsed_ms(start), 30 + 40);
    aborter.join();
    // Only the waits in progress end; a later post and wait work as before.
    SetEvent(&event);
    EXPECT_EQ(WaitEvent(&event, 0), 1);
    EXPECT_EQ(WaitEvent(&event, 10), 0);
}

TEST(Tick, StaysWithinItsThousandSecondSpan)
{
    // The limit is exclusive: 999999 is the highest tick accepted.
    for (int i = 0; i < 1000; ++i)
        ASSERT_LT(GetCurTick(), 1000000u);
}

// One ring's functions and capacity, with the exact text it prints for a dropped byte. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct ChannelRing {
    const char *name;
    void (*clr)();
    void (*put)(unsigned char);
    int (*get)(unsigned char *);
    unsigned short size;
    const char *overflow;
};

class ChannelRingTest : public ::testing::TestWithParam<ChannelRing> {};

// Two bytes more than the capacity are put in, and it is the newest that are dropped: reading
// returns 0, 1, 2 and so on. Rings larger than 256 bytes repeat these values, hence the same cast
// on both sides. Reading an empty ring returns 0 and leaves the target as it was.
TEST_P(ChannelRingTest, OneOverflowLinePerDroppedByteAndOrderKept)
{
    const ChannelRing &r = GetParam();
    r.clr();
    StdoutCapture out;
    for (unsigned i = 0; i < r.size + 2u; ++i)
        r.put(static_cast<unsigned char>(i));
    const std::string printed = out.take();
    EXPECT_EQ(count_of(printed, r.overflow), 2u) << printed;
    for (unsigned i = 0; i < r.size; ++i) {
        unsigned char b = 0;
        ASSERT_EQ(r.get(&b), 1);
        ASSERT_EQ(b, static_cast<unsigned char>(i));
    }
    unsigned char untouched = 0xAB;
    EXPECT_EQ(r.get(&untouched), 0);
    EXPECT_EQ(untouched, 0xAB);
}

// The printed names differ from the function names in places, such as buzzerbuf for buzbuf, and
// the lines are matched in full.
INSTANTIATE_TEST_SUITE_P(
    Rings, ChannelRingTest,
    ::testing::Values(
        ChannelRing{"sys", sysbuf_clr, sysbuf_putchar, sysbuf_getchar, 128, "\n ProDll: sysbuf overflow... \n"},
        ChannelRing{"buz", buzbuf_clr, buzbuf_putchar, buzbuf_getchar, 128, "\n ProDll: buzzerbuf overflow... \n"},
        ChannelRing{"led", ledbuf_clr, ledbuf_putchar, ledbuf_getchar, 128, "\n ProDll: ledbuf overflow... \n"},
        ChannelRing{"psam", psambuf_clr, psambuf_putchar, psambuf_getchar, 1024, "\n ProDll: psambuf overflow... \n"},
        ChannelRing{"ptr", ptrbuf_clr, ptrbuf_putchar, ptrbuf_getchar, 128, "\n ProDll: printerbuf overflow... \n"},
        ChannelRing{"img", imgbuf_clr, imgbuf_putchar, imgbuf_getchar, 8192, "\n ProDll: imagebuf overflow... \n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PrintRings, WordRingReportsFullAndImageRingItsFreeSpace)
{
    wordbuf_clr();
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(wordbuf_putchar('a'), 1);
    StdoutCapture out;
    // This ring also tells the caller: the put returns 0 for a dropped byte and 1 for a stored
    // one.
    EXPECT_EQ(wordbuf_putchar('a'), 0);
    EXPECT_EQ(count_of(out.take(), "wordbuf overflow"), 1u);

    imgbuf_clr();
    EXPECT_EQ(imgbuf_available(), 8192);
    for (int i = 0; i < 7; ++i)
        imgbuf_putchar(1);
    EXPECT_EQ(imgbuf_available(), 8185);
}

TEST(ChannelSetUp, SecondInitKeepsRingContentAndDeinitIsIdempotent)
{
    // Closing twice first shows that a repeated close does no harm and gives the test a known
    // start.
    Pro_BufDeinit();
    Pro_BufDeinit();
    Pro_BufInit();
    sysbuf_putchar(0x42);
    Pro_BufInit();
    unsigned char b = 0;
    EXPECT_EQ(sysbuf_getchar(&b), 1);
    EXPECT_EQ(b, 0x42);
    Pro_BufDeinit();
}

}  // namespace
