// The PSAM and SIM services over the simulated terminal: the state machine of detection,
// selection and the information cache, the frames each operation sends, and every failure path.
#include <string.h>

#include <string>
#include <vector>

#include "services/psam.h"
#include "services/sim.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

unsigned char kBlock[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

class PsamTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(Mini_handshake_mid(), 0);
        Mini_wait_timeout_set_mid(2000);
        ASSERT_TRUE(sim.clear_journal());
    }

    // Each request since the journal was cleared as "TTCC payload-hex", once n have come.
    std::vector<std::string> sent(size_t n)
    {
        std::vector<std::string> out;
        for (const auto &r : talvosim::wait_for_journal(sim, n)) {
            char head[8];
            snprintf(head, sizeof head, "%02X%02X ", r.type, r.cmd);
            std::string s = head;
            for (unsigned char b : r.payload) {
                snprintf(head, sizeof head, "%02X", b);
                s += head;
            }
            out.push_back(s);
        }
        return out;
    }

    // The power-up data slot N gives, as the service stores it.
    static Bytes stored(const Bytes &power_up)
    {
        Bytes b(power_up.begin(), power_up.begin() + std::min<size_t>(power_up.size(), 16));
        b.resize(17, 0);
        return b;
    }

    // Each byte by format: " %02x" as the log dumps them, "%02X" for a control line.
    static std::string formatted(const Bytes &b, const char *format)
    {
        std::string s;
        char item[8];
        for (unsigned char x : b) {
            snprintf(item, sizeof item, format, x);
            s += item;
        }
        return s;
    }

    static Bytes hex(const std::string &s)
    {
        Bytes b;
        for (size_t i = 0; i + 1 < s.size(); i += 2)
            b.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
        return b;
    }

    int verify(const char *pin, unsigned char *detail)
    {
        return Mini_psam_poweron_password_vef_mid(reinterpret_cast<unsigned char *>(const_cast<char *>(pin)),
                                                  static_cast<unsigned char>(strlen(pin)), detail, 1, kBlock);
    }

    int information(Psam_information *info, unsigned char slot = 1)
    {
        return Mini_psam_information_get_mid(info, slot, kBlock, kBlock);
    }
};

const Bytes kSlot1Atr = {0x3B, 0x6C, 0x00, 0x00, 0x86, 0x38, 0x00, 0x68, 0x08, 0x86, 0x00, 0x00, 0x01};
const Bytes kSlot2Atr = {0x3B, 0x6C, 0x00, 0x00, 0x86, 0x38, 0x00, 0x68, 0x08, 0x86, 0x00, 0x00, 0x02};

