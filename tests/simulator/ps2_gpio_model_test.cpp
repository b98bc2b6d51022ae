// The PS2 scanner and GPIO driver models without a wire: what each control line queues or
// journals, and how faults are spent.
#include <gtest/gtest.h>

#include "devices/gpio.h"
#include "devices/ps2.h"
#include "words.h"

namespace talvosim {
namespace {

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    split_words(line, w);
    return w;
}

TEST(Ps2Model, SendsQueueTheirBytesInPiecesWithTheirDelays)
{
    Ps2Device ps2(nullptr);
    const struct {
        const char *line;
        std::vector<std::string> pieces;  // hex of each output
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
        EXPECT_EQ(ps2.control(words(c.line), 0, true, out, drop).reply, "ok\n") << c.line;
        ASSERT_EQ(out.size(), c.pieces.size()) << c.line;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(to_hex(out[i].bytes), c.pieces[i]) << c.line;
            EXPECT_EQ(out[i].delay_ns, c.delays_ms[i] * 1000000) << c.line;
        }
    }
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
    ps2.control(words("ps2 answer OK"), 0, true, out, drop);
    ps2.on_bytes({0x54}, 1.5, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_hex(out[0].bytes), "4F4B0D");
    out.clear();
    EXPECT_EQ(ps2.control(words("ps2 silent"), 0, true, out, drop).reply, "ok\n");
    EXPECT_TRUE(drop);
    ps2.on_bytes({0x55, 0x56}, 2.5, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ps2.bytes_written(), 3u);
    EXPECT_EQ(ps2.control(words("ps2 journal"), 0, true, out, drop).reply, "t=1.500 bytes=54\nt=2.500 bytes=5556\n.\n");
    const ControlResult wait = ps2.control(words("ps2 wait-written 4 500"), 0, true, out, drop);
    EXPECT_TRUE(wait.wait);
    EXPECT_EQ(wait.wait_count, 4u);
    EXPECT_EQ(wait.wait_ms, 500);
}

TEST(GpioModel, FaultsApplyInOrderAndCountDown)
{
    GpioDevice gpio(nullptr);
    EXPECT_EQ(gpio.control(words("gpio fault count=1 open 13")).reply, "ok\n");
    EXPECT_EQ(gpio.control(words("gpio fault count=2 short 3")).reply, "ok\n");
    EXPECT_EQ(gpio.control(words("gpio fault fail")).reply, "ok\n");
    for (const char *bad : {"gpio fault short", "gpio fault count=0 open", "gpio fault melt", "gpio fault open 0"})
        EXPECT_EQ(gpio.control(words(bad)).reply.compare(0, 4, "err "), 0) << bad;
    EXPECT_EQ(gpio.on_open(1, 0x80001, 0), -13);
    EXPECT_EQ(gpio.on_open(2, 0x80001, 0), 0);
    EXPECT_EQ(gpio.on_write(2, {1, 2, 3, 4}, 0), -5) << "a failing write wins over a short one";
    EXPECT_EQ(gpio.control(words("gpio faults-clear")).reply, "ok\n");
    EXPECT_EQ(gpio.control(words("gpio fault count=1 short 3")).reply, "ok\n");
    EXPECT_EQ(gpio.on_write(2, {1, 2, 3, 4}, 0), 3);
    EXPECT_EQ(gpio.on_write(2, {1, 2, 3, 4}, 0), 4);
    gpio.on_close(2, 0);
    EXPECT_EQ(gpio.control(words("gpio journal")).reply,
              "open #1 flags=0x80001 result=-13\nopen #2 flags=0x80001 result=0\n"
              "write #2 bytes=01020304 result=-5\nwrite #2 bytes=01020304 result=3\n"
              "write #2 bytes=01020304 result=4\nclose #2\n.\n");
}

}  // namespace
}  // namespace talvosim
