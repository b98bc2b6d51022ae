// Printer control and the print spooler over the simulated terminal: what goes over the wire for
// each kind of queue, the failures, the refusals, and the paper that comes out.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <android/log.h>

#include "bridge/printer_wrappers.h"
#ifndef TALVO_PAPER_AS_FILE
#include "paper_png.h"
#endif
#include "runtime/events.h"
#include "services/printer.h"
#include "services/spool.h"
#include "sim_fixture.h"
#include "talvo/host_log.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One printer request as the simulator journalled it. The request type is not kept, since sent()
// passes on type 0x06 alone.
struct Sent {
    unsigned char cmd;
    Bytes payload;
    bool operator==(const Sent &o) const { return cmd == o.cmd && payload == o.payload; }
};

// The test framework finds this operator through the type's namespace and uses it to print
// mismatches. It stops after 24 bytes, as a payload can run to thousands.
std::ostream &operator<<(std::ostream &os, const Sent &s)
{
    os << "06/" << std::hex << int(s.cmd) << std::dec << " " << s.payload.size() << " bytes:";
    for (size_t i = 0; i < s.payload.size() && i < 24; ++i)
        os << " " << std::hex << int(s.payload[i]) << std::dec;
    return os;
}

// Builds the wire form of a text: 0xCC, the length with its low byte first, the text, a zero and
// 0xDD. The length counts the zero but not the frame, so "AB" gives CC 03 00 41 42 00 DD, five
// bytes more than the text.
Bytes text_record(const std::string &t)
{
    const size_t l = t.size() + 1;
    Bytes r(t.size() + 5);
    r[0] = 0xCC;
    r[1] = static_cast<unsigned char>(l & 0xFF);
    r[2] = static_cast<unsigned char>(l >> 8);
    memcpy(&r[3], t.data(), t.size());
    r[t.size() + 3] = 0x00;
    r[t.size() + 4] = 0xDD;
    return r;
}

// The wire form of a parameter is ten bytes with the value at index 5. That value is the fourth
// byte of the array given to Mini_printer_parameter_set_mid.
Bytes param_record(unsigned char v)
{
    return {0xAA, 0x07, 0, 0, 0, v, 0, 0, 0, 0xBB};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes repeat(const Bytes &b, int n)
{
    Bytes all;
    for (int i = 0; i < n; ++i)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A bitmap's bytes, all different along a line, so a shifted chunk shows.
Bytes pattern(size_t n)
{
    Bytes b(n);
    // The i / 251 term keeps the bytes from repeating every 256. The second chunk of a 384-dot
    // bitmap starts at 3840, where i * 7 is 0 again in a byte, but the term adds 15, so it cannot
    // pass for the first chunk.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return b;
}

Sent block(const Bytes &records)
{
    return {0x0B, records};
}

// Builds a bitmap request: seven header bytes, then n bytes of the picture from offset from. Width
// and height go low byte first, so 384 is 80 01, and h is the number of lines in this chunk, not
// in the whole bitmap.
Sent chunk(unsigned w, unsigned h, unsigned char loc, unsigned char top, unsigned char bottom, const Bytes &data,
           size_t from, size_t n)
{
    Bytes p = {static_cast<unsigned char>(w & 0xFF),
               static_cast<unsigned char>(w >> 8),
               static_cast<unsigned char>(h & 0xFF),
               static_cast<unsigned char>(h >> 8),
               loc,
               top,
               bottom};
    p.insert(p.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n));
    return {0x08, p};
}

// The copy gives the service the writable, zero-ended text it takes. It is gone when this returns,
// before any job starts, so these tests also depend on the bytes being queued during the call.
int text(const std::string &t)
{
    std::string z = t;
    return Mini_printer_font_print_mid(1, reinterpret_cast<unsigned char *>(&z[0]));
}

// Mode 0 takes no text. In the job it appears as a text record holding a single carriage return.
int line_feed()
{
    return Mini_printer_font_print_mid(0, nullptr);
}

// The caller's data must hold w / 8 * h bytes, for example 384 for 384 x 8.
int bitmap(unsigned short w, unsigned short h, Bytes &data, unsigned char loc = 0, unsigned char top = 0,
           unsigned char bottom = 0)
{
    return Mini_printer_bmp_print_mid(w, h, data.data(), loc, top, bottom);
}

class PrinterTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        PRODLL_DEBUG = 0;  // no block dumps on standard output
        // The link must be open before anything is printed, and several tests close it, so each
        // one starts with a handshake of its own.
        ASSERT_EQ(Mini_handshake_mid(), 0);
        // The order list and both rings are globals, so a queue left by an earlier test would
        // otherwise be printed by this one.
        Pro_PrintClrbuf();
        Mini_wait_timeout_set_mid(3000);
        // Comes last, so that the requests made by this setup are not counted as the test's.
        ASSERT_TRUE(sim.clear_journal());
    }

    // The printer requests since the journal was cleared, once at least n have come.
    std::vector<Sent> sent(size_t n)
    {
        std::vector<Sent> out;
        // With n at 0 nothing is waited for and the journal is taken as it is, which is how a test
        // checks that nothing was sent. Requests beyond n are returned too, so a comparison also
        // catches extra ones.
        for (const auto &r : talvosim::wait_for_journal(sim, n, n ? 3000 : 0))
            if (r.type == 0x06)
                out.push_back({r.cmd, Bytes(r.payload.begin(), r.payload.end())});
        return out;
    }

    // The order list says what kind of entry comes next, and the two counts say how many bytes the
    // rings hold. The three must go to empty together, or a later job would read entries and bytes
    // that do not belong together.
    static void expect_queue_empty()
    {
        EXPECT_TRUE(Pro_PrintOrder.empty());
        EXPECT_EQ(wordbuf_cnt, 0);
        EXPECT_EQ(imgbuf_cnt, 0);
    }
};

