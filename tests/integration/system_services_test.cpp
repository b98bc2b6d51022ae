// The system and indicator services over the simulated terminal, and their decoding steps on
// replies that the firmware model cannot send.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/codec_system.h"
#include "services/indicators.h"
#include "services/manufacturer_code.h"
#include "services/system.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a reply by hand for the decoders that take one directly. The copy has no length check, so
// the payload must fit in data; the largest used here is 3 + 4000 bytes.
_protocol_pdu_out reply_of(const Bytes &payload)
{
    _protocol_pdu_out r{};
    r.type = 0x00;
    memcpy(r.data, payload.data(), payload.size());
    r.len = static_cast<unsigned short>(payload.size());
    return r;
}

// Each test starts with an open link, an empty journal and a 2000 ms reply timeout. The base
// fixture closes the link again in TearDown, so a test may close it early itself.
class ServicesTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(Mini_handshake_mid(), 0);
        // Cleared after the handshake, so that nothing the handshake left in the journal is
        // counted as a request of the test.
        ASSERT_TRUE(sim.clear_journal());
        Mini_wait_timeout_set_mid(2000);
    }

    // The payload of the only request sent since the journal was cleared.
    Bytes sent()
    {
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. An empty journal yields an empty payload, which could match an expected
        // one, but the size check has failed the test by then.
        const auto journal = talvosim::wait_for_journal(sim, 1);
        EXPECT_EQ(journal.size(), 1u);
        return journal.empty() ? Bytes{} : Bytes(journal.back().payload.begin(), journal.back().payload.end());
    }
};

TEST_F(ServicesTest, VersionOfEachKindAsksWithItsLetterAndReturnsTheText)
{
    const struct {
        unsigned char kind;
        Bytes payload;
        const char *text;
    } cases[] = {
        {1, {'B'}, "BOOT 1.04"}, {2, {'D'}, "DRV 2.1.0"}, {3, {'A'}, "APP 3.4.2"},
        {4, {'H'}, "HW REV C"},  {5, {'P'}, "PROT 1.3"},  {0, {}, "TALVO MCU 3.4.2"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.clear_journal());
        unsigned char text[VERSION_TEXT_SIZE];
        // The filler holds no zero byte, so the string comparison below passes only if the call
        // wrote the terminator itself.
        memset(text, 0xAA, sizeof text);
        EXPECT_EQ(Mini_version_get_mid(c.kind, text), 0) << int(c.kind);
        EXPECT_EQ(sent(), c.payload) << int(c.kind);
        EXPECT_STREQ(reinterpret_cast<char *>(text), c.text);
    }
}

TEST_F(ServicesTest, FailedSystemExchangesGiveTheirCodesAndWriteNothing)
{
    // The same reply byte appears as an unsigned result from the version and battery calls and as
    // a signed one from the manufacturer code: c8 is 200 or 200 - 256 = -56, and 246 becomes -10.
    const struct {
        const char *fault;
        int version, battery, mcode;
    } cases[] = {
        {"empty", 31, 31, 31},      {"status 07", 7, 0, 7},  // the battery reply has flags, not a status
        {"status c8", 200, 0, -56}, {"other-cmd 01", 246, 246, -10}, {"silent", 246, 246, -10},
    };
    // Shortens the cases that end in 246 after waiting for a usable reply; two calls or more run
    // under each fault.
    Mini_wait_timeout_set_mid(300);
    for (const auto &c : cases) {
        // Set without a count, so the one fault covers all the calls of this round until
        // clear_faults.
        ASSERT_TRUE(sim.fault(std::string("* ") + c.fault));
        unsigned char text[VERSION_TEXT_SIZE];
        memset(text, 0xAA, sizeof text);
        EXPECT_EQ(Mini_version_get_mid(3, text), c.version) << c.fault;
        EXPECT_EQ(text[0], 0xAA) << c.fault;
        unsigned char code = 0xAA;
        EXPECT_EQ(Mini_manufacturers_get_mid(&code), c.mcode) << c.fault;
        EXPECT_EQ(code, 0xAA) << c.fault;
        // Zero marks a case to skip here, not an expected result: a lone status byte would be read
        // as battery flags.
        if (c.battery != 0) {
            unsigned char state = 0xAA;
            unsigned short value = 0xAAAA;
            EXPECT_EQ(Mini_battery_detect_mid(&state, &value), c.battery) << c.fault;
            EXPECT_EQ(state, 0xAA) << c.fault;
            EXPECT_EQ(value, 0xAAAA) << c.fault;
        }
        ASSERT_TRUE(sim.clear_faults());
    }
}

