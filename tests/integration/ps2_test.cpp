// The PS2 channel: lines as they arrive, the reads' results, cancelling, time-outs and closing.
#include <android/log.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ps2_fixture.h"
#include "runtime/logout.h"
#include "test_support.h"
#include "talvo/host_log.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Plays both ends of the channel: commands to the scanner model put bytes on the line, and the
// channel's own calls read, write, cancel, close and reopen. The fixture opens the channel before
// a test and closes it afterwards. Where a read has to be waiting, it runs in a future and the
// test sleeps before it acts. Elapsed time then tells a read that was woken from one that ran to
// its time-out, since a time-out, a closing and a hang-up share the result -1. The overflow tests
// also open the log first and close it before they read its file.
long long ms_since(steady_clock::time_point t)
{
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count();
}

// Gives lines already ordered from the scanner model time to arrive; without it a read with
// time-out 0 could come too early and fail.
void settle()
{
    std::this_thread::sleep_for(milliseconds(300));
}

TEST_F(Ps2Test, LinesAreCutAtCarriageReturnsHoweverTheyArrive)
{
    // The channel gives up a run of 128 bytes without a line end, so of these 200 the first 128 go
    // and 72 are left. With the B and the carriage return behind them they make the 74-byte line
    // expected below.
    const std::string run200(200, 'A');
    // "ps2 send" takes raw bytes in hex, so its line end is an explicit 0D, while "ps2 line" adds
    // the carriage return itself. The limit counts that byte: 127 characters and the return make
    // 128 and still fit, but 128 characters fill the limit before the return comes.
    const struct {
        const char *name;
        std::vector<std::string> commands;
        std::vector<std::string> lines;
    } cases[] = {
        {"line end in a chunk of its own", {"ps2 send 4142", "ps2 send 0D delay=30"}, {"AB\r"}},
        {"one byte a chunk", {"ps2 line SCAN-0042 chunks=1 gap=2"}, {"SCAN-0042\r"}},
        {"two lines in one chunk", {"ps2 send 410D42430D"}, {"A\r", "BC\r"}},
        {"200 bytes without a line end", {"ps2 line " + run200 + "B"}, {std::string(72, 'A') + "B\r"}},
        {"the longest line", {"ps2 line " + std::string(127, 'x')}, {std::string(127, 'x') + "\r"}},
        {"128 bytes without a line end are lost", {"ps2 line " + std::string(128, 'y') + "Z"}, {"Z\r"}},
    };
    for (const auto &c : cases) {
        for (const std::string &command : c.commands)
            ASSERT_TRUE(sim.ok(command)) << command;
        for (const std::string &expected : c.lines) {
            const Read r = read_line(3000);
            EXPECT_EQ(r.result, 0) << c.name;
            EXPECT_EQ(r.len, expected.size()) << c.name;
            EXPECT_EQ(r.line, expected) << c.name;
        }
        // A time-out of 0 asks only for what is already queued, so a leftover line shows up here
        // and not in the next case.
        EXPECT_EQ(read_line(0).result, -1) << c.name << ": nothing more";
    }
}

