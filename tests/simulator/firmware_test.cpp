/*
 * Drives the simulated firmware without a device or a clock: a test sets it up with control lines,
 * hands it request frames at time 0, and compares the reply bytes or the text of a later control
 * line. The helpers join the output pieces into one frame and cut the payload out of it. Values,
 * faults and the journal live in the Firmware object and carry over from one request to the next,
 * so the table-driven tests make a new one for each case, and within a test the order of the calls
 * matters.
 */
#include <gtest/gtest.h>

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

// Builds a request whose checksum and length are marked good; a test that needs a bad one clears
// the flags afterwards.
Frame request(uint8_t type, uint8_t cmd, Bytes payload)
{
    return good_frame(type, cmd, std::move(payload));
}

// The single frame the firmware writes for a request (the outputs concatenated).
Bytes answer(Firmware &fw, const Frame &f)
{
    std::vector<Output> out;
    fw.on_frame(f, 0, out);
    Bytes all;
    for (const Output &o : out)
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    return all;
}

// A frame has 14 bytes before the payload and 3 after it. The result is empty both for no reply
// and for a reply without payload, so tests for silence check the whole answer instead.
Bytes payload_of(const Bytes &frame)
{
    if (frame.size() < 17)
        return {};
    return Bytes(frame.begin() + 14, frame.end() - 3);
}

// Returns only the reply text; outputs that a control line puts on the link are dropped.
std::string ctl(Firmware &fw, const std::string &line)
{
    std::vector<Output> out;
    return fw.control(line, 0, true, out).reply;
}

}  // namespace

TEST(Firmware, ManufacturerCodeUnscramblesWithTheSharedAdjustments)
{
    struct Case {
        int code;
        uint8_t challenge;
    } cases[] = {{42, 0}, {7, 199}, {99, 250}, {0, 17}};
    // The cases cover a code below ten, which needs its leading zero, and challenges high enough
    // to make the sum pass 255.
    for (const Case &c : cases) {
        Firmware fw(nullptr);
        ASSERT_EQ(ctl(fw, "set mcode " + std::to_string(c.code)), "ok\n");
        const Bytes p = payload_of(answer(fw, request(0x00, 0x05, {c.challenge})));
        // The digits are in bytes 5 and 6, so a shorter payload must stop the test here.
        ASSERT_GE(p.size(), 7u);
        EXPECT_EQ(p[0], 0);
        // Each digit arrives as its character plus the challenge plus an adjustment, modulo 256;
        // the cast to uint8_t undoes the wrap. For code 99 and challenge 250, '9' is 57, and 57 +
        // 250 = 307 is sent as 51 before the adjustment. Taking 250 off gives -199, which the cast
        // turns back into 57.
        const int tens = static_cast<uint8_t>(p[5] - c.challenge - talvo::kManufacturerCodeAdjust[0]) - '0';
        const int units = static_cast<uint8_t>(p[6] - c.challenge - talvo::kManufacturerCodeAdjust[1]) - '0';
        EXPECT_EQ(tens * 10 + units, c.code) << "challenge " << int(c.challenge);
    }
}

// A zero adjustment would leave a digit shifted by the challenge alone, and the test above could
// not tell whether it is applied.
TEST(Firmware, AdjustmentsAreSmallAndNonZero)
{
    for (unsigned char a : talvo::kManufacturerCodeAdjust) {
        EXPECT_NE(a, 0);
        EXPECT_LT(a, 16);
    }
}

