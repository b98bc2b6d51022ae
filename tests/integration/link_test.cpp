#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "link/proc_ps2.h"
#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
#include "services/ps2.h"
#include "sim_fixture.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

size_t occurrences(const std::string &text, const std::string &what)
{
    return count_of(text, what);
}

// One battery query through the exchange, with the reply wait of the services.
int battery_exchange()
{
    unsigned char state = 0;
    unsigned short value = 0;
    return Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack,
                                [&](_protocol_pdu_out *r) { return Pro_0004_Unpack(r, &state, &value); });
}

// The child's wait status, or -1 when it had not ended within ms (it is killed then).
int wait_child(pid_t child, int ms)
{
    int status = -1;
    for (int i = 0; i < ms / 10 && waitpid(child, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    if (waitpid(child, &status, WNOHANG) != 0)
        return status;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

TEST_F(SimTest, HandshakeSendsTheRequestAndSucceeds)
{
    EXPECT_EQ(Mini_handshake_mid(), 0);
    const auto journal = talvosim::wait_for_journal(sim, 1);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].type, 0x00);
    EXPECT_EQ(journal[0].cmd, 0x01);
    EXPECT_EQ(journal[0].payload, std::vector<uint8_t>{0x53});
    EXPECT_TRUE(journal[0].crc_ok);
}

TEST_F(SimTest, SilentMicrocontrollerTimesOutAfterHalfASecondAndTheLinkStaysUsable)
{
    ASSERT_TRUE(sim.fault("0001 count=1 silent"));
    int result = 0;
    const long long took = timed_ms([&] { result = Mini_handshake_mid(); });
    EXPECT_EQ(result, 246);
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 750);
    EXPECT_EQ(Mini_handshake_mid(), 0);  // same link, no reopening
    EXPECT_EQ(occurrences(closed_log(), "ProcCom init ok"), 1u);
}

TEST_F(SimTest, ReplyFaultsGiveTheirCodes)
{
    const struct {
        const char *fault;
        int result;
    } cases[] = {
        {"0001 count=1 empty", 31},    {"0001 count=1 status 05", 5},   {"0001 count=1 payload 00ff", 0},
        {"0001 count=1 delay 250", 0}, {"0001 count=1 delay 700", 246}, {"0001 count=1 other-cmd 02", 246},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.fault(c.fault)) << c.fault;
        EXPECT_EQ(Mini_handshake_mid(), c.result) << c.fault;
        ASSERT_TRUE(sim.clear_faults());
        // A late reply of the delayed case is in before the next request, which must empty it
        // away rather than take it (one that came after the request could not be told apart).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Mini_handshake_mid(), 0) << "after " << c.fault;
    }
}

// A reply names no request: a frame of another command ahead of the real reply (a late reply to an
// earlier request, an unsolicited one) used to fail the call at once.
TEST_F(SimTest, ReplyOfAnotherCommandIsDroppedAndTheWaitGoesOn)
{
    const std::string other = hex_of(frame_of(0x00, 0x04, {0x01, 0x12, 0x34}));
    const struct {
        const char *name;
        std::string fault;
        int result;
        long long min_ms, max_ms;
    } cases[] = {
        {"ahead of the own reply", "0001 count=1 garbage " + other, 0, 0, 300},
        {"instead of the own reply", "0001 count=1 other-cmd 04", 246, 500, 750},
    };
    ASSERT_EQ(Mini_handshake_mid(), 0);
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.fault(c.fault)) << c.name;
        int result = -1;
        const long long took = timed_ms([&] { result = Mini_handshake_mid(); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_GE(took, c.min_ms) << c.name;
        EXPECT_LT(took, c.max_ms) << c.name;
    }
}