TEST_F(PrinterTest, ControlServicesSendTheirRequestAndDecodeTheReply)
{
    // The first payload byte is the result and the second, where there is one, the temperature:
    // 0028 is success at 40 degrees. Status translates the byte to its own codes, 01 to 98 and 10
    // to 102, while density returns it as it is. Temperature does too, but signed, so FF is 255
    // from one and -1 from the other.
    const struct {
        const char *fault;
        int status, density, temp_result;
        unsigned short temp;
    } cases[] = {
        {nullptr, 0, 0, 0, 32},           {"payload 0028", 0, 0, 0, 40},
        {"payload 00", 0, 0, 111, 0xAB},  // a temperature success without its reading byte
        {"payload 01", 98, 1, 1, 0xAB},   {"payload 10", 102, 16, 16, 0xAB},
        {"payload 0228", 99, 2, 2, 0xAB}, {"payload FF28", 102, 0xFF, -1, 0xAB},
        {"empty", 111, 111, 111, 0xAB},   {"payload 20", 111, 0x20, 0x20, 0xAB},
    };
    for (const auto &c : cases) {
        // Faults stay in force until cleared, so the row before would otherwise still shape these
        // replies.
        ASSERT_TRUE(sim.clear_faults());
        if (c.fault) {
            ASSERT_TRUE(sim.fault(std::string("* ") + c.fault));
        }
        ASSERT_TRUE(sim.clear_journal());
        // The marker value shows whether the service wrote to t: it may do so only when a reading
        // really came.
        unsigned short t = 0xAB;
        EXPECT_EQ(Mini_printer_status_get_mid(), c.status) << c.fault;
        EXPECT_EQ(Mini_printer_density_set_mid(3), c.density) << c.fault;
        EXPECT_EQ(Mini_printer_TempDet_mid(&t), c.temp_result) << c.fault;
        EXPECT_EQ(t, c.temp) << c.fault;
        // Exactly three requests are expected in each row, so a bad reply must not lead to a
        // repeated request.
        EXPECT_EQ(sent(3), (std::vector<Sent>{{0x01, {}}, {0x05, {0x03}}, {0x09, {}}})) << c.fault;
    }
}

TEST_F(PrinterTest, ControlServicesWithoutALineOrAReply)
{
    // Three requests go unanswered below, and each one waits this long.
    Mini_wait_timeout_set_mid(300);
    ASSERT_TRUE(sim.ok("printer silent on"));
    unsigned short t = 0xAB;
    // The services report the same two failures differently: 246 and 247 from two of them are -10
    // and -9 from the temperature, the same values read as a signed byte.
    EXPECT_EQ(Mini_printer_status_get_mid(), 246);
    EXPECT_EQ(Mini_printer_density_set_mid(3), 246);
    EXPECT_EQ(Mini_printer_TempDet_mid(&t), -10);
    Mini_handshake_release_mid();
    // With the link closed there is nothing to wait for: all three calls together must take less
    // than a single reply wait of 300 ms.
    const long long took = timed_ms([&] {
        EXPECT_EQ(Mini_printer_status_get_mid(), 247);
        EXPECT_EQ(Mini_printer_density_set_mid(3), 247);
        EXPECT_EQ(Mini_printer_TempDet_mid(&t), -9);
    });
    EXPECT_LT(took, 100);
    EXPECT_EQ(t, 0xAB);
}