TEST(Firmware, SetValuesChangeTheReplies)
{
    struct Case {
        const char *set;
        Frame req;
        Bytes payload;
    } cases[] = {
        {"set battery 0x05 4660", request(0, 4, {}), {0x05, 0x34, 0x12}},
        {"set version B \"V1.0 \\\"x\\\"\"", request(0, 2, {'B'}), {0, 'V', '1', '.', '0', ' ', '"', 'x', '"'}},
        {"set version - abc", request(0, 2, {}), {0, 'a', 'b', 'c'}},
        {"set status 0001 12", request(0, 1, {0x53}), {0x12}},
        {"set status 0002 C8", request(0, 2, {'B'}), {0xC8}},
        {"set status 0005 12", request(0, 5, {9}), {0x12}},
        {"set status 0201 03", request(2, 1, {1, 2, 3}), {0x03}},
        {"set status 0202 0x04", request(2, 2, {1, 2, 3, 4}), {0x04}},
    };
    // Numbers are decimal unless they start with 0x, but a status is hex either way. The battery
    // value 4660 is 0x1234 and goes out low byte first, as 34 12. A version kind of "-" sets the
    // text for a request that names no kind, and a status other than 0 is the whole payload.
    for (const Case &c : cases) {
        Firmware fw(nullptr);
        EXPECT_EQ(ctl(fw, c.set), "ok\n") << c.set;
        const Bytes f = answer(fw, c.req);
        EXPECT_EQ(payload_of(f), c.payload) << c.set;
        ASSERT_GE(f.size(), 14u);
        // A reply repeats the request's type and command in bytes 12 and 13.
        EXPECT_EQ(f[12], c.req.type);
        EXPECT_EQ(f[13], c.req.cmd);
    }
}

TEST(Firmware, UnknownVersionKindGetsAStatusNotText)
{
    Firmware fw(nullptr);
    const Bytes p = payload_of(answer(fw, request(0, 2, {'Z'})));
    // One byte, not 0: the caller can tell a refusal from a version text, which follows a 0.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(p[0], 0);
}

TEST(Firmware, BadRequestsAreJournalledAndNotAnswered)
{
    Firmware fw(nullptr);
    // Each frame has just one of the two flags cleared, so the journal shows that either is enough
    // to stop the answer and that the two are reported apart.
    Frame bad = request(0, 1, {0x53});
    bad.crc_ok = false;
    EXPECT_TRUE(answer(fw, bad).empty());
    Frame badlen = request(0, 1, {0x53});
    badlen.length_ok = false;
    EXPECT_TRUE(answer(fw, badlen).empty());
    EXPECT_EQ(ctl(fw, "journal"),
              "00 01 crc=bad len=ok t=0.000 payload=53\n00 01 crc=ok len=bad t=0.000 payload=53\n.\n");
}

TEST(Firmware, UnmodelledCommandsAreSilentUnlessAFaultGivesAReply)
{
    Firmware fw(nullptr);
    // No model answers type 3, command 1, so without a fault there is no frame at all.
    EXPECT_TRUE(answer(fw, request(3, 1, {})).empty());
    EXPECT_EQ(ctl(fw, "fault 0301 payload 00AB"), "ok 1\n");
    // The fault's bytes are the whole payload, first byte included; the firmware adds the frame
    // around them.
    EXPECT_EQ(answer(fw, request(3, 1, {})), talvosim::build_frame(3, 1, {0x00, 0xAB}));
}

TEST(Firmware, ControlLinesThatAreRefused)
{
    // Mostly values just past a limit (status 100 in hex, mcode 100, battery value 65536), half a
    // hex byte, and missing or surplus words.
    const char *lines[] = {
        "",
        "bogus",
        "fault",
        "fault 0001",
        "fault 001 silent",
        "fault 0001 count=0 silent",
        "fault 0001 count=x silent",
        "fault 0001 nonsense",
        "fault 0001 silent extra",
        "fault 0001 payload",
        "fault 0001 payload 0",
        "fault 0001 payload zz",
        "fault 0001 status",
        "fault 0001 status 100",
        "fault 0001 chunks 0",
        "fault 0001 delay -1",
        "fault 0001 garbage",
        "send 00",
        "send 00 01 0",
        "send 100 01 00",
        "set mcode 100",
        "set battery 0x100 0",
        "set battery 1 65536",
        "set status 0004 00",
        "set version BB x",
        "set version B \"open",
        "wait-journal",
        "wait-journal x",
        "journal extra",
    };
    for (const char *l : lines) {
        // A new firmware for each line, so that a line wrongly accepted cannot change how the next
        // one is judged.
        Firmware fw(nullptr);
        EXPECT_EQ(ctl(fw, l).compare(0, 4, "err "), 0) << "'" << l << "' gave " << ctl(fw, l);
    }
    // The longest version text allowed is accepted and one character more is refused, which fixes
    // the limit on both sides.
    Firmware fw(nullptr);
    EXPECT_EQ(ctl(fw, "set version B " + std::string(talvosim::kMaxVersionText + 1, 'x')).compare(0, 4, "err "), 0);
    EXPECT_EQ(ctl(fw, "set version B " + std::string(talvosim::kMaxVersionText, 'x')), "ok\n");
}