// A version text longer than the system ring holds used to come back as success, its last bytes
// taken from the stack.
TEST_F(ServicesTest, VersionReplyLongerThanItsRingIsNoReply)
{
    // The payload is one status byte plus the text, so 123 characters make 124 bytes and still
    // pass, while 124 characters make 125 and are dropped whole.
    const struct {
        size_t text;
        int result;
    } cases[] = {{123, 0}, {124, 246}, {127, 246}};
    for (const auto &c : cases) {
        std::string hex = "00";
        for (size_t i = 0; i < c.text; ++i)
            hex += "41";
        ASSERT_TRUE(sim.fault("0002 count=1 payload " + hex));
        unsigned char text[VERSION_TEXT_SIZE];
        memset(text, 0xEE, sizeof text);
        int result = -1;
        // The limit lies well under the 2000 ms timeout from SetUp, so a call that sat out its
        // wait would fail here.
        EXPECT_LT(timed_ms([&] { result = Mini_version_get_mid(3, text); }), 1000) << c.text;  // no waiting it out
        EXPECT_EQ(result, c.result) << c.text;
        if (c.result == 0)
            EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), std::string(c.text, 'A'));
        else
            EXPECT_EQ(text[0], 0xEE) << c.text;
    }
    unsigned char text[VERSION_TEXT_SIZE];
    // The fault was limited to one reply, so this query gets the ordinary answer, provided no
    // leftover bytes of the long one get in its way.
    EXPECT_EQ(Mini_version_get_mid(3, text), 0);  // nothing of it is left on the channel
}

TEST_F(ServicesTest, ClosedPortFailsEveryServiceWithoutWaiting)
{
    Mini_handshake_release_mid();
    unsigned char text[VERSION_TEXT_SIZE], code = 0, state = 0;
    unsigned short value = 0;
    const long long took = timed_ms([&] {
        EXPECT_EQ(Mini_version_get_mid(1, text), 247);
        EXPECT_EQ(Mini_battery_detect_mid(&state, &value), 247);
        // The same code as the 247 of the others, seen as a signed byte: 247 - 256 = -9.
        EXPECT_EQ(Mini_manufacturers_get_mid(&code), -9);
        EXPECT_EQ(Mini_led_switch_mid(2, 1, 127, 100), 247);
        EXPECT_EQ(Mini_buzzer_switch_mid(1, 127, 100), 247);
    });
    EXPECT_LT(took, 100);
    unsigned char idle_state = 0;
    EXPECT_EQ(Mini_handshake_mid(), 0);
    // The battery query refused on the closed port must have released its busy marker; otherwise
    // this one would return BATTERY_BUSY.
    EXPECT_EQ(Mini_battery_detect_mid(&idle_state, &value), 0) << "a failed query must leave the marker idle";
}

TEST_F(ServicesTest, BatteryFlagsMapToStateCodesAndTheValuePassesUnchanged)
{
    // Bits 0 and 4 together give 1. Bit 0 alone gives 4 if bit 2 is set (05) and 3 if not (01).
    // Bit 4 alone gives 5. With neither the state is 2, whatever the other bits hold, as 04 and ea
    // show. Values such as 0x1234 and 0x00ff would expose swapped bytes.
    const struct {
        const char *flags;
        unsigned value;
        unsigned char state;
    } cases[] = {
        {"11", 0x1234, 1}, {"15", 0x0001, 1}, {"05", 0xffff, 4}, {"01", 0x8000, 3},
        {"10", 0x0000, 5}, {"00", 0x00ff, 2}, {"04", 0x7f00, 2}, {"ea", 0x0102, 2},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.ok("set battery 0x" + std::string(c.flags) + " " + std::to_string(c.value)));
        ASSERT_TRUE(sim.clear_journal());
        unsigned char state = 0;
        unsigned short value = 0;
        EXPECT_EQ(Mini_battery_detect_mid(&state, &value), 0) << c.flags;
        EXPECT_EQ(state, c.state) << c.flags;
        EXPECT_EQ(value, c.value) << c.flags;
        EXPECT_EQ(sent(), Bytes{}) << c.flags;
    }
}