TEST_F(PsamTest, DetectionInEachCardLayout)
{
    const struct {
        const char *remove;  // slot to empty, or ""
        int result;
        unsigned char mask, selected;
        std::vector<std::string> frames;
    } cases[] = {
        {"", 0, 3, 1, {"0302 01FF", "0303 01", "0302 02FF", "0303 02"}},
        {"1", 0, 2, 2, {"0302 01FF", "0302 01FF", "0302 01FF", "0302 02FF", "0303 02"}},
        {"2", 0, 1, 1, {"0302 01FF", "0303 01", "0302 02FF", "0302 02FF", "0302 02FF"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.ok("psam insert 1") && sim.ok("psam insert 2"));
        if (*c.remove) {
            ASSERT_TRUE(sim.ok(std::string("psam remove ") + c.remove));
        }
        ASSERT_TRUE(sim.clear_journal());
        unsigned char mask = 0xEE;
        EXPECT_EQ(Mini_psam_slotidx_get_mid(&mask), c.result);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(Pro_PsamSel, c.selected);
        EXPECT_EQ(sent(c.frames.size()), c.frames) << "removed " << c.remove;
        EXPECT_EQ(Bytes(Pro_PsamSelData, Pro_PsamSelData + 17), stored(c.selected == 1 ? kSlot1Atr : kSlot2Atr));
    }
    ASSERT_TRUE(sim.ok("psam remove 1") && sim.ok("psam remove 2"));
    unsigned char mask = 0xEE;
    EXPECT_EQ(Mini_psam_slotidx_get_mid(&mask), 49);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(Pro_PsamSel, 0);
}

TEST_F(PsamTest, PowerUpDataIsKeptToSixteenBytes)
{
    const Bytes twenty = hex("3B112233445566778899AABBCCDDEEFF00112233");
    const Bytes ten = hex("3B112233445566778899");
    ASSERT_TRUE(sim.ok("psam insert 1 3B112233445566778899AABBCCDDEEFF00112233"));
    ASSERT_TRUE(sim.ok("psam insert 2 3B112233445566778899"));
    unsigned char mask = 0;
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    EXPECT_EQ(Bytes(Pro_PsamSlotData[0], Pro_PsamSlotData[0] + 17), stored(twenty));
    EXPECT_EQ(Bytes(Pro_PsamSlotData[1], Pro_PsamSlotData[1] + 17), stored(ten));
}

TEST_F(PsamTest, SelectionTakesADetectedSlotOnlyAndSendsNothing)
{
    unsigned char mask = 0;
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    ASSERT_TRUE(sim.clear_journal());
    EXPECT_EQ(Mini_psam_slotidx_sel_mid(2), 0);
    EXPECT_EQ(Pro_PsamSel, 2);
    EXPECT_EQ(Bytes(Pro_PsamSelData, Pro_PsamSelData + 17), stored(kSlot2Atr));
    for (unsigned char selector : {0, 3, 255}) {
        EXPECT_EQ(Mini_psam_slotidx_sel_mid(selector), 49) << int(selector);
        EXPECT_EQ(Pro_PsamSel, 2);
    }
    ASSERT_TRUE(sim.ok("psam remove 1"));
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    ASSERT_TRUE(sim.clear_journal());
    EXPECT_EQ(Mini_psam_slotidx_sel_mid(1), 49);
    EXPECT_EQ(Pro_PsamSel, 2);
    EXPECT_TRUE(sim.journal().empty());
}

TEST_F(PsamTest, InformationDirectThenCachedThenAfterACardChange)
{
    unsigned char mask = 0;
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    Psam_information info;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(sim.clear_journal());
        memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(information(&info), 0);
        EXPECT_EQ(sent(1), std::vector<std::string>{"0305 011000A0A1A2A3A4A5A6A7A0A1A2A3A4A5A6A7"});
        EXPECT_STREQ(reinterpret_cast<char *>(info.apn), "talvo.pos");
        EXPECT_EQ(info.master_sendport, 5000);
        EXPECT_EQ(info.service_id[0], 0);  // the second half is zero in direct mode
        EXPECT_EQ(info.version[1], 0);
    }
    unsigned char detail = 0xEE;
    ASSERT_EQ(verify("123456", &detail), 0);
    EXPECT_EQ(Pro_PsamOk, 1);

    ASSERT_TRUE(sim.clear_journal());
    memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(information(&info), 0);
    EXPECT_EQ(sent(2), (std::vector<std::string>{"0302 01FF", "0303 01"}));
    EXPECT_STREQ(reinterpret_cast<char *>(info.apn), "talvo.pos");
    EXPECT_STREQ(reinterpret_cast<char *>(info.service_name), "Talvo Payments");
    EXPECT_EQ(info.psam_id[0], 0);

    // The other slot's card gives other power-up data than the selected one.
    EXPECT_EQ(information(&info, 2), 64);
    EXPECT_EQ(Pro_PsamOk, 0);
    ASSERT_TRUE(sim.clear_journal());
    EXPECT_EQ(information(&info), 0);
    EXPECT_EQ(sent(1).at(0).substr(0, 4), "0305");
    EXPECT_NE(closed_log().find("\r\n Interface: psam changed... \r\n"), std::string::npos);
}

TEST_F(PsamTest, CachedInformationNoticesASwappedCard)
{
    unsigned char mask = 0, detail = 0;
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    ASSERT_EQ(verify("123456", &detail), 0);
    ASSERT_TRUE(sim.ok("psam swap 1 3B6C0000FF"));
    Psam_information info;
    memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(information(&info), 64);
    EXPECT_EQ(info.type, 0xEE);
    ASSERT_TRUE(sim.ok("psam remove 1"));
    ASSERT_EQ(verify("123456", &detail), 1);  // the slot is empty: the firmware's status 1
    EXPECT_EQ(Pro_PsamOk, 0);
}