// A refusal says what is wrong and shows the usage of the one command that was wrong.
TEST(Firmware, ControlErrorsNameTheRealProblem)
{
    const struct {
        const char *line;
        const char *reply;
    } cases[] = {
        {"wait-journal", "err missing argument; usage: wait-journal N [MS]\n"},
        {"wait-journal 1 2 3", "err too many arguments; usage: wait-journal N [MS]\n"},
        {"journal extra", "err too many arguments; usage: journal\n"},
        {"send 03", "err missing argument; usage: send TT CC [HEX]\n"},
        {"frob", "err unknown command: frob (try help)\n"},
        {"fault 0001 status", "err missing argument; usage: fault <TTCC|*> [count=N] status XX\n"},
        {"fault 0001 silent x", "err too many arguments; usage: fault <TTCC|*> [count=N] silent\n"},
        {"fault zz silent", "err bad command zz: TTCC in hex, or *\n"},
        {"set version A", "err missing argument; usage: set version K TEXT (a TEXT with spaces in double quotes)\n"},
        {"set battery 1", "err missing argument; usage: set battery FLAGS VALUE\n"},
        {"printer paper", "err missing argument; usage: printer paper in|out|LINES\n"},
        {"printer paper x", "err bad value; usage: printer paper in|out|LINES\n"},
        {"psam insert", "err missing argument; usage: psam insert N [HEX]\n"},
        {"psam insert 3", "err bad slot 3: 1 or 2\n"},
        {"sim iccid", "err missing argument; usage: sim iccid HEX\n"},
    };
    for (const auto &c : cases) {
        // The reply is compared whole, so a change to a usage text has to be made in this table
        // too.
        Firmware fw(nullptr);
        EXPECT_EQ(ctl(fw, c.line), c.reply) << c.line;
    }
    Firmware fw(nullptr);
    // An unknown or missing sub-command lists every form of its family.
    EXPECT_EQ(ctl(fw, "set frob").rfind("err unknown set command: frob; usage: set status TTCC XX | ", 0), 0u);
    EXPECT_EQ(ctl(fw, "fault 0001 bogus")
                  .rfind("err unknown fault kind: bogus; usage: fault <TTCC|*> [count=N] <silent | ", 0),
              0u);
    // The quotes make two words one argument; the same text without them would be one argument too
    // many.
    EXPECT_EQ(ctl(fw, "set version A \"two words\""), "ok\n");
}

TEST(Firmware, CountedFaultsRunOutAndOthersStay)
{
    Firmware fw(nullptr);
    // The number after "ok" is how many faults are now set.
    ASSERT_EQ(ctl(fw, "fault 0001 count=2 status 07"), "ok 1\n");
    ASSERT_EQ(ctl(fw, "fault 0004 silent"), "ok 2\n");
    const Frame hs = request(0, 1, {0x53});
    EXPECT_EQ(payload_of(answer(fw, hs)), Bytes{0x07});
    EXPECT_TRUE(answer(fw, request(0, 4, {})).empty());  // another command does not use up the count
    EXPECT_EQ(payload_of(answer(fw, hs)), Bytes{0x07});
    // The count of 2 is used up by the two handshakes above, so the third gets the model's own
    // status.
    EXPECT_EQ(payload_of(answer(fw, hs)), Bytes{0x00});
    // A fault that has run out leaves the list; one without a count stays until it is cleared.
    EXPECT_EQ(ctl(fw, "faults"), "0004 silent\n.\n");
    EXPECT_TRUE(answer(fw, request(0, 4, {})).empty());
    EXPECT_EQ(ctl(fw, "faults-clear"), "ok\n");
    // With the silence cleared the battery answers again: one byte of flags and two of value.
    EXPECT_EQ(payload_of(answer(fw, request(0, 4, {}))).size(), 3u);
}