TEST_F(SimTest, NoiseBeforeTheReplyIsSurvived)
{
    const char *faults[] = {
        "0001 count=1 garbage 0055550406ff00",
        "0001 count=1 bad-crc",
        "0001 count=1 bad-length",
        "0001 count=1 preamble9",
        "0001 count=1 chunks 1",
        "0001 count=1 chunks 5",
    };
    for (const char *f : faults) {
        ASSERT_TRUE(sim.fault(f)) << f;
        EXPECT_EQ(Mini_handshake_mid(), 0) << f;
    }
    const std::string log = closed_log();
    EXPECT_NE(log.find("check fcs failed"), std::string::npos);
    EXPECT_NE(log.find("calc crc="), std::string::npos);
}

TEST_F(SimTest, UnsolicitedFrameIsDiscardedByTheNextRequest)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    ASSERT_TRUE(sim.send(0x00, 0x01, {0x07}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Mini_handshake_mid(), 0);
}

TEST_F(SimTest, ReleaseIsHarmlessWithoutOpeningAndTwice)
{
    Mini_handshake_release_mid();
    ASSERT_EQ(Mini_handshake_mid(), 0);
    EXPECT_LT(timed_ms([] { Mini_handshake_release_mid(); }), 250);  // threads stop at once, even on a loaded machine
    Mini_handshake_release_mid();
    _protocol_packet_in_ p;
    Pro_0001_Pack(&p);
    EXPECT_EQ(myCom.ProcComWrite(reinterpret_cast<char *>(p.frame), p.len), 0);
    EXPECT_EQ(Mini_handshake_mid(), 0);
}

TEST_F(SimTest, EachOpeningStartsAFreshLog)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    // A frame only the first opening sends, recognisable in the dump.
    unsigned char frame[64];
    unsigned char marker[] = {0xde, 0xad, 0xbe, 0xef};
    const unsigned short n = Pro_Service_PacketMake(0x07, 0x42, marker, 4, frame);
    ASSERT_EQ(myCom.ProcComWrite(reinterpret_cast<char *>(frame), n), 1);
    EXPECT_NE(closed_log().find(" de ad be ef"), std::string::npos);

    ASSERT_EQ(Mini_handshake_mid(), 0);
    const std::string second = closed_log();
    EXPECT_EQ(second.find(" de ad be ef"), std::string::npos);
    EXPECT_EQ(occurrences(second, "ProcCom init ok"), 1u);
    // The threads' start lines may fall between the dumped bytes, so look for the send itself.
    EXPECT_EQ(occurrences(second, "send data begin, len=18"), 1u);
}

TEST_F(SimTest, LogSwitchStopsProtocolLinesButNotFrameReports)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(Mini_log_switch_mid(0), 0);
    // Every line of the first handshake is written by now; the marker shows where the file stood.
    const std::string marker = "\r\n test: switched off \r\n";
    logout_put(1, marker.c_str());
    ASSERT_TRUE(sim.fault("0001 count=1 bad-crc"));
    EXPECT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(Mini_log_switch_mid(7), 7);
    const std::string log = closed_log();
    const size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string off = log.substr(at + marker.size());
    EXPECT_EQ(occurrences(log, "send data begin"), 1u);
    EXPECT_EQ(occurrences(off, "calc crc="), 1u) << off;
    EXPECT_GE(occurrences(off, "recv frame len="), 2u) << off;
    EXPECT_EQ(occurrences(off, "\r\n "), occurrences(off, "recv frame len=") + occurrences(off, "calc crc=")) << off;
}

TEST_F(SimTest, WaitTimeoutSettingBoundsTheNextExchangeButNotTheHandshake)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(Mini_wait_timeout_set_mid(300), 300);
    ASSERT_TRUE(sim.fault("* silent"));
    int result = 0;
    long long took = timed_ms([&] {
        result =
            Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack, [](_protocol_pdu_out *) { return 0; });
    });
    EXPECT_EQ(result, 246);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 500);
    took = timed_ms([&] { result = Mini_handshake_mid(); });
    EXPECT_EQ(result, 246);
    EXPECT_GE(took, 500);
}

