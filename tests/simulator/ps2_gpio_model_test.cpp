// The PS2 scanner and GPIO driver models without a wire: what each control line queues or
// journals, and how faults are spent.
#include <gtest/gtest.h>

#include "devices/gpio.h"
#include "devices/ps2.h"
#include "words.h"

namespace talvosim {
namespace {

// The models take a control line already split, so each test line goes through split_words here
// first. The reply and the effects come back from control() itself, with no socket between.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    split_words(line, w);
    return w;
}

TEST(Ps2Model, SendsQueueTheirBytesInPiecesWithTheirDelays)
{
    // A null transcript is enough for these tests: the model still queues, answers and journals
    // without one.
    Ps2Device ps2(nullptr);
    const struct {
        const char *line;
        std::vector<std::string> pieces;  // hex of each output
        // The first piece carries the line's own delay and each later piece carries the gap. "ABC"
        // with its closing 0D is four bytes, so chunks=2 gap=5 delay=7 gives 4142 after 7 ms and
        // 430D after 5 ms more.
        std::vector<int64_t> delays_ms;
    } cases[] = {
        {"ps2 line AB", {"41420D"}, {0}},
        {"ps2 line ABC chunks=2 gap=5 delay=7", {"4142", "430D"}, {7, 5}},
        {"ps2 send 0D", {"0D"}, {0}},
        {"ps2 flood 5 4243", {"4243424342"}, {0}},
    };
    for (const auto &c : cases) {
        std::vector<Output> out;
        bool drop = false;
        // The true argument says the line is open at the far end; the last check of this test
        // passes false and gets an error. "line" adds the 0D, while "send" takes hex and adds
        // nothing.
        EXPECT_EQ(ps2.control(words(c.line), 0, true, out, drop).reply, "ok\n") << c.line;
        ASSERT_EQ(out.size(), c.pieces.size()) << c.line;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(to_hex(out[i].bytes), c.pieces[i]) << c.line;
            EXPECT_EQ(out[i].delay_ns, c.delays_ms[i] * 1000000) << c.line;
        }
    }
    // An odd number of hex digits, a zero piece size, an unknown option, a negative count and an
    // unknown command are refused before anything is queued, so out stays empty.
    for (const char *bad : {"ps2 send 0", "ps2 line X chunks=0", "ps2 line X pace=1", "ps2 flood -1", "ps2 nothing"}) {
        std::vector<Output> out;
        bool drop = false;
        EXPECT_EQ(ps2.control(words(bad), 0, true, out, drop).reply.compare(0, 4, "err "), 0) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
    std::vector<Output> out;
    bool drop = false;
    EXPECT_EQ(ps2.control(words("ps2 line A"), 0, false, out, drop).reply, "err the PS2 line is hung up\n");
}

TEST(Ps2Model, AnswersWritesUntilSilentAndJournalsThem)
{
    Ps2Device ps2(nullptr);
    std::vector<Output> out;
    bool drop = false;
    // The answer is kept by the device and used for a later write, with 0D added: "OK" becomes
    // 4F4B0D. Nothing is queued by this command itself.
    ps2.control(words("ps2 answer OK"), 0, true, out, drop);
    ps2.on_bytes({0x54}, 1.5, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_hex(out[0].bytes), "4F4B0D");
    out.clear();
    // Silence works in both directions of control: it stops the answer set above and raises drop,
    // which the caller must act on, since the model does not own the queue of earlier output.
    EXPECT_EQ(ps2.control(words("ps2 silent"), 0, true, out, drop).reply, "ok\n");
    EXPECT_TRUE(drop);
    ps2.on_bytes({0x55, 0x56}, 2.5, out);
    EXPECT_TRUE(out.empty());
    // Silent writes still count: one byte from the first write and two from the second make 3.
    EXPECT_EQ(ps2.bytes_written(), 3u);
    // One on_bytes call is one journal line, with its time in seconds to three decimals, whether
    // or not it was answered.
    EXPECT_EQ(ps2.control(words("ps2 journal"), 0, true, out, drop).reply, "t=1.500 bytes=54\nt=2.500 bytes=5556\n.\n");
    // control() does not block. It hands back the total to wait for and the time limit, and the
    // caller does the waiting; with 3 bytes written so far, a target of 4 is not met yet.
    const ControlResult wait = ps2.control(words("ps2 wait-written 4 500"), 0, true, out, drop);
    EXPECT_TRUE(wait.wait);
    EXPECT_EQ(wait.wait_count, 4u);
    EXPECT_EQ(wait.wait_ms, 500);
}

TEST(Ps2Model, LineFaultsDropPrefixCutAndDelayWhatItSends)
{
    const struct {
        // Applied in this order before the send. Faults of different kinds combine, and two delays
        // add up: 2 and 3 give 5 ms.
        std::vector<std::string> faults;
        const char *send;  // a control line, or "answer" for the answer to a write
        std::vector<std::string> pieces;
        // A delay fault is added to the line's own, so 40 and 7 give 47. Pieces cut by a fault
        // alone follow each other after 1 ms; when the line names a gap, that gap is kept. With
        // two piece sizes the smaller wins: a fault of 5 leaves chunks=2 as it is.
        std::vector<int64_t> delays_ms;
    } cases[] = {
        {{"ps2 fault count=1 silent"}, "ps2 line AB", {}, {}},
        {{"ps2 fault garbage FFFE"}, "ps2 line AB", {"FFFE41420D"}, {0}},
        {{"ps2 fault chunks 2"}, "ps2 line ABC", {"4142", "430D"}, {0, 1}},
        {{"ps2 fault delay 40"}, "ps2 line AB delay=7", {"41420D"}, {47}},
        {{"ps2 fault chunks 1"}, "ps2 line AB chunks=2 gap=5", {"41", "42", "0D"}, {0, 5, 5}},
        {{"ps2 fault chunks 5"}, "ps2 line ABC chunks=2 gap=5", {"4142", "430D"}, {0, 5}},
        {{"ps2 fault garbage 00", "ps2 fault chunks 3", "ps2 fault delay 2", "ps2 fault delay 3"},
         "ps2 flood 2 42",
         {"004242"},
         {5}},
        {{"ps2 fault garbage 00", "ps2 fault chunks 2"}, "ps2 send 4142", {"0041", "42"}, {0, 1}},
        {{"ps2 fault count=1 delay 10"}, "answer", {"4F4B0D"}, {10}},
        {{"ps2 fault silent", "ps2 fault garbage 00"}, "answer", {}, {}},
    };
    for (const auto &c : cases) {
        // A new device for each case, because faults without a count stay in force and would reach
        // the next case.
        Ps2Device ps2(nullptr);
        std::vector<Output> out;
        bool drop = false;
        ASSERT_EQ(ps2.control(words("ps2 answer OK"), 0, true, out, drop).reply, "ok\n");
        for (const std::string &f : c.faults)
            ASSERT_EQ(ps2.control(words(f), 0, true, out, drop).reply.compare(0, 3, "ok "), 0) << f;
        // An answer to a write passes through the same faults as a control line's output. Garbage
        // goes in front before the cut, so 00 before 4142 with pieces of two gives 0041 and 42.
        if (std::string(c.send) == "answer")
            ps2.on_bytes({0x54}, 0, out);
        else
            ASSERT_EQ(ps2.control(words(c.send), 0, true, out, drop).reply, "ok\n") << c.send;
        // The size is asserted first because the loop below indexes the expected lists by out's
        // positions.
        ASSERT_EQ(out.size(), c.pieces.size()) << c.faults[0] << ", " << c.send;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(to_hex(out[i].bytes), c.pieces[i]) << c.faults[0] << ", " << c.send;
            EXPECT_EQ(out[i].delay_ns, c.delays_ms[i] * 1000000) << c.faults[0] << ", " << c.send;
        }
    }

