#pragma once
// One simulated terminal: the MCU line on a pseudo-terminal, the firmware model behind it and the
// control socket, all served by one thread that blocks in ppoll.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware.h"
#include "frame.h"
#include "transcript.h"

namespace talvosim {

struct TerminalOptions {
  bool pace = false;        // 86.8 us per byte both ways, as 115200 baud 8N1 would
  std::string transcript;   // "" none, "-" standard output, else a file
  std::string paper_dir;    // where the printer's sheets are written ("" not written)
  std::string paper_shown;  // the same directory as the command sees it
};

class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Creates the line and listens on control_path. On failure err says why.
  bool open(const TerminalOptions& opt, const std::string& control_path, std::string& err);
  const std::string& line_path() const { return slave_path_; }

  // Serves until hook returns false; hook runs whenever extra_fd is readable (-1: none).
  void serve(int extra_fd, const std::function<bool()>& hook);

 private:
  struct Conn {
    int fd = -1;
    std::string in, out;
    bool waiting = false;
    size_t wait_count = 0;
    int64_t wait_deadline = 0;
    bool closing = false;
  };
  struct Pending {
    Output o;
    bool started = false;
    int64_t due = 0;
    size_t off = 0;
  };

  double ms(int64_t now) const { return static_cast<double>(now - start_) / 1e6; }
  void read_line_bytes(int64_t now);
  void pump(int64_t now, int64_t& wake, bool& want_out);
  void hangup();
  void accept_conn();
  void read_conn(Conn& c, int64_t now);
  void finish_waits(int64_t now, bool timed);
  void queue(std::vector<Output>& out);
  // Writes the printer's finished sheets; the shown path of the last one, or "" (err says why).
  std::string write_sheets(int64_t now, std::string& err);

  TerminalOptions opt_;
  int master_ = -1, slave_ = -1, listen_ = -1;
  std::string slave_path_, control_path_;
  Transcript transcript_;
  std::unique_ptr<Firmware> fw_;
  FrameParser parser_;
  int64_t start_ = 0, last_rx_ = 0, pace_next_ = 0;
  int64_t rx_next_ = 0, rx_wake_ = 0;  // paced input: when the next byte is due, the next take
  bool rx_backlog_ = false;
  int sheets_before_ = 0;  // the highest sheet number already in the paper directory            // paced input: bytes wait in the pseudo-terminal
  std::deque<Pending> pending_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

int64_t now_ns();

}  // namespace talvosim