TEST_F(Ps2Test, LineFaultsReachTheReaderAsOnADamagedLine)
{
    // A fault with count=1 is used up by one send, which is why LOST vanishes and KEPT arrives.
    // Garbage 5859 is "XY" and has no line end, so it runs into "AB"; 410D brings its own and
    // stands alone as "A".
    const struct {
        const char *name;
        std::vector<std::string> commands;
        std::vector<std::string> lines;
        long at_least_ms;
    } cases[] = {
        {"a silenced send is never read",
         {"ps2 fault count=1 silent", "ps2 line LOST", "ps2 line KEPT"},
         {"KEPT\r"},
         0},
        {"garbage joins the line behind it", {"ps2 fault count=1 garbage 5859", "ps2 line AB"}, {"XYAB\r"}, 0},
        {"garbage with a line end is a line of its own",
         {"ps2 fault count=1 garbage 410D", "ps2 line B"},
         {"A\r", "B\r"},
         0},
        {"one byte a chunk, late",
         {"ps2 fault count=1 chunks 1", "ps2 fault count=1 delay 150", "ps2 line SCAN-7"},
         {"SCAN-7\r"},
         150},
    };
    for (const auto &c : cases) {
        // The clock starts before the commands, so that the whole 150 ms delay falls inside the
        // measured time.
        const auto start = steady_clock::now();
        for (const std::string &command : c.commands)
            ASSERT_TRUE(sim.ok(command)) << command;
        for (const std::string &expected : c.lines) {
            const Read r = read_line(3000);
            EXPECT_EQ(r.result, 0) << c.name;
            EXPECT_EQ(r.line, expected) << c.name;
        }
        EXPECT_GE(ms_since(start), c.at_least_ms) << c.name;
        EXPECT_EQ(read_line(100).result, -1) << c.name << ": nothing more";
        // A fault still pending here would strike the first send of the next case.
        EXPECT_EQ(sim.call("ps2 faults"), "") << c.name << ": counted faults are spent";
    }
}

TEST_F(Ps2Test, LinesReceivedBeforeAnyReadAreReturnedInOrderWithoutWaiting)
{
    ASSERT_TRUE(sim.ok("ps2 line FIRST"));
    ASSERT_TRUE(sim.ok("ps2 line SECOND"));
    settle();
    EXPECT_EQ(read_line(0).line, "FIRST\r");
    EXPECT_EQ(read_line(0).line, "SECOND\r");
}

TEST_F(Ps2Test, ReceivedLineIsDumpedToTheAndroidLog)
{
    // The dump is logged at debug priority, so the minimum has to be lowered before the line
    // arrives.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    talvo::host_log::StderrCapture capture;
    ASSERT_TRUE(sim.ok("ps2 send 4142"));
    ASSERT_TRUE(sim.ok("ps2 send 0D delay=30"));
    ASSERT_EQ(read_line(3000).len, 3);
    std::vector<std::string> messages;
    for (const auto &rec : talvo::host_log::parse(capture.text()))
        if (rec.tag == "jni_debug" && rec.priority == 'D')
            messages.push_back(rec.message);
    // One opening message, one for each of the three bytes and a closing one; the carriage return
    // counts as data and is dumped as 0d.
    const std::vector<std::string> expected = {"\r\n recv ps2 data len=3 ok...", "41", "42", "0d", " ps2 data end"};
    EXPECT_EQ(messages, expected);
}

TEST_F(Ps2Test, ReadsTimeOutCancelAndFail)
{
    auto start = steady_clock::now();
    Read r = read_line(200);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.len, UNTOUCHED) << "a time-out leaves the length alone";
    // The bound is 10 ms below the time-out, which leaves room for the rounding down to whole
    // milliseconds in ms_since.
    EXPECT_GE(ms_since(start), 190);

    // A cancel while a read waits: success with length 0.
    auto waiting = std::async(std::launch::async, [] { return read_line(WAIT_FOREVER); });
    // A cancel reaches only a read that is already waiting, so the other thread needs time to get
    // there; with WAIT_FOREVER a missed cancel would hang the test.
    std::this_thread::sleep_for(milliseconds(100));
    start = steady_clock::now();
    EXPECT_EQ(Mini_ps2_read_exit_mid(), 0);
    r = waiting.get();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.len, 0);
    EXPECT_LT(ms_since(start), 1000);

    // A cancel with no read waiting reaches no later read: it waits out its time.
    EXPECT_EQ(Mini_ps2_read_exit_mid(), 0);
    start = steady_clock::now();
    r = read_line(300);
    EXPECT_EQ(r.result, -1);
    // The untouched length tells this time-out from a cancel, which would have set it to 0.
    EXPECT_EQ(r.len, UNTOUCHED);
    EXPECT_GE(ms_since(start), 290);

    // The channel still delivers lines afterwards.
    ASSERT_TRUE(sim.ok("ps2 line AFTER"));
    EXPECT_EQ(read_line(3000).line, "AFTER\r");
}