    // A counted fault is spent by its sends and listed until then; the firmware's kinds that need
    // a frame are refused on the PS2 line.
    Ps2Device ps2(nullptr);
    std::vector<Output> out;
    bool drop = false;
    // All calls share one out that is never cleared, so the checks below see everything queued
    // since the start.
    auto ctl = [&](const char *line) { return ps2.control(words(line), 0, true, out, drop).reply; };
    EXPECT_EQ(ctl("ps2 fault count=2 silent"), "ok 1\n");
    EXPECT_EQ(ctl("ps2 fault delay 5"), "ok 2\n");
    // This send uses one of the two silences. The delay has no count, so it stays listed
    // unchanged.
    ctl("ps2 line A");
    EXPECT_EQ(ctl("ps2 faults"), "count=1 silent\ndelay 5\n.\n");
    ctl("ps2 line B");
    EXPECT_TRUE(out.empty());
    ctl("ps2 line C");
    // The third send finds the silence spent and goes out under the delay alone.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].delay_ns, 5000000);
    EXPECT_EQ(ctl("ps2 faults-clear"), "ok\n");
    EXPECT_EQ(ctl("ps2 faults"), ".\n");
    for (const char *bad : {"ps2 fault", "ps2 fault bad-crc", "ps2 fault hangup", "ps2 fault status 01",
                            "ps2 fault chunks 0", "ps2 fault count=0 silent", "ps2 fault garbage 0", "ps2 faults x"})
        EXPECT_EQ(ctl(bad).compare(0, 4, "err "), 0) << bad;
    EXPECT_EQ(ctl("ps2 fault bogus"),
              "err unknown fault kind: bogus; usage: ps2 fault [count=N] <silent | garbage HEX | chunks N | "
              "delay MS>\n");
}

