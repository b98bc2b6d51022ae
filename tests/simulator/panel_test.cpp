// The panel without a browser: a terminal served on this process's thread, its panel on
// 127.0.0.1, and plain HTTP clients.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <httplib.h>
#include <string>
#include <thread>

#include "devices/printer.h"
#include "frame.h"
#include "paper_png.h"
#include "panel.h"
#include "talvosim/client.h"
#include "terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using talvosim::EventHub;
using talvosim::Panel;
using talvosim::PanelLimits;

// The panel, noting when the terminal's thread tells it a state and what values it had.
class TimedPanel : public Panel {
public:
    using Panel::Panel;
    void state(const std::string &values, const std::string &faults, const std::string &ps2_faults) override
    {
        {
            // The lock covers the note alone and is released before Panel::state runs, so a test
            // that polls told() does not wait for the panel's own work.
            std::lock_guard<std::mutex> l(m_);
            told_.push_back({Clock::now(), values});
        }
        // Called after the note is made, so told_values can return true a moment before the panel
        // itself has taken the state.
        Panel::state(values, faults, ps2_faults);
    }
    std::vector<std::pair<Clock::time_point, std::string>> told() const
    {
        // Hands out a copy, which the caller can walk through while the terminal's thread goes on
        // adding.
        std::lock_guard<std::mutex> l(m_);
        return told_;
    }
    // Waits up to ms for a state whose values hold `text`.
    bool told_values(const std::string &text, int ms) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            const auto all = told();
            // Looks at the newest state alone: a text that stood in an earlier state and is gone
            // again does not count, and one that lasts less than the 2 ms between looks can be
            // missed.
            if (!all.empty() && all.back().second.find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (Clock::now() < end);
        return false;
    }

private:
    // Mutable because told() is const and still has to lock.
    mutable std::mutex m_;
    std::vector<std::pair<Clock::time_point, std::string>> told_;
};

// An event stream read on a thread of its own; all it got is kept.
class Stream {
public:
    Stream(int port, const std::string &token) : client_("127.0.0.1", port)
    {
        // Get does not return while the stream is open, hence the thread. The token is captured by
        // copy, since the caller's string may be gone before the thread uses it.
        reader_ = std::thread([this, token] {
            client_.Get(("/events?token=" + token).c_str(), [this](const char *d, size_t n) {
                std::lock_guard<std::mutex> l(m_);
                got_.append(d, n);
                // Returning false makes the client end the Get, but this is asked only when data
                // arrives.
                return !done_.load();
            });
        });
    }
    ~Stream()
    {
        // The flag ends the Get at the next data, and stop() ends it when no data comes. The join
        // must follow both, or it could wait for as long as the stream stays open, and it must
        // come before the members the thread uses are destroyed.
        done_ = true;
        client_.stop();
        reader_.join();
    }
    // Where `s` first stands at or after `from`, waiting up to ms for it; npos when it does not come.
    size_t find(const std::string &s, int ms, size_t from = 0)
    {
        // The loop looks before it checks the time, so ms = 0 still gives one look at what has
        // already arrived.
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            {
                std::lock_guard<std::mutex> l(m_);
                // got_ only grows, so a position returned once stays valid and can be passed as
                // from to search behind an event already seen.
                const size_t at = got_.find(s, from);
                if (at != std::string::npos)
                    return at;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (Clock::now() < end);
        return std::string::npos;
    }
    bool has(const std::string &s, int ms) { return find(s, ms) != std::string::npos; }
    std::string got()
    {
        std::lock_guard<std::mutex> l(m_);
        return got_;
    }

private:
    httplib::Client client_;
    std::mutex m_;
    std::string got_;
    std::atomic<bool> done_{false};
    // Started in the constructor's body, when the other members the thread uses have been built.
    std::thread reader_;
};

// Gives each test a terminal with its own directory, control socket and panel. A test calls
// start() itself, so that it can pass limits first, and TearDown copes with a start() that stopped
// halfway.
class PanelTest : public ::testing::Test {
protected:
    void start(PanelLimits limits = {})
    {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
        char tmpl[] = "/tmp/talvo-panel-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        talvosim::TerminalOptions opt;
        opt.paper_dir = dir;
        std::string err;
        ASSERT_TRUE(term.open(opt, dir + "/control", err)) << err;
        panel.reset(new TimedPanel(dir + "/control", dir, limits));
        // Port 0 asks the system for a free port, which panel->port() then tells, so tests running
        // side by side do not collide.
        ASSERT_TRUE(panel->start(0, err)) << err;
        // Must come before the serving thread starts, so that the panel is told the terminal's
        // first state, which several tests wait for.
        term.watch(panel.get());
        // Written to once to end serve(), from TearDown or from a test that ends the run itself.
        stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        serving = std::thread([this] { term.serve(stop, [] { return false; }); });
        http.reset(new httplib::Client("127.0.0.1", panel->port()));
        // A panel that does not answer makes the request fail after 5 seconds instead of hanging
        // the test.
        http->set_read_timeout(5, 0);
    }
    void TearDown() override
    {
        // Not joinable when start() failed early or the test has already ended the run, and then
        // there is nothing to stop.
        if (serving.joinable()) {
            const uint64_t one = 1;
            ASSERT_EQ(write(stop, &one, sizeof one), 8);
            // The serving thread calls into the panel through watch(), so it has to be finished
            // before the panel is destroyed below.
            serving.join();
        }
        http.reset();
        panel.reset();
        if (stop >= 0)
            close(stop);
        // dir is still empty when mkdtemp failed or start() was not called.
        if (!dir.empty())
            system(("rm -rf '" + dir + "'").c_str());
    }
    httplib::Headers with_token() const { return {{"X-Talvo-Token", panel->token()}}; }
    std::string here() const { return "127.0.0.1:" + std::to_string(panel->port()); }