TEST_F(SimTest, CardSecretsAreMaskedInBothDirections)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    // The card would refuse this malformed request; only the reply sent below may answer it.
    ASSERT_TRUE(sim.fault("0309 silent"));
    unsigned char secret[] = {0x31, 0x32, 0x33, 0x34, 0xa5};
    unsigned char frame[64];
    const unsigned short n = Pro_Service_PacketMake(0x03, 0x09, secret, sizeof secret, frame);
    ASSERT_EQ(myCom.ProcComWrite(reinterpret_cast<char *>(frame), n), 1);
    ASSERT_TRUE(sim.send(0x03, 0x09, {0x00, 0x31, 0x32, 0x33, 0x34, 0xa5}));
    // Let the frame be dumped before this thread logs its wait, so the dump stays in one piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    _protocol_pdu_out reply;
    ASSERT_EQ(Pro_Service_GetPacket(0x03, 0x09, 2000, &reply), 1);
    EXPECT_EQ(reply.len, 6);

    const std::string log = closed_log();
    EXPECT_EQ(log.find("31 32 33 34"), std::string::npos) << log;
    EXPECT_EQ(log.find(" a5"), std::string::npos);
    // Header and end byte in the clear; the payload and the CRC computed over it masked.
    EXPECT_NE(log.find(" 04 0a 00 00 03 09 ** ** ** ** ** ** ** 06"), std::string::npos) << log;
    EXPECT_NE(log.find(" 04 0b 00 00 03 09 ** ** ** ** ** ** ** ** 06"), std::string::npos) << log;
}

// Each 0x06 inside a frame ends a try whose CRC check used to log the two payload bytes before it
// (and the CRC over the secret bytes), even with the log switched off.
TEST_F(SimTest, SecretPayloadNeverReachesTheLogThroughTheCrcLine)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_log_switch_mid(0);
    ASSERT_TRUE(sim.send(0x03, 0x09, {0x31, 0x32, 0x33, 0xC4, 0xA5, 0x06, 0x77, 0x88}));
    _protocol_pdu_out reply;
    ASSERT_EQ(Pro_Service_GetPacket(0x03, 0x09, 2000, &reply), 1);
    Mini_log_switch_mid(1);
    ASSERT_TRUE(sim.send(0x03, 0x05, {0x06, 0x06, 0x99, 0x06, 0xAB}));
    ASSERT_EQ(Pro_Service_GetPacket(0x03, 0x05, 2000, &reply), 1);
    const std::string log = closed_log();
    // At least one try in each frame got as far as the CRC check; none shows a CRC.
    EXPECT_GE(occurrences(log, "calc crc=****, old=****... "), 2u) << log;
    EXPECT_EQ(occurrences(log, "calc crc="), occurrences(log, "calc crc=****")) << log;
    for (const char *leak : {"a5c4", "c4a5", "dc93", " a5", " c4", " 99", " ab", "0699", "9906", "06ab"})
        EXPECT_EQ(log.find(leak), std::string::npos) << leak << "\n" << log;
}

// Every try at an inner 0x06 used to dump the whole frame so far: the log grew with the square of
// the frame's length.
TEST_F(SimTest, LogOfOneReceivedFrameGrowsLinearlyWithItsBytes)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    std::string noise = "5555555555555555"
                        "04";
    for (int i = 0; i < 1015; ++i)
        noise += "06";
    ASSERT_TRUE(sim.fault("0001 count=1 garbage " + noise));
    EXPECT_EQ(Mini_handshake_mid(), 0);  // the real reply behind it starts a new frame
    const std::string log = closed_log();
    const size_t fed = noise.size() / 2;
    EXPECT_LT(log.size(), 128 * fed) << log.size();
    EXPECT_EQ(occurrences(log, "new packet arrive"), 1u);
    EXPECT_EQ(occurrences(log, " 04 06 06 06"), 1u);  // the abandoned frame, dumped once
}