TEST_F(PrinterTest, PrinterStateShowsInStatusAndTemperature)
{
    // The rows run in order and the simulator keeps its state between them: the 40 degrees set in
    // the fourth row are still read in the last three. Condition 0C has both bits 04 and 08 set
    // and gives 100, so bit 04 wins.
    const struct {
        const char *command;
        int status;
        unsigned short temp;
    } cases[] = {
        {"printer paper out", 98, 32},      {"printer paper in", 0, 32},
        {"printer temperature 70", 99, 70},  // at or above the limit: over-temperature
        {"printer temperature 40", 0, 40},  {"printer condition 04", 100, 40},
        {"printer condition 0C", 100, 40},  {"printer condition 08", 101, 40},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.ok(c.command)) << c.command;
        unsigned short t = 0;
        EXPECT_EQ(Mini_printer_status_get_mid(), c.status) << c.command;
        // The temperature is read successfully even while the status reports a fault.
        EXPECT_EQ(Mini_printer_TempDet_mid(&t), 0) << c.command;
        EXPECT_EQ(t, c.temp) << c.command;
    }
}

// Compares the complete requests of one job per row, so order, grouping and every byte count.
// Short entries are gathered into blocks, and a bitmap first sends off the block that is pending.
TEST_F(PrinterTest, AJobSendsItsQueueInCallOrderInBlocksAndChunks)
{
    // Sizes are width / 8 * height: 384 x 160 is 7680 bytes, 200 x 200 is 5000 and 104 x 10 is
    // 130.
    Bytes b8 = pattern(384), b160 = pattern(7680), b100 = pattern(4800), b200w = pattern(5000), b104w = pattern(130);
    const std::string t1000(1000, 'a'), t10(10, 'b'), t3090(3090, 'c'), t4000(4000, 'd');
    unsigned char params[] = {0x00, 0x01, 0x02, 0x05, 0x04, 0x05, 0x06};
    // A chunk carries up to 3840 bytes of whole lines. At 200 dots a line is 25 bytes, so 153
    // lines, or 3825 bytes, go first and 47 follow. The top value goes with the first chunk and
    // the bottom value with the last; the other chunks get 0.
    const struct {
        const char *name;
        std::function<void()> queue;
        std::vector<Sent> want;
    } cases[] = {
        {"parameter", [&] { Mini_printer_parameter_set_mid(params); }, {block(param_record(5))}},
        {"text and line feed",
         [] {
             text("AB");
             line_feed();
         },
         {block(cat({text_record("AB"), text_record("\r")}))}},
        {"blocks of more than 1023 bytes",
         [&] {
             // The records are 1005, 7 and 15 bytes long. After the second the block holds 1012,
             // which is not yet over 1023; the third brings it to 1027 and sends it, and "Z"
             // starts a new block.
             text(t1000);
             text("XY");
             text(t10);
             text("Z");
         },
         {block(cat({text_record(t1000), text_record("XY"), text_record(t10)})), block(text_record("Z"))}},
        {"bitmap between texts",
         [&] {
             // The bitmap splits the texts into two blocks. If the pending text were not sent
             // first, the paper would show the picture above it.
             text("A");
             bitmap(384, 8, b8, 1, 5, 6);
             text("B");
         },
         {block(text_record("A")), chunk(384, 8, 1, 5, 6, b8, 0, 384), block(text_record("B"))}},
        {"384 x 160 in two full chunks",
         [&] { bitmap(384, 160, b160, 0, 3, 4); },
         {chunk(384, 80, 0, 3, 0, b160, 0, 3840), chunk(384, 80, 0, 0, 4, b160, 3840, 3840)}},
        {"384 x 100",
         [&] { bitmap(384, 100, b100, 2, 3, 4); },
         {chunk(384, 80, 2, 3, 0, b100, 0, 3840), chunk(384, 20, 2, 0, 4, b100, 3840, 960)}},
        {"chunks of whole lines: 25 bytes a line",
         [&] { bitmap(200, 200, b200w, 0, 1, 2); },
         {chunk(200, 153, 0, 1, 0, b200w, 0, 3825), chunk(200, 47, 0, 0, 2, b200w, 3825, 1175)}},
        {"13 bytes a line", [&] { bitmap(104, 10, b104w); }, {chunk(104, 10, 0, 0, 0, b104w, 0, 130)}},
        {"a block never outgrows its buffer: parameters",
         [&] {
             // Parameters alone do not trigger the 1023-byte rule, so the block fills up: 409
             // records are 4090 bytes, and one more would pass 4096. The remaining 91 go in a
             // second block.
             for (int i = 0; i < 500; ++i)
                 Mini_printer_parameter_set_mid(params);
         },
         {block(repeat(param_record(5), 409)), block(repeat(param_record(5), 91))}},
        {"a block never outgrows its buffer: a parameter on 4087 pending bytes",
         [&] {
             // 7 bytes of text and 408 parameters make 4087, and the next ten would end at 4097,
             // one byte too many, so the block is sent before that record is added.
             text("AB");
             for (int i = 0; i < 409; ++i)
                 Mini_printer_parameter_set_mid(params);
         },
         {block(cat({text_record("AB"), repeat(param_record(5), 408)})), block(param_record(5))}},
        {"a block never outgrows its buffer: a long text after others",
         [&] {
             // The first record is 1005 bytes and stays pending; with the second, of 3095, it
             // would come to 4100. The pending one must therefore leave first.
             text(t1000);
             text(t3090);
         },
         {block(text_record(t1000)), block(text_record(t3090))}},
        {"a text refused for room leaves nothing behind",
         [&] {
             // In the ring a text takes two bytes more than its length, so 4002 are in use and 94
             // are left. The 100-character text needs 102 and is refused, while the line feed
             // still fits.
             text(t4000);
             EXPECT_EQ(text(std::string(100, 'e')), 104);
             line_feed();
         },
         {block(text_record(t4000)), block(text_record("\r"))}},
        {"nothing queued", [] {}, {}},
        {"discarded",
         [&] {
             // Stopping empties the queue without sending anything, so the start that follows
             // succeeds as a job of no entries.
             text("A");
             bitmap(384, 8, b8);
             Mini_printer_stop_mid();
         },
         {}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.clear_journal());
        c.queue();
        EXPECT_EQ(Mini_printer_start_mid(), 0) << c.name;
        EXPECT_EQ(sent(c.want.size()), c.want) << c.name;
        expect_queue_empty();
    }
}