// The cache answers for the card whose password was verified, and for no other: not the card of
// the other slot, however selection moved, nor a new card in the verified slot, however detection
// saw it; nor does a first half read from another card reach the verified card's record.
TEST_F(PsamTest, CachedInformationAnswersForTheVerifiedCardOnly)
{
    auto ascii_hex = [](const std::string &text) { return formatted(Bytes(text.begin(), text.end()), "%02X"); };
    const struct {
        const char *name;
        std::vector<std::string> before;  // before the verification of slot 1: controls, or "info N"
        std::vector<std::string> after;   // after it: controls, "select N" or "detect"
        unsigned char slot;               // of the information get
        int result;
        unsigned char type;  // of a record served: 0 when its first half was dropped
        const char *holder;
    } cases[] = {
        {"slot 2 selected", {}, {"select 2"}, 2, 64, 0, nullptr},
        {"slot 2 without selection", {}, {}, 2, 64, 0, nullptr},
        {"slot 1's card swapped, then detected",
         {},
         {"psam swap 1 3B6C00008638006808860000FF", "detect"},
         1,
         64,
         0,
         nullptr},
        {"first half read from slot 2's card", {"info 2"}, {}, 1, 0, 0, "HOLDER-1"},
        {"first half read from slot 1's card", {"info 1"}, {"select 2"}, 1, 0, 0x11, "HOLDER-1"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.ok("psam insert 1") && sim.ok("psam insert 2"));
        for (int slot = 1; slot <= 2; ++slot) {
            const std::string n = std::to_string(slot);
            ASSERT_TRUE(sim.ok("psam holder " + n + " " + ascii_hex("HOLDER-" + n)));
            ASSERT_TRUE(sim.ok("psam info " + n + " " + (slot == 1 ? "11" : "22") + ascii_hex("TEL-" + n)));
        }
        Pro_PsamOk = 0;
        unsigned char mask = 0, detail = 0;
        ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
        Psam_information info;
        for (const std::string &step : c.before)
            ASSERT_EQ(information(&info, static_cast<unsigned char>(step.back() - '0')), 0) << c.name;
        ASSERT_EQ(verify("123456", &detail), 0) << c.name;
        for (const std::string &step : c.after) {
            if (step == "detect")
                ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0) << c.name;
            else if (step.rfind("select ", 0) == 0)
                ASSERT_EQ(Mini_psam_slotidx_sel_mid(static_cast<unsigned char>(step.back() - '0')), 0) << c.name;
            else
                ASSERT_TRUE(sim.ok(step)) << c.name;
        }
        memset(&info, 0xEE, sizeof info);
        EXPECT_EQ(information(&info, c.slot), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(info.type, 0xEE) << c.name;
            EXPECT_EQ(Pro_PsamOk, 0) << c.name;
            // The cache is gone: the next get asks the card, and no holder data comes with it.
            ASSERT_TRUE(sim.clear_journal());
            ASSERT_EQ(information(&info, c.slot), 0) << c.name;
            EXPECT_EQ(sent(1).at(0).substr(0, 4), "0305") << c.name;
            EXPECT_EQ(info.service_id[0], 0) << c.name;
        } else {
            EXPECT_EQ(info.type, c.type) << c.name;
            EXPECT_STREQ(reinterpret_cast<char *>(info.service_id), c.holder) << c.name;
        }
    }
}

TEST_F(PsamTest, ApduPowersTheCardAroundTheRequest)
{
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char response[PSAM_APDU_RESPONSE_SIZE];
    unsigned short n = 0;
    ASSERT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 2, response, &n), 0);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(response[8], 0x90);
    EXPECT_EQ(response[9], 0x00);
    EXPECT_EQ(sent(3), (std::vector<std::string>{"0302 02FF", "0304 0205000084000008", "0303 02"}));

    // No reply to the APDU: -10 after the wait, and the card is still powered down.
    Mini_wait_timeout_set_mid(300);
    ASSERT_TRUE(sim.fault("0304 count=1 silent"));
    ASSERT_TRUE(sim.clear_journal());
    n = 0xEEEE;
    EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), -10);
    EXPECT_EQ(n, 0xEEEE);
    EXPECT_EQ(sent(3).back(), "0303 01");
}

