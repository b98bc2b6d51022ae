// Two readers of the PS2 channel at once, and a cancel among them.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ps2_fixture.h"

namespace {

// Runs several blocking reads at once on the one channel the fixture opened, while the test's own
// thread sends lines, cancels, closes or hangs up. The readers run on threads or futures, and are
// joined or waited for before the channel is used afresh. A read ends with a line, with success
// and length 0 on a cancel, or with a nonzero result on a time-out, closing or hang-up.
TEST_F(Ps2Test, TwoReadersEachGetWholeLinesAndNoneIsLost)
{
    constexpr int LINES = 60;
    std::mutex m;
    // A multiset keeps a line that both readers received, which the set comparison below would
    // hide and the size comparison shows.
    std::multiset<std::string> got;
    std::atomic<int> broken{0};
    auto reader = [&] {
        for (;;) {
            // Two seconds without a line end the reader, so it needs no stop flag; a longer pause
            // between sends would end it early.
            const Read r = read_line(2000);
            if (r.result != 0)
                return;
            if (r.len < 2 || r.line.back() != '\r' || r.line.size() != r.len)
                ++broken;
            std::lock_guard<std::mutex> lock(m);
            got.insert(r.line);
        }
    };
    std::thread a(reader), b(reader);
    std::set<std::string> sent;
    for (int i = 0; i < LINES; ++i) {
        // The number keeps the texts distinct and the tail varies the length: i = 39 gives
        // CODE-1039 with 39 x's, i = 40 gives CODE-1040 with none.
        const std::string text = "CODE-" + std::to_string(1000 + i) + std::string(static_cast<size_t>(i % 40), 'x');
        sent.insert(text + "\r");
        ASSERT_TRUE(sim.ok("ps2 line " + text + (i % 3 == 0 ? " chunks=3 gap=1" : "")));
    }
    a.join();
    b.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), sent);
    EXPECT_EQ(got.size(), sent.size()) << "a line was returned twice";
}

TEST_F(Ps2Test, ACancelWakesEveryWaitingReaderAndALaterReadGetsTheNextLine)
{
    auto first = std::async(std::launch::async, [] { return read_line(10000); });
    auto second = std::async(std::launch::async, [] { return read_line(10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Mini_ps2_read_exit_mid();
    const Read r1 = first.get(), r2 = second.get();
    EXPECT_EQ(r1.result, 0);
    EXPECT_EQ(r1.len, 0);
    EXPECT_EQ(r2.result, 0);
    EXPECT_EQ(r2.len, 0);
    auto later = std::async(std::launch::async, [] { return read_line(10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(sim.ok("ps2 line NEXT"));
    EXPECT_EQ(later.get().line, "NEXT\r");
}

TEST_F(Ps2Test, ClosingWhileReadersWaitAndLinesArriveReleasesThemAll)
{
    for (int round = 0; round < 20; ++round) {
        std::vector<std::future<Read>> readers;
        for (int i = 0; i < 3; ++i)
            readers.push_back(std::async(std::launch::async, [] { return read_line(WAIT_FOREVER); }));
        // Which reader gets this line, or whether closing comes first, is left open, so only the
        // ending of the reads is checked.
        ASSERT_TRUE(sim.ok("ps2 line R" + std::to_string(round)));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 5));
        Mini_ps2_deinit_mid();
        for (auto &r : readers)
            EXPECT_EQ(r.wait_for(std::chrono::seconds(5)), std::future_status::ready) << round;
        ASSERT_EQ(Mini_ps2_init_mid(115200, 8, 1, 0), 0);
    }
}

// Hang-ups while readers wait and another thread reopens: reads end with whole lines or failures,
// and the channel comes back once the line stays up.
TEST_F(Ps2Test, HangUpsAmidReadsAndReopeningsEndEveryReadAndTheChannelComesBack)
{
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    auto reader = [&] {
        while (!stop) {
            const Read r = read_line(300);
            // Nothing cancels here, so a success must carry a whole line; the size is tested first
            // because line[0] needs a character.
            if (r.result == 0 && (r.line.size() < 2 || r.line[0] != 'L' || r.line.back() != '\r'))
                ++broken;
            if (r.result != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread a(reader), b(reader);
    std::thread reopener([&] {
        while (!stop) {
            // The result is ignored because an opening may fail around a hang-up; the next one
            // follows 5 ms later.
            Mini_ps2_init_mid(115200, 8, 1, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int i = 0; i < 30; ++i) {
        sim.ok("ps2 line L" + std::to_string(i));
        sim.ok("ps2 hangup reopen");
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + i % 4 * 10));
    }
    stop = true;
    a.join();
    b.join();
    reopener.join();
    EXPECT_EQ(broken, 0);
    ASSERT_EQ(Mini_ps2_init_mid(115200, 8, 1, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Takes out L lines still queued, or the last read could return one of them instead of LAST.
    while (read_line(0).result == 0) {
    }
    ASSERT_TRUE(sim.ok("ps2 line LAST"));
    EXPECT_EQ(read_line(3000).line, "LAST\r");
}

}  // namespace
