#include "terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "paper_png.h"

namespace talvosim {

namespace {

constexpr int64_t kByteNs = 86806;  // 10 bits at 115200 baud
// Paced input is taken in batches of up to this many byte times, so a long frame costs about a
// thousand wake-ups a second rather than one per byte.
constexpr int64_t kRxBatchBytes = 12;
// A request that stops arriving half-way is dropped after this, so it cannot swallow the next one.
constexpr int64_t kStaleFrameNs = 500 * 1000000LL;
// A control line longer than this is refused and its connection closed.
constexpr size_t kMaxControlLine = 1 << 16;

}  // namespace

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

Terminal::~Terminal() {
  for (auto& c : conns_) close(c->fd);
  if (listen_ >= 0) {
    close(listen_);
    unlink(control_path_.c_str());
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool Terminal::open(const TerminalOptions& opt, const std::string& control_path,
                    std::string& err) {
  opt_ = opt;
  if (!transcript_.open(opt.transcript)) {
    err = "cannot open transcript " + opt.transcript + ": " + strerror(errno);
    return false;
  }
  fw_.reset(new Firmware(&transcript_));
  // A kept directory may hold an earlier run's sheets: this run's are numbered after them.
  if (DIR* d = opt.paper_dir.empty() ? nullptr : opendir(opt.paper_dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      int n = 0;
      char tail[8] = {0};
      if (sscanf(e->d_name, "receipt-%d.%4s", &n, tail) == 2 && std::string(tail) == "png")
        sheets_before_ = std::max(sheets_before_, n);
    }
    closedir(d);
  }
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    err = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  char name[128] = {0};
  if (ptsname_r(master_, name, sizeof name) != 0) {
    err = "cannot name the pseudo-terminal";
    return false;
  }
  slave_path_ = name;
  // Holding a slave descriptor keeps the master readable while the library closes and reopens.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    err = "cannot open " + slave_path_ + ": " + strerror(errno);
    return false;
  }
  termios t{};
  if (tcgetattr(slave_, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(slave_, TCSANOW, &t);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (control_path.size() >= sizeof addr.sun_path) {
    err = "control socket path too long: " + control_path;
    return false;
  }
  memcpy(addr.sun_path, control_path.c_str(), control_path.size());
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_, 16) != 0) {
    err = "cannot listen on " + control_path + ": " + strerror(errno);
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
    return false;
  }
  control_path_ = control_path;
  // Paced output sleeps in steps of one byte time; default timer slack would stretch them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  start_ = now_ns();
  return true;
}

void Terminal::queue(std::vector<Output>& out) {
  for (Output& o : out) {
    Pending p;
    p.o = std::move(o);
    pending_.push_back(std::move(p));
  }
  out.clear();
}

void Terminal::hangup() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
  pending_.clear();
  rx_backlog_ = false;
}

void Terminal::read_line_bytes(int64_t now) {
  uint8_t buf[4096];
  // Paced, the library's bytes are taken no faster than the line carries them: the rest waits
  // in the pseudo-terminal, whose bounded buffer then holds back the library's writes.
  if (opt_.pace && !rx_backlog_) rx_next_ = std::max(rx_next_, now);
  for (;;) {
    size_t room = sizeof buf;
    if (opt_.pace) {
      room = std::min<size_t>(room, static_cast<size_t>(std::max<int64_t>(0, now - rx_next_) / kByteNs));
      if (room == 0) break;
    }
    const ssize_t n = read(master_, buf, room);
    if (n <= 0) break;  // EAGAIN; EIO cannot happen while the slave is held open
    last_rx_ = now;
    if (opt_.pace) rx_next_ += n * kByteNs;
    std::vector<Frame> frames;
    parser_.feed(buf, static_cast<size_t>(n), frames);
    std::vector<Output> out;
    for (const Frame& f : frames) fw_->on_frame(f, ms(now), out);
    queue(out);
    std::string why;
    write_sheets(now, why);  // a sheet the printer cut on its own
    finish_waits(now, false);
  }
  if (opt_.pace) {
    int pending = 0;
    rx_backlog_ = ioctl(master_, FIONREAD, &pending) == 0 && pending > 0;
    rx_wake_ = rx_next_ + std::min<int64_t>(std::max(pending, 1), kRxBatchBytes) * kByteNs;
  }
}

void Terminal::pump(int64_t now, int64_t& wake, bool& want_out) {
  while (!pending_.empty() && master_ >= 0) {
    Pending& p = pending_.front();
    if (!p.started) {
      p.started = true;
      p.due = now + p.o.delay_ns;
    }
    if (now < p.due) {
      wake = std::min(wake, p.due);
      return;
    }
    if (p.o.hangup) {
      if (transcript_.enabled()) transcript_.line(ms(now), "-- hangup: the line is closed");
      hangup();
      return;
    }
    size_t allowed = p.o.bytes.size() - p.off;
    if (opt_.pace) {
      // Pacing restarts with each output; within one, a late wake-up catches up on the bytes due.
      if (p.off == 0 && pace_next_ < now - kByteNs) pace_next_ = now - kByteNs;
      allowed = std::min<size_t>(allowed, static_cast<size_t>((now - pace_next_) / kByteNs));
      if (allowed == 0) {
        wake = std::min(wake, pace_next_ + kByteNs);
        return;
      }
    }
    const ssize_t n = write(master_, p.o.bytes.data() + p.off, allowed);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) want_out = true;
      return;
    }
    p.off += static_cast<size_t>(n);
    if (opt_.pace) pace_next_ += n * kByteNs;
    if (p.off < p.o.bytes.size()) {
      if (opt_.pace)
        wake = std::min(wake, pace_next_ + kByteNs);
      else
        want_out = true;
      return;
    }
    pending_.pop_front();
  }
}