TEST_F(PrinterTest, AFailingExchangeEndsTheJobAndDiscardsTheQueue)
{
    Bytes b160 = pattern(7680);
    // The requests member is how many printer requests go out up to and including the one that
    // fails. Both texts share the first block, so a failing first chunk is request 2; the second
    // chunk and "C" must not follow.
    const struct {
        const char *name;
        const char *command;
        int result;
        size_t requests;
    } cases[] = {
        {"no paper on the first block", "fault 060B count=1 payload 01", 98, 1},
        {"paper runs out in the first block", "printer paper 30", 98, 1},
        {"a chunk fails", "fault 0608 count=1 payload 10", 102, 2},
        {"over-temperature", "printer temperature 90", 99, 1},
        {"no reply", "printer silent on", 246, 1},
    };
    // Shortens the row in which the printer does not answer.
    Mini_wait_timeout_set_mid(500);
    for (const auto &c : cases) {
        ASSERT_TRUE(sim.ok(c.command)) << c.name;
        ASSERT_TRUE(sim.clear_journal());
        text("A");
        text("B");
        bitmap(384, 160, b160);
        text("C");
        EXPECT_EQ(Mini_printer_start_mid(), c.result) << c.name;
        EXPECT_EQ(sent(c.requests).size(), c.requests) << c.name;
        expect_queue_empty();
        // The conditions persist in the simulator, and the second start has to meet a healthy
        // printer: if anything were still queued, it would now be printed.
        for (const char *reset : {"printer paper in", "printer temperature 32", "printer silent off"})
            ASSERT_TRUE(sim.ok(reset));
        ASSERT_TRUE(sim.clear_faults());
        ASSERT_TRUE(sim.clear_journal());
        EXPECT_EQ(Mini_printer_start_mid(), 0) << c.name << ": the queue was discarded";
        EXPECT_TRUE(sent(0).empty()) << c.name;
    }
    text("A");
    // The queue is discarded on a closed link as well, although no request could be sent.
    Mini_handshake_release_mid();
    EXPECT_EQ(Mini_printer_start_mid(), 247);
    expect_queue_empty();
}

