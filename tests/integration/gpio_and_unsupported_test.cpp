// The GPIO-driven devices over the simulated driver (each record as the driver received it, each
// write call one journal line), and the functions without support.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/logout.h"
#include "services/gpio.h"
#include "services/unsupported.h"
#include "talvo/host_log.h"
#include "talvosim/client.h"
#include "test_support.h"

namespace {

// Empty lines are dropped, so an empty answer gives an empty list and a final newline adds no
// entry.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

class GpioTest : public SettingsRestored {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.connect()) << "not inside talvo-sim run?";
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    }
    void TearDown() override
    {
        // Closes the device if a test left it open; with nothing open it does nothing and returns
        // 0.
        Mini_audio_deinit_mid();
        // A fault with uses left over would otherwise hit the next test.
        sim.call("gpio faults-clear");
        SettingsRestored::TearDown();
    }

    // The driver's journal since the last call, without the openings' numbers.
    std::vector<std::string> journal()
    {
        std::vector<std::string> out;
        static const std::regex opening(" #[0-9]+");
        // The pattern takes out a blank, a hash sign and digits wherever they occur, so " #12"
        // vanishes and expected lines do not depend on how many openings came before.
        for (const std::string &l : lines_of(sim.call("gpio journal")))
            out.push_back(std::regex_replace(l, opening, ""));
        // Clearing after the read is what makes each call return only new lines. Tests also call
        // journal() just to throw away lines they do not want to compare.
        sim.call("gpio journal-clear");
        return out;
    }

    // The jni_debug lines that f writes.
    static std::vector<std::string> logged(const std::function<void()> &f)
    {
        // The capture starts right before f, so lines from earlier calls do not count.
        talvo::host_log::StderrCapture capture;
        f();
        std::vector<std::string> out;
        for (const auto &r : talvo::host_log::parse(capture.text()))
            if (r.tag == "jni_debug")
                out.push_back(r.message);
        return out;
    }

    talvosim::Client sim;
};

TEST_F(GpioTest, EachServiceWritesItsRecordInOneCall)
{
    ASSERT_EQ(Mini_audio_init_mid(), 0);
    // Drops the line of the opening, so each case below sees only its own write.
    journal();
    // Each record is four bytes. The first is 00 for audio, 01 for the modem and 02 for the
    // battery. The battery's value goes out low byte first: state 1 with 0x1234 gives 02 01 34 12.
    // States 2 and 5 send 10 as second byte, 3 and 4 send 11, and 0 and 9 send 00. A null log
    // means that no line may be written.
    const struct {
        const char *call;
        std::function<int()> f;
        const char *bytes;
        const char *log;
    } cases[] = {
        {"audio switch 1", [] { return Mini_audio_switch_mid(1); }, "00000100", "set sound_sw=1 ok"},
        {"audio switch 255", [] { return Mini_audio_switch_mid(255); }, "0000FF00", "set sound_sw=255 ok"},
        {"modem reset", [] { return Mini_modem_reset_mid(); }, "01000B00", "send module reset cmd ok"},
        {"battery 1", [] { return BatteryUpdate(1, 0x1234); }, "02013412", nullptr},
        {"battery 2", [] { return BatteryUpdate(2, 0); }, "02100000", nullptr},
        {"battery 3", [] { return BatteryUpdate(3, 0); }, "02110000", nullptr},
        {"battery 4", [] { return BatteryUpdate(4, 0x0102); }, "02110201", nullptr},
        {"battery 5", [] { return BatteryUpdate(5, 0); }, "02100000", nullptr},
        {"battery 0", [] { return BatteryUpdate(0, 7); }, "02000700", nullptr},
        {"battery 9", [] { return BatteryUpdate(9, 0xFFFF); }, "0200FFFF", nullptr},
    };
    for (const auto &c : cases) {
        // Starts at 1 so that the expected 0 has to come from the call.
        int result = 1;
        const auto log = logged([&] { result = c.f(); });
        EXPECT_EQ(result, 0) << c.call;
        // The list has a single entry, so a record split over two writes would fail even if the
        // bytes were right.
        EXPECT_EQ(journal(), std::vector<std::string>{std::string("write bytes=") + c.bytes + " result=4"}) << c.call;
        EXPECT_EQ(log, c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}) << c.call;
    }
}