TEST(Firmware, FaultsComposeInTheOrderSet)
{
    Firmware fw(nullptr);
    ctl(fw, "fault * empty");
    ctl(fw, "fault 0002 status 05");
    ctl(fw, "fault 0002 other-cmd 04");
    // All three faults match this command and act one after the other: the payload is emptied,
    // then becomes 05, then the reply goes out as command 04. With `empty` set last, the 05 would
    // be lost.
    EXPECT_EQ(answer(fw, request(0, 2, {'B'})), talvosim::build_frame(0, 4, {0x05}));
    // Only the fault for any command matches here, so the reply keeps its own command and just
    // loses its payload.
    EXPECT_EQ(answer(fw, request(0, 1, {'S'})), talvosim::build_frame(0, 1, {}));
}

TEST(Firmware, DelaysAddUpAndTheSmallestChunkWins)
{
    Firmware fw(nullptr);
    ctl(fw, "fault 0001 delay 30");
    ctl(fw, "fault 0001 delay 20");
    ctl(fw, "fault 0001 chunks 8");
    ctl(fw, "fault 0001 chunks 5");
    std::vector<Output> out;
    fw.on_frame(request(0, 1, {0x53}), 0, out);
    const Bytes whole = talvosim::build_frame(0, 1, {0x00});
    // The division rounds up. The reply is 14 + 1 + 3 = 18 bytes, so chunks of at most 5 make (18
    // + 4) / 5 = 4 pieces.
    ASSERT_EQ(out.size(), (whole.size() + 4) / 5);
    // 30 ms and 20 ms add up to 50 ms, here in nanoseconds, and the first piece carries them.
    EXPECT_EQ(out[0].delay_ns, 50 * 1000000LL);
    Bytes all;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_LE(out[i].bytes.size(), 5u);
        // Later pieces need a delay of their own, or a reader could get them together and the
        // split would not be seen.
        if (i) {
            EXPECT_GT(out[i].delay_ns, 0);
        }
        all.insert(all.end(), out[i].bytes.begin(), out[i].bytes.end());
    }
    // Splitting must neither lose nor reorder a byte.
    EXPECT_EQ(all, whole);
}

TEST(Firmware, HangupWinsOverSilentAndReplies)
{
    Firmware fw(nullptr);
    ctl(fw, "fault 0001 silent");
    ctl(fw, "fault 0001 hangup");
    std::vector<Output> out;
    fw.on_frame(request(0, 1, {0x53}), 0, out);
    // The hangup is the only output: no reply bytes come before it, though the silent fault was
    // set first.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].hangup);
}