TEST_F(PrinterTest, InputsThatWouldPrintWronglyAreRefusedWithNothingQueued)
{
    // 9600 bytes are enough for the largest bitmap that could be read here, 384 x 200.
    Bytes data = pattern(9600);
    // The literal is split because a hex escape takes as many hex digits as follow: joined, the C
    // and D would become part of it. 0x12 is the byte that frames a text in the ring, so a text
    // containing it would seem to end early.
    std::string with_marker = "AB\x12"
                              "CD";
    unsigned char xy[] = "XY";
    // 106 stands for input that cannot be printed, 104 for a full ring. The limits are met
    // closely: a text of 4092 makes a record of 4097 bytes, and 30728 dots are 3841 bytes, one
    // more than a chunk takes. A bitmap needs seven header bytes, so 8 x 8185 would take 8192.
    const struct {
        const char *name;
        std::function<int()> queue;
        int result;
    } cases[] = {
        {"a text holding 0x12", [&] { return text(with_marker); }, 106},
        {"mode 2", [&] { return Mini_printer_font_print_mid(2, xy); }, 106},
        {"mode 1 without a text", [] { return Mini_printer_font_print_mid(1, nullptr); }, 106},
        {"a text no block can carry", [] { return text(std::string(4092, 't')); }, 106},
        {"a bitmap narrower than 8 dots", [&] { return bitmap(7, 64, data); }, 106},
        // Rows of these widths would start inside a byte: 12 x 16 printed 24 dot lines.
        {"a width of 12 dots", [&] { return bitmap(12, 16, data); }, 106},
        {"a width of 15 dots", [&] { return bitmap(15, 16, data); }, 106},
        {"a width of 100 dots", [&] { return bitmap(100, 10, data); }, 106},
        {"a width of 383 dots", [&] { return bitmap(383, 8, data); }, 106},
        {"a bitmap of no rows", [&] { return bitmap(384, 0, data); }, 106},
        {"a line longer than a chunk", [&] { return bitmap(30728, 1, data); }, 106},
        {"384 x 200 does not fit", [&] { return bitmap(384, 200, data); }, 104},
        {"an entry filling the ring exactly", [&] { return bitmap(8, 8185, data); }, 104},
    };
    // One good entry is queued first, so the loop can show that a refusal neither adds to the
    // queue nor damages what is there. It takes six bytes, four letters and two markers.
    text("kept");
    for (const auto &c : cases) {
        EXPECT_EQ(c.queue(), c.result) << c.name;
        EXPECT_EQ(Pro_PrintOrder.size(), 1u) << c.name;
        EXPECT_EQ(wordbuf_cnt, 6) << c.name;
        EXPECT_EQ(imgbuf_cnt, 0) << c.name;
    }
    // 8184 bytes and the header make 8191, the largest entry accepted into the empty image ring.
    EXPECT_EQ(bitmap(8, 8184, data), 0) << "one byte less fits";
    EXPECT_EQ(Mini_printer_start_mid(), 0);
    // One byte a line gives chunks of 3840, 3840 and 504 lines, after the block with the kept
    // text.
    EXPECT_EQ(sent(4),
              (std::vector<Sent>{block(text_record("kept")), chunk(8, 3840, 0, 0, 0, data, 0, 3840),
                                 chunk(8, 3840, 0, 0, 0, data, 3840, 3840), chunk(8, 504, 0, 0, 0, data, 7680, 504)}));
}

// Fills the word ring to the last byte: 4002 for the first text, 91 for the second and 3 for a
// parameter make 4096.
TEST_F(PrinterTest, AFullWordRingRefusesEveryEntryWithNothingQueued)
{
    const std::string t4000(4000, 'a'), t89(89, 'b');
    ASSERT_EQ(text(t4000), 0);
    ASSERT_EQ(text(t89), 0);
    ASSERT_EQ(wordbuf_cnt, 4093);
    unsigned char params[7] = {0, 0, 0, 5};
    EXPECT_EQ(Mini_printer_parameter_set_mid(params), 0) << "three bytes left: it fits exactly";
    // Each kind of entry is tried on the full ring, down to the empty text, because each has to
    // check for room before it writes its first byte.
    EXPECT_EQ(Mini_printer_parameter_set_mid(params), 104);
    EXPECT_EQ(line_feed(), 104);
    EXPECT_EQ(text(""), 104);
    EXPECT_EQ(Pro_PrintOrder.size(), 3u);
    EXPECT_EQ(wordbuf_cnt, 4096);
    // What came before prints whole, so a caller who queues the refused entry again (or gives up)
    // never gets the receipt twice.
    EXPECT_EQ(Mini_printer_start_mid(), 0);
    // The long text's record alone is over 1023 bytes and goes out at once; the short text and the
    // parameter share the last block.
    EXPECT_EQ(sent(2), (std::vector<Sent>{block(text_record(t4000)), block(cat({text_record(t89), param_record(5)}))}));
    expect_queue_empty();
}