TEST_F(GpioTest, KeyHoldOpensWritesOneByteAndCloses)
{
    // The byte sent is the value minus 2, wrapped to eight bits: 3 gives 1, 2 gives 0, and 0 gives
    // -2, which is FE or 254. The log shows the wrapped number.
    const struct {
        unsigned char value;
        const char *byte;
        const char *logged;
    } cases[] = {{3, "01", "set sound_sw=1 ok"}, {0, "FE", "set sound_sw=254 ok"}, {2, "00", "set sound_sw=0 ok"}};
    for (const auto &c : cases) {
        int result = 1;
        const auto log = logged([&] { result = Mini_key_keep_switch_mid(c.value); });
        EXPECT_EQ(result, 0);
        // No initialisation comes first: with the device closed, the call opens it, writes and
        // closes it again. On Linux 0x80001 is O_WRONLY with O_CLOEXEC.
        EXPECT_EQ(journal(), (std::vector<std::string>{"open flags=0x80001 result=0",
                                                       std::string("write bytes=") + c.byte + " result=1", "close"}));
        EXPECT_EQ(log, (std::vector<std::string>{"init sound ok", c.logged, "deinit sound ok"}));
    }
}

TEST_F(GpioTest, OpeningIsOnceAndClosedUnlessOpenedNothingIsWritten)
{
    // Audio, modem and battery all use the device that Mini_audio_init_mid opens, so before that
    // call each must return -1 with its own line.
    const struct {
        std::function<int()> f;
        const char *log;
    } not_ready[] = {
        {[] { return Mini_audio_switch_mid(1); }, "sound device not ready"},
        {[] { return Mini_modem_reset_mid(); }, "modem device not ready"},
        {[] { return BatteryUpdate(4, 1); }, "battery device not ready..."},
    };
    for (const auto &c : not_ready) {
        // Starts at 0 so that the -1 has to come from the call.
        int result = 0;
        EXPECT_EQ(logged([&] { result = c.f(); }), std::vector<std::string>{c.log});
        EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_audio_deinit_mid(), 0); }), std::vector<std::string>{});
    EXPECT_EQ(journal(), std::vector<std::string>{});

    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_audio_init_mid(), 0); }), std::vector<std::string>{"init device ok"});
    // A repeated opening succeeds without a log line or a second driver open. Openings are not
    // counted: the single close further down ends both.
    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_audio_init_mid(), 0); }), std::vector<std::string>{});
    // Write-only, and never inherited by a program the application starts.
    EXPECT_EQ(journal(), std::vector<std::string>{"open flags=0x80001 result=0"});
    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_audio_deinit_mid(), 0); }), std::vector<std::string>{"deinit sound ok"});
    EXPECT_EQ(journal(), std::vector<std::string>{"close"});
    // After the close the state is the same as before the first opening.
    EXPECT_EQ(Mini_audio_switch_mid(1), -1);
}

TEST_F(GpioTest, DriverFaultsAreFailuresThatLeaveTheDeviceOpen)
{
    // The count of 2 covers the two openings tried next, one by the audio initialisation and one
    // by the key hold.
    ASSERT_TRUE(sim.ok("gpio fault count=2 open"));
    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_audio_init_mid(), -1); }), std::vector<std::string>{"init device failed"});
    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_key_keep_switch_mid(3), -1); }),
              std::vector<std::string>{"init sound failed"});
    EXPECT_EQ(Mini_audio_switch_mid(1), -1);

    ASSERT_EQ(Mini_audio_init_mid(), 0);
    journal();
    // The result column is what the driver returned and the log column is what the service saw.
    // For "fail" the driver gives -5, but write() reports an error as -1, hence "res=-1" beside
    // "result=-5". A short write keeps its count on both sides: 3 of 4 bytes shows as 3 and 3.
    const struct {
        const char *fault;
        std::function<int()> f;
        const char *log;
        const char *result;
    } cases[] = {
        {"short 2", [] { return Mini_audio_switch_mid(1); }, "set sound_sw=1 failed", "2"},
        {"fail", [] { return Mini_modem_reset_mid(); }, "send module reset cmd failed", "-5"},
        {"short 3", [] { return BatteryUpdate(4, 0x0102); }, "update battery state fail, res=3, write=4", "3"},
        {"fail", [] { return BatteryUpdate(4, 0x0102); }, "update battery state fail, res=-1, write=4", "-5"},
    };
    for (const auto &c : cases) {
        // One use only, so the fault is spent by the case's own call and the repeat further down
        // can succeed.
        ASSERT_TRUE(sim.ok(std::string("gpio fault count=1 ") + c.fault));
        int result = 0;
        EXPECT_EQ(logged([&] { result = c.f(); }), std::vector<std::string>{c.log}) << c.fault;
        EXPECT_EQ(result, -1) << c.fault;
        const auto j = journal();
        // A single line means that a short or failed write is not tried again or completed by a
        // second write.
        ASSERT_EQ(j.size(), 1u) << c.fault;
        EXPECT_NE(j[0].find(std::string("result=") + c.result), std::string::npos) << j[0];
        EXPECT_EQ(Mini_audio_switch_mid(0), 0) << "still open, and the call can be repeated";
        // Drops the line of the repeated call so that the next case starts empty.
        journal();
    }
    // This fault strikes the write and not an opening, so the key hold gets past its first step
    // before it fails.
    ASSERT_TRUE(sim.ok("gpio fault count=1 fail"));
    EXPECT_EQ(logged([] { EXPECT_EQ(Mini_key_keep_switch_mid(3), -1); }),
              (std::vector<std::string>{"init sound ok", "set sound_sw=1 failed"}));
}