TEST_F(ServicesTest, BatteryReplyWithoutTheValueIsRefused)
{
    // A full reply is one flags byte and two value bytes. These stop after the flags and after
    // half of the value, and neither may change the outputs.
    for (const char *payload : {"11", "1134"}) {
        ASSERT_TRUE(sim.fault(std::string("0004 count=1 payload ") + payload));
        unsigned char state = 0xAA;
        unsigned short value = 0xAAAA;
        EXPECT_EQ(Mini_battery_detect_mid(&state, &value), 31) << payload;
        EXPECT_EQ(state, 0xAA);
        EXPECT_EQ(value, 0xAAAA);
    }
}

TEST_F(ServicesTest, SecondBatteryQueryWhileTheFirstWaitsIsRefusedAtOnce)
{
    ASSERT_TRUE(sim.ok("set battery 0x05 4660"));
    ASSERT_TRUE(sim.fault("0004 count=1 delay 400"));
    unsigned char state = 0;
    unsigned short value = 0;
    int first = -1;
    std::thread waiting([&] { first = Mini_battery_detect_mid(&state, &value); });
    // Seeing the request in the journal proves that the first query is under way before the second
    // starts. Without this wait the second could run first and succeed.
    ASSERT_EQ(talvosim::wait_for_journal(sim, 1).size(), 1u);
    unsigned char other_state = 0xAA;
    unsigned short other_value = 0xAAAA;
    int second = -1;
    // Under 100 ms against a reply delayed by 400 ms: the second call is turned away, not queued
    // behind the first.
    EXPECT_LT(timed_ms([&] { second = Mini_battery_detect_mid(&other_state, &other_value); }), 100);
    EXPECT_EQ(second, BATTERY_BUSY);
    EXPECT_EQ(other_state, 0xAA);
    EXPECT_EQ(other_value, 0xAAAA);
    // The thread writes first, state and value, so they may be read only after the join.
    waiting.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(value, 4660);
    EXPECT_EQ(sim.journal().size(), 1u) << "the refused query sent nothing";
    // Once the first query has finished the marker is free again, and flags 05 give state 4 here
    // too.
    EXPECT_EQ(Mini_battery_detect_mid(&other_state, &other_value), 0);
    EXPECT_EQ(other_state, 4);
}

TEST_F(ServicesTest, ManufacturerCodeIsUnscrambledWithTheChallengeOfItsRequest)
{
    // Includes codes below ten and zero, where the tens digit is a leading 0, and both ends of the
    // two-digit range.
    for (int mcode : {42, 7, 0, 99, 10}) {
        ASSERT_TRUE(sim.ok("set mcode " + std::to_string(mcode)));
        ASSERT_TRUE(sim.clear_journal());
        unsigned char code = 0xAA;
        EXPECT_EQ(Mini_manufacturers_get_mid(&code), 0) << mcode;
        EXPECT_EQ(code, mcode);
        const Bytes payload = sent();
        ASSERT_EQ(payload.size(), 1u);
        // The single payload byte is the challenge, which is drawn below 200; a matching code
        // shows that the decoder used this same value.
        EXPECT_LT(payload[0], 200);
    }
}

TEST_F(ServicesTest, ManufacturerCodeStatusIsLogged)
{
    ASSERT_TRUE(sim.fault("0005 count=1 status 12"));
    unsigned char code = 0xAA;
    EXPECT_EQ(Mini_manufacturers_get_mid(&code), 18);
    // The fault takes its status in hex and the log prints it in decimal, so 12 appears as 18.
    // Reading the log closes the link, so this has to come last.
    EXPECT_NE(closed_log().find("\r\n ProDll: Pro_0005_Unpack res=18"), std::string::npos);
}