// The processing thread printed its overflow lines holding the channel locks: with standard output
// a pipe nobody drains, every exchange on the channel, and the close, blocked for ever.
TEST_F(SimTest, UndrainedStandardOutputNeverBlocksAnExchangeOrTheClose)
{
#ifdef TALVO_EMULATED
    // Only signal 63 breaks a write blocked on standard output, and qemu-user (7.2) has no host
    // signal for the target's 63 and 64: pthread_kill gives EINVAL and the write stays blocked.
    GTEST_SKIP() << "signal 63 cannot be delivered under qemu-user";
#endif
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        talvosim::Client control;
        if (!control.connect() || Mini_handshake_mid() != 0)
            _exit(10);
        for (int i = 0; i < 5; ++i)  // each record far longer than the system ring
            control.send(0x00, 0x09, std::vector<uint8_t>(1000, 0x5A));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Mini_wait_timeout_set_mid(1000);
        const auto start = std::chrono::steady_clock::now();
        unsigned char state;
        unsigned short value;
        const int battery = Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack, [&](_protocol_pdu_out *r) {
            return Pro_0004_Unpack(r, &state, &value);
        });
        const auto exchanged = std::chrono::steady_clock::now();
        Mini_handshake_release_mid();
        const auto released = std::chrono::steady_clock::now();
        fprintf(stderr, "battery %d after %lld ms, release %lld ms\n", battery,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(exchanged - start).count(),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(released - exchanged).count());
        if (battery != 0 && battery != 246)
            _exit(11);
        if (exchanged - start > std::chrono::milliseconds(3000))
            _exit(12);
        if (released - exchanged > std::chrono::milliseconds(2000))
            _exit(13);
        _exit(0);
    }
    close(pipe_fds[1]);
    const int status = wait_child(child, 15000);
    close(pipe_fds[0]);
    ASSERT_NE(status, -1) << "blocked on standard output";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(SimTest, HangUpEndsTheReceiveThreadWithoutSpinning)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    ASSERT_TRUE(sim.hangup());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timespec before, after;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpu_ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 30.0);
    _protocol_packet_in_ p;
    Pro_0001_Pack(&p);
    EXPECT_EQ(myCom.ProcComWrite(reinterpret_cast<char *>(p.frame), p.len), 0);  // the port is closed
    EXPECT_LT(timed_ms([] { Mini_handshake_release_mid(); }), 200);
    EXPECT_NE(closed_log().find("\n UsrCom: select return -1, errno=5... \n"), std::string::npos);
    EXPECT_EQ(Mini_handshake_mid(), -1);  // this line went with its node: nothing to reopen
}