TEST_F(GpioTest, ACloseRacingWritesNeverWritesToAnotherDescriptor)
{
    std::atomic<bool> stop{false};
    std::atomic<long> stray{0};
    std::thread writer([&] {
        // Results are ignored, as calls that fall between a close and the next opening fail.
        while (!stop)
            Mini_audio_switch_mid(1);
    });
    // Takes the descriptor numbers that each close frees, and checks nothing arrives on them.
    std::thread reuser([&] {
        while (!stop) {
            int p[2];
            // POSIX gives new descriptors the lowest free numbers, so a pipe made just after a
            // close tends to get the number the device had. A record written to a stale number
            // could then land in the pipe. O_NONBLOCK lets the read return at once when it is
            // empty.
            if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
                continue;
            char b;
            if (read(p[0], &b, 1) > 0)
                ++stray;
            close(p[0]);
            close(p[1]);
        }
    });
    for (int i = 0; i < 200; ++i) {
        Mini_audio_init_mid();
        Mini_audio_deinit_mid();
    }
    stop = true;
    writer.join();
    reuser.join();
    EXPECT_EQ(stray, 0);
    // Writes that reached the driver must be whole records with the right bytes; the open and
    // close lines between them are passed over.
    for (const std::string &l : journal()) {
        if (l.compare(0, 5, "write") == 0) {
            EXPECT_EQ(l, "write bytes=00000100 result=4");
        }
    }
}

TEST(Unsupported, FixedResultsAndOneLogLineEachWhenTheLogIsOn)
{
    unsigned char buffer[64];
    // The pattern is compared at the end, so any byte written into the buffer shows.
    memset(buffer, 0xAA, sizeof buffer);
    unsigned int n = 0xAAAAAAAA;
    const std::function<int()> unsupported[] = {
        [] { return Mini_key_get_key_mid(1); },
        [&] { return Mini_camera_play_mid(buffer); },
        [] { return Mini_camera_ratio_mid(640, 480); },
        [] { return Mini_camera_switch_mid(1); },
        [&] { return Mini_modem_rec_data_mid(buffer, &n, 5); },
        [&] { return Mini_modem_send_data_mid(buffer, 8); },
        [&] { return Mini_magnetic_swipe_mid(buffer, 1); },
        [&] { return Mini_rfid_send_apdu_mid(buffer, &n, buffer, 8); },
        [&] { return Mini_rfid_search_mid(1, buffer, buffer); },
    };
    const std::function<int()> nothing[] = {Mini_rfid_card_is_remove_mid, Mini_rfid_halt_mid, Mini_rfid_close_mid,
                                            Mini_modem_init_mid, Mini_modem_deinit_mid};
    // The off round expects an empty file, so the lines of the on round must not survive the
    // second logout_init.
    for (int sw : {1, 0}) {
        ASSERT_EQ(logout_init(), 1);
        PRODLL_DEBUG = sw;
        for (const auto &f : unsupported)
            EXPECT_EQ(f(), UNSUPPORTED_FUNCTION);
        for (const auto &f : nothing)
            EXPECT_EQ(f(), 0);
        // Ends logging before the file is read back.
        logout_deinit();
        std::ifstream in(LOG_PATH, std::ios::binary);
        std::stringstream log;
        log << in.rdbuf();
        std::string expected;
        // Nine lines, one for each function in the first table. The five in the second table
        // return 0 and log nothing even with the switch on.
        if (sw)
            for (size_t i = 0; i < sizeof unsupported / sizeof unsupported[0]; ++i)
                expected += "\r\n ProDll: unsupported function... \r\n";
        EXPECT_EQ(log.str(), expected) << "log switch " << sw;
    }
    for (unsigned char b : buffer)
        ASSERT_EQ(b, 0xAA) << "no output written";
    EXPECT_EQ(n, 0xAAAAAAAAu);
}

TEST(Unsupported, PictureAnalysisGivesItsFixedText)
{
    unsigned char text[40];
    memset(text, 0xAA, sizeof text);
    unsigned int len = 0;
    EXPECT_EQ(Mini_pic_ana_mid(nullptr, nullptr, 0, text, &len), 0);
    // 15 characters, a newline and 13 more make 29. The null inputs and the zero length change
    // nothing in the answer.
    EXPECT_EQ(len, 29u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 29), "Name:xan ve lor\nData:19871227");
    // No terminating zero is written after the text, so callers must go by the length.
    EXPECT_EQ(text[29], 0xAA);
}

}  // namespace