// A failed start logs, after its fixed line, where the job stopped and its result, so that the
// reason is still known once the queue is gone and the printer's condition has changed.
TEST_F(PrinterTest, AFailedStartLogsTheStepAndTheResult)
{
    // The lines under test are debug lines, which a higher minimum priority would keep out of the
    // captured output.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    Mini_wait_timeout_set_mid(300);
    Bytes logo = pattern(7680);
    const std::string t1000(1000, 'a');
    // The line member is the whole expected message. Steps and entries count from 1, and the
    // wording depends on whether the block was sent at the end of the job or while a later entry
    // was being read.
    const struct {
        const char *name;
        const char *command;
        std::function<void()> queue;
        const char *line;
    } cases[] = {
        {"a block's reply with condition bit 2", "fault 060B count=1 status 04", [] { text("A"); },
         "DEBUG: Print job stopped at print data block 1, the job's last: 100, printer condition: bit 2"},
        {"paper out in the second chunk", "printer paper 100", [&] { bitmap(384, 160, logo); },
         "DEBUG: Print job stopped at bitmap chunk 2 of entry 1 of 1: 98, printer condition: no paper"},
        {"no reply to a full block", "printer silent on",
         [&] {
             // The two records are 1005 and 25 bytes, 1030 together, so the block leaves while
             // entry 2 is handled and the third text is not reached.
             text(t1000);
             text(std::string(20, 'b'));  // the block now holds more than 1023 bytes
             text("C");
         },
         "DEBUG: Print job stopped at print data block 1, sent at entry 2 of 3: 246, no reply within the reply wait"},
        {"bytes lost to a relink", "printer paper in",
         [&] {
             // Reopening the link drops the bytes in the rings but leaves the order list, so the
             // job finds an entry announced with nothing behind it.
             text("A");
             Mini_handshake_release_mid();
             Mini_handshake_mid();
         },
         "DEBUG: Print job stopped at reading entry 1 of 1 from the queue: 105, queued bytes lost (the link was "
         "closed and opened again)"},
        {"the link closed", "printer paper in",
         [&] {
             // Closing alone does not drop the queued bytes: the block is still built, and the job
             // fails only when it is to be sent.
             text("A");
             Mini_handshake_release_mid();
         },
         "DEBUG: Print job stopped at print data block 1, the job's last: 247, link not open"},
    };
    for (const auto &c : cases) {
        // The relink and closing rows change the link, so each row makes sure that it is open
        // again.
        ASSERT_EQ(Mini_handshake_mid(), 0) << c.name;
        ASSERT_TRUE(sim.ok(c.command)) << c.name;
        c.queue();
        std::vector<std::string> lines;
        // Capturing starts after the queue is filled, so the handshakes and queueing calls of a
        // row do not add lines to it.
        talvo::host_log::StderrCapture capture;
        // The wrapper reduces all failures to -1, which is why the actual result code has to be
        // found in the log line.
        const jint res = Mini_printer_start(nullptr, nullptr);
        for (const auto &r : talvo::host_log::parse(capture.text()))
            if (r.tag == "jni_debug")
                lines.push_back(r.message);
        EXPECT_EQ(res, -1) << c.name;
        EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG: Start Printer Fail", c.line})) << c.name;
        for (const char *reset : {"printer paper in", "printer silent off"})
            ASSERT_TRUE(sim.ok(reset));
        ASSERT_TRUE(sim.clear_faults());
    }
    // The last row left the link closed, and the job below has to succeed.
    ASSERT_EQ(Mini_handshake_mid(), 0);
    text("A");
    talvo::host_log::StderrCapture capture;
    EXPECT_EQ(Mini_printer_start(nullptr, nullptr), 1);
    EXPECT_TRUE(talvo::host_log::parse(capture.text()).empty()) << "a job that printed logs nothing";
}

// Nothing may be sent for an entry whose bytes are gone or incomplete, and the whole job ends with
// 105. Trying to print what is left would put the wrong bytes on paper.
TEST_F(PrinterTest, EntriesLostToARelinkEndTheJobBeforeAnyOfTheirBytes)
{
    Bytes b8 = pattern(384);
    const struct {
        const char *name;
        std::function<void()> queue;
        size_t requests;
    } cases[] = {
        {"a text", [] { text("A"); }, 0},
        {"a parameter",
         [] {
             unsigned char p[7] = {0, 0, 0, 9};
             Mini_printer_parameter_set_mid(p);
         },
         0},
        {"an image", [&] { bitmap(384, 8, b8); }, 0},
    };
    // Entries the rings hold only in part: the queue as a relink in the middle of a call leaves it.
    const struct {
        const char *name;
        std::function<void()> queue;
    } partial[] = {
        {"a text without its closing marker",
         [] {
             // An opening marker and "AB" are written straight to the ring, and the entry is added
             // to the order list by hand, because the normal call would write the closing marker
             // too.
             for (unsigned char b : {0x12, 0x41, 0x42})
                 wordbuf_putchar(b);
             Pro_PrintOrder.push_back(PRINT_ORDER_TEXT);
         }},
        {"an image header without its pixels",
         [] {
             for (unsigned char b : {0x80, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00})
                 imgbuf_putchar(b);
             // The header announces 384 dots by 8 lines, which is 384 bytes; one fewer is
             // supplied.
             for (int i = 0; i < 383; ++i)
                 imgbuf_putchar(0xFF);
             Pro_PrintOrder.push_back(PRINT_ORDER_IMAGE);
         }},
    };
    for (const auto &c : partial) {
        // A whole text stands before the broken entry. It is still pending in the block when the
        // fault is found, so it must not be sent either.
        text("before");
        c.queue();
        EXPECT_EQ(Mini_printer_start_mid(), 105) << c.name;
        EXPECT_TRUE(sent(0).empty()) << c.name;
        expect_queue_empty();
    }
    // What is queued after the relink, before the start: the lost entries still lead the order
    // list, so the new ones would be read in their place, out of call order.
    const struct {
        const char *name;
        std::function<void()> queue;
    } after[] = {
        {"nothing", [] {}},
        {"a bitmap and a text", [&] {
             bitmap(384, 8, b8);
             text("new");
         }},
        {"a text and a bitmap", [&] {
             text("new");
             bitmap(384, 8, b8);
         }},
    };
    // Each kind of lost entry is paired with each kind of later queue, nine runs in all, because
    // the new entries may use the same ring as the lost one or the other.
    for (const auto &c : cases) {
        for (const auto &a : after) {
            c.queue();
            Mini_handshake_release_mid();
            ASSERT_EQ(Mini_handshake_mid(), 0);
            a.queue();
            // Clears what the handshake left in the journal; from here any printer request would
            // come from the start.
            ASSERT_TRUE(sim.clear_journal());
            EXPECT_EQ(Mini_printer_start_mid(), 105) << c.name << ", then " << a.name;
            EXPECT_EQ(sent(0), std::vector<Sent>{}) << c.name << ", then " << a.name;
            expect_queue_empty();
        }
    }
}

