// The PSAM slots and the SIM station as pure models: requests in, reply payloads out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware.h"
#include "firmware_values.h"
#include "model_support.h"

using talvosim::Firmware;
using talvosim::Frame;
using talvosim::Output;
using Bytes = std::vector<uint8_t>;

namespace {

// Each request in these tests has type 0x03, so a test names only the command byte.
Frame request(uint8_t cmd, Bytes payload)
{
    return good_frame(0x03, cmd, std::move(payload));
}

// The reply payload, or "none" as an empty optional-like flag.
struct Reply {
    bool any = false;
    Bytes payload;
};

// Sends one request at time 0 and joins the outputs, since a reply may come in several pieces. A
// frame has 14 bytes before the payload and 3 after it, so 17 bytes is a reply with an empty
// payload, and fewer count as no reply: `any` tells the two apart.
Reply answer(Firmware &fw, uint8_t cmd, const Bytes &payload)
{
    std::vector<Output> out;
    fw.on_frame(request(cmd, payload), 0, out);
    Bytes all;
    for (const Output &o : out)
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    if (all.size() < 17)
        return {};
    return {true, Bytes(all.begin() + 14, all.end() - 3)};
}

// Runs one control line and returns its text, "ok" or "err" first for a command that changes
// something.
std::string ctl(Firmware &fw, const std::string &line)
{
    std::vector<Output> out;
    return fw.control(line, 0, true, out).reply;
}

// Joins the parts of a request, so that a test can keep header, access block and data visibly
// apart.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A typing error in a test's hex fails that test here, rather than sending a wrong request.
Bytes hex(const std::string &s)
{
    Bytes b;
    EXPECT_TRUE(talvosim::parse_hex(s, b)) << s;
    return b;
}

// The length takes two bytes, low byte first. The high one is fixed at 0, so an APDU here may have
// at most 255 bytes.
Bytes apdu_request(uint8_t slot, const Bytes &apdu)
{
    return cat({{slot, static_cast<uint8_t>(apdu.size()), 0x00}, apdu});
}

// The response bytes of an APDU reply (after status and the two length bytes).
Bytes response(const Reply &r)
{
    return r.payload.size() > 3 ? Bytes(r.payload.begin() + 3, r.payload.end()) : Bytes{};
}

// The repeated byte makes the access block easy to find: the transcript test searches for "A5 A5".
const Bytes kAccess(8, 0xA5);

// The length covers the 8 access bytes, the password's own count byte and the password: "123456"
// gives 6 + 9 = 15.
Bytes pin_request(uint8_t slot, const std::string &pin)
{
    return cat({{slot, static_cast<uint8_t>(pin.size() + 9), 0x00},
                kAccess,
                {static_cast<uint8_t>(pin.size())},
                Bytes(pin.begin(), pin.end())});
}

TEST(CardModels, ApduNeedsPowerAndAnswersWithRealStatusWords)
{
    Firmware fw(nullptr);
    EXPECT_EQ(answer(fw, 0x04, apdu_request(1, hex("0084000008"))).payload, Bytes{0x02});  // not powered
    const Reply up = answer(fw, 0x02, {0x01, 0xFF});
    ASSERT_TRUE(up.any);
    EXPECT_EQ(up.payload[0], 0);
    EXPECT_EQ(response(up), talvosim::default_card(1).power_up);

    const Reply a = answer(fw, 0x04, apdu_request(1, hex("0084000008")));
    const Reply b = answer(fw, 0x04, apdu_request(1, hex("0084000008")));
    const Bytes challenge = response(a);
    // The APDU asks for 8 bytes, and the status word adds 2. The size must hold before the next
    // line steps back from the end.
    ASSERT_EQ(challenge.size(), 10u);
    EXPECT_EQ(Bytes(challenge.end() - 2, challenge.end()), hex("9000"));
    EXPECT_NE(response(a), response(b));  // a challenge is random
    const struct {
        const char *apdu;
        const char *sw;
    } cases[] = {
        {"00A40400 08 D156000001544C56", "9000"},
        {"00A40400 08 D156000001544C57", "6A82"},
        {"00B0000010", "6D00"},
        {"80CA9F7F00", "6E00"},
        {"0084", "6700"},
    };
    for (const auto &c : cases) {
        // The spaces in the table only set the parts of an APDU apart for the reader; they are
        // dropped before the hex is parsed.
        std::string compact;
        for (const char *p = c.apdu; *p; ++p)
            if (*p != ' ')
                compact += *p;
        EXPECT_EQ(response(answer(fw, 0x04, apdu_request(1, hex(compact)))), hex(c.sw)) << c.apdu;
    }
    // After command 0x03 the card answers 0x02 again, just as it did before the first power-up.
    EXPECT_EQ(answer(fw, 0x03, {0x01}).payload, Bytes{0x00});
    EXPECT_EQ(answer(fw, 0x04, apdu_request(1, hex("0084000008"))).payload, Bytes{0x02});
}

TEST(CardModels, DesIsRealTripleDesWithTheCardsKey)
{
    Firmware fw(nullptr);
    // The textbook single-DES example, as two-key triple DES with both halves equal.
    ASSERT_EQ(ctl(fw, "psam key 2 133457799BBCDFF1133457799BBCDFF1"), "ok\n");
    // Two equal blocks, so the expected result is the same 8 bytes twice: each block is encrypted
    // on its own, without chaining. With equal key halves the decrypt step of triple DES undoes
    // the first encrypt step, which leaves single DES.
    const Bytes data = hex("0123456789ABCDEF0123456789ABCDEF");
    auto des = [&](uint8_t mode, const Bytes &in) {
        // The outer length adds 11 to the data: 8 access bytes, the mode and a two-byte data
        // length. For 16 bytes of data it is 27.
        return answer(fw, 0x06,
                      cat({{0x02, static_cast<uint8_t>(in.size() + 11), 0x00},
                           kAccess,
                           {mode},
                           {static_cast<uint8_t>(in.size()), 0x00},
                           in}));
    };
    const Reply enc = des(0x00, data);
    EXPECT_EQ(response(enc), hex("85E813540F0AB40585E813540F0AB405"));
    EXPECT_EQ(response(des(0x01, response(enc))), data);
    EXPECT_EQ(des(0x07, data).payload, Bytes{0x04});         // unknown mode
    EXPECT_EQ(des(0x00, hex("0011")).payload, Bytes{0x03});  // not whole blocks
}

// Each card starts with three tries. A wrong password answers 0x07 with the tries left in the last
// byte, and a card with none left answers 0x08.
TEST(CardModels, PasswordTriesCountDownToALockOut)
{
    Firmware fw(nullptr);
    const Reply good = answer(fw, 0x09, pin_request(1, "123456"));
    // Three bytes of status and length, then 652 bytes of data.
    ASSERT_EQ(good.payload.size(), 3u + 652);
    EXPECT_EQ(good.payload[0], 0);
    // Each wrong password tells the tries left; then even the right one is refused.
    EXPECT_EQ(answer(fw, 0x09, pin_request(1, "000000")).payload, (Bytes{0x07, 0, 0, 2}));
    EXPECT_EQ(answer(fw, 0x09, pin_request(1, "000000")).payload, (Bytes{0x07, 0, 0, 1}));
    EXPECT_EQ(answer(fw, 0x09, pin_request(1, "000000")).payload, (Bytes{0x07, 0, 0, 0}));
    EXPECT_EQ(answer(fw, 0x09, pin_request(1, "123456")).payload, (Bytes{0x08, 0, 0, 0}));
    // The other slot's card has its own counter; a change takes the old password.
    const Bytes change = cat({{0x02, 23, 0x00}, kAccess, {6}, hex("313233343536"), {7}, hex("37373737373737")});
    // The request's length of 23 is 8 access bytes, 1 + 6 for the old password and 1 + 7 for the
    // new one.
    EXPECT_EQ(answer(fw, 0x08, change).payload, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(answer(fw, 0x09, pin_request(2, "7777777")).payload[0], 0);
    // The same change again now carries an outdated old password, so it costs slot 2 a try.
    EXPECT_EQ(answer(fw, 0x08, change).payload, (Bytes{0x07, 0, 0, 2}));
}

TEST(CardModels, SlotsAreScriptable)
{
    Firmware fw(nullptr);
    ASSERT_EQ(ctl(fw, "psam remove 1"), "ok\n");
    // Status 0x01 stands for an empty slot, whichever command asks.
    EXPECT_EQ(answer(fw, 0x02, {0x01, 0xFF}).payload, Bytes{0x01});
    EXPECT_EQ(answer(fw, 0x05, cat({{0x01, 0x10, 0x00}, kAccess, kAccess})).payload, Bytes{0x01});
    const Bytes long_atr = hex("3B00112233445566778899AABBCCDDEEFF0011");
    ASSERT_EQ(ctl(fw, "psam insert 1 " + talvosim::to_hex(long_atr)), "ok\n");
    EXPECT_EQ(response(answer(fw, 0x02, {0x01, 0xFF})), long_atr);
    // A swap puts another card in without a remove before it.
    ASSERT_EQ(ctl(fw, "psam swap 1 3B01"), "ok\n");
    EXPECT_EQ(response(answer(fw, 0x02, {0x01, 0xFF})), hex("3B01"));
    ASSERT_EQ(ctl(fw, "psam silence 2 on"), "ok\n");
    // A silenced slot sends no frame at all, unlike an empty one, which answers with a status.
    EXPECT_FALSE(answer(fw, 0x02, {0x02, 0xFF}).any);
    ASSERT_EQ(ctl(fw, "psam silence 2 off"), "ok\n");
    EXPECT_TRUE(answer(fw, 0x02, {0x02, 0xFF}).any);
    EXPECT_EQ(answer(fw, 0x02, {0x03, 0xFF}).payload, Bytes{0x03});  // no slot 3
    EXPECT_EQ(answer(fw, 0x07, cat({{0x01, 0x08, 0x00}, kAccess})).payload.size(), 3u + 25);
    // One line for each kind of mistake: no sub-command, a slot out of range, a key too short, an
    // unknown word and a count that is not a number.
    for (const char *bad : {"psam", "psam insert 3", "psam key 1 00", "psam silence 1 maybe", "psam tries 1 x"})
        EXPECT_EQ(ctl(fw, bad).compare(0, 4, "err "), 0) << bad;
}

TEST(CardModels, SimStationStoresWhatIsWritten)
{
    Firmware fw(nullptr);
    const Reply iccid = answer(fw, 0x0F, {});
    ASSERT_GE(iccid.payload.size(), 2u);
    // The byte after the status is the length of the ICCID that follows.
    EXPECT_EQ(iccid.payload[1], talvosim::SimValues().iccid.size());
    EXPECT_EQ(answer(fw, 0x0A, {0x00, 0x01, 0x00, 0x5A}).payload,
              cat({{0x00, 0x01, 5}, hex("424C414E4B"), {4}, hex("56322E31")}));
    EXPECT_EQ(answer(fw, 0x0E, {0x00, 0x02, 0x00, 0x04, 0x05}).payload, Bytes{0x05});  // never written
    // The 0x06 is the length of what follows the two length bytes: the item's two numbers 4 and 5,
    // a count of 3 and the data. The read below names the same 4 and 5 and gets the count and data
    // back.
    EXPECT_EQ(answer(fw, 0x0D, {0x01, 0x06, 0x00, 0x04, 0x05, 0x03, 0xAA, 0xBB, 0xCC}).payload, Bytes{0x00});
    EXPECT_EQ(answer(fw, 0x0E, {0x00, 0x02, 0x00, 0x04, 0x05}).payload, (Bytes{0x00, 0x03, 0xAA, 0xBB, 0xCC}));
    // Both counts include a closing zero, 3 + 1 and 2 + 1, which `values` does not show.
    EXPECT_EQ(answer(fw, 0x0B, cat({{0x00, 4}, hex("343630"), {0}, {3}, hex("3031"), {0}})).payload, Bytes{0x00});
    // The refused request must not touch what was stored: `values` below still shows the 460
    // written before it.
    EXPECT_EQ(answer(fw, 0x0B, {0x00, 4, 0x34}).payload, Bytes{0x03});  // count runs past the request
    EXPECT_EQ(answer(fw, 0x0C, cat({{0x00, 3, 0x00}, hex("2B3836")})).payload, Bytes{0x00});
    const std::string values = ctl(fw, "values");
    EXPECT_NE(values.find("imsi=\"460\",\"01\" smsc=\"+86\""), std::string::npos) << values;
    EXPECT_NE(values.find("sim item 4 5 AABBCC"), std::string::npos) << values;
    ASSERT_EQ(ctl(fw, "sim remove"), "ok\n");
    EXPECT_EQ(answer(fw, 0x0F, {}).payload, Bytes{0x01});
}

TEST(CardModels, TranscriptShowsSecretsAsStars)
{
    char path[] = "/tmp/talvo-transcript-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used for a unique name; the transcript opens the file again by its path.
    close(fd);
    {
        // The inner scope ends the transcript before the file is read, so its lines are written
        // out by then. The firmware is declared after it and so goes first, while its pointer
        // still holds.
        talvosim::Transcript t;
        ASSERT_TRUE(t.open(path));
        Firmware fw(&t);
        answer(fw, 0x09, pin_request(1, "123456"));
        answer(fw, 0x05, cat({{0x01, 0x10, 0x00}, kAccess, kAccess}));
        answer(fw, 0x06, cat({{0x01, 19, 0x00}, kAccess, {0x00}, {8, 0x00}, Bytes(8, 0x77)}));
        answer(fw, 0x02, {0x01, 0xFF});
        answer(fw, 0x04, apdu_request(1, hex("0084000008")));
        answer(fw, 0x07, cat({{0x01, 0x08, 0x00}, Bytes(8, 0x5C)}));
    }
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    // Removed before the checks, so that a failing one leaves no file behind.
    unlink(path);
    const std::string text = s.str();
    EXPECT_NE(text.find("psam-password-verify request slot=1 access=** password=** (6 bytes)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("psam-information reply status=0 (ok) data=** (232 bytes)"), std::string::npos) << text;
    // The password, access blocks, data and APDU as hex pairs, and one secret both as hex and as
    // text, since a leak could take either form.
    for (const char *secret : {"31 32 33 34 35 36", "A5 A5", "77 77", "70 6F 73", "pos-secret", "84 00 00 08", "5C 5C"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    // APDUs and the ID request's access block, as the library's log masks them; the ID is shown.
    EXPECT_NE(text.find("psam-apdu request slot=1 apdu=** (5 bytes)"), std::string::npos) << text;
    EXPECT_NE(text.find("psam-apdu reply status=0 (ok) data=** (10 bytes)"), std::string::npos) << text;
    EXPECT_NE(text.find("psam-id request slot=1 access=** (10 bytes)"), std::string::npos) << text;
    EXPECT_NE(text.find("psam-id reply status=0 (ok) id \"PSAM0000000000041"), std::string::npos) << text;
}

}  // namespace
