#pragma once
// One simulated terminal: the MCU line and the PS2 line on pseudo-terminals, the firmware and PS2
// models behind them, the GPIO driver's socket and the control socket, all served by one thread
// that blocks in ppoll.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/gpio.h"
#include "devices/ps2.h"
#include "diag/capture.h"
#include "diag/replay.h"
#include "firmware.h"
#include "frame.h"
#include "process_watch.h"
#include "transcript.h"
#include "wire.h"

namespace talvosim {

struct TerminalOptions {
    bool pace = false;        // 86.8 us per byte both ways, as 115200 baud 8N1 would
    std::string transcript;   // "" none, "-" standard output, else a file
    std::string paper_dir;    // where the printer's sheets are written ("" not written)
    std::string paper_shown;  // the same directory as the command sees it
    std::string logcat;       // where the run's Android log is kept ("" not kept)
    std::string pcap;         // a capture of both lines ("" none)
    std::string replay;       // a log or capture whose replies answer the requests ("" none)
    int panel_port = -1;      // the panel's port on 127.0.0.1 (0 any free one); -1 no panel
};

// Told what the terminal does, on its thread; each call copies what it needs and returns at once.
struct TerminalWatch {
    virtual ~TerminalWatch() = default;
    virtual void line(const std::string &text) = 0;  // a transcript line, as the transcript writes it
    // The printer's values (as `printer` lists them) and the paper not yet cut, kPaperDots a row.
    virtual void printer(const std::string &values, int rows, const std::vector<uint8_t> &paper) = 0;
    virtual void sheet(const std::string &file, int height) = 0;  // a cut sheet, by its file's name
    // The lines of the `values`, `faults` and `ps2 faults` replies, each without its closing ".".
    virtual void state(const std::string &values, const std::string &faults, const std::string &ps2_faults) = 0;
};

class Terminal {
public:
    Terminal() = default;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    ~Terminal();

    // Creates the line and listens on control_path. On failure err says why.
    bool open(const TerminalOptions &opt, const std::string &control_path, std::string &err);
    const std::string &line_path() const { return line_.path(); }
    const std::string &ps2_path() const { return ps2_line_.path(); }
    const std::string &gpio_socket_path() const { return gpio_path_; }

    // Before serve: w is told each change from then on (the transcript is kept for it too).
    void watch(TerminalWatch *w);
    // Serves until hook returns false; hook runs whenever extra_fd is readable (-1: none).
    void serve(int extra_fd, const std::function<bool()> &hook);

private:
    struct Conn {
        int fd = -1;
        std::string in, out;
        bool waiting = false;
        bool wait_ps2 = false;  // for bytes the library wrote to the PS2 line, else for the journal
        size_t wait_count = 0;
        int64_t wait_deadline = 0;
        bool closing = false;
    };
    struct GpioConn {
        int fd = -1;
        unsigned id = 0;
        bool opened = false;  // a refused opening has no close
    };
    struct LineConn {
        int fd = -1;
        unsigned id = 0;
    };

    double ms(int64_t now) const { return static_cast<double>(now - start_) / 1e6; }
    void read_line_bytes(int64_t now);
    void read_ps2_bytes(int64_t now);
    void accept_gpio();
    bool serve_gpio(GpioConn &g, int64_t now);  // false once the stand-in closed the device
    bool serve_line_conn(LineConn &l, int64_t now);  // false once the line's descriptor closed
    void take_line_openings(int64_t now);            // the closes and openings told so far
    bool read_log();  // true when more may be waiting
    // A socket of the stand-ins beside the control socket; -1 with err set when it cannot be made.
    int listen_beside(const std::string &name, int type, std::string &path, std::string &err);
    ControlResult control_line(const std::string &line, Conn &c, int64_t now);
    void hangup();
    void accept_conn();
    void read_conn(Conn &c, int64_t now);
    void take_lines(Conn &c, int64_t now);  // answers the complete lines that no wait holds back
    void finish_waits(int64_t now, bool timed);
    // Writes the printer's finished sheets; the shown path of the last one, or "" (err says why).
    std::string write_sheets(int64_t now, std::string &err);

    TerminalOptions opt_;
    int listen_ = -1, gpio_listen_ = -1;
    std::string control_path_, gpio_path_;
    Transcript transcript_;
    std::unique_ptr<Firmware> fw_;
    std::unique_ptr<Ps2Device> ps2_;
    std::unique_ptr<GpioDevice> gpio_;
    PtyWire line_, ps2_line_;
    FrameParser parser_;
    int64_t start_ = 0, last_rx_ = 0;
    int64_t rx_next_ = 0, rx_wake_ = 0;  // paced input: when the next byte is due, the next take
    bool rx_backlog_ = false;
    int sheets_before_ = 0;  // the highest sheet number already in the paper directory            // paced input: bytes
                             // wait in the pseudo-terminal
    std::vector<std::unique_ptr<Conn>> conns_;
    std::vector<GpioConn> gpio_conns_;
    unsigned gpio_openings_ = 0;
    int log_fd_ = -1, lines_listen_ = -1;
    std::string log_path_, lines_path_;
    std::unique_ptr<ProcessWatch> watch_;
    std::vector<LineConn> line_conns_;
    unsigned line_openings_ = 0;
    std::unique_ptr<diag::CaptureTap> capture_;
    std::unique_ptr<diag::Replay> replay_;
    TerminalWatch *watch_to_ = nullptr;
    // What the watch was told last of one kind of change, and when.
    struct Told {
        std::string text;
        int64_t at = 0;
    };
    Told printer_told_;  // the printer's values and rows
    Told state_told_;    // the values and faults
    // Something the state shows may have changed since it was built last: a control line ran, a
    // request was answered or a PS2 send went out. Building it takes every model's values.
    bool state_dirty_ = false;
    // Tell the watch of a change at most every kWatchGapNs; sets wake for one inside the gap.
    void tell_printer(int64_t now, int64_t &wake);
    void tell_state(int64_t now, int64_t &wake);
    // A request for the firmware, or for the recording being replayed.
    void on_request(const Frame &f, int64_t now, std::vector<Output> &out);
};

int64_t now_ns();

}  // namespace talvosim