TEST_F(ServicesTest, IndicatorsSendTheirBytesAndReportTheStatus)
{
    // An empty reply gives 32 here, unlike the 31 of the queries. The request bytes are checked in
    // every case, since the outcome must not alter what is sent.
    const struct {
        const char *fault;
        int result;
    } replies[] = {
        {nullptr, 0},
        {"status 03", 3},
        {"empty", 32},
        {"silent", 246},
    };
    Mini_wait_timeout_set_mid(300);
    for (const auto &r : replies) {
        const std::string name = r.fault ? r.fault : "acknowledged";
        if (r.fault) {
            ASSERT_TRUE(sim.fault(std::string("* ") + r.fault));
        }
        ASSERT_TRUE(sim.clear_journal());
        EXPECT_EQ(Mini_led_switch_mid(2, 1, 127, 100), r.result) << name;
        auto journal = talvosim::wait_for_journal(sim, 1);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].type, 0x02);
        EXPECT_EQ(journal[0].cmd, 0x02);
        EXPECT_EQ(journal[0].payload, (std::vector<uint8_t>{0x02, 0x01, 0x7f, 0x64})) << name;

        ASSERT_TRUE(sim.clear_journal());
        // The 200 goes out as 0x7f: this argument is capped at 127, while the 100 after it passes
        // as 0x64.
        EXPECT_EQ(Mini_buzzer_switch_mid(1, 200, 100), r.result) << name;
        journal = talvosim::wait_for_journal(sim, 1);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].cmd, 0x01);
        EXPECT_EQ(journal[0].payload, (std::vector<uint8_t>{0x01, 0x7f, 0x64})) << name;
        ASSERT_TRUE(sim.clear_faults());
    }
}

// Replies longer than the firmware model sends: the buffers behind them must hold.

TEST(SystemReplyDecoding, LongVersionTextIsCutToTheBuffer)
{
    Bytes payload(1 + 300, 'v');
    payload[0] = 0;
    _protocol_pdu_out reply = reply_of(payload);
    // The 16 extra bytes are a guard zone. The text may fill VERSION_TEXT_SIZE - 1 characters plus
    // the terminator, and the first guard byte must keep its filler.
    unsigned char text[VERSION_TEXT_SIZE + 16];
    memset(text, 0xAA, sizeof text);
    EXPECT_EQ(version_from_reply(&reply, text), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), std::string(VERSION_TEXT_SIZE - 1, 'v'));
    EXPECT_EQ(text[VERSION_TEXT_SIZE], 0xAA);
}

TEST(SystemReplyDecoding, ManufacturerCodeDigits)
{
    const unsigned char challenge = 150;
    // Reverses the decoding: digit, challenge and a per-position adjustment are summed and wrapped
    // to one byte. For '7' that is 55 + 150 = 205 before the adjustment.
    auto scrambled = [&](unsigned char digit, int position) {
        return static_cast<unsigned char>(digit + challenge + talvo::kManufacturerCodeAdjust[position]);
    };
    // Reading stops at the first character that is not a digit: '5' then 'x' gives 5, and a bad
    // tens character gives 0 even with a valid units digit. A minus sign or a space counts as bad
    // too, unlike in atoi.
    const struct {
        unsigned char tens, units;
        int code;
    } cases[] = {
        {'0', '7', 7}, {'4', '2', 42}, {'9', '9', 99}, {'5', 'x', 5}, {'x', '7', 0}, {'-', '7', 0}, {' ', '7', 0},
    };
    for (const auto &c : cases) {
        // With an area of 4 the payload is 7 bytes and the units digit is its last one; 4000 shows
        // that the trailing filler has no effect.
        for (size_t area_len : {size_t(4), size_t(4000)}) {
            Bytes payload(3 + area_len, 0x4D);
            payload[0] = 0;
            payload[5] = scrambled(c.tens, 0);
            payload[6] = scrambled(c.units, 1);
            _protocol_pdu_out reply = reply_of(payload);
            unsigned char code = 0xAA;
            EXPECT_EQ(manufacturer_code_from_reply(&reply, challenge, &code), 0);
            EXPECT_EQ(code, c.code) << c.tens << c.units << " area " << area_len;
        }
    }
}

TEST(SystemReplyDecoding, ManufacturerReplyWithoutBothDigitsCarriesNoCode)
{
    // The units digit sits at index 6, so 7 bytes are the minimum: 5 lacks both digits and 6 lacks
    // the units. The status byte is zero, so the 31 comes from the length alone.
    for (size_t len : {1, 3, 5, 6}) {
        Bytes payload(len, 0x33);
        payload[0] = 0;
        _protocol_pdu_out reply = reply_of(payload);
        unsigned char code = 0xAA;
        EXPECT_EQ(manufacturer_code_from_reply(&reply, 0, &code), 31) << len;
        EXPECT_EQ(code, 0xAA);
    }
}

}  // namespace
