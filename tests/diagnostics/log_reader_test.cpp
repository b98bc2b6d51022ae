// The log reader and the decoder over small logs written the way the library writes them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/capture.h"
#include "diag/decode.h"
#include "diag/log_reader.h"
#include "frame.h"

namespace {

using talvosim::diag::Decoder;
using talvosim::diag::Dir;
using talvosim::diag::LogEvent;
using talvosim::diag::LogReader;

// The dump line of a frame: a space and two lower-case hex digits for each byte. Bytes at indexes
// from mask_from up to, but not including, mask_to become "**"; the defaults give an empty range,
// so nothing is masked.
std::string items(const std::vector<uint8_t> &b, size_t mask_from = 0, size_t mask_to = 0)
{
    std::string s;
    char x[8];
    for (size_t i = 0; i < b.size(); ++i) {
        snprintf(x, sizeof x, " %02x", b[i]);
        s += i >= mask_from && i < mask_to ? std::string(" **") : std::string(x);
    }
    return s;
}

// A request as UsrCom logs it; bytes from mask_from to mask_to as the library masks them.
std::string sent(const std::vector<uint8_t> &frame, size_t mask_from = 0, size_t mask_to = 0)
{
    return "\r\n UsrCom: send data begin, len=" + std::to_string(frame.size()) + "... \r\n" +
           items(frame, mask_from, mask_to) + "\r\n UsrCom: send data end... \r\n\r\n UsrCom: send data ok... \r\n";
}

// A reply as ProcCom logs it, its body from the start byte.
std::string received(const std::vector<uint8_t> &frame)
{
    // Drops the eight bytes before the start byte, so the frame must have at least that many. An
    // 18-byte frame is logged as 18 bytes received and then as a frame of 10.
    const std::vector<uint8_t> body(frame.begin() + 8, frame.end());
    return "\r\n UsrCom: recv data len=" + std::to_string(frame.size()) +
           " \r\n\r\n ProcCom: recv packet header ok...\r\n ProcCom: recv packet begin...\r\n ProcCom: recv frame "
           "len=" +
           std::to_string(body.size()) + "...  \r\n" + items(body) +
           "\r\n\r\n ProcCom: recv packet end, len=" + std::to_string(body.size()) + " \r\n";
}

// Both members come from the same pass over the log, so a test can check the reader's events and
// the decoder's text against one input.
struct Result {
    std::vector<LogEvent> events;
    std::string text;  // the decoder's output
};

// Runs a whole log through a new reader and decoder, so line numbers start again for each call.
// piece is the size of each feed and must not be 0, or the loop would not advance; a 16-byte log
// arrives as 7, 7 and 2 bytes.
Result read(const std::string &log, size_t piece = 7)
{
    Result r;
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    {
        // The inner block ends the decoder's life before its output stream is closed.
        Decoder d(out, false);
        d.begin_source("t", false);
        LogReader lr([&](const LogEvent &e) {
            r.events.push_back(e);
            d.event(e);
        });
        // In pieces, so that lines and items straddle the reads.
        for (size_t i = 0; i < log.size(); i += piece)
            lr.feed(log.data() + i, std::min(piece, log.size() - i));
        // The reader is finished first, so that events it raises at the end of the input still
        // fall inside the decoder's source and its summary.
        lr.finish();
        d.end_source();
        d.summary();
    }
    // buf and len are final only after the stream is flushed or closed, so the text is copied
    // afterwards. The buffer belongs to the caller and is released with free.
    fclose(out);
    r.text.assign(buf, len);
    free(buf);
    return r;
}

size_t count(const Result &r, LogEvent::Type t)
{
    size_t n = 0;
    for (const auto &e : r.events)
        n += e.type == t;
    return n;
}

// Request and reply share type and command, which lets them pair up. Each has one payload byte and
// is 18 bytes long, 10 of them from the start byte on; the hand-written log lines below state
// these lengths as len=18 and len=10.
const std::vector<uint8_t> kHandshake = talvosim::build_frame(0x00, 0x01, {'S'});
const std::vector<uint8_t> kHandshakeReply = talvosim::build_frame(0x00, 0x01, {0x00});

TEST(DecodeLog, AnExchangeIsARequestWithItsReply)
{
    // The line break inside the expected texts pins the end of the line, so extra words after the
    // description would fail the test.
    const Result r = read("\n UsrCom: open /dev/tcc-uart1 ok... \n" + sent(kHandshake) + received(kHandshakeReply));
    EXPECT_NE(r.text.find("-> 00/01 handshake request 'S'\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("<- 00/01 handshake reply result=0 (ok)\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("1 exchanges"), std::string::npos) << r.text;
    EXPECT_EQ(count(r, LogEvent::Type::kUnknown), 0u);
}

TEST(DecodeLog, TroubleIsTold)
{
    std::vector<uint8_t> bad = kHandshakeReply;
    // The last three bytes are two of CRC and the end byte, so this changes the first CRC byte.
    // Flipping all its bits makes it differ from the right value whatever that is.
    bad[bad.size() - 3] ^= 0xff;
    // The payload is slot 1, the length 0x0005 and five APDU bytes.
    const std::vector<uint8_t> apdu =
        talvosim::build_frame(0x03, 0x04, {0x01, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08});
    struct Case {
        const char *name;
        std::string log;
        std::vector<std::string> shown;
    } cases[] = {
        {"a request without a reply, ended by the library's wait",
         sent(kHandshake) + "\r\n ProDll: Get system reply fail... \r\n",
         {"-> 00/01 handshake request", "!! no reply to 00/01 handshake request of line 3: the library's wait ended"}},
        {"a second request of the channel before any reply",
         sent(kHandshake) + sent(kHandshake),
         {"!! no reply to 00/01 handshake request of line 3: before the next request of its channel"}},
        {"a reply with no request", received(kHandshakeReply), {"!! reply without a request"}},
        {"a line that another application holds", "\n UsrCom: open /dev/tcc-uart1 busy... \n",
         {"port open failed"}},
        // A bad CRC: tried at its end byte, then abandoned when the next preamble comes.
        {"a frame with a bad CRC",
         sent(kHandshake) +
             "\r\n ProcCom: recv packet begin...\r\n ProcCom: recv frame len=10...  \r\n\r\n calc "
             "crc=d0be, old=4141... \r\n\r\n ProcCom: check fcs failed \r\n" +
             items({bad.begin() + 8, bad.end()}) + "\r\n\r\n ProcCom: new packet arrive..." + received(kHandshakeReply),
         {"CRC BAD (sent", "damaged reply: calc crc=d0be, old=4141", "<- 00/01 handshake reply result=0 (ok)"}},
        // With the switch off only the frames' lengths and CRC mismatches reach the log.
        {"the log switch off",
         "\r\n ProcCom: recv frame len=10...  \r\n\r\n ProcCom: recv frame len=10...  \r\n\r\n calc crc=1234, "
         "old=5678... \r\n",
         {"frame of 10 bytes (not dumped: the log switch was off)",
          "CRC mismatch: a try of 10 bytes (a 0x06 inside a frame, or a damaged frame): calc crc=1234, old=5678",
          "1 frames not dumped", "1 tries failed their CRC"}},
        // A try too short for a frame is the receiver stopping at a 0x06 inside one.
        {"the log switch off, a try at an inner 0x06",
         "\r\n ProcCom: recv frame len=2...  \r\n\r\n ProcCom: recv frame len=10...  \r\n",
         {"1 frames not dumped"}},
        {"garbage lines, counted with their line numbers",
         sent(kHandshake) + "hello\r\n 55 zz\r\n" + received(kHandshakeReply),
         {"line      7 !! unknown line: hello", "line      8 !! unknown line:  55 zz", "2 unknown lines",
          "unknown lines at: t:7 t:8", "<- 00/01 handshake reply"}},
        // The receive thread logs between the items of a dump: the dump goes on.
        {"a line of another thread inside a dump",
         "\r\n UsrCom: send data begin, len=18... \r\n" + items({kHandshake.begin(), kHandshake.begin() + 5}) +
             "\r\n UsrCom: recv data len=3 \r\n" + items({kHandshake.begin() + 5, kHandshake.end()}) +
             "\r\n UsrCom: send data end... \r\n",
         {"-> 00/01 handshake request 'S'"}},
        {"a log cut inside a dump", sent(apdu).substr(0, 60), {"(cut: the source ends inside it)"}},
        {"a log cut inside an item", sent(apdu).substr(0, sent(apdu).find(" 04 ") + 2), {"(cut: the source ends"}},
        {"a log cut between two items", sent(apdu).substr(0, sent(apdu).find(" 04 ") + 1),
         {"(cut: the source ends inside it)", "0 unknown lines"}},
        {"a log cut before a dump line", sent(apdu).substr(0, sent(apdu).find(" 55")),
         {"(cut: the source ends inside it)", "0 unknown lines"}},
        {"a log cut at the first space of a dump line", sent(apdu).substr(0, sent(apdu).find(" 55") + 1),
         {"(cut: the source ends inside it)", "0 unknown lines"}},
        {"a line longer than any dump",
         std::string(LogReader::kMaxLine + 10, 'x') + "\n" + sent(kHandshake),
         {"unknown line: (a line longer than", "-> 00/01 handshake request 'S'"}},
    };
    for (const Case &c : cases) {
        const Result r = read(c.log);
        // A missing text is reported with the case's name and the whole output, and the remaining
        // texts and cases still run.
        for (const std::string &s : c.shown)
            EXPECT_NE(r.text.find(s), std::string::npos) << c.name << ": no \"" << s << "\" in\n" << r.text;
    }
}

// However much of a frame the library masks, no value stands in for a masked byte.
TEST(DecodeLog, MaskedBytesStayMasked)
{
    const std::vector<uint8_t> apdu =
        talvosim::build_frame(0x03, 0x04, {0x01, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08});
    // The payload starts at index 14, so this frame has 22 payload bytes at 14 to 35, the CRC at
    // 36 and 37 and the end byte at 38. Masking from 14 to size - 1 leaves only the end byte
    // readable after the header.
    const std::vector<uint8_t> des = talvosim::build_frame(0x03, 0x06, std::vector<uint8_t>(22, 0x5a));
    // Index 15 is the second payload byte, so the expected text shows 01 and 03 around one "**".
    const std::vector<uint8_t> led = talvosim::build_frame(0x02, 0x02, {0x01, 0x02, 0x03});
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        // The masked range is half open, in indexes of the whole frame. For the APDU, 17 is its
        // first data byte, after the slot and the two length bytes, and 18 to 19 covers just the
        // 0x84.
        size_t from, to;
        std::string shown;
    } cases[] = {
        {"the whole payload and CRC of a secret command", des, 14, des.size() - 1,
         "-> 03/06 psam-des request 22 bytes ** (22 bytes)"},
        // The describer itself masks an APDU, so every stand-in reads alike.
        {"an APDU's data", apdu, 17, apdu.size() - 1, "-> 03/04 psam-apdu request slot=1 apdu=** (5 bytes)"},
        {"one byte of an APDU", apdu, 18, 19, "-> 03/04 psam-apdu request slot=1 apdu=** (5 bytes)"},
        {"one byte of a frame whose describer shows it", led, 15, 16, "-> 02/02 led request 3 bytes 01 ** 03"},
    };
    for (const Case &c : cases) {
        const Result r = read(sent(c.frame, c.from, c.to));
        // With the line break added, a value printed after the masked part would fail the match.
        EXPECT_NE(r.text.find(c.shown + "\n"), std::string::npos) << c.name << "\n" << r.text;
        // A CRC cannot be checked over bytes that are masked, so such a frame must not be told as
        // damaged.
        EXPECT_EQ(r.text.find("!! damaged"), std::string::npos) << c.name << "\n" << r.text;
    }
}

// Two runs given one capture path: the one that ends last leaves its whole capture, and neither
// writes into the other's.
TEST(Capture, TwoWritersOfOnePathLeaveOneWholeCapture)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dir[] = "/tmp/diag-capture-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/same.pcap";
    talvosim::diag::CaptureWriter a, b;
    std::string err;
    ASSERT_TRUE(a.open(path, err)) << err;
    // The second writer opens the path while the first still has it open, which is the overlap
    // under test.
    ASSERT_TRUE(b.open(path, err)) << err;
    talvosim::diag::Record r;
    r.bytes.assign(200, 0x55);  // enough packets to pass any write buffer
    // The two writers get different counts, 300 and 200, so the number of packets read back tells
    // whose capture remains.
    for (int i = 0; i < 300; ++i)
        a.write(r);
    for (int i = 0; i < 200; ++i)
        b.write(r);
    // The order of closing decides the result: b closes last, so its 200 packets are expected at
    // the path.
    EXPECT_TRUE(a.close(err)) << err;
    EXPECT_TRUE(b.close(err)) << err;
    FILE *in = fopen(path.c_str(), "rbe");
    ASSERT_NE(in, nullptr);
    talvosim::diag::CaptureReader cr(in);
    // The header is read before the first packet, as it comes first in the capture.
    ASSERT_TRUE(cr.header(err)) << err;
    int packets = 0, rc;
    // next gives 1 for each packet. The loop ends on any other value, so rc is checked afterwards
    // to tell the regular end, 0, from a capture that is cut or mixed up.
    while ((rc = cr.next(r, err)) == 1)
        ++packets;
    fclose(in);
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(packets, 200);
    EXPECT_EQ(system(("rm -r " + std::string(dir)).c_str()), 0);
}

}  // namespace