TEST_F(PsamTest, ApduToACardThatDoesNotPowerUpSendsNoRequest)
{
    ASSERT_TRUE(sim.ok("psam silence 1 on"));
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[PSAM_APDU_RESPONSE_SIZE];
    unsigned short n = 0;
    const long long ms = timed_ms([&] { EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), 49); });
    EXPECT_GE(ms, 3 * 3000 - 100);  // three attempts of 3000 ms each
    EXPECT_EQ(sent(3), (std::vector<std::string>{"0302 01FF", "0302 01FF", "0302 01FF"}));
    EXPECT_EQ(sim.journal().size(), 3u);
}

TEST_F(PsamTest, RepliesThatDoNotFitAreRefused)
{
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char response[PSAM_APDU_RESPONSE_SIZE + 8];
    memset(response, 0xEE, sizeof response);
    unsigned short n = 0xEEEE;
    // 513 response bytes: one more than the caller's buffer.
    ASSERT_TRUE(sim.fault("0304 count=1 payload 000000" + std::string(2 * 513, 'A')));
    EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), 65);
    EXPECT_EQ(n, 0xEEEE);
    EXPECT_EQ(response[0], 0xEE);
    ASSERT_TRUE(sim.fault("0304 count=1 payload 000000" + std::string(2 * 512, 'A')));
    EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), 0);
    EXPECT_EQ(n, 512);
    EXPECT_EQ(response[512], 0xEE);

    // A DES result of another length than the data's.
    unsigned char data[16] = {}, result[17];
    memset(result, 0xEE, sizeof result);
    for (const char *payload : {"0000001122334455667788", "00000000112233445566778899AABBCCDDEEFF00"}) {
        const std::string p(payload);
        ASSERT_TRUE(sim.fault("0306 count=1 payload " + p));
        EXPECT_EQ(Mini_psam_des_encrypt_mid(data, sizeof data, 1, kBlock, 0, result), 65) << p;
        EXPECT_EQ(result[0], 0xEE);
    }
    EXPECT_EQ(Mini_psam_des_encrypt_mid(data, sizeof data, 1, kBlock, 0, result), 0);
    EXPECT_EQ(Mini_psam_apdu_mid(apdu, PSAM_APDU_MAX + 1, 1, response, &n), 65);

    // Counts that announce more than the reply holds.
    unsigned char count = 0xEE, bytes[255];
    ASSERT_TRUE(sim.fault("030F count=1 payload 000A0102"));
    EXPECT_EQ(Mini_sim_iccid_get_mid(bytes, &count), 65);
    ASSERT_TRUE(sim.fault("030E count=1 payload 0003AA"));
    EXPECT_EQ(Mini_sim_info_read_mid(1, 2, &count, bytes, 0), 65);
    unsigned char flag = 0xEE, c1 = 0xEE, c2 = 0xEE, t1[SIM_TEXT_SIZE], t2[SIM_TEXT_SIZE];
    ASSERT_TRUE(sim.fault("030A count=1 payload 000141" + std::string(2 * 65, '4') + "00"));
    EXPECT_EQ(Mini_sim_blank_check_mid(0, &flag, t1, &c1, t2, &c2, 0), 65);
    EXPECT_EQ(count, 0xEE);
    EXPECT_EQ(flag, 0xEE);
}