    std::string dir;
    talvosim::Terminal term;
    std::unique_ptr<TimedPanel> panel;
    int stop = -1;
    std::thread serving;
    std::unique_ptr<httplib::Client> http;
};

TEST_F(PanelTest, RefusesRequestsWithoutTheTokenOrFromAnotherOrigin)
{
    start();
    const std::string t = panel->token();
    // The wrong tokens differ in kind: one has the right length, one is a prefix and one an
    // extension, so a comparison that looks only at the length or only at the common part would
    // let one through. An origin includes its port, so the same address with port 1 counts as
    // foreign.
    struct Case {
        const char *what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", {}, 403},
        {"a wrong token", {{"X-Talvo-Token", std::string(t.size(), '0')}}, 403},
        {"the token's first half", {{"X-Talvo-Token", t.substr(0, t.size() / 2)}}, 403},
        {"the token with more after it", {{"X-Talvo-Token", t + "0"}}, 403},
        {"another origin", {{"X-Talvo-Token", t}, {"Origin", "http://example.com"}}, 403},
        {"another port's origin", {{"X-Talvo-Token", t}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"a rebound host name", {{"X-Talvo-Token", t}, {"Host", "attacker.example:" + std::to_string(panel->port())}}, 403},
        {"the token", {{"X-Talvo-Token", t}}, 200},
        {"the token and the page's origin", {{"X-Talvo-Token", t}, {"Origin", "http://" + here()}}, 200},
    };
    // Both the page and a command are asked for with the same headers, so a check made for only
    // one path or method would show.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto page = http->Get("/", c.headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, c.status);
        auto cmd = http->Post("/cmd", c.headers, "printer paper out", "text/plain");
        ASSERT_TRUE(cmd);
        EXPECT_EQ(cmd->status, c.status);
        // A refused command must not carry a reply from the terminal either, since the status
        // alone would not show that the line was held back.
        if (c.status == 403)
            EXPECT_EQ(cmd->body.find("\"reply\""), std::string::npos);
    }
    // The token is also taken from the query, which the event streams in these tests depend on.
    auto query = http->Get(("/tables?token=" + t).c_str());
    ASSERT_TRUE(query);
    EXPECT_EQ(query->status, 200);
    // The page carries the token to its script and style, and to nothing else.
    auto page = http->Get("/", with_token());
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("panel.js?token=" + t), std::string::npos);
    // The placeholder must be gone everywhere in the page, not just in the one link checked above.
    EXPECT_EQ(page->body.find("__TOKEN__"), std::string::npos);
}