// "Cancel, then start a fresh scan": the fresh read used to take the cancel meant for the read
// that was waiting, which then ran to its time-out.
TEST_F(Ps2Test, ACancelReachesTheWaitingReadAndNeverTheOneBegunAfterIt)
{
    for (int round = 0; round < 10; ++round) {
        auto waiting = std::async(std::launch::async, [] { return read_line(5000); });
        std::this_thread::sleep_for(milliseconds(50));
        const auto cancelled = steady_clock::now();
        Mini_ps2_read_exit_mid();
        // Begun straight after the cancel, while the first read may not have returned yet, which
        // is the moment when the two could be confused.
        auto fresh = std::async(std::launch::async, [] { return read_line(3000); });
        const Read w = waiting.get();
        EXPECT_LT(ms_since(cancelled), 1000) << round;
        EXPECT_EQ(w.result, 0) << round;
        EXPECT_EQ(w.len, 0) << round;
        // Sent only after the first read has ended, so the fresh read is the only one left to take
        // the line.
        ASSERT_TRUE(sim.ok("ps2 line SCAN" + std::to_string(round)));
        const Read f = fresh.get();
        EXPECT_EQ(f.result, 0) << round;
        EXPECT_EQ(f.line, "SCAN" + std::to_string(round) + "\r") << round;
    }
}

TEST_F(Ps2Test, WritesGoOutUnchangedWhileOpen)
{
    // The carriage return, the zero and the 0xFF show that a write goes by its length and alters
    // no byte: a zero does not end it as it would end a string.
    char trigger[] = {'T', 'R', 'G', 0x0D, 0x00, static_cast<char>(0xFF)};
    EXPECT_EQ(Mini_ps2_write_mid(trigger, sizeof trigger), 0);
    // Waits up to 3 seconds for the six bytes to reach the far end, so that the journal is not
    // read too early.
    EXPECT_EQ(sim.call("ps2 wait-written 6 3000"), "ok 6");
    const std::string journal = sim.call("ps2 journal");
    EXPECT_NE(journal.find("bytes=5452470D00FF"), std::string::npos) << journal;
    EXPECT_EQ(Mini_ps2_write_mid(trigger, 0), 0);

    ASSERT_EQ(Mini_ps2_deinit_mid(), 0);
    EXPECT_EQ(Mini_ps2_write_mid(trigger, sizeof trigger), -1);
}

TEST_F(Ps2Test, AScannerAnswersEachTrigger)
{
    ASSERT_TRUE(sim.ok("ps2 answer 4006381133"));
    for (int i = 0; i < 3; ++i) {
        char trigger[] = "T";
        // Length 1 leaves out the string's terminating zero. The answer was set up once and has to
        // serve all three triggers.
        ASSERT_EQ(Mini_ps2_write_mid(trigger, 1), 0);
        EXPECT_EQ(read_line(3000).line, "4006381133\r") << i;
    }
}

TEST_F(Ps2Test, OpeningTwiceKeepsThePortAndClosingAClosedChannelSucceeds)
{
    const int fds = count_of("fd");
    // The settings differ from the fixture's, yet the call succeeds and opens no further
    // descriptor.
    EXPECT_EQ(Mini_ps2_init_mid(9600, 7, 2, 1), 0);
    EXPECT_EQ(count_of("fd"), fds);
    ASSERT_TRUE(sim.ok("ps2 line STILL"));
    EXPECT_EQ(read_line(3000).line, "STILL\r");
    EXPECT_EQ(Mini_ps2_deinit_mid(), 0);
    EXPECT_EQ(Mini_ps2_deinit_mid(), 0);
}