TEST(GpioModel, FaultsApplyInOrderAndCountDown)
{
    GpioDevice gpio(nullptr);
    // The number is an errno value, returned negated: open 13 makes the next open give -13, which
    // is EACCES.
    EXPECT_EQ(gpio.control(words("gpio fault count=1 open 13")).reply, "ok\n");
    EXPECT_EQ(gpio.control(words("gpio fault count=2 short 3")).reply, "ok\n");
    EXPECT_EQ(gpio.control(words("gpio fault fail")).reply, "ok\n");
    // A missing length, a zero count, an unknown kind and an errno of 0 are refused and leave the
    // three faults above as they are.
    for (const char *bad : {"gpio fault short", "gpio fault count=0 open", "gpio fault melt", "gpio fault open 0"})
        EXPECT_EQ(gpio.control(words(bad)).reply.compare(0, 4, "err "), 0) << bad;
    EXPECT_EQ(gpio.on_open(1, 0x80001, 0), -13);
    // The count of one is spent by the first open, and the faults for writes do not touch an open.
    EXPECT_EQ(gpio.on_open(2, 0x80001, 0), 0);
    EXPECT_EQ(gpio.on_write(2, {1, 2, 3, 4}, 0), -5) << "a failing write wins over a short one";
    // Clears the uncounted failure too; otherwise it would still win over the short write set
    // next.
    EXPECT_EQ(gpio.control(words("gpio faults-clear")).reply, "ok\n");
    EXPECT_EQ(gpio.control(words("gpio fault count=1 short 3")).reply, "ok\n");
    EXPECT_EQ(gpio.on_write(2, {1, 2, 3, 4}, 0), 3);
    EXPECT_EQ(gpio.on_write(2, {1, 2, 3, 4}, 0), 4);
    gpio.on_close(2, 0);
    // The journal shows all the bytes offered even when fewer were taken: the short write lists
    // four bytes with result=3.
    EXPECT_EQ(gpio.control(words("gpio journal")).reply,
              "open #1 flags=0x80001 result=-13\nopen #2 flags=0x80001 result=0\n"
              "write #2 bytes=01020304 result=-5\nwrite #2 bytes=01020304 result=3\n"
              "write #2 bytes=01020304 result=4\nclose #2\n.\n");
}

TEST(GpioModel, TheTranscriptTellsWhatEachRecordMeansAndTheJournalStaysAsItWas)
{
    const struct {
        std::vector<uint8_t> bytes;
        // The value in the battery record is little-endian: bytes 02 01 read as 0x0102. A single
        // byte is a key-hold record, and other lengths than one and four are named short or long.
        const char *meaning;
    } cases[] = {
        {{0x00, 0x00, 0x01, 0x00}, "(sound switch 1)"},
        {{0x01, 0x00, 0x0B, 0x00}, "(module reset)"},
        {{0x02, 0x11, 0x02, 0x01}, "(battery hand-over: flags 0x11, value 0x0102)"},
        {{0x01}, "(key-hold switch 3)"},
        {{0xFE}, "(key-hold switch 0)"},
        {{0x07, 0x00, 0x00, 0x00}, "(unknown command 0x07)"},
        {{0x00, 0x00, 0x01}, "(short record)"},
        {{}, "(short record)"},
        {{0x00, 0x00, 0x01, 0x00, 0x00}, "(long record)"},
    };
    for (const auto &c : cases) {
        std::string said;
        // Declared after said and before the device, so that the text its tap writes to and the
        // transcript the device points to both outlive their users.
        Transcript t;
        t.tap([&](const std::string &text) { said += text; });
        GpioDevice gpio(&t);
        gpio.on_write(1, c.bytes, 0);
        const std::string written = "write #1 bytes=" + to_hex(c.bytes) + " result=" + std::to_string(c.bytes.size());
        // Searched for, not compared whole, because the transcript puts more in front of the
        // record. The meaning appears here, while the journal below must match without it.
        EXPECT_NE(said.find("-> gpio " + written + " " + c.meaning + "\n"), std::string::npos) << said;
        EXPECT_EQ(gpio.control(words("gpio journal")).reply, written + "\n.\n");
    }
}

}  // namespace
}  // namespace talvosim