// The far end hangs up and a new line comes up behind the same node: the link used to stay "open"
// on the dead descriptor, every Mini_Init giving 247 until a Mini_release.
TEST_F(SimTest, AfterAHangUpTheNextHandshakeOpensTheLineAgain)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    ASSERT_TRUE(sim.ok("hangup reopen"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(battery_exchange(), 0);
    EXPECT_EQ(occurrences(closed_log(), "ProcCom init ok"), 1u);  // a fresh log for the new opening
}

// Callers waiting when the line went used to wait out their whole reply wait.
TEST_F(SimTest, AHangUpEndsEveryWaitingExchangeAtOnceWithLinkLost)
{
    const struct {
        const char *name;
        const char *silence;  // faults that keep both calls waiting
        const char *hangup;   // then this hangs the line up
    } cases[] = {
        {"the line goes while they wait", "* silent", "hangup reopen"},
        {"a hang-up instead of a reply", "0202 silent", "fault 0004 hangup"},  // the line stays down
    };
    Mini_wait_timeout_set_mid(5000);
    for (const auto &c : cases) {
        ASSERT_EQ(Mini_handshake_mid(), 0) << c.name;
        ASSERT_TRUE(sim.fault(c.silence)) << c.name;
        int led = 0, battery = 0;
        long long led_ms = 0, battery_ms = 0;
        std::thread led_caller([&] {
            led_ms = timed_ms([&] {
                led = Pro_Service_Exchange(0x02, 0x02, Pro_WaitTimeout,
                                           [](_protocol_packet_in_ *p) { return Pro_0202_Pack(1, 1, 0, 0, p); },
                                           [](_protocol_pdu_out *) { return 0; });
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (strncmp(c.hangup, "fault ", 6) == 0) {
            ASSERT_TRUE(sim.fault(c.hangup + 6)) << c.name;
        }
        std::thread battery_caller([&] {
            battery_ms = timed_ms([&] {
                battery = Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack,
                                               [](_protocol_pdu_out *) { return 0; });
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (strncmp(c.hangup, "fault ", 6) != 0) {
            ASSERT_TRUE(sim.ok(c.hangup)) << c.name;
        }
        led_caller.join();
        battery_caller.join();
        EXPECT_EQ(led, 247) << c.name;
        EXPECT_EQ(battery, 247) << c.name;
        EXPECT_LT(led_ms, 1500) << c.name;
        EXPECT_LT(battery_ms, 1300) << c.name;
        ASSERT_TRUE(sim.clear_faults());
    }
}

// A call that began after a hang-up and whose request went out once Mini_Init had opened the line
// afresh used to end at once with 246: the reopening closed the lost link as a release does, and
// that close ended the call's wait although its reply was on the way.
TEST_F(SimTest, ACallBegunAfterAHangUpGetsItsReplyOnTheReopenedLink)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    ASSERT_TRUE(sim.ok("hangup reopen"));
    for (int i = 0; i < 200 && !myCom.ProcComLineLost(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(myCom.ProcComLineLost());
    std::promise<void> packing, reopened;
    std::future<void> reopened_seen = reopened.get_future();
    int led = -1;
    long long led_ms = 0;
    std::thread caller([&] {
        led_ms = timed_ms([&] {
            led = Pro_Service_Exchange(
                0x02, 0x02, 2000,
                [&](_protocol_packet_in_ *p) {
                    packing.set_value();
                    reopened_seen.wait();  // the request is written on the reopened link
                    return Pro_0202_Pack(1, 1, 0, 0, p);
                },
                [](_protocol_pdu_out *) { return 0; });
        });
    });
    packing.get_future().wait();
    EXPECT_EQ(Mini_handshake_mid(), 0);
    reopened.set_value();
    caller.join();
    EXPECT_EQ(led, 0) << "after " << led_ms << " ms";
}

// A hang-up that cut a reply short left the receiver part-way through that reply's preamble (or
// holding back 0x55 bytes inside its frame): the preamble of the first reply on the line that came
// back completed the old one and was taken apart, so the first Mini_Init afterwards gave 246.
TEST_F(SimTest, AReplyCutOffByAHangUpCostsNoReplyOnTheLineThatComesBack)
{
    const struct {
        const char *name;
        Bytes received;  // what came of the reply before the line went
    } cases[] = {
        {"one byte of the preamble", {0x55}},
        {"most of the preamble", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
        {"inside the frame, after 0x55 bytes", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x04, 0x08, 0x55, 0x55}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Mini_handshake_mid(), 0) << c.name;
        CProcCom::OnDataRecv(&myCom, reinterpret_cast<char *>(const_cast<unsigned char *>(c.received.data())),
                             static_cast<unsigned short>(c.received.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(sim.ok("hangup reopen")) << c.name;
        for (int i = 0; i < 200 && !myCom.ProcComLineLost(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Mini_handshake_mid(), 0) << c.name;
    }
}

// Two applications on one line used to share it, each taking the other's replies at random.
TEST_F(SimTest, ALineThatIsOpenCannotBeTakenByASecondProcess)
{
    const struct {
        const char *name;
        const char *node;
        bool ps2;
        int (*open)();
        void (*close)();
    } cases[] = {
        {"microcontroller link", "/dev/tcc-uart1", false, [] { return Mini_handshake_mid(); },
         [] { Mini_handshake_release_mid(); }},
        {"PS2 channel", "/dev/tcc-uart5", true, [] { return Mini_ps2_init_mid(115200, 8, 1, 0); },
         [] { Mini_ps2_deinit_mid(); }},
    };
    for (const auto &c : cases) {
        int opened[2], go[2];
        ASSERT_EQ(pipe(opened), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The first application: it opens the line and keeps its replies.
            const char result = static_cast<char>(c.open());
            char byte = 0;
            if (write(opened[1], &result, 1) != 1 || read(go[0], &byte, 1) != 1)
                _exit(10);
            if (!c.ps2)
                _exit(Mini_handshake_mid() == 0 ? 0 : 11);
            char line[PS2_LINE_MAX];
            unsigned short len = 0;
            _exit(Mini_ps2_read_mid(line, &len, 3000) == 0 && std::string(line, len) == "MINE\r" ? 0 : 12);
        }
        char result = 1;
        ASSERT_EQ(read(opened[0], &result, 1), 1) << c.name;
        ASSERT_EQ(result, 0) << c.name;
        logout_init();
        EXPECT_EQ(c.open(), -1) << c.name;
        const std::string log = closed_log();
        EXPECT_NE(log.find(std::string("\n UsrCom: open ") + c.node + " busy... \n"), std::string::npos)
            << c.name << log;
        if (c.ps2) {
            ASSERT_TRUE(sim.ok("ps2 line MINE"));
        }
        ASSERT_EQ(write(go[1], "g", 1), 1);
        const int status = wait_child(child, 5000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
        for (int fd : {opened[0], opened[1], go[0], go[1]})
            close(fd);
        EXPECT_EQ(c.open(), 0) << c.name << ": free again once its holder is gone";
        c.close();
    }
}

// Hang-ups while calls wait and another thread reopens: every call ends with one of its codes, and
// the link comes back once the line stays up.
TEST_F(SimTest, HangUpsAmidCallsAndReopeningsEndEveryCallAndTheLinkComesBack)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_wait_timeout_set_mid(2000);
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0}, calls{0};
    std::thread caller([&] {
        while (!stop) {
            const int r = battery_exchange();
            if (r != 0 && r != 246 && r != 247)
                ++odd;
            ++calls;
        }
    });
    std::thread reopener([&] {
        while (!stop) {
            const int r = Mini_handshake_mid();
            if (r != 0 && r != 246 && r != 247 && r != -1)
                ++odd;
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    for (int i = 0; i < 30; ++i) {
        sim.ok("hangup reopen");  // refused while the line is down between an end and a reopening
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + i % 4 * 15));
    }
    stop = true;
    caller.join();
    reopener.join();
    EXPECT_EQ(odd, 0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(battery_exchange(), 0);
}

TEST_F(SimTest, ProcessExitsWhileTheLinkIsOpen)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        exit(Mini_handshake_mid() == 0 ? 0 : 3);  // runs the library's static destructors
    const int status = wait_child(child, 5000);
    ASSERT_NE(status, -1) << "the process hung at exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SimTest, PortDescriptorAbove1024)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> held;
    while (held.size() < 1100)
        held.push_back(open("/dev/null", O_RDONLY));
    ASSERT_GE(held.back(), 1024);
    EXPECT_EQ(Mini_handshake_mid(), 0);
    EXPECT_GT(myCom.com.fd, 1024);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Mini_handshake_mid(), 0);
    Mini_handshake_release_mid();
    for (int fd : held)
        close(fd);
}

TEST_F(SimTest, StraySignalDoesNotDeafenTheLink)
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);  // no restart: the receive thread's wait is interrupted
    ASSERT_EQ(Mini_handshake_mid(), 0);
    for (int i = 0; i < 3; ++i) {
        pthread_kill(myCom.com.thread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Mini_handshake_mid(), 0);
}

TEST_F(SimTest, ClosingReleasesACallerWaitingWithoutLimit)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_wait_timeout_set_mid(0xFFFFFFFF);
    ASSERT_TRUE(sim.fault("0004 silent"));
    int result = 0;
    std::thread caller([&] {
        result =
            Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack, [](_protocol_pdu_out *) { return 0; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(timed_ms([] { Mini_handshake_release_mid(); }), 200);
    caller.join();
    EXPECT_EQ(result, 246);
    EXPECT_EQ(Mini_handshake_mid(), 0);  // the channel is free again
}

}  // namespace