TEST_F(Ps2Test, ClosingReleasesAWaitingReaderAndLaterReadsFailAtOnce)
{
    auto waiting = std::async(std::launch::async, [] { return read_line(WAIT_FOREVER); });
    std::this_thread::sleep_for(milliseconds(100));
    auto start = steady_clock::now();
    EXPECT_EQ(Mini_ps2_deinit_mid(), 0);
    const Read r = waiting.get();
    // Closing ends the read with -1 and leaves its length alone, unlike a cancel, which gives 0
    // and length 0.
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.len, UNTOUCHED);
    EXPECT_LT(ms_since(start), 1000);
    start = steady_clock::now();
    // On a closed channel even an endless time-out must not wait, or this call would block the
    // test for good.
    EXPECT_EQ(read_line(WAIT_FOREVER).result, -1);
    EXPECT_LT(ms_since(start), 1000);

    // A reopening waits again, and delivers only what arrives after it.
    ASSERT_EQ(Mini_ps2_init_mid(115200, 8, 1, 0), 0);
    EXPECT_EQ(read_line(100).result, -1);
    ASSERT_TRUE(sim.ok("ps2 line AGAIN"));
    EXPECT_EQ(read_line(3000).line, "AGAIN\r");
}

TEST_F(Ps2Test, OpeningAndClosingAThousandTimesLeaksNothing)
{
    // Closes the fixture's opening first, so that the counts taken next describe a closed channel,
    // the state each round ends in.
    Mini_ps2_deinit_mid();
    const int fds = count_of("fd"), threads = count_of("task");
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(Mini_ps2_init_mid(115200, 8, 1, 0), 0) << i;
        ASSERT_EQ(Mini_ps2_deinit_mid(), 0) << i;
    }
    EXPECT_EQ(count_of("fd"), fds);
    // A thread that was joined may still be on its way out of the kernel for a moment; one that
    // was leaked stays.
    for (int i = 0; i < 200 && count_of("task") > threads; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    // Fewer threads than at the start are fine, because the first count may have included one that
    // was still ending.
    EXPECT_LE(count_of("task"), threads);
}

TEST_F(Ps2Test, AFullLineRingDropsWholeLinesOnly)
{
    ASSERT_EQ(logout_init(), 1);
    // 256 bytes hold two lines of 100; the third does not fit and is dropped whole. (Apart, so
    // that the raw ring takes each.)
    for (char c : {'a', 'b', 'c'})
        ASSERT_TRUE(sim.ok("ps2 line " + std::string(99, c) + " delay=100"));
    // Nothing reads during this wait, so the lines pile up: 99 characters and a return make 100
    // bytes, two lines make 200, and a third would need 300 of the 256.
    std::this_thread::sleep_for(milliseconds(600));
    for (char c : {'a', 'b'})
        EXPECT_EQ(read_line(0).line, std::string(99, c) + "\r");
    EXPECT_EQ(read_line(0).result, -1);
    logout_deinit();
    std::ifstream in(LOG_PATH);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("\r\n ProcPS2: ps2buf overflow! \r\n"), std::string::npos);
}