// Jobs while another thread closes and opens the link over and over: a job may fail, but whatever
// reaches the printer is the job's own queue, never bytes of the heap or of a ring's past.
TEST_F(PrinterTest, AJobRacingRelinksSendsOnlyItsOwnBytes)
{
    Mini_wait_timeout_set_mid(300);
    const std::string texts[] = {"head", "mid", "tail"};
    // The bitmaps keep the three texts apart, so each travels in a block of its own and these
    // three payloads are the only valid ones.
    std::vector<Bytes> blocks;
    for (const std::string &t : texts)
        blocks.push_back(text_record(t));
    std::atomic<bool> done{false};
    // The two delays run through the 16 pairings of 0 to 3 ms closed and 0 to 3 ms open, so the
    // link changes at varying points of a job.
    std::thread relinking([&] {
        for (unsigned i = 0; !done; ++i) {
            Mini_handshake_release_mid();
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
            Mini_handshake_mid();
            std::this_thread::sleep_for(std::chrono::milliseconds((i / 4) % 4));
        }
    });
    size_t chunks = 0, printed = 0, jobs = 0;
    std::vector<std::string> wrong;
    // The loop ends after 2000 jobs, four seconds or five wrong requests, whichever comes first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (; jobs < 2000 && std::chrono::steady_clock::now() < until && wrong.size() < 5; ++jobs) {
        Bytes images[3];
        // Each image is filled with one value, which makes foreign bytes easy to see. The value
        // depends on image and job: image 1 of job 18 is 0xA0 + 16 + 2 = 0xB2, and the values run
        // from 0xA0 to 0xCF.
        for (unsigned i = 0; i < 3; ++i)
            images[i].assign(384 * 40 / 8, static_cast<unsigned char>(0xA0 + 16 * i + jobs % 16));
        // The results are ignored: a relink may spoil any of these calls, and the test judges only
        // what reaches the printer.
        text(texts[0]);
        bitmap(384, 40, images[0]);
        bitmap(384, 40, images[1]);
        text(texts[1]);
        bitmap(384, 40, images[2]);
        text(texts[2]);
        if (Pro_PrintStart() == 0)
            ++printed;
        // Between jobs, so that no request of a job is lost to the clearing.
        if (jobs % 50 != 49)
            continue;
        for (const talvosim::Request &r : sim.journal()) {
            if (r.type != 0x06)
                continue;
            const Bytes p(r.payload.begin(), r.payload.end());
            if (r.cmd == 0x0B && std::find(blocks.begin(), blocks.end(), p) == blocks.end())
                wrong.push_back("a block of bytes never queued");
            if (r.cmd != 0x08)
                continue;
            ++chunks;
            const Bytes header = {0x80, 0x01, 40, 0, 0, 0, 0};
            // The size is tested first, so a short payload is rejected before p[7] is read. 384 x
            // 40 dots are 1920 bytes and fit one chunk, so the header has to be the same for each
            // of the images.
            const bool own = p.size() == 7 + 1920 && std::equal(header.begin(), header.end(), p.begin()) &&
                             p[7] >= 0xA0 && p[7] < 0xD0 &&
                             std::all_of(p.begin() + 7, p.end(), [&](unsigned char b) { return b == p[7]; });
            if (!own) {
                std::ostringstream what;
                what << "a chunk that is no image's own:" << std::hex;
                // Lists the first pixel byte and each one that differs from it, with its offset,
                // which shows where foreign bytes begin. The text is cut to 200 characters when it
                // is stored.
                for (size_t i = 7; i < p.size(); ++i)
                    if (p[i] != p[7] || i == 7)
                        what << " [" << std::dec << i - 7 << std::hex << "]=" << int(p[i]);
                wrong.push_back(what.str().substr(0, 200));
            }
        }
        ASSERT_TRUE(sim.clear_journal());
        sim.call("printer cut");  // the paper of a long run, in sheets
    }
    done = true;
    relinking.join();
    EXPECT_EQ(wrong, std::vector<std::string>{});
    // Without a single chunk examined, the empty list of wrong requests would prove nothing.
    EXPECT_GT(chunks, 0u) << jobs << " jobs";
    std::cerr << jobs << " jobs, " << printed << " printed whole, " << chunks << " chunks checked\n";
}

