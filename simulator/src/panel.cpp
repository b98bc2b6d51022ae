#include "panel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sstream>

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
    if (http_)
        http_->stop();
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
    http_.reset(new httplib::Server);
    httplib::Server &s = *http_;
    s.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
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
        std::ifstream f(paper_dir_ + "/" + req.matches[1].str(), std::ios::binary);
        if (paper_dir_.empty() || !f) {
            res.status = 404;
            return;
        }
        std::ostringstream b;
        b << f.rdbuf();
        res.set_header("Content-Disposition", "attachment; filename=\"" + req.matches[1].str() + "\"");
        res.set_content(b.str(), "image/png");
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
                --streams_;
            });
    });
    // httplib's default adds SO_REUSEPORT: a second run given a port in use would share it, and
    // the kernel would hand each run's page half of the other's requests.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    port_ = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        err = "the panel cannot listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : std::string());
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
