// The printer model without a wire: what it prints, what it refuses, and how it describes frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/printer.h"
#include "firmware.h"
#include "model_support.h"

using talvosim::Answer;
using talvosim::Frame;
using talvosim::Printer;
using talvosim::Sheet;
using Bytes = std::vector<uint8_t>;

namespace {

// Feeds hand-built payloads to a Printer and checks the condition byte it answers, the sheets it
// prints and the text Firmware makes of the frames. A payload is wrapped in a frame, passed to
// reply, and the first byte of the answer is taken as the condition. Printed lines gather in the
// Printer across requests until a cut ends the sheet, so a case that measures its own output needs
// a fresh Printer. Control words change paper, temperature and timing between requests.
Frame request(uint8_t cmd, Bytes payload)
{
    return good_frame(0x06, cmd, std::move(payload));
}

// The length is little-endian and counts the closing 0 but not the 0xDD: "AB" becomes CC 03 00 41
// 42 00 DD.
Bytes text_record(const std::string &t)
{
    Bytes r = {0xCC, static_cast<uint8_t>((t.size() + 1) & 0xFF), static_cast<uint8_t>((t.size() + 1) >> 8)};
    for (char c : t)
        r.push_back(static_cast<uint8_t>(c));
    r.push_back(0);
    r.push_back(0xDD);
    return r;
}

// The number of data bytes is given apart from the width and height, so a caller can build a chunk
// that breaks its own header. A matching one has w / 8 * h bytes: 384 by 10 needs 480.
Bytes chunk(unsigned w, unsigned h, uint8_t loc, uint8_t top, uint8_t bottom, size_t data, uint8_t fill = 0xFF)
{
    Bytes p = {static_cast<uint8_t>(w & 0xFF),
               static_cast<uint8_t>(w >> 8),
               static_cast<uint8_t>(h & 0xFF),
               static_cast<uint8_t>(h >> 8),
               loc,
               top,
               bottom};
    p.insert(p.end(), data, fill);
    return p;
}

Bytes answer(Printer &p, uint8_t cmd, const Bytes &payload)
{
    Bytes r;
    EXPECT_EQ(p.reply(request(cmd, payload), 0, r), Answer::kReply);
    return r;
}

// An empty answer gives -1, which no condition byte from 0 to 255 can equal.
int condition(Printer &p, uint8_t cmd, const Bytes &payload)
{
    const Bytes r = answer(p, cmd, payload);
    return r.empty() ? -1 : r[0];
}

// Returns the first sheet alone, or an empty one of no use for comparison when nothing was
// printed; a roll that spans several sheets has to call take_sheets itself.
Sheet cut(Printer &p)
{
    std::vector<Sheet> s;
    if (p.cut())
        s = p.take_sheets();
    return s.empty() ? Sheet{} : s[0];
}

// Empty arguments are dropped, so ctl(p, "paper") sends two words and tests a missing value, not a
// blank one.
bool ctl(Printer &p, const std::string &a, const std::string &b = "", const std::string &c = "")
{
    std::vector<std::string> w = {"printer", a};
    for (const std::string &x : {b, c})
        if (!x.empty())
            w.push_back(x);
    std::vector<talvosim::Output> out;
    return p.control(w, 0, out).compare(0, 2, "ok") == 0;
}

TEST(PrinterModel, MalformedFramesAreRefusedAndPrintNothing)
{
    // The data sizes single out one error: 392 dots are 49 bytes and 49 are given, so just the
    // width is wrong, while 384 by 2 needs 96 and gets 95.
    const struct {
        const char *name;
        uint8_t cmd;
        Bytes payload;
    } cases[] = {
        {"unknown record", 0x0B, {0x55}},
        {"parameter record cut short", 0x0B, {0xAA, 0x07, 0, 0, 0, 5}},
        {"parameter count not 7", 0x0B, {0xAA, 0x06, 0, 0, 0, 5, 0, 0, 0, 0xBB}},
        {"text record without its 0", 0x0B, {0xCC, 0x02, 0x00, 0x41, 0x42, 0xDD}},
        {"text record of length 0", 0x0B, {0xCC, 0x00, 0x00, 0xDD}},
        {"a good record then garbage", 0x0B, {0xCC, 0x01, 0x00, 0x00, 0xDD, 0x00}},
        {"chunk header short", 0x08, {0x80, 0x01, 0x01}},
        {"chunk of no lines", 0x08, chunk(384, 0, 0, 0, 0, 0)},
        {"chunk narrower than a byte", 0x08, chunk(7, 1, 0, 0, 0, 1)},
        {"chunk wider than the head", 0x08, chunk(392, 1, 0, 0, 0, 49)},
        {"chunk short of its lines", 0x08, chunk(384, 2, 0, 0, 0, 95)},
    };
    Printer p;
    for (const auto &c : cases)
        EXPECT_EQ(condition(p, c.cmd, c.payload), 0x08) << c.name;
    // One Printer took all the cases, so this also shows that the good record ahead of the garbage
    // was not printed: a block is checked whole before its first line prints.
    EXPECT_FALSE(p.cut());
}

TEST(PrinterModel, DotLinesOfTextsFeedsAndChunks)
{
    const struct {
        const char *name;
        uint8_t cmd;
        Bytes payload;
        int lines;
    } cases[] = {
        {"one text line", 0x0B, text_record("AB"), 24},
        {"a line feed", 0x0B, text_record("\r"), 24},
        {"33 columns wrap", 0x0B, text_record(std::string(33, 'x')), 48},
        {"extra spacing from the parameter", 0x0B,
         [] {
             // The sixth byte carries the parameter; 0x08 adds 4 dot lines to the 24 of a text
             // line.
             Bytes b = {0xAA, 0x07, 0, 0, 0, 0x08, 0, 0, 0, 0xBB};
             Bytes t = text_record("A");
             b.insert(b.end(), t.begin(), t.end());
             return b;
         }(),
         28},
        {"a chunk with its spaces", 0x08, chunk(384, 10, 0, 3, 4, 480), 17},
        {"the bare text command", 0x07, {0x41, 0x00}, 24},
    };
    for (const auto &c : cases) {
        Printer p;
        EXPECT_EQ(condition(p, c.cmd, c.payload), 0) << c.name;
        EXPECT_EQ(cut(p).height, c.lines) << c.name;
    }
}

TEST(PrinterModel, BitmapsLandDotForDotWhereTheLocationSays)
{
    // A 16-dot bitmap on 384 dots starts at 0 on the left, (384 - 16) / 2 = 184 in the centre and
    // 384 - 16 = 368 on the right. The unknown location 7 falls back to the left.
    const struct {
        uint8_t location;
        int x0;
    } cases[] = {{0, 0}, {1, 184}, {2, 368}, {7, 0}};
    for (const auto &c : cases) {
        Printer p;
        ASSERT_EQ(condition(p, 0x05, {15}), 0);
        ASSERT_EQ(condition(p, 0x08, {16, 0, 1, 0, c.location, 0, 0, 0x81, 0x40}), 0);
        const Sheet s = cut(p);
        ASSERT_EQ(s.height, 1);
        for (int x = 0; x < talvosim::kPaperDots; ++x) {
            // The high bit is the leftmost dot: 0x81 sets dots 0 and 7, and 0x40 in the second
            // byte sets dot 8 + 1 = 9.
            const bool black = x == c.x0 || x == c.x0 + 7 || x == c.x0 + 9;
            EXPECT_EQ(s.gray[x], black ? 0 : 255) << "location " << int(c.location) << " x " << x;
        }
    }
}

TEST(PrinterModel, DensityIsTheDarknessOfADot)
{
    Printer light, dark;
    ASSERT_EQ(condition(light, 0x05, {0}), 0);
    ASSERT_EQ(condition(dark, 0x05, {15}), 0);
    EXPECT_EQ(condition(dark, 0x05, {16}), 1) << "out of range";
    EXPECT_EQ(condition(dark, 0x05, {}), 1);
    for (Printer *p : {&light, &dark})
        ASSERT_EQ(condition(*p, 0x08, chunk(8, 1, 0, 0, 0, 1, 0x80)), 0);
    // Gray runs from 0 for black to 255 for blank paper, so the lighter density has the larger
    // value.
    EXPECT_GT(cut(light).gray[0], cut(dark).gray[0]);
}

// A long day's roll: the printer cuts a sheet on its own at its length limit, between text lines.
TEST(PrinterModel, LongRollIsCutBetweenLinesAndTheNextSheetStartsClean)
{
    Printer p;
    Bytes block;
    for (int i = 0; i < 50; ++i) {
        const Bytes t = text_record("WWWW");
        block.insert(block.end(), t.begin(), t.end());
    }
    constexpr int kLines = 1700;  // 40,800 dot lines, past the 40,000 of one sheet
    for (int i = 0; i < kLines / 50; ++i)
        ASSERT_EQ(condition(p, 0x0B, block), 0);
    // This ends just the second sheet; the first was cut during printing and kept until
    // take_sheets hands over both, oldest first.
    ASSERT_TRUE(p.cut());
    const std::vector<Sheet> s = p.take_sheets();
    ASSERT_EQ(s.size(), 2u);
    const int first_lines = 40000 / talvosim::kTextLineDots;
    EXPECT_EQ(s[0].height, first_lines * talvosim::kTextLineDots);
    EXPECT_EQ(s[1].height, (kLines - first_lines) * talvosim::kTextLineDots);
    for (const Sheet &sheet : s)
        ASSERT_EQ(sheet.gray.size(), size_t(sheet.height) * talvosim::kPaperDots);
    // The second sheet's first line is drawn whole, as the first sheet's was.
    const size_t line_bytes = size_t(talvosim::kTextLineDots) * talvosim::kPaperDots;
    EXPECT_TRUE(std::equal(s[0].gray.begin(), s[0].gray.begin() + line_bytes, s[1].gray.begin()));
    // Two blank lines would pass the comparison above, so some ink is required as well.
    EXPECT_NE(std::count(s[1].gray.begin(), s[1].gray.begin() + line_bytes, 255), long(line_bytes));
}

TEST(PrinterModel, PaperRunsOutMidFrameAndStaysOut)
{
    Printer p;
    ASSERT_TRUE(ctl(p, "paper", "5"));
    // Five of the ten dot lines print before the paper ends, and the later text adds none to them.
    EXPECT_EQ(condition(p, 0x08, chunk(384, 10, 0, 0, 0, 480)), 0x01);
    EXPECT_EQ(condition(p, 0x01, {}), 0x01);
    EXPECT_EQ(condition(p, 0x0B, text_record("A")), 0x01);
    EXPECT_EQ(cut(p).height, 5);
    ASSERT_TRUE(ctl(p, "paper", "in"));
    EXPECT_EQ(condition(p, 0x01, {}), 0x00);
}

TEST(PrinterModel, ConditionsTemperatureSilenceAndPrintingTime)
{
    Printer p;
    ASSERT_TRUE(ctl(p, "condition", "14"));
    EXPECT_EQ(condition(p, 0x0B, text_record("A")), 0x14);
    ASSERT_TRUE(ctl(p, "condition", "00"));
    ASSERT_TRUE(ctl(p, "temperature", "65", "00"));
    EXPECT_EQ(condition(p, 0x0B, text_record("A")), 0x02);
    // The answer holds the status byte, then the temperature.
    EXPECT_EQ(answer(p, 0x09, {}), (Bytes{0x00, 65}));
    ASSERT_TRUE(ctl(p, "temperature", "40", "07"));
    EXPECT_EQ(answer(p, 0x09, {}), (Bytes{0x07, 40}));
    EXPECT_FALSE(p.cut()) << "nothing printed while hot or out of order";
    ASSERT_TRUE(ctl(p, "line-time", "500"));
    answer(p, 0x0B, text_record("A"));
    // Line time is in microseconds: 24 dot lines at 500 each take 12 ms. The figure covers the
    // latest request alone, so the status query below brings it back to 0.
    EXPECT_EQ(p.busy_ns(), 24 * 500000);
    answer(p, 0x01, {});
    EXPECT_EQ(p.busy_ns(), 0);
    Bytes none;
    EXPECT_EQ(p.reply(request(0x02, {}), 0, none), Answer::kNotModelled);
    // Silence comes after the checks that read answers, since it withholds even the status reply;
    // control words still work.
    ASSERT_TRUE(ctl(p, "silent", "on"));
    EXPECT_EQ(p.reply(request(0x01, {}), 0, none), Answer::kSilent);
    for (const char *bad : {"colour", "paper"})
        EXPECT_FALSE(ctl(p, bad));
    // The temperature is reported in one byte, which 256 does not fit.
    EXPECT_FALSE(ctl(p, "temperature", "256"));
}

TEST(PrinterModel, TranscriptListsRecordsAndChunkHeadersWithoutPixels)
{
    // The records take 10, 7 and 6 bytes, which gives the 23 in the description; a text of just
    // "\r" is listed as a feed.
    Bytes block = {0xAA, 0x07, 0, 0, 0, 0x05, 0, 0, 0, 0xBB};
    for (const Bytes &r : {text_record("AB"), text_record("\r")})
        block.insert(block.end(), r.begin(), r.end());
    talvosim::Firmware fw(nullptr);
    EXPECT_EQ(fw.describe_request(request(0x0B, block)),
              "06/0B print-block request, 23 bytes, 3 records: param=05 \"AB\" feed");
    EXPECT_EQ(fw.describe_request(request(0x08, chunk(384, 80, 1, 10, 0, 3840))),
              "06/08 bitmap-chunk request width=384 height=80 location=1 top=10 bottom=0, 3840 data bytes");
    EXPECT_EQ(fw.describe_reply(0x06, 0x0B, {0x11}), "06/0B print-block reply condition=0x11 no-paper fault");
    EXPECT_EQ(fw.describe_reply(0x06, 0x09, {0x00, 0x28}),
              "06/09 printer-temperature reply status=0 (ok) temperature=40");
}

}  // namespace
