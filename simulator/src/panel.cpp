#include "panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <set>

#include "devices/printer.h"
#include "faults.h"
#include "firmware.h"
#include "paper_png.h"
#include "talvosim/client.h"

namespace talvosim {

namespace {

// A command line longer than this is not one the page makes.
constexpr size_t kMaxCommandLine = 4096;
// The live paper is the sheet's last dot lines, so that a long sheet costs the terminal's thread
// a bounded copy (the whole sheet comes when it is cut).
constexpr int kLiveRows = 2000;
// Requests served at once; each open event stream holds one of these threads.
constexpr int kHttpThreads = 16;
// A request's headers and body together: the page's are a few hundred bytes, and the most a
// browser adds is cookies that other servers on 127.0.0.1 set.
constexpr size_t kMaxRequestBytes = 64 << 10;

using Clock = std::chrono::steady_clock;

bool wait_for(int sock, short events, int ms)
{
    pollfd p{sock, events, 0};
    return poll(&p, 1, std::max(ms, 0)) == 1;
}

// A connection read within a deadline and a byte bound for each request: httplib's own reads
// a request's headers without end in either, so a few clients could hold every thread and all
// memory.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(int sock, int write_ms) : sock_(sock), write_ms_(write_ms) {}
    void next_request(int ms)
    {
        deadline_ = Clock::now() + std::chrono::milliseconds(ms);
        left_ = kMaxRequestBytes;
    }
    bool is_readable() const override { return off_ < len_ || wait_for(sock_, POLLIN, ms_left()); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }
    ssize_t read(char *ptr, size_t size) override
    {
        if (off_ == len_) {
            if (left_ == 0 || !wait_for(sock_, POLLIN, ms_left()))
                return -1;
            const ssize_t got = recv(sock_, buf_, std::min(sizeof buf_, left_), 0);
            if (got <= 0)
                return got;
            left_ -= static_cast<size_t>(got);
            off_ = 0;
            len_ = static_cast<size_t>(got);
        }
        size = std::min(size, len_ - off_);
        memcpy(ptr, buf_ + off_, size);
        off_ += size;
        return static_cast<ssize_t>(size);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        return is_writable() ? send(sock_, ptr, size, MSG_NOSIGNAL) : -1;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int ms_left() const
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count());
    }
    void address(int (*name)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        char text[INET_ADDRSTRLEN] = "";
        if (name(sock_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(a.sin_port);
    }

    const int sock_, write_ms_;
    Clock::time_point deadline_;
    size_t left_ = 0;
    char buf_[4096];
    size_t off_ = 0, len_ = 0;
};

bool same_secret(const std::string &given, const std::string &token)
{
    // Every byte is looked at whatever differs first, so the time tells nothing of the token.
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return diff == 0;
}

std::string random_token()
{
    unsigned char raw[16];
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    std::string hex;
    char b[3];
    for (unsigned char c : raw) {
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

std::string record(const std::string &kind, const std::string &json)
{
    return "event: " + kind + "\ndata: " + json + "\n\n";
}

// The simulator's tables the page builds its controls from.
std::string tables_json()
{
    nlohmann::json j;
    j["faults"] = nlohmann::json::array();
    for (const CommandForm &f : fault_kinds())
        j["faults"].push_back({{"name", f.name}, {"usage", f.usage}, {"argument", f.max_words > 0}});
    Firmware fw(nullptr);
    j["commands"] = nlohmann::json::array();
    for (uint16_t c : fw.commands()) {
        char ttcc[8];
        snprintf(ttcc, sizeof ttcc, "%04X", c);
        const char *name = fw.command_name(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
        j["commands"].push_back({{"code", ttcc}, {"name", name ? name : ""}});
    }
    return j.dump();
}

}  // namespace

// httplib's server with connections of its own: bounded reads, and an end that waits for none.
class PanelServer : public httplib::Server {
public:
    explicit PanelServer(const PanelLimits &limits) : limits_(limits) {}
    // After stop(): every connection's reads and writes fail at once, and new ones are closed.
    void close_connections()
    {
        std::lock_guard<std::mutex> l(m_);
        closing_ = true;
        for (int s : open_)
            shutdown(s, SHUT_RDWR);
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        bool served = false;
        {
            std::lock_guard<std::mutex> l(m_);
            served = !closing_ && open_.insert(sock).second;
        }
        BoundedStream strm(sock, limits_.write_timeout_ms);
        bool ok = false;
        for (size_t count = keep_alive_max_count_; count > 0 && served; --count) {
            if (!wait_for(sock, POLLIN, static_cast<int>(keep_alive_timeout_sec_ * 1000)))
                break;
            strm.next_request(limits_.request_ms);
            bool closed = false;
            ok = process_request(strm, count == 1, closed, nullptr);
            if (!ok || closed)
                break;
        }
        {
            std::lock_guard<std::mutex> l(m_);
            open_.erase(sock);
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return ok;
    }

    const PanelLimits limits_;
    std::mutex m_;
    std::set<int> open_;
    bool closing_ = false;
};

void EventHub::publish(const std::string &kind, const std::string &json)
{
    {
        std::lock_guard<std::mutex> l(m_);
        records_.push_back("id: " + std::to_string(first_seq_ + records_.size()) + "\n" + record(kind, json));
        bytes_ += records_.back().size();
        while (bytes_ > max_bytes_ && records_.size() > 1) {
            bytes_ -= records_.front().size();
            records_.pop_front();
            ++first_seq_;
        }
    }
    cv_.notify_all();
}

bool EventHub::next(uint64_t &seq, std::string &records, int timeout_ms)
{
    records.clear();
    std::unique_lock<std::mutex> l(m_);
    const auto have = [&] { return closed_ || first_seq_ + records_.size() - 1 > seq; };
    cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), have);
    if (closed_ || seq + 1 < first_seq_)
        return false;
    for (uint64_t s = seq + 1; s < first_seq_ + records_.size(); ++s)
        records += records_[s - first_seq_];
    seq = first_seq_ + records_.size() - 1;
    return true;
}

uint64_t EventHub::oldest() const
{
    std::lock_guard<std::mutex> l(m_);
    return first_seq_;
}

uint64_t EventHub::last() const
{
    std::lock_guard<std::mutex> l(m_);
    return first_seq_ + records_.size() - 1;
}

void EventHub::close()
{
    {
        std::lock_guard<std::mutex> l(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

Panel::Panel(const std::string &control_path, const std::string &paper_dir, PanelLimits limits)
    : control_path_(control_path), paper_dir_(paper_dir), limits_(limits), token_(random_token()),
      hub_(limits.event_bytes)
{
}

Panel::~Panel()
{
    closing_ = true;
    hub_.close();
    {
        // The streams' last write tells each page the run ended; one that does not take it within
        // this wait is cut off with the rest.
        std::unique_lock<std::mutex> l(m_);
        streams_gone_.wait_for(l, std::chrono::milliseconds(250), [this] { return streams_ == 0; });
    }
    if (http_) {
        http_->stop();
        http_->close_connections();
    }
    if (thread_.joinable())
        thread_.join();
}

std::string Panel::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

int Panel::stream_clients() const
{
    std::lock_guard<std::mutex> l(m_);
    return streams_;
}

bool Panel::start(int port, std::string &err)
{
    http_.reset(new PanelServer(limits_));
    httplib::Server &s = *http_;
    s.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    // Not httplib's SO_REUSEPORT, with which a second run would share this port and its clients.
    s.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.set_write_timeout(limits_.write_timeout_ms / 1000, (limits_.write_timeout_ms % 1000) * 1000);
    s.set_payload_max_length(kMaxCommandLine);
    // An idle browser's connection must not hold up the end of the run for long.
    s.set_keep_alive_timeout(1);
    // Each event and each reply is a small write: Nagle's wait for the browser's delayed ACK would
    // hold it back some 40 ms.
    s.set_tcp_nodelay(true);
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (closing_) {  // a page's reconnecting stream would keep its connection alive
            res.status = 503;
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string here = ":" + std::to_string(port_);
        const std::string host = req.get_header_value("Host");
        const std::string origin = req.get_header_value("Origin");
        std::string why;
        // A page of another site, or a name rebound to this address, is no client of ours.
        if (host != "127.0.0.1" + here && host != "localhost" + here)
            why = "wrong host";
        else if (!origin.empty() && origin != "http://" + host)
            why = "other origin";
        else {
            std::string t = req.get_header_value("X-Talvo-Token");
            if (t.empty())
                t = req.get_param_value("token");
            if (!same_secret(t, token_))
                why = "no token";
        }
        if (why.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content(why + "\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    for (size_t i = 0; i < kPanelAssetCount; ++i) {
        const PanelAsset a = kPanelAssets[i];
        s.Get(a.path, [this, a](const httplib::Request &, httplib::Response &res) {
            std::string text = a.text;
            // The page asks for its script and style with the token it was opened with.
            for (size_t at; (at = text.find("__TOKEN__")) != std::string::npos;)
                text.replace(at, 9, token_);
            res.set_header("Cache-Control", "no-store");
            res.set_content(text, a.type);
        });
    }
    s.Get("/tables", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(tables_json(), "application/json");
    });
    s.Post("/cmd", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string &line = req.body;
        if (line.empty() || line.size() > kMaxCommandLine || line.find_first_of("\r\n") != std::string::npos) {
            res.status = 400;
            res.set_content("one control line, please\n", "text/plain");
            return;
        }
        // Through the control socket, as any client: the terminal runs it on its own thread.
        Client c;
        const std::string reply = c.connect(control_path_) ? c.call(line) : "err the terminal is gone";
        res.set_content(nlohmann::json{{"line", line}, {"reply", reply}}.dump(), "application/json");
    });
    s.Get("/paper.png", [this](const httplib::Request &, httplib::Response &res) {
        std::vector<uint8_t> paper;
        int rows = 0;
        {
            std::lock_guard<std::mutex> l(m_);
            paper = paper_;
            rows = paper_rows_;
        }
        std::string png, why;
        if (rows == 0 || !encode_gray_png(kPaperDots, rows, paper, png, why)) {
            res.status = 204;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(png, "image/png");
    });
    s.Get(R"(/sheets/(receipt-[0-9]+\.png))", [this](const httplib::Request &req, httplib::Response &res) {
        // The terminal writes its sheets as plain files; a link or a FIFO in their place was put
        // there by someone else (a FIFO would hold this thread and the end of the run for good).
        const int fd = paper_dir_.empty() ? -1
                                          : open((paper_dir_ + "/" + req.matches[1].str()).c_str(),
                                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st{};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                close(fd);
            res.status = 404;
            return;
        }
        std::string b;
        char chunk[65536];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
            b.append(chunk, static_cast<size_t>(n));
        close(fd);
        res.set_header("Content-Disposition", "attachment; filename=\"" + req.matches[1].str() + "\"");
        res.set_content(b, "image/png");
    });
    s.Get("/events", [this](const httplib::Request &req, httplib::Response &res) {
        // A page opened late gets the events still kept: the run's start, unless it was long; a
        // stream that reconnects goes on after the last event it had.
        const std::string had = req.get_header_value("Last-Event-ID");
        const uint64_t resume = had.empty() ? 0 : strtoull(had.c_str(), nullptr, 10);
        auto seq = std::make_shared<uint64_t>(std::min(hub_.last(), std::max(resume, hub_.oldest() - 1)));
        auto first = std::make_shared<std::string>();
        {
            std::lock_guard<std::mutex> l(m_);
            if (streams_ >= limits_.stream_clients) {
                res.status = 503;
                res.set_content("too many event streams\n", "text/plain");
                return;
            }
            ++streams_;
            *first = ": talvo-sim\n\n";
            if (!printer_json_.empty())
                *first += record("printer", printer_json_);
            if (!state_json_.empty())
                *first += record("state", state_json_);
            for (const std::string &sh : sheets_)
                *first += record("sheet", sh);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seq, first](size_t, httplib::DataSink &sink) {
                std::string out;
                if (!first->empty()) {
                    out.swap(*first);
                } else if (!hub_.next(*seq, out, 1000)) {
                    // Fell behind the events kept, or the run ended: then the page is told, so that
                    // it says so and does not try to reconnect to a port no one listens on.
                    if (closing_) {
                        static const std::string end = "event: end\ndata: {}\n\n";
                        sink.write(end.data(), end.size());
                    }
                    return false;
                } else if (out.empty()) {
                    out = ":\n\n";  // finds a reader that is gone
                }
                return sink.write(out.data(), out.size());
            },
            [this](bool) {
                std::lock_guard<std::mutex> l(m_);
                if (--streams_ == 0)
                    streams_gone_.notify_all();
            });
    });
    errno = 0;
    port_ = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        err = "the panel cannot listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : std::string()) +
              (errno ? std::string(": ") + strerror(errno) : std::string());
        return false;
    }
    // The panel's threads take no signals: the terminal's signalfd waits for them (a SIGCHLD taken
    // here would be lost), and httplib's threads are made from this one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([&s] { s.listen_after_bind(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void Panel::line(const std::string &text)
{
    std::string t = text;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    hub_.publish("line", nlohmann::json{{"text", t}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Panel::printer(const std::string &values, int rows, const std::vector<uint8_t> &paper)
{
    std::string json;
    {
        std::lock_guard<std::mutex> l(m_);
        paper_rows_ = std::min(rows, kLiveRows);
        paper_.assign(paper.end() - static_cast<long>(paper_rows_) * kPaperDots, paper.end());
        printer_json_ = nlohmann::json{{"values", values}, {"rows", rows}}.dump();
        json = printer_json_;
    }
    hub_.publish("printer", json);
}

void Panel::sheet(const std::string &file, int height)
{
    const std::string json = nlohmann::json{{"file", file}, {"height", height}}.dump();
    {
        std::lock_guard<std::mutex> l(m_);
        sheets_.push_back(json);
        if (sheets_.size() > 256)  // the page's list for a late reader; the files stay
            sheets_.pop_front();
    }
    hub_.publish("sheet", json);
}

void Panel::state(const std::string &values, const std::string &faults, const std::string &ps2_faults)
{
    // A version text is any bytes a control line gave.
    const std::string json = nlohmann::json{{"values", values}, {"faults", faults}, {"ps2_faults", ps2_faults}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
        std::lock_guard<std::mutex> l(m_);
        state_json_ = json;
    }
    hub_.publish("state", json);
}

}  // namespace talvosim
