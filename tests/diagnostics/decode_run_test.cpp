// Runs on the simulated terminal with --transcript FILE (the first argument after the gtest
// ones): the library's own log of a session of every family, decoded, must tell the frames the
// transcript shows, in order and in both directions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/decode.h"
#include "diag/log_reader.h"
#include "runtime/logout.h"
#include "services/indicators.h"
#include "services/link.h"
#include "services/printer.h"
#include "services/psam.h"
#include "services/sim.h"
#include "services/system.h"
#include "talvosim/client.h"

namespace {

std::string g_transcript;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The "-> ..." and "<- ..." texts of a decoder's or a transcript's output, in order.
std::vector<std::string> frames(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        size_t at = l.find("] -> ");
        if (at == std::string::npos)
            at = l.find("] <- ");
        if (at == std::string::npos && l.compare(0, 5, "line ") == 0) {
            at = l.find(" -> ");
            if (at == std::string::npos)
                at = l.find(" <- ");
            if (at != std::string::npos)
                --at;
        }
        if (at != std::string::npos)
            out.push_back(l.substr(at + 2));
    }
    return out;
}

std::string decoded(const std::string &log)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    {
        talvosim::diag::Decoder d(out, false);
        d.begin_source("mylog.txt", false);
        talvosim::diag::LogReader lr([&](const talvosim::diag::LogEvent &e) { d.event(e); });
        lr.feed(log.data(), log.size());
        lr.finish();
        d.end_source();
        d.summary();
    }
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

class DecodeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.connect()) << "not inside talvo-sim run?";
        ASSERT_FALSE(g_transcript.empty()) << "needs the run's transcript file as its argument";
        ASSERT_EQ(Mini_handshake_mid(), 0);
        Mini_wait_timeout_set_mid(1000);
    }
    talvosim::Client sim;
};