// More bytes at once than the raw ring holds: the surviving head of the line that lost its tail
// used to be joined to the next scan.
TEST_F(Ps2Test, ALineThatLostBytesToTheOverflowIsDiscardedWhole)
{
    const std::string a = std::string(99, 'A') + "\r", b = std::string(99, 'B') + "\r";
    // In the first case the C line loses its own end, yet XYZ must arrive whole. In the second no
    // line end was lost, so the damaged line runs on to the return behind XYZ and takes XYZ with
    // it; NEXT is the first whole line.
    const struct {
        const char *name;
        std::string burst;  // 300 bytes in one write
        std::vector<std::string> then;
        std::vector<std::string> lines;
    } cases[] = {
        {"a line end among the lost bytes", a + b + std::string(99, 'C') + "\r", {"XYZ"}, {a, b, "XYZ\r"}},
        {"no line end among the lost bytes", a + b + std::string(100, 'C'), {"XYZ", "NEXT"}, {a, b, "NEXT\r"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(logout_init(), 1);
        ASSERT_TRUE(sim.ok("ps2 send " + hex_of(c.burst))) << c.name;
        // Grows by 200 ms a line, so XYZ is sent with delay=200 and NEXT with delay=400, behind
        // the burst and apart from each other.
        int delay = 0;
        for (const std::string &line : c.then)
            ASSERT_TRUE(sim.ok("ps2 line " + line + " delay=" + std::to_string(delay += 200))) << c.name;
        for (const std::string &expected : c.lines)
            EXPECT_EQ(read_line(3000).line, expected) << c.name;
        EXPECT_EQ(read_line(300).result, -1) << c.name << ": nothing more";
        logout_deinit();
        std::ifstream in(LOG_PATH);
        std::stringstream log;
        log << in.rdbuf();
        // The leading :: picks the function that counts a text's occurrences, not the fixture's
        // member of the same name. One burst must give one message, however many bytes it lost.
        EXPECT_EQ(::count_of(log.str(), "\r\n ProcPS2: rxbuf overflow! \r\n"), 1u) << c.name;
    }
}

// A scanner unplugged and plugged in again: the reads waiting end at once, and the next opening
// takes the line again (the channel used to stay "open" on a dead port).
TEST_F(Ps2Test, AHangUpEndsTheWaitingReadAndTheNextOpeningTakesTheLineAgain)
{
    auto waiting = std::async(std::launch::async, [] { return read_line(5000); });
    std::this_thread::sleep_for(milliseconds(100));
    auto start = steady_clock::now();
    ASSERT_TRUE(sim.ok("ps2 hangup reopen"));
    const Read r = waiting.get();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.len, UNTOUCHED);
    // A time-out would give the same result and untouched length, so only the time shows that the
    // hang-up ended the read.
    EXPECT_LT(ms_since(start), 1000);
    start = steady_clock::now();
    EXPECT_EQ(read_line(3000).result, -1);
    EXPECT_LT(ms_since(start), 1000);
    char trigger[] = "T";
    // The far end is back by command, but the channel stays unusable until it is opened again.
    EXPECT_EQ(Mini_ps2_write_mid(trigger, 1), -1);

    // No closing comes before this: an opening after a hang-up has to take the port anew, where
    // one on a working channel keeps it.
    ASSERT_EQ(Mini_ps2_init_mid(115200, 8, 1, 0), 0);
    ASSERT_TRUE(sim.ok("ps2 line BACK"));
    EXPECT_EQ(read_line(3000).line, "BACK\r");
}

TEST_F(Ps2Test, AFloodOrAHangUpLeavesTheChannelUsable)
{
    ASSERT_TRUE(sim.ok("ps2 flood 20000"));
    // Late enough that the reader has drained the flood. The flood's last run may have lost bytes,
    // and then the line that END ends is dropped with it; the line after it is whole.
    ASSERT_TRUE(sim.ok("ps2 line END delay=1500"));
    ASSERT_TRUE(sim.ok("ps2 line AFTER delay=100"));
    Read r;
    // Stops at AFTER or at the first read that fails; the result checked behind the loop tells the
    // two apart.
    for (r = read_line(3000); r.result == 0 && r.line != "AFTER\r"; r = read_line(3000)) {
        EXPECT_LE(r.len, PS2_LINE_MAX);
        // The only line allowed ahead of AFTER is the one END finishes, perhaps with flood bytes
        // in front.
        EXPECT_EQ(r.line.substr(r.line.size() - 4), "END\r");
    }
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.line, "AFTER\r");

    // Without "reopen" the far end stays away, and closing must still succeed promptly on the dead
    // line.
    ASSERT_TRUE(sim.ok("ps2 hangup"));
    EXPECT_EQ(read_line(300).result, -1);
    auto start = steady_clock::now();
    EXPECT_EQ(Mini_ps2_deinit_mid(), 0);
    EXPECT_LT(ms_since(start), 1000);
}

}  // namespace