// The indicators follow what the library was answered, not what the model would have said.
TEST(Firmware, IndicatorValuesChangeOnlyOnARepliedStatus00)
{
    // Selector 2, switched on by the 1; the bytes are kept as sent and shown as 02017F64.
    const Frame led2_on = request(2, 2, {2, 1, 0x7F, 0x64});
    // One beep, with 0x7F = 127 as the loudness and 0x64 = 100 as the length.
    const Frame beep = request(2, 1, {1, 0x7F, 0x64});
    const struct {
        const char *what;
        std::vector<const char *> lines;
        std::vector<Frame> requests;
        const char *indicators;
    } cases[] = {
        {"nothing switched yet", {}, {}, "buzzer off\n"},
        {"an LED switched on", {}, {led2_on}, "led 2 on bytes=02017F64\nbuzzer off\n"},
        {"LEDs in order of their selector, each as last switched",
         {},
         {request(2, 2, {3, 1, 0, 0}), request(2, 2, {1, 9, 0x7F, 0x64}), request(2, 2, {3, 0, 0x7F, 0x64})},
         "led 1 on bytes=01097F64\nled 3 off bytes=03007F64\nbuzzer off\n"},
        {"each beep counted though its bytes repeat",
         {},
         {beep, beep},
         "buzzer beeps=1 loudness=127 length=100 count=2 bytes=017F64\n"},
        {"a silencing request", {}, {beep, request(2, 1, {0, 0x7F, 0x64})},
         "buzzer beeps=0 loudness=127 length=100 count=2 bytes=007F64\n"},
        {"the model's own status", {"set status 0202 03", "set status 0201 03"}, {led2_on, beep}, "buzzer off\n"},
        {"a status fault over the model's 00", {"fault * status 05"}, {led2_on, beep}, "buzzer off\n"},
        {"only the beep answered 00 is counted",
         {"fault 0201 count=1 status 01"},
         {beep, beep},
         "buzzer beeps=1 loudness=127 length=100 count=1 bytes=017F64\n"},
        {"no reply", {"fault 0202 silent"}, {led2_on}, "buzzer off\n"},
        {"the line hung up instead", {"fault 0202 hangup"}, {led2_on}, "buzzer off\n"},
        {"a reply of another command", {"fault 0202 other-cmd 01"}, {led2_on}, "buzzer off\n"},
        {"a request of another length", {}, {request(2, 2, {2, 1}), request(2, 1, {1})}, "buzzer off\n"},
    };
    for (const auto &c : cases) {
        Firmware fw(nullptr);
        // Only "ok" is compared, because `set` answers a bare ok while `fault` adds the number of
        // faults.
        for (const char *l : c.lines)
            ASSERT_EQ(ctl(fw, l).compare(0, 2, "ok"), 0) << l;
        // The replies are not looked at here: what counts is the state that they leave in
        // `values`.
        for (const Frame &f : c.requests)
            answer(fw, f);
        const std::string values = ctl(fw, "values");
        // They come last of the system model's lines, after the manufacturer code.
        const size_t from = values.find("mcode ");
        ASSERT_NE(from, std::string::npos) << values;
        std::string indicators;
        // Starts at the line after the manufacturer code and stops at the first line that is
        // neither an LED nor the buzzer, so the values of other models stay out. An indicator line
        // out of its place would be missed and fail the comparison.
        for (size_t at = values.find('\n', from) + 1, end; at < values.size(); at = end + 1) {
            end = values.find('\n', at);
            const std::string line = values.substr(at, end - at + 1);
            if (line.rfind("led ", 0) != 0 && line.rfind("buzzer ", 0) != 0)
                break;
            indicators += line;
        }
        EXPECT_EQ(indicators, c.indicators) << c.what;
    }
}

TEST(Firmware, FaultsClearTakesThoseOfOneCommandOrOfAnyOrAll)
{
    // The faults as `faults` lists them, in the order set and closed by a line with a dot. The
    // lines that clear nothing must leave exactly this.
    const std::string all = "0001 silent\n* delay 5\n0004 count=2 status 07\n0001 chunks 3\n.\n";
    const struct {
        const char *line;
        const char *reply;
        std::string left;
    } cases[] = {
        {"faults-clear 0001", "ok 2\n", "* delay 5\n0004 count=2 status 07\n.\n"},
        {"faults-clear *", "ok 1\n", "0001 silent\n0004 count=2 status 07\n0001 chunks 3\n.\n"},
        {"faults-clear 0302", "ok 0\n", all},
        {"faults-clear", "ok\n", ".\n"},
        {"faults-clear 01", "err usage: faults-clear [TTCC|*]\n", all},
        {"faults-clear 0001 0004", "err too many arguments; usage: faults-clear [TTCC|*]\n", all},
    };
    for (const auto &c : cases) {
        // All cases start from the same four faults. The star removes only the fault that was set
        // for any command, not the other three, while no argument at all removes everything.
        Firmware fw(nullptr);
        for (const char *l : {"fault 0001 silent", "fault * delay 5", "fault 0004 count=2 status 07", "fault 0001 chunks 3"})
            ASSERT_EQ(ctl(fw, l).compare(0, 3, "ok "), 0) << l;
        EXPECT_EQ(ctl(fw, c.line), c.reply) << c.line;
        // Checked after the refused lines too: an error must not have cleared part of the list.
        EXPECT_EQ(ctl(fw, "faults"), c.left) << c.line;
    }
}