void Terminal::accept_conn() {
  for (;;) {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    std::unique_ptr<Conn> c(new Conn);
    c->fd = fd;
    conns_.push_back(std::move(c));
  }
}

void Terminal::read_conn(Conn& c, int64_t now) {
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      c.closing = true;
      c.out.clear();
      return;
    }
    if (n < 0) break;
    c.in.append(buf, static_cast<size_t>(n));
  }
  // Lines are taken one at a time: a waiting line holds back the ones behind it.
  while (!c.waiting && !c.closing) {
    const size_t nl = c.in.find('\n');
    if (nl == std::string::npos) {
      if (c.in.size() > kMaxControlLine) {
        c.out += "err line too long\n";
        c.in.clear();
        c.closing = true;
      }
      return;
    }
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<Output> out;
    ControlResult r = fw_->control(line, ms(now), master_ >= 0, out);
    queue(out);
    if (r.hangup_now) hangup();
    if (r.sheet_cut) {
      std::string why;
      const std::string path = write_sheets(now, why);
      r.reply = path.empty() ? "err " + why + "\n" : "ok " + path + "\n";
    }
    c.out += r.reply;
    if (r.wait) {
      c.waiting = true;
      c.wait_count = r.wait_count;
      c.wait_deadline = now + r.wait_ms * 1000000LL;
      finish_waits(now, false);
    }
  }
}

std::string Terminal::write_sheets(int64_t now, std::string& err) {
  std::string shown;
  for (const Sheet& s : fw_->printer().take_sheets()) {
    if (opt_.paper_dir.empty()) {
      err = "no directory for the paper";
      continue;
    }
    const std::string name = "receipt-" + std::to_string(sheets_before_ + s.number) + ".png";
    if (!write_gray_png(opt_.paper_dir + "/" + name, kPaperDots, s.height, s.gray, err)) continue;
    shown = (opt_.paper_shown.empty() ? opt_.paper_dir : opt_.paper_shown) + "/" + name;
    if (transcript_.enabled())
      transcript_.line(ms(now), "-- printer: paper cut, " + std::to_string(s.height) + " dot lines in " + shown);
  }
  return shown;
}

void Terminal::finish_waits(int64_t now, bool timed) {
  for (auto& c : conns_) {
    if (!c->waiting) continue;
    const size_t have = fw_->journal_size();
    if (have >= c->wait_count) {
      c->out += "ok " + std::to_string(have) + "\n";
    } else if (timed && now >= c->wait_deadline) {
      c->out += "err timeout " + std::to_string(have) + "\n";
    } else {
      continue;
    }
    c->waiting = false;
  }
}

void Terminal::serve(int extra_fd, const std::function<bool()>& hook) {
  std::vector<pollfd> fds;
  for (;;) {
    int64_t now = now_ns();
    int64_t wake = INT64_MAX;
    bool want_out = false;
    pump(now, wake, want_out);
    if (parser_.pending() && master_ >= 0) {
      if (now - last_rx_ >= kStaleFrameNs) {
        std::vector<Frame> frames;
        parser_.abandon(frames);
        std::vector<Output> out;
        for (const Frame& f : frames) fw_->on_frame(f, ms(now), out);
        queue(out);
        continue;
      }
      wake = std::min(wake, last_rx_ + kStaleFrameNs);
    }
    for (auto& c : conns_) {
      if (c->waiting) wake = std::min(wake, c->wait_deadline);
      // Send what is ready; a closed peer shows up as an error here or on the next read.
      while (!c->out.empty()) {
        const ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          if (n < 0 && errno != EAGAIN && errno != EINTR) c->closing = true, c->out.clear();
          break;
        }
        c->out.erase(0, static_cast<size_t>(n));
      }
    }
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                [](const std::unique_ptr<Conn>& c) {
                                  if (!c->closing || !c->out.empty()) return false;
                                  close(c->fd);
                                  return true;
                                }),
                 conns_.end());

    fds.clear();
    fds.push_back({extra_fd, POLLIN, 0});
    // Paced input with bytes waiting is taken on time, not on readiness.
    const bool rx_wait = opt_.pace && rx_backlog_ && master_ >= 0;
    if (rx_wait) wake = std::min(wake, rx_wake_);
    fds.push_back({master_, static_cast<short>((rx_wait ? 0 : POLLIN) | (want_out ? POLLOUT : 0)), 0});
    fds.push_back({listen_, POLLIN, 0});
    for (auto& c : conns_)
      fds.push_back({c->fd, static_cast<short>((c->closing ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT)), 0});
    timespec ts{};
    timespec* tsp = nullptr;
    if (wake != INT64_MAX) {
      const int64_t d = std::max<int64_t>(0, wake - now);
      ts.tv_sec = d / 1000000000LL;
      ts.tv_nsec = d % 1000000000LL;
      tsp = &ts;
    }
    const int r = ppoll(fds.data(), fds.size(), tsp, nullptr);
    now = now_ns();
    // What is left on the paper when the run ends is cut, so that it is kept too.
    auto finish = [&] {
      std::string why;
      if (fw_->printer().cut()) write_sheets(now, why);
    };
    if (r < 0 && errno != EINTR) return finish();
    if (r > 0 && fds[0].revents) {
      if (!hook()) return finish();
    }
    if (master_ >= 0 && ((fds[1].revents & POLLIN) || (rx_wait && now >= rx_wake_))) read_line_bytes(now);
    if (fds[2].revents & POLLIN) accept_conn();
    const size_t nconn = fds.size() - 3;
    for (size_t i = 0; i < nconn && i < conns_.size(); ++i) {
      if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) read_conn(*conns_[i], now);
    }
    finish_waits(now, true);
  }
}

}  // namespace talvosim
