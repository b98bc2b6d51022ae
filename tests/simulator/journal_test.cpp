/*
 * Checks what the journal keeps of recorded requests by reading its text back through the client's
 * parse_journal_line, so writer and reader are tested together. Frames from frame() go into
 * record, and parsed() turns text() into requests, leaving out lines that are not requests, such
 * as the dropped count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal.h"
#include "talvosim/client.h"

using talvosim::Frame;
using talvosim::Journal;
using talvosim::Request;

namespace {

Frame frame(uint8_t cmd, size_t payload, bool good)
{
    Frame f;
    f.type = 0x06;
    f.cmd = cmd;
    f.payload.assign(payload, 0xAB);
    f.crc_ok = f.length_ok = good;
    return f;
}

std::vector<Request> parsed(const Journal &j)
{
    std::vector<Request> out;
    const std::string text = j.text();
    size_t at = 0;
    // Relies on a newline after every line, the closing dot's included, because at moves on to nl
    // + 1.
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        Request r;
        if (talvosim::parse_journal_line(text.substr(at, nl - at), r))
            out.push_back(r);
        at = nl + 1;
    }
    return out;
}

}  // namespace

TEST(Journal, GoodRequestsKeepTheirPayloadDamagedOnesOnlyTheirHead)
{
    Journal j;
    j.record(frame(1, 5103, true), 1.0);
    j.record(frame(2, 5103, false), 2.0);
    const std::vector<Request> r = parsed(j);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].payload.size(), 5103u);
    EXPECT_EQ(r[0].cut, 0u);
    EXPECT_EQ(r[1].payload.size(), Journal::kMaxBadPayload);
    EXPECT_EQ(r[1].cut, 5103u - Journal::kMaxBadPayload);
    // 5103 - 5039 leaves 64 payload bytes of the damaged request.
    EXPECT_NE(j.text().find(" cut=5039\n"), std::string::npos);
}

TEST(Journal, KeepsTheNewestEntriesAndCountsEveryRequest)
{
    Journal j;
    const size_t n = Journal::kMaxEntries + 10;
    // The cast lets cmd wrap past 255, so the entries are told apart by t_ms: with 10 too many,
    // the oldest one kept has time 10.
    for (size_t i = 0; i < n; ++i)
        j.record(frame(static_cast<uint8_t>(i), 1, true), static_cast<double>(i));
    EXPECT_EQ(j.size(), n);  // wait-journal counts every request
    const std::string text = j.text();
    EXPECT_EQ(text.rfind("dropped 10\n", 0), 0u);
    const std::vector<Request> r = parsed(j);
    ASSERT_EQ(r.size(), Journal::kMaxEntries);
    EXPECT_EQ(r.front().t_ms, 10.0);
    EXPECT_EQ(r.back().t_ms, static_cast<double>(n - 1));
    j.clear();
    EXPECT_EQ(j.size(), 0u);
    EXPECT_EQ(j.text(), ".\n");
}