// A job holds the printer from its first request to its last, so calls from another thread must
// neither slip a request in between nor add to the queue being printed.
TEST_F(PrinterTest, OtherPrinterCallsWaitForARunningJob)
{
    Bytes logo = pattern(7680);
    ASSERT_TRUE(sim.ok("printer line-time 2000"));  // about half a second of printing
    text("first");
    bitmap(384, 160, logo);
    int job = -1, status = -1, queued = -1;
    unsigned short t = 0;
    std::thread printing([&] { job = Mini_printer_start_mid(); });
    // Waiting for the first request makes sure the job is under way before the other thread makes
    // its calls.
    ASSERT_EQ(talvosim::wait_for_journal(sim, 1).size(), 1u);
    std::thread other([&] {
        status = Mini_printer_status_get_mid();
        EXPECT_EQ(Mini_printer_TempDet_mid(&t), 0);
        queued = text("next");
    });
    // The results are plain variables written by the two threads, so they may be read only after
    // both joins.
    printing.join();
    other.join();
    EXPECT_EQ(job, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(queued, 0);
    std::vector<unsigned char> cmds;
    for (const Sent &s : sent(5))
        cmds.push_back(s.cmd);
    // The block and both chunks come first, and only then the status and temperature requests of
    // the other thread.
    EXPECT_EQ(cmds, (std::vector<unsigned char>{0x0B, 0x08, 0x08, 0x01, 0x09}));
    EXPECT_EQ(Pro_PrintOrder.size(), 1u) << "the other thread's text waits for the next job";
}

TEST_F(PrinterTest, TheRenderedPaperMatchesItsReference)
{
    // 64 x 32 dots are eight bytes a line. Squares of 8 x 8 dots alternate between solid and a
    // fine chequer, so a shifted line or swapped bit order would change the picture.
    Bytes logo(64 * 32 / 8);
    for (size_t row = 0; row < 32; ++row)
        for (size_t col = 0; col < 8; ++col)
            logo[row * 8 + col] = ((row / 8 + col) % 2) ? 0xFF : (row % 2 ? 0x55 : 0xAA);
    // The setting applies to the texts queued after it, so the second array is needed to bring the
    // later lines back to plain.
    unsigned char bold[7] = {0, 0, 0, 0x05}, plain[7] = {0};
    ASSERT_EQ(bitmap(64, 32, logo, 1, 4, 4), 0);
    Mini_printer_parameter_set_mid(bold);
    text("TALVO MARKET");
    Mini_printer_parameter_set_mid(plain);
    text("Bread            1 x 2.40   2.40");
    text("Milk             2 x 0.95   1.90");
    line_feed();
    text("TOTAL                       4.30");
    ASSERT_EQ(Mini_printer_start_mid(), 0);
    const std::string reply = sim.call("printer cut");
    // The reply is "ok " followed by the path of the paper's image, and the three characters are
    // skipped to get the path.
    ASSERT_EQ(reply.compare(0, 3, "ok "), 0) << reply;
    const std::string path = reply.substr(3);
    const std::string reference = std::string(TALVO_TEST_DATA) + "/receipt_reference.png";
#ifdef TALVO_PAPER_AS_FILE
    // Byte for byte: the host's simulator wrote both with the same PNG writer.
    auto bytes = [](const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string got = bytes(path), want = bytes(reference);
    // Two unreadable files would both give an empty string and compare equal, so the paper must be
    // shown to hold something.
    EXPECT_FALSE(got.empty()) << path;
    EXPECT_TRUE(got == want) << "the paper differs from " << reference << "; the host build's case shows how";
#else
    int w = 0, h = 0, rw = 0, rh = 0;
    std::vector<uint8_t> got, want;
    std::string err;
    ASSERT_TRUE(talvosim::read_gray_png(path, w, h, got, err)) << err;
    const bool have = talvosim::read_gray_png(reference, rw, rh, want, err);
    // A reference that cannot be read counts as a difference, so this run's paper is then written
    // out as well.
    const bool same = have && w == rw && h == rh && got == want;
    if (!same)
        talvosim::write_gray_png("receipt_actual.png", w, h, got, err);
    EXPECT_TRUE(same) << "the paper differs from " << reference << " (" << err
                      << "); this run's paper is receipt_actual.png in the test's directory";
    EXPECT_EQ(w, 384);
#endif
}

}  // namespace