TEST_F(DecodeRun, EveryFamilyAsTheTranscriptTellsIt)
{
    unsigned char text[64] = {0}, state = 0, code[8] = {0}, mask = 0;
    unsigned short value = 0, rlen = 0, temp = 0;
    EXPECT_EQ(Mini_version_get_mid('B', text), 0);
    EXPECT_EQ(Mini_battery_detect_mid(&state, &value), 0);
    EXPECT_EQ(Mini_manufacturers_get_mid(code), 0);
    EXPECT_EQ(Mini_buzzer_switch_mid(1, 0x7f, 0x64), 0);
    EXPECT_EQ(Mini_led_switch_mid(1, 1, 0x7f, 0x64), 0);
    EXPECT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[300];
    EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &rlen), 0);
    unsigned char block[8] = {0}, data[8] = {1, 2, 3, 4, 5, 6, 7, 8}, result[16];
    Mini_psam_des_encrypt_mid(data, 8, 1, block, 0, result);  // masked in the log
    unsigned char iccid[32], count = 0;
    EXPECT_EQ(Mini_sim_iccid_get_mid(iccid, &count), 0);
    EXPECT_EQ(Mini_printer_status_get_mid(), 0);
    EXPECT_EQ(Mini_printer_TempDet_mid(&temp), 0);
    // One request the firmware does not answer.
    ASSERT_TRUE(sim.fault("0601 count=1 silent"));
    Mini_wait_timeout_set_mid(300);
    EXPECT_EQ(Mini_printer_status_get_mid(), 246);
    const std::vector<talvosim::Request> journal = talvosim::wait_for_journal(sim, 0, 0);
    Mini_handshake_release_mid();

    // The requests the log dumped are the journal's, byte for byte where the log shows them.
    std::vector<talvosim::diag::FrameView> sent;
    const std::string log = slurp(LOG_PATH);
    talvosim::diag::LogReader lr([&](const talvosim::diag::LogEvent &e) {
        if (e.type == talvosim::diag::LogEvent::Type::kRecord && e.rec.dir == talvosim::diag::Dir::kToDevice)
            sent.push_back(talvosim::diag::view_frame(e.rec));
    });
    lr.feed(log.data(), log.size());
    lr.finish();
    ASSERT_EQ(sent.size(), journal.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].type, journal[i].type) << i;
        EXPECT_EQ(sent[i].cmd, journal[i].cmd) << i;
        ASSERT_EQ(sent[i].payload.size(), journal[i].payload.size()) << i;
        for (size_t k = 0; k < sent[i].payload.size(); ++k) {
            if (!sent[i].masked_any() || !sent[i].payload_masked[k]) {
                EXPECT_EQ(sent[i].payload[k], journal[i].payload[k]) << i << " byte " << k;
            }
        }
    }

    const std::string out = decoded(log);
    const std::vector<std::string> got = frames(out), want = frames(slurp(g_transcript));
    ASSERT_EQ(got.size(), want.size()) << out;
    size_t masked = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i] && got[i].find("**") != std::string::npos) {
            // A frame the library masked (whatever its masked span): its direction and command.
            ++masked;
            EXPECT_EQ(got[i].substr(0, 9), want[i].substr(0, 9)) << i;
            continue;
        }
        EXPECT_EQ(got[i], want[i]) << "frame " << i;
    }
    EXPECT_GE(masked, 2u) << out;  // the DES request and its reply at least
    EXPECT_NE(out.find("!! no reply to 06/01 printer-status request of line"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 unknown lines"), std::string::npos) << out;
}

// Faults on the line: the log tells the damaged frames and the silence, and the capture of the
// same run (checked by the tshark tests) holds them.
TEST_F(DecodeRun, FaultsAreTold)
{
    unsigned char text[64] = {0};
    // One fault a request, so that each shows on its own.
    for (const char *f : {"0002 count=1 bad-crc", "0002 count=1 bad-length", "0002 count=1 garbage 01020304",
                          "0002 count=1 preamble9"}) {
        ASSERT_TRUE(sim.fault(f));
        EXPECT_EQ(Mini_version_get_mid('B', text), 0) << f;
    }
    ASSERT_TRUE(sim.fault("0002 count=1 silent"));
    Mini_wait_timeout_set_mid(300);
    EXPECT_EQ(Mini_version_get_mid('B', text), 246);
    ASSERT_TRUE(sim.send(0x02, 0x02, {0x00}));  // a reply nobody asked for
    usleep(200000);
    Mini_handshake_release_mid();
    const std::string out = decoded(slurp(LOG_PATH));
    for (const char *s : {"CRC BAD", "!! no reply", "!! reply without a request", "0 unknown lines"})
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    std::ofstream(g_transcript + ".decoded") << out;
}

// With the switch off the log keeps each reply's length only: one frame told for each reply.
TEST_F(DecodeRun, SwitchOffLogTellsEachReplyOnce)
{
    unsigned char text[64] = {0}, state = 0, response[300], iccid[32], count = 0;
    unsigned short value = 0, rlen = 0;
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    Mini_log_switch_mid(0);
    ASSERT_TRUE(sim.clear_journal());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Mini_version_get_mid('B', text), 0);
        EXPECT_EQ(Mini_battery_detect_mid(&state, &value), 0);
        EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &rlen), 0);
        EXPECT_EQ(Mini_sim_iccid_get_mid(iccid, &count), 0);
        EXPECT_EQ(Mini_printer_status_get_mid(), 0);
    }
    const size_t requests = talvosim::wait_for_journal(sim, 0, 0).size();
    Mini_handshake_release_mid();
    const std::string out = decoded(slurp(LOG_PATH));
    EXPECT_NE(out.find(" " + std::to_string(requests) + " frames not dumped"), std::string::npos) << requests << "\n"
                                                                                                  << out;
    EXPECT_NE(out.find(" 0 unknown lines"), std::string::npos) << out;
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_transcript = argv[1];
    return RUN_ALL_TESTS();
}