TEST_F(PsamTest, CardOperationsAndTheirFailures)
{
    unsigned char id[17], extra[8];
    ASSERT_EQ(Mini_psam_id_get_mid(1, kBlock, id, extra), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(id), 17), "PSAM0000000000041");
    EXPECT_EQ(extra[7], 8);

    // Known answer: the textbook DES example as triple DES with equal key halves.
    ASSERT_TRUE(sim.ok("psam key 1 133457799BBCDFF1133457799BBCDFF1"));
    unsigned char data[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, result[9] = {};
    ASSERT_EQ(Mini_psam_des_encrypt_mid(data, 8, 1, kBlock, 0, result), 0);
    EXPECT_EQ(Bytes(result, result + 8), hex("85E813540F0AB405"));

    unsigned char detail = 0xEE;
    EXPECT_EQ(verify("654321", &detail), 7);
    EXPECT_EQ(detail, 2);
    EXPECT_EQ(Pro_PsamOk, 0);
    unsigned char old_pin[] = "123456", new_pin[] = "1111111";
    EXPECT_EQ(Mini_psam_poweron_password_modify_mid(old_pin, 6, new_pin, 7, &detail, 1, kBlock), 0);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(Pro_PsamOk, 0);
    EXPECT_EQ(verify("1111111", &detail), 0);

    const struct {
        const char *fault;
        int result;
    } faults[] = {
        {"empty", 63},
        {"status 6A", 0x6A},
        {"status C8", -56},
        {"other-cmd 03", -10},
    };
    Mini_wait_timeout_set_mid(300);
    for (const auto &f : faults) {
        ASSERT_TRUE(sim.fault(std::string("0307 count=1 ") + f.fault));
        memset(id, 0xEE, sizeof id);
        EXPECT_EQ(Mini_psam_id_get_mid(1, kBlock, id, extra), f.result) << f.fault;
        EXPECT_EQ(id[0], 0xEE);
    }
}

TEST_F(PsamTest, WithTheLinkClosedPowerUpGivesUpAtOnce)
{
    unsigned char mask = 0, detail = 0;
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    Mini_handshake_release_mid();
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[PSAM_APDU_RESPONSE_SIZE], count = 0;
    unsigned short n = 0;
    Psam_information info;
    const long long ms = timed_ms([&] {
        EXPECT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), 49);
        EXPECT_EQ(information(&info), -9);
        EXPECT_EQ(verify("123456", &detail), -9);
        EXPECT_EQ(Mini_sim_iccid_get_mid(response, &count), -9);
        EXPECT_EQ(Mini_psam_slotidx_get_mid(&mask), 49);
    });
    EXPECT_LT(ms, 1000);
    Pro_PsamOk = 1;  // as after a verification on the earlier opening
    EXPECT_EQ(information(&info), 49);
}

