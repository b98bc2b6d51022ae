#pragma once
// The panel: the terminal in a browser, served over HTTP on 127.0.0.1 from threads of its own.
// Its commands are control lines sent through the terminal's control socket, so they run where
// every other client's do; what it shows comes from the terminal's watch (terminal.h), copied
// into a bounded stream of server-sent events.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal.h"

namespace talvosim {

class PanelServer;

// The page's files, embedded at build time (panel_assets.cpp, made from simulator/panel/).
struct PanelAsset {
    const char *path;
    const char *type;
    const char *text;
};
extern const PanelAsset kPanelAssets[];
extern const size_t kPanelAssetCount;

// Events for any number of readers, each at its own place; past max_bytes the oldest go, and a
// reader that has not taken them by then has fallen behind for good.
class EventHub {
public:
    explicit EventHub(size_t max_bytes) : max_bytes_(max_bytes) {}
    // One event as an SSE record, "id: SEQ\nevent: KIND\ndata: JSON\n\n"; never waits on a reader.
    void publish(const std::string &kind, const std::string &json);
    // The records after `seq` (advanced), waiting up to timeout_ms for one; false when the reader
    // fell behind the oldest kept, or the hub is closed.
    bool next(uint64_t &seq, std::string &records, int timeout_ms);
    uint64_t oldest() const;  // the first record kept (last() + 1 when none is)
    uint64_t last() const;
    void close();

private:
    const size_t max_bytes_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> records_;
    uint64_t first_seq_ = 1;  // the sequence number of records_.front()
    size_t bytes_ = 0;
    bool closed_ = false;
};

struct PanelLimits {
    size_t event_bytes = 1 << 20;  // events kept for readers that are behind
    int stream_clients = 8;        // event streams open at once; more are refused
    int write_timeout_ms = 2000;   // a reader that takes nothing for this long is dropped
    int request_ms = 5000;         // a request not read whole by then is dropped
};

class Panel : public TerminalWatch {
public:
    Panel(const std::string &control_path, const std::string &paper_dir, PanelLimits limits = {});
    ~Panel() override;
    // Listens on 127.0.0.1:port (0: a free port) and serves from its own threads.
    bool start(int port, std::string &err);
    std::string url() const;  // with the token
    int port() const { return port_; }
    const std::string &token() const { return token_; }
    int stream_clients() const;

    // TerminalWatch, on the terminal's thread: each copies and returns.
    void line(const std::string &text) override;
    void printer(const std::string &values, int rows, const std::vector<uint8_t> &paper) override;
    void sheet(const std::string &file, int height) override;
    void state(const std::string &values, const std::string &faults, const std::string &ps2_faults) override;

private:
    std::string control_path_, paper_dir_;
    PanelLimits limits_;
    std::unique_ptr<PanelServer> http_;
    std::thread thread_;
    std::string token_;
    int port_ = 0;
    EventHub hub_;
    mutable std::mutex m_;
    // The latest printer and state events, which each new reader gets first.
    std::string printer_json_, state_json_;
    std::vector<uint8_t> paper_;
    int paper_rows_ = 0;
    std::deque<std::string> sheets_;  // the sheet events so far, for a reader that comes late
    int streams_ = 0;
    std::condition_variable streams_gone_;  // streams_ fell to 0
    std::atomic<bool> closing_{false};
};

}  // namespace talvosim