TEST_F(PanelTest, APortInUseIsRefusedNotShared)
{
    start();
    // Two listeners on one port would share its connections between two runs' tokens.
    TimedPanel second(dir + "/control", dir);
    std::string err;
    // The failed start must also name the address, so that the user can see which port is taken.
    EXPECT_FALSE(second.start(panel->port(), err));
    EXPECT_NE(err.find("127.0.0.1:" + std::to_string(panel->port())), std::string::npos) << err;
    // Asked several times, because with a shared port only some of the connections would reach the
    // second panel, which would refuse the first one's token.
    for (int i = 0; i < 8; ++i) {
        auto page = http->Get("/", with_token());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    }
}

TEST_F(PanelTest, RunsACommandOnTheTerminalAndAnswersWithItsReply)
{
    start();
    auto r = http->Post("/cmd", with_token(), "printer paper out", "text/plain");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\"reply\":\"ok\""), std::string::npos) << r->body;
    // The control socket's clients see what the panel's line did.
    talvosim::Client ctl;
    ASSERT_TRUE(ctl.connect(dir + "/control"));
    // The values write paper that is out as 0, whatever word the command used.
    EXPECT_NE(ctl.call("values").find("printer paper 0"), std::string::npos);
    r = http->Post("/cmd", with_token(), "printer paper sideways", "text/plain");
    ASSERT_TRUE(r);
    // A command the terminal does not accept still gets its answer through the reply field, which
    // here starts with err.
    EXPECT_NE(r->body.find("\"reply\":\"err"), std::string::npos) << r->body;
    // One line, as the control language takes them: no second line smuggled in.
    for (const char *bad : {"", "printer paper in\nprinter paper out", "printer paper in\r"}) {
        r = http->Post("/cmd", with_token(), bad, "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
    // The last refused line would have put the paper back in, so a value of 0 shows that it was
    // not run with its carriage return cut off.
    EXPECT_NE(ctl.call("values").find("printer paper 0"), std::string::npos);
}

TEST_F(PanelTest, ServesTheLivePaperBoundedAndTheCutSheetsAsWritten)
{
    start();
    // The terminal tells its own printer first (its empty paper), and then the state: past that,
    // the paper given here is not overwritten.
    ASSERT_TRUE(panel->told_values("printer paper in", 2000));
    const int rows = 5000;
    std::vector<uint8_t> paper(static_cast<size_t>(rows) * talvosim::kPaperDots);
    // Each row is filled with its own number modulo 251, which fits a byte, so a gray value tells
    // which row it came from: row 4999 has 4999 - 19 * 251 = 230.
    for (int r = 0; r < rows; ++r)
        std::fill_n(paper.begin() + static_cast<long>(r) * talvosim::kPaperDots, talvosim::kPaperDots, r % 251);
    panel->printer("printer paper in\n", rows, paper);
    auto live = http->Get("/paper.png", with_token());
    ASSERT_TRUE(live);
    ASSERT_EQ(live->status, 200);
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is read back.
        std::ofstream(dir + "/live.png", std::ios::binary) << live->body;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> gray;
    std::string err;
    ASSERT_TRUE(talvosim::read_gray_png(dir + "/live.png", w, h, gray, err)) << err;
    ASSERT_EQ(w, talvosim::kPaperDots);
    ASSERT_LT(h, rows) << "the live paper is the sheet's end, not all of it";
    // The picture must start h rows before the end of the sheet: with h = 2000, for example, its
    // first row would be row 3000, whose gray is 3000 - 11 * 251 = 239.
    EXPECT_EQ(gray.front(), (rows - h) % 251);
    EXPECT_EQ(gray.back(), (rows - 1) % 251);

    ASSERT_TRUE(talvosim::write_gray_png(dir + "/receipt-7.png", w, 10, std::vector<uint8_t>(w * 10, 9), err)) << err;
    std::ifstream f(dir + "/receipt-7.png", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto sheet = http->Get("/sheets/receipt-7.png", with_token());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->status, 200);
    EXPECT_EQ(sheet->body, written);
    // Names of sheets that are not files the terminal wrote: a link out, a FIFO that never opens.
    ASSERT_EQ(symlink("receipt-7.png", (dir + "/receipt-11.png").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/receipt-12.png").c_str(), 0600), 0);
    // The other names are a sheet that was not written, the control socket by its plain name and
    // by an encoded path out of the sheets, and live.png, which exists in the directory but is not
    // named as a receipt.
    for (const char *other : {"/sheets/receipt-8.png", "/sheets/control", "/sheets/..%2Fcontrol", "/sheets/live.png",
                              "/sheets/receipt-11.png", "/sheets/receipt-12.png"}) {
        auto r = http->Get(other, with_token());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << other;
    }
}

TEST_F(PanelTest, AStreamGetsTheStateAndEachEventSoon)
{
    start();
    Stream stream(panel->port(), panel->token());
    EXPECT_TRUE(stream.has("event: printer\ndata: {\"rows\":0,\"values\":\"printer paper in", 2000));
    // Taken before the command is posted, so the 100 ms cover the whole way from the request to
    // the stream.
    const auto sent = Clock::now();
    auto r = http->Post("/cmd", with_token(), "printer paper out", "text/plain");
    ASSERT_TRUE(r);
    // The double backslash looks for a backslash and an n: line ends inside the values are escaped
    // in the JSON, which keeps an event's data on one line.
    EXPECT_TRUE(stream.has("printer paper 0\\n", 1000));
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(100)) << "the change reached the stream late";
    // A transcript line, as the transcript writes it.
    r = http->Post("/cmd", with_token(), "send 00 01 00", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_TRUE(stream.has("event: line\ndata: {\"text\":\"[", 1000));
    EXPECT_TRUE(stream.has("<- 00/01", 1000));
}

TEST_F(PanelTest, RepliesAreNotHeldBackForTheClientsDelayedAck)
{
    start();
    // The client sends without delay, so that only the panel's writes can wait: a reply's head and
    // body are two writes, and held back by Nagle, the body would wait for the client's ACK.
    httplib::Client c("127.0.0.1", panel->port());
    c.set_tcp_nodelay(true);
    c.set_keep_alive(true);
    std::vector<double> ms;
    for (int i = 0; i < 11; ++i) {
        const auto t0 = Clock::now();
        // Alternates between the two states, so each command really changes something on the
        // terminal.
        auto r = c.Post("/cmd", with_token(), i % 2 ? "printer paper in" : "printer paper out", "text/plain");
        ASSERT_TRUE(r);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // The median leaves out a few rounds slowed by a busy machine. A reply that waited for a
    // delayed ACK would typically take about 40 ms, well above the limit.
    EXPECT_LT(ms[ms.size() / 2], 20.0) << "median of 11 keep-alive round trips, ms";
}

TEST_F(PanelTest, TheStateEventFollowsControlLinesAndRequests)
{
    start();
    Stream stream(panel->port(), panel->token());
    ASSERT_TRUE(stream.has("event: state\ndata: {\"faults\":\"\",\"ps2_faults\":\"\",\"values\":\"status 0001 00", 2000))
        << stream.got();
    auto r = http->Post("/cmd", with_token(), "set battery 0x05 4660", "text/plain");
    ASSERT_TRUE(r);
    // 4660 is 0x1234: the command takes a decimal number, and the values tell it in hex.
    EXPECT_TRUE(stream.has("\\nbattery 0x05 0x1234\\n", 1000)) << stream.got();
    r = http->Post("/cmd", with_token(), "ps2 fault delay 5", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_TRUE(stream.has("\"ps2_faults\":\"delay 5\\n\"", 1000)) << stream.got();

    // A counted fault used up by a request is gone from the next state.
    r = http->Post("/cmd", with_token(), "fault 0001 count=1 status 07", "text/plain");
    ASSERT_TRUE(r);
    // The position is kept because the stream's first state has empty faults too. The later search
    // starts from here and so finds only a state told after the fault was set.
    const size_t set = stream.find("\"faults\":\"0001 count=1 status 07\\n\"", 1000);
    ASSERT_NE(set, std::string::npos) << stream.got();
    const int line = open(term.line_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios t{};
    tcgetattr(line, &t);
    // Raw mode keeps the line from echoing or translating bytes of the binary frame.
    cfmakeraw(&t);
    tcsetattr(line, TCSANOW, &t);
    const std::vector<uint8_t> handshake = talvosim::build_frame(0x00, 0x01, {0x53});
    // This is the request 0001 that the fault was set for, so its count of one is used up.
    EXPECT_EQ(write(line, handshake.data(), handshake.size()), static_cast<ssize_t>(handshake.size()));
    EXPECT_NE(stream.find("event: state\ndata: {\"faults\":\"\"", 1000, set), std::string::npos) << stream.got();
    close(line);
}

TEST_F(PanelTest, ANewStreamGetsTheLatestStateFirst)
{
    start();
    ASSERT_TRUE(panel->told_values("battery 0x11 0x1034", 2000));
    auto r = http->Post("/cmd", with_token(), "set battery 0x05 4660", "text/plain");
    ASSERT_TRUE(r);
    ASSERT_TRUE(panel->told_values("battery 0x05 0x1234", 1000));
    // The events kept still hold the first state, which a late stream is given after the latest.
    Stream late(panel->port(), panel->token());
    const size_t first = late.find("event: state\n", 2000);
    ASSERT_NE(first, std::string::npos);
    // Data can arrive in pieces, so the blank line that ends the record is awaited before the text
    // is copied. Otherwise the record could be cut short of the value looked for.
    ASSERT_NE(late.find("\n\n", 1000, first), std::string::npos);
    const std::string got = late.got();
    const std::string record = got.substr(first, got.find("\n\n", first) - first);
    EXPECT_NE(record.find("battery 0x05 0x1234"), std::string::npos) << record;
}

TEST_F(PanelTest, ABurstOfChangesIsToldAtMostEvery40MsAndItsLastStateToo)
{
    start();
    Stream stream(panel->port(), panel->token());
    ASSERT_TRUE(panel->told_values("battery 0x11 0x1034", 2000));
    talvosim::Client ctl;
    ASSERT_TRUE(ctl.connect(dir + "/control"));
    // told_values has just succeeded, so this is at least 1 and the first gap below has an earlier
    // state to be measured from.
    const size_t before = panel->told().size();
    const auto end = Clock::now() + std::chrono::milliseconds(250);
    unsigned value = 0;
    while (Clock::now() < end) {
        // Every call sends a new value, so there is always a change to tell. value is raised
        // before use and therefore holds the last one sent when the loop ends.
        ASSERT_EQ(ctl.call("set battery 0x05 " + std::to_string(++value)), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char last[32];
    snprintf(last, sizeof last, "battery 0x05 0x%04X", value);
    // The last change may fall inside a gap with nothing behind it to trigger another state, so
    // the panel has to be told of it when the gap is over.
    EXPECT_TRUE(panel->told_values(last, 1000)) << "the burst's last change was not told";
    EXPECT_TRUE(stream.has(last, 1000));
    const auto told = panel->told();
    // At 40 ms apart, 250 ms have room for about six states, so asking for three leaves a margin
    // for a slow machine.
    ASSERT_GT(told.size(), before + 2) << "changes inside the gap are told at its end";
    // Each call is timed after the loop read its clock, so a loaded machine shortens a gap by the
    // delay of one call; without the throttle the gaps are the burst's 1 ms.
    for (size_t i = before; i < told.size(); ++i)
        EXPECT_GE(told[i].first - told[i - 1].first, std::chrono::milliseconds(25)) << "state " << i;
}

TEST_F(PanelTest, ALateStreamGetsTheEventsKeptAndAReconnectingOneGoesOn)
{
    start();
    // Published before any stream is open, so a stream can get these lines only from the events
    // kept.
    for (int i = 0; i < 5; ++i)
        panel->line("line " + std::to_string(i));
    // What a stream shows first, up to the event that names `until`.
    auto first_of_stream = [&](const httplib::Headers &h, const std::string &until) {
        std::string got;
        httplib::Client c("127.0.0.1", panel->port());
        c.set_read_timeout(3, 0);
        c.Get(("/events?token=" + panel->token()).c_str(), h, [&](const char *d, size_t n) {
            got.append(d, n);
            // Returning false ends the Get once the awaited event is there. If it does not come,
            // the read timeout of 3 seconds ends a silent stream and the text so far is returned.
            return got.find(until) == std::string::npos;
        });
        return got;
    };
    const std::string late = first_of_stream({}, "line 4");
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(late.find("\"line " + std::to_string(i) + "\""), std::string::npos) << late;
    const size_t at = late.find("\"line 2\"");
    ASSERT_NE(at, std::string::npos);
    const size_t id = late.rfind("id: ", at);
    const std::string had = late.substr(id + 4, late.find('\n', id) - id - 4);
    const std::string resumed = first_of_stream({{"Last-Event-ID", had}}, "line 4");
    EXPECT_EQ(resumed.find("\"line 2\""), std::string::npos) << resumed;
    EXPECT_NE(resumed.find("\"line 3\""), std::string::npos) << resumed;
}

TEST_F(PanelTest, AStreamIsToldThatTheRunEnded)
{
    start();
    Stream s(panel->port(), panel->token());
    ASSERT_TRUE(s.has("event: state", 2000)) << s.got();
    EXPECT_FALSE(s.has("event: end", 0));
    const uint64_t one = 1;
    ASSERT_EQ(write(stop, &one, sizeof one), 8);
    // Joined here, so TearDown finds the thread not joinable and does not stop the terminal a
    // second time.
    serving.join();
    panel.reset();
    // The end event has to be sent while the panel is being destroyed, before its connections are
    // closed.
    EXPECT_TRUE(s.has("event: end", 2000)) << s.got();
}

TEST_F(PanelTest, AReaderThatNeverReadsIsDroppedAndStreamsAreBounded)
{
    PanelLimits limits;
    // Small limits make the test short: 256 KiB of kept events, two streams, and 300 ms for a
    // write that does not get through.
    limits.event_bytes = 256 << 10;
    limits.stream_clients = 2;
    limits.write_timeout_ms = 300;
    start(limits);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    // Set before connect, so that the connection starts with a small window and the panel's writes
    // soon block.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(panel->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const std::string get = "GET /events?token=" + panel->token() + " HTTP/1.1\r\nHost: " + here() + "\r\n\r\n";
    ASSERT_EQ(send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    // Polls because streams are opened and dropped on the panel's own threads. It returns the
    // count it last saw, so a failed check shows the real number.
    auto wait_streams = [&](int n) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (panel->stream_clients() != n && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return panel->stream_clients();
    };
    // The silent reader has to be counted before the second stream opens, so that it is certain
    // which two hold the places.
    ASSERT_EQ(wait_streams(1), 1);
    // A second stream is served; a third is refused while those two are open.
    httplib::Client second("127.0.0.1", panel->port());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        second.Get(("/events?token=" + panel->token()).c_str(), [&](const char *, size_t) { return !done.load(); });
    });
    ASSERT_EQ(wait_streams(2), 2);
    auto third = http->Get(("/events?token=" + panel->token()).c_str());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
    // Far more than the socket and the kept events hold, at a pace a reader keeps up with.
    const std::string text(1000, 'x');
    // 4000 lines of 1000 bytes are about 4 MB against 256 KiB of kept events. The pauses let the
    // second reader keep up, so only the silent one is dropped.
    for (int i = 0; i < 4000; ++i) {
        panel->line(text);
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(wait_streams(1), 1) << "the reader that never reads is still served";
    done = true;
    // The reader sees done only when data arrives, so one more event is needed before it can be
    // joined.
    panel->line("wakes the second reader to end");
    reader.join();
    EXPECT_EQ(wait_streams(0), 0);
    close(fd);
}

// A connection to the panel, written to byte by byte as a client that is no browser would.
class RawConnection {
public:
    explicit RawConnection(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // After a failed connect fd_ is -1, so send_all returns false and the destructor has
        // nothing to close.
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool send_all(const std::string &s) const
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the whole test program. A partial send counts as a failure too.
        return fd_ >= 0 && send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // True when the server has closed its end (or reset it) by `end`.
    bool closed_by(Clock::time_point end) const
    {
        char b[4096];
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Bytes the server sent before closing are read and thrown away, and the loop goes on
            // until recv gives 0 for a close or -1 for a reset.
            if (poll(&p, 1, 10) == 1 && recv(fd_, b, sizeof b, MSG_DONTWAIT) <= 0)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

TEST_F(PanelTest, ARequestThatDoesNotEndHoldsAThreadBrieflyAndLittleMemory)
{
    PanelLimits limits;
    limits.request_ms = 400;
    start(limits);
    const std::string head = "Host: " + here() + "\r\nX-Talvo-Token: " + panel->token() + "\r\n";
    std::string lines, chunks;
    // 8192 lines of 8 bytes make pieces of 64 KiB, large enough to reach the 64 MiB limit in 1024
    // sends.
    for (int i = 0; i < 8192; ++i)
        lines += "X-A: b\r\n";
    // The chunk size is hex, so 200 announces the 0x200 = 512 bytes that follow.
    for (int i = 0; i < 16; ++i)
        chunks += "200\r\n" + std::string(0x200, 'a') + "\r\n";
    // Sent without end, far more than the socket's buffers hold: the server must stop taking them.
    struct Flood {
        const char *what;
        std::string start, piece;
    } floods[] = {
        {"headers without end", "GET / HTTP/1.1\r\n" + head, lines},
        {"a chunked body without end", "POST /cmd HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n", chunks},
    };
    for (const Flood &f : floods) {
        SCOPED_TRACE(f.what);
        RawConnection c(panel->port());
        ASSERT_TRUE(c.send_all(f.start));
        size_t sent = 0;
        // The loop ends early when a send fails because the server has closed the connection.
        // Reaching 64 MiB means that it went on reading.
        while (sent < (64u << 20) && c.send_all(f.piece))
            sent += f.piece.size();
        EXPECT_LT(sent, 64u << 20) << "the server took it all";
    }
    // More connections than threads, each trickling its headers: none holds its thread for long,
    // so the page is still served, and each is closed.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 24; ++i) {
        slow.emplace_back(new RawConnection(panel->port()));
        ASSERT_TRUE(slow.back()->send_all("GET / HTTP/1.1\r\n"));
    }
    std::atomic<bool> trickling{true};
    // A line every 100 ms keeps each connection active, so a timeout between reads would not end
    // it. Only a limit on the whole request, 400 ms here, does. Failed sends are ignored, since
    // closed connections are expected.
    std::thread trickle([&] {
        while (trickling) {
            for (auto &c : slow)
                c->send_all("X-A: b\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto asked = Clock::now();
    auto page = http->Get("/", with_token());
    const auto took = Clock::now() - asked;
    bool all_closed = true;
    // One deadline for the whole group, so 24 connections that stay open cost 3 seconds together
    // and not each.
    const auto end = Clock::now() + std::chrono::seconds(3);
    for (auto &c : slow)
        all_closed = all_closed && c->closed_by(end);
    // The thread is joined before the checks, because an ASSERT that returned with it still
    // running would destroy a joinable thread and end the program.
    trickling = false;
    trickle.join();
    EXPECT_TRUE(all_closed) << "a trickling client kept its connection";
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the page waited for the trickling clients";
}

TEST_F(PanelTest, TheEndClosesEveryConnectionPromptly)
{
    start();
    // Clients that would each hold a thread for as long as they liked: a stream, idle connections,
    // connections that trickle their headers.
    httplib::Client sse("127.0.0.1", panel->port());
    // Taken here: the reader must not touch the panel, which the end below destroys.
    const std::string events = "/events?token=" + panel->token();
    std::thread reader([&] { sse.Get(events.c_str(), [](const char *, size_t) { return true; }); });
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 20; ++i) {
        held.emplace_back(new RawConnection(panel->port()));
        // Sending an empty string writes nothing and still succeeds, so every other connection
        // starts without a request line.
        ASSERT_TRUE(held.back()->send_all(i % 2 ? "GET / HTTP/1.1\r\n" : ""));
    }
    std::atomic<bool> trickling{true};
    // Bounds the trickle on its own, so a panel that did wait for these clients would fail the
    // time check below instead of hanging the test.
    const auto trickled = Clock::now() + std::chrono::seconds(6);
    std::thread trickle([&] {
        while (trickling && Clock::now() < trickled) {
            for (auto &c : held)
                c->send_all("X-A: b\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Gives the panel time to accept the connections and hand them to its threads, so that the end
    // meets them in use.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t one = 1;
    ASSERT_EQ(write(stop, &one, sizeof one), 8);
    serving.join();
    // Timed after the terminal has stopped, so only the panel's own ending is measured.
    const auto ending = Clock::now();
    panel.reset();
    const auto took = Clock::now() - ending;
    trickling = false;
    trickle.join();
    // The reader's callback accepts everything, so its Get ends only because the panel closes the
    // stream.
    reader.join();
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "the panel waited for its clients";
}

TEST(EventHub, AReaderGetsEveryRecordInOrderUntilItFallsBehind)
{
    EventHub hub(300);
    // Both places are taken before the first event. next moves seq forward as records are read,
    // while late stays behind until the records it needs are gone.
    uint64_t seq = hub.last(), late = hub.last();
    std::string got;
    for (int i = 0; i < 3; ++i)
        hub.publish("line", "{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(hub.next(seq, got, 0));
    EXPECT_EQ(got, "id: 1\nevent: line\ndata: {\"n\":0}\n\nid: 2\nevent: line\ndata: {\"n\":1}\n\n"
                   "id: 3\nevent: line\ndata: {\"n\":2}\n\n");
    // A call that finds nothing new still succeeds but empties got. False is kept for a reader
    // that fell behind or a hub that was closed.
    ASSERT_TRUE(hub.next(seq, got, 0));
    EXPECT_EQ(got, "");  // nothing new within the time given
    // Far past the bound, read as it comes: a reader that keeps up keeps its place.
    for (int i = 3; i < 40; ++i) {
        // A record is 33 to 35 bytes long, so the 40 records come to more than 1300 against the
        // bound of 300, and the oldest ones have to go.
        hub.publish("line", "{\"n\":" + std::to_string(i) + "}");
        ASSERT_TRUE(hub.next(seq, got, 0)) << i;
        EXPECT_EQ(got, "id: " + std::to_string(i + 1) + "\nevent: line\ndata: {\"n\":" + std::to_string(i) + "}\n\n");
    }
    EXPECT_FALSE(hub.next(late, got, 0)) << "the reader that fell behind is told so";
    // The waiter is up to date and would wait 10 seconds. close() must end that wait with false,
    // and the result is the same if close() runs before the waiter gets to next.
    std::thread waiter([&] { EXPECT_FALSE(hub.next(seq, got, 10000)); });
    hub.close();
    waiter.join();
}

}  // namespace