TEST_F(PsamTest, SimStationRoundTrips)
{
    unsigned char iccid[255], count = 0;
    ASSERT_EQ(Mini_sim_iccid_get_mid(iccid, &count), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(iccid[0], 0x98);
    unsigned char item[] = {0xAA, 0xBB, 0xCC}, back[255];
    ASSERT_EQ(Mini_sim_info_write_mid(4, 5, 3, item, 1), 0);
    ASSERT_EQ(Mini_sim_info_read_mid(4, 5, &count, back, 0), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(item, item + 3));
    EXPECT_EQ(Mini_sim_info_read_mid(9, 9, &count, back, 0), 5);  // never written: the station's status
    unsigned char imsi1[] = "460001234567890", imsi2[] = "460009876543210", smsc[] = "+8613800100500";
    ASSERT_EQ(Mini_sim_imsi_write_mid(imsi1, imsi2, 0), 0);
    ASSERT_EQ(Mini_sim_smsc_write_mid(smsc, 0), 0);
    const std::string values = sim.call("values");
    EXPECT_NE(values.find("imsi=\"460001234567890\",\"460009876543210\" smsc=\"+8613800100500\""), std::string::npos)
        << values;
    unsigned char flag = 0, c1 = 0, c2 = 0, t1[SIM_TEXT_SIZE], t2[SIM_TEXT_SIZE];
    ASSERT_EQ(Mini_sim_blank_check_mid(0x5A, &flag, t1, &c1, t2, &c2, 0), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(reinterpret_cast<char *>(t1), "BLANK");
    EXPECT_STREQ(reinterpret_cast<char *>(t2), "V2.1");
    // A late power-down reply on the shared channel is not taken for a SIM reply.
    ASSERT_TRUE(sim.fault("030F count=1 other-cmd 03"));
    Mini_wait_timeout_set_mid(300);
    EXPECT_EQ(Mini_sim_iccid_get_mid(iccid, &count), -10);
}

TEST_F(PsamTest, CardSecretsNeverReachTheLog)
{
    unsigned char mask = 0, detail = 0;
    ASSERT_EQ(Mini_psam_slotidx_get_mid(&mask), 0);
    Psam_information info;
    ASSERT_EQ(information(&info), 0);
    ASSERT_EQ(verify("123456", &detail), 0);
    EXPECT_EQ(verify("987654", &detail), 7);
    unsigned char data[16], result[17];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<unsigned char>(0xC0 + i);
    // A 0x06 inside the data tries the receiver's frame end early, on both directions.
    data[3] = 0x06;
    ASSERT_EQ(Mini_psam_des_encrypt_mid(data, 16, 1, kBlock, 0, result), 0);
    ASSERT_EQ(Mini_psam_des_encrypt_mid(result, 16, 1, kBlock, 1, data), 0);
    EXPECT_EQ(data[3], 0x06);
    // An APDU (a VERIFY would carry a PIN) and its response.
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[PSAM_APDU_RESPONSE_SIZE];
    unsigned short n = 0;
    ASSERT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), 0);
    ASSERT_EQ(n, 10);
    // The ID request's access block; the ID that comes back is no secret.
    unsigned char id[17], extra[8];
    ASSERT_EQ(Mini_psam_id_get_mid(1, kBlock, id, extra), 0);
    const std::string log = closed_log();
    ASSERT_NE(log.find("psam packet arrive"), std::string::npos) << log;
    auto dump = [](const Bytes &b) { return formatted(b, " %02x"); };
    const Bytes secrets[] = {
        {'1', '2', '3', '4', '5', '6'},
        {'9', '8', '7', '6', '5', '4'},  // passwords
        {'p', 'o', 's', '-', 's', 'e'},
        {'p', 'o', 's', '-', 'u', 's'},  // APN password and user
        {0xC0, 0xC1, 0xC2},
        {0xC4, 0xC5, 0xC6},  // DES data
        Bytes(result, result + 3),
        Bytes(result + 8, result + 11),       // DES result
        {'T', 'a', 'l', 'v', 'o', ' ', 'P'},  // card holder's data
        {0x00, 0x84, 0x00, 0x00, 0x08},       // the APDU
        Bytes(response, response + 4),        // its response
        Bytes(kBlock, kBlock + 4),
        Bytes(kBlock + 4, kBlock + 8),  // the access block
    };
    for (const Bytes &s : secrets)
        EXPECT_EQ(log.find(dump(s)), std::string::npos) << dump(s);
    EXPECT_EQ(log.find("pos-secret"), std::string::npos);
    // The receiver's CRC line shows the two bytes before a 0x06 high byte first.
    EXPECT_EQ(log.find("c2c1"), std::string::npos) << log;
    EXPECT_NE(log.find(dump(Bytes(id, id + 17))), std::string::npos) << "the ID reply is shown";
}

// A damaged APDU reply: the receiver's CRC line keeps its form without either CRC (the card's
// other replies here have no 0x06 inside, so every CRC line is the APDU reply's).
TEST_F(PsamTest, TheCrcLineOfADamagedApduReplyShowsNoCrc)
{
    unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[PSAM_APDU_RESPONSE_SIZE];
    unsigned short n = 0;
    ASSERT_TRUE(sim.fault("0304 count=1 bad-crc"));
    ASSERT_EQ(Mini_psam_apdu_mid(apdu, sizeof apdu, 1, response, &n), 0);
    const std::string log = closed_log();
    EXPECT_NE(log.find("\r\n calc crc=****, old=****... \r\n"), std::string::npos) << log;
    for (size_t at = log.find("calc crc="); at != std::string::npos; at = log.find("calc crc=", at + 1))
        EXPECT_EQ(log.compare(at, 13, "calc crc=****"), 0) << log.substr(at, 30);
}

}  // namespace
