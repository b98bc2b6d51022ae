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
// A client that leaves this much of its replies unread while it keeps asking is disconnected, so
// it cannot grow the terminal; one reply, however long, is always queued whole.
constexpr size_t kMaxControlBacklog = 1 << 20;
// Clients served at once: the next wait in the listening socket's queue until one leaves, so that
// their buffers stay bounded and the terminal keeps descriptors for the stand-ins.
constexpr size_t kMaxControlClients = 64;
// The printer's changes, and the state's, reach a watch at most this often, so a long print costs
// a few copies a second of its paper rather than one a dot line.
constexpr int64_t kWatchGapNs = 40 * 1000000LL;

// True when a watch told at `at` may be told again; else wake is brought to the gap's end.
bool gap_over(int64_t at, int64_t now, int64_t &wake)
{
    if (now - at >= kWatchGapNs)
        return true;
    wake = std::min(wake, at + kWatchGapNs);
    return false;
}

}  // namespace

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void Terminal::on_request(const Frame &f, int64_t now, std::vector<Output> &out)
{
    state_dirty_ = true;
    if (!replay_) {
        fw_->on_frame(f, ms(now), out);
        return;
    }
    std::string note;
    const size_t before = out.size();
    replay_->answer(f, out, note);
    if (!transcript_.enabled())
        return;
    transcript_.line(ms(now), "-> " + fw_->describe_request(f) + " " + note, f.raw);
    for (size_t i = before; i < out.size(); ++i) {
        diag::Record r;
        r.bytes = out[i].bytes;
        const diag::FrameView v = diag::view_frame(r);
        transcript_.line(ms(now),
                         "<- " + (v.has_cmd ? fw_->describe_reply(v.type, v.cmd, v.payload) : std::string("bytes")) +
                             " (replayed)",
                         out[i].bytes);
    }
}

Terminal::~Terminal()
{
    if (replay_)
        fputs(replay_->report().c_str(), stderr);
    std::string why;
    if (capture_ && !capture_->close(why))
        fprintf(stderr, "talvo-sim: %s\n", why.c_str());
    for (auto &c : conns_)
        close(c->fd);
    if (listen_ >= 0) {
        close(listen_);
        unlink(control_path_.c_str());
    }
    for (auto &g : gpio_conns_)
        close(g.fd);
    if (gpio_listen_ >= 0) {
        close(gpio_listen_);
        unlink(gpio_path_.c_str());
    }
    for (auto &l : line_conns_)
        close(l.fd);
    for (int fd : {lines_listen_, log_fd_})
        if (fd >= 0)
            close(fd);
    for (const std::string &p : {lines_path_, log_path_})
        if (!p.empty())
            unlink(p.c_str());
}

bool Terminal::open(const TerminalOptions &opt, const std::string &control_path, std::string &err)
{
    opt_ = opt;
    if (!transcript_.open(opt.transcript)) {
        err = "cannot open transcript " + opt.transcript + ": " + strerror(errno);
        return false;
    }
    fw_.reset(new Firmware(&transcript_));
    // A kept directory may hold an earlier run's sheets: this run's are numbered after them.
    if (DIR *d = opt.paper_dir.empty() ? nullptr : opendir(opt.paper_dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            int n = 0;
            char tail[8] = {0};
            if (sscanf(e->d_name, "receipt-%d.%4s", &n, tail) == 2 && std::string(tail) == "png")
                sheets_before_ = std::max(sheets_before_, n);
        }
        closedir(d);
    }
    ps2_.reset(new Ps2Device(&transcript_));
    gpio_.reset(new GpioDevice(&transcript_));
    if (!line_.open(err) || !ps2_line_.open(err))
        return false;
    if (!opt.replay.empty()) {
        replay_.reset(new diag::Replay);
        if (!replay_->load(opt.replay, err)) {
            replay_.reset();
            return false;
        }
    }
    if (!opt.pcap.empty()) {
        capture_.reset(new diag::CaptureTap);
        if (!capture_->open(opt.pcap, err)) {
            capture_.reset();
            return false;
        }
        line_.on_written = [this](const uint8_t *b, size_t n) {
            capture_->mcu(diag::Dir::kFromDevice, b, n, ms(now_ns()));
        };
        ps2_line_.on_written = [this](const uint8_t *b, size_t n) {
            capture_->ps2(diag::Dir::kFromDevice, b, n, ms(now_ns()));
        };
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (control_path.size() >= sizeof addr.sun_path) {
        err = "control socket path too long: " + control_path;
        return false;
    }
    memcpy(addr.sun_path, control_path.c_str(), control_path.size());
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_, 16) != 0) {
        err = "cannot listen on " + control_path + ": " + strerror(errno);
        if (listen_ >= 0)
            close(listen_);
        listen_ = -1;
        return false;
    }
    control_path_ = control_path;
    // The stand-ins' sockets sit beside the control socket.
    gpio_listen_ = listen_beside(kGpioSocketName, SOCK_SEQPACKET, gpio_path_, err);
    lines_listen_ = gpio_listen_ < 0 ? -1 : listen_beside(kLinesSocketName, SOCK_SEQPACKET, lines_path_, err);
    log_fd_ = lines_listen_ < 0 ? -1 : listen_beside(kLogSocketName, SOCK_DGRAM, log_path_, err);
    if (log_fd_ < 0)
        return false;
    watch_.reset(new ProcessWatch(&transcript_));
    if (!watch_->open_logcat(opt.logcat)) {
        err = "cannot create " + opt.logcat + ": " + strerror(errno);
        return false;
    }
    // Paced output sleeps in steps of one byte time; default timer slack would stretch them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    start_ = now_ns();
    return true;
}

int Terminal::listen_beside(const std::string &name, int type, std::string &path, std::string &err)
{
    const size_t slash = control_path_.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : control_path_.substr(0, slash)) + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        err = "socket path too long: " + path;
        path.clear();
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (type != SOCK_DGRAM && listen(fd, 16) != 0)) {
        err = "cannot listen on " + path + ": " + strerror(errno);
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        path.clear();
        return -1;
    }
    return fd;
}

void Terminal::watch(TerminalWatch *w)
{
    watch_to_ = w;
    state_dirty_ = true;  // a page opened at the start has the state before anything changes
    transcript_.tap([w](const std::string &text) { w->line(text); });
}

void Terminal::tell_printer(int64_t now, int64_t &wake)
{
    const Printer &p = fw_->printer();
    const int rows = static_cast<int>(p.paper().size() / kPaperDots);
    std::string told = p.values() + std::to_string(rows);
    if (told == printer_told_.text || !gap_over(printer_told_.at, now, wake))
        return;
    printer_told_ = {std::move(told), now};
    watch_to_->printer(p.values(), rows, p.paper());
}

void Terminal::tell_state(int64_t now, int64_t &wake)
{
    if (!state_dirty_ || !gap_over(state_told_.at, now, wake))
        return;
    state_dirty_ = false;
    const std::string values = fw_->values(), faults = fw_->faults(), ps2_faults = ps2_->faults();
    // Sized, so that no line moved from one list to the next reads as the same state.
    std::string told = std::to_string(values.size()) + " " + std::to_string(faults.size()) + " " + values + faults +
                       ps2_faults;
    if (told == state_told_.text)
        return;
    state_told_ = {std::move(told), now};
    watch_to_->state(values, faults, ps2_faults);
}

void Terminal::hangup()
{
    line_.hangup();
    rx_backlog_ = false;
}

void Terminal::read_line_bytes(int64_t now)
{
    uint8_t buf[4096];
    // Paced, the library's bytes are taken no faster than the line carries them: the rest waits
    // in the pseudo-terminal, whose bounded buffer then holds back the library's writes.
    if (opt_.pace && !rx_backlog_)
        rx_next_ = std::max(rx_next_, now);
    for (;;) {
        size_t room = sizeof buf;
        if (opt_.pace) {
            room = std::min<size_t>(room, static_cast<size_t>(std::max<int64_t>(0, now - rx_next_) / kByteNs));
            if (room == 0)
                break;
        }
        const ssize_t n = read(line_.fd(), buf, room);
        if (n <= 0)
            break;  // EAGAIN; EIO cannot happen while the slave is held open
        last_rx_ = now;
        if (capture_)
            capture_->mcu(diag::Dir::kToDevice, buf, static_cast<size_t>(n), ms(now));
        if (opt_.pace)
            rx_next_ += n * kByteNs;
        std::vector<Frame> frames;
        parser_.feed(buf, static_cast<size_t>(n), frames);
        std::vector<Output> out;
        for (const Frame &f : frames)
            on_request(f, now, out);
        line_.queue(out);
        std::string why;
        write_sheets(now, why);  // a sheet the printer cut on its own
        finish_waits(now, false);
    }
    if (opt_.pace) {
        int pending = 0;
        rx_backlog_ = ioctl(line_.fd(), FIONREAD, &pending) == 0 && pending > 0;
        rx_wake_ = rx_next_ + std::min<int64_t>(std::max(pending, 1), kRxBatchBytes) * kByteNs;
    }
}

void Terminal::read_ps2_bytes(int64_t now)
{
    const std::vector<uint8_t> bytes = ps2_line_.read_available();
    if (bytes.empty())
        return;
    if (capture_)
        capture_->ps2(diag::Dir::kToDevice, bytes.data(), bytes.size(), ms(now));
    std::vector<Output> out;
    state_dirty_ = true;  // its answer may use up a counted PS2 fault
    ps2_->on_bytes(bytes, ms(now), out);
    ps2_line_.queue(out);
    finish_waits(now, false);
}

void Terminal::accept_gpio()
{
    for (;;) {
        const int fd = accept4(gpio_listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        gpio_conns_.push_back({fd, ++gpio_openings_, false});
    }
}

bool Terminal::serve_gpio(GpioConn &g, int64_t now)
{
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = recv(g.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0) {
            if (g.opened)
                gpio_->on_close(g.id, ms(now));
            return false;
        }
        int32_t result = -EINVAL;
        if (buf[0] == kGpioOpen && n == 5) {
            const uint32_t flags = buf[1] | buf[2] << 8 | buf[3] << 16 | static_cast<uint32_t>(buf[4]) << 24;
            result = gpio_->on_open(g.id, flags, ms(now));
            g.opened = result == 0;
        } else if (buf[0] == kGpioWrite) {
            result = gpio_->on_write(g.id, std::vector<uint8_t>(buf + 1, buf + n), ms(now));
        }
        uint8_t reply[4];
        for (int i = 0; i < 4; ++i)
            reply[i] = static_cast<uint8_t>(static_cast<uint32_t>(result) >> (8 * i));
        // The stand-in waits for each reply, so a 4-byte message always has room.
        send(g.fd, reply, sizeof reply, MSG_NOSIGNAL);
    }
}

bool Terminal::serve_line_conn(LineConn &l, int64_t now)
{
    for (;;) {
        LineOpen m{};
        const ssize_t n = recv(l.fd, &m, sizeof m, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0) {
            watch_->on_closed(l.id);
            return false;
        }
        if (n == static_cast<ssize_t>(sizeof m))
            watch_->on_open(l.id, m, ms(now));
    }
}

void Terminal::take_line_openings(int64_t now)
{
    // A holder's close may have come after this pass's poll; it came before the opening that its
    // process (or a later one) made, so it is taken first.
    line_conns_.erase(std::remove_if(line_conns_.begin(), line_conns_.end(),
                                     [&](LineConn &l) {
                                         if (serve_line_conn(l, now))
                                             return false;
                                         close(l.fd);
                                         return true;
                                     }),
                      line_conns_.end());
    // An opening's message may be there already; a refused one is gone as soon as it is sent.
    for (int fd; (fd = accept4(lines_listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        LineConn l{fd, ++line_openings_};
        if (serve_line_conn(l, now))
            line_conns_.push_back(l);
        else
            close(fd);
    }
}

bool Terminal::read_log()
{
    uint8_t buf[kMaxLogRecord];
    // A batch at a time: processes that log without pause must not hold up the line.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = recv(log_fd_, buf, sizeof buf, 0);
        if (n < 0)
            return false;
        watch_->on_log(buf, static_cast<size_t>(n), start_);
    }
    return true;
}

void Terminal::accept_conn()
{
    while (conns_.size() < kMaxControlClients) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        std::unique_ptr<Conn> c(new Conn);
        c->fd = fd;
        conns_.push_back(std::move(c));
    }
}

void Terminal::read_conn(Conn &c, int64_t now)
{
    char buf[4096];
    // Past one line's limit nothing more is taken: the lines held behind a wait stay in the
    // socket, and a line with no end is refused below.
    while (c.in.size() <= kMaxControlLine) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c.closing = true;
            c.out.clear();
            return;
        }
        if (n < 0)
            break;
        c.in.append(buf, static_cast<size_t>(n));
    }
    take_lines(c, now);
}

void Terminal::take_lines(Conn &c, int64_t now)
{
    // Lines are taken one at a time: a waiting line holds back the ones behind it.
    while (!c.closing) {
        const size_t nl = c.in.find('\n');
        if ((nl == std::string::npos ? c.in.size() : nl) > kMaxControlLine) {
            c.out += "err line too long\n";
            c.in.clear();
            c.closing = true;
            return;
        }
        if (c.waiting || nl == std::string::npos)
            return;
        if (c.out.size() > kMaxControlBacklog) {
            transcript_.line(ms(now), "-- control: a client left " + std::to_string(c.out.size()) +
                                          " bytes of replies unread; disconnected");
            c.in.clear();
            c.out.clear();
            c.closing = true;
            return;
        }
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ControlResult r = control_line(line, c, now);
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

ControlResult Terminal::control_line(const std::string &line, Conn &c, int64_t now)
{
    std::vector<std::string> words;
    std::vector<Output> out;
    c.wait_ps2 = false;
    state_dirty_ = true;
    if (split_words(line, words) && !words.empty() && words[0] == "ps2") {
        bool drop = false;
        ControlResult r = ps2_->control(words, ms(now), ps2_line_.up(), out, drop);
        if (drop)
            ps2_line_.drop_pending();
        ps2_line_.queue(out);
        if (r.hangup_now) {
            transcript_.line(ms(now), r.reopen ? "-- hangup: the PS2 line is closed and comes back"
                                               : "-- hangup: the PS2 line is closed");
            if (r.reopen)
                ps2_line_.hangup_and_reopen();
            else
                ps2_line_.hangup();
        }
        c.wait_ps2 = r.wait;
        return r;
    }
    if (!words.empty() && words[0] == "gpio")
        return gpio_->control(words);
    ControlResult r = fw_->control(line, ms(now), line_.up(), out);
    if (words.size() == 1 && words[0] == "help" && r.reply.size() >= 2) {
        r.reply.resize(r.reply.size() - 2);  // the firmware's text without its closing "."
        r.reply = r.reply + Ps2Device::help() + GpioDevice::help() + ".\n";
    }
    line_.queue(out);
    if (r.hangup_now && r.reopen)
        line_.hangup_and_reopen();
    else if (r.hangup_now)
        hangup();
    return r;
}

std::string Terminal::write_sheets(int64_t now, std::string &err)
{
    std::string shown;
    for (const Sheet &s : fw_->printer().take_sheets()) {
        if (opt_.paper_dir.empty()) {
            err = "no directory for the paper";
            continue;
        }
        const std::string name = "receipt-" + std::to_string(sheets_before_ + s.number) + ".png";
        if (!write_gray_png(opt_.paper_dir + "/" + name, kPaperDots, s.height, s.gray, err))
            continue;
        shown = (opt_.paper_shown.empty() ? opt_.paper_dir : opt_.paper_shown) + "/" + name;
        if (transcript_.enabled())
            transcript_.line(ms(now), "-- printer: paper cut, " + std::to_string(s.height) + " dot lines in " + shown);
        if (watch_to_)
            watch_to_->sheet(name, s.height);
    }
    return shown;
}

void Terminal::finish_waits(int64_t now, bool timed)
{
    for (auto &c : conns_) {
        if (!c->waiting)
            continue;
        const size_t have = c->wait_ps2 ? ps2_->bytes_written() : fw_->journal_size();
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

void Terminal::serve(int extra_fd, const std::function<bool()> &hook)
{
    std::vector<pollfd> fds;
    for (;;) {
        int64_t now = now_ns();
        int64_t wake = INT64_MAX;
        bool want_out = false;
        bool want_ps2_out = false;
        if (capture_)
            capture_->idle(ms(now));
        if (watch_to_) {
            tell_printer(now, wake);
            tell_state(now, wake);
        }
        line_.pump(now, opt_.pace, wake, want_out, transcript_, ms(now), "");
        if (!line_.up())
            rx_backlog_ = false;
        ps2_line_.pump(now, opt_.pace, wake, want_ps2_out, transcript_, ms(now), "PS2");
        if (parser_.pending() && line_.up()) {
            if (now - last_rx_ >= kStaleFrameNs) {
                std::vector<Frame> frames;
                parser_.abandon(frames);
                std::vector<Output> out;
                for (const Frame &f : frames)
                    on_request(f, now, out);
                line_.queue(out);
                continue;
            }
            wake = std::min(wake, last_rx_ + kStaleFrameNs);
        }
        for (auto &c : conns_) {
            if (c->waiting)
                wake = std::min(wake, c->wait_deadline);
            // Send what is ready; a closed peer shows up as an error here or on the next read.
            while (!c->out.empty()) {
                const ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    if (n < 0 && errno != EAGAIN && errno != EINTR)
                        c->closing = true, c->out.clear();
                    break;
                }
                c->out.erase(0, static_cast<size_t>(n));
            }
        }
        conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                    [](const std::unique_ptr<Conn> &c) {
                                        if (!c->closing || !c->out.empty())
                                            return false;
                                        close(c->fd);
                                        return true;
                                    }),
                     conns_.end());

        fds.clear();
        fds.push_back({extra_fd, POLLIN, 0});
        // Paced input with bytes waiting is taken on time, not on readiness.
        const bool rx_wait = opt_.pace && rx_backlog_ && line_.up();
        if (rx_wait)
            wake = std::min(wake, rx_wake_);
        fds.push_back({line_.fd(), static_cast<short>((rx_wait ? 0 : POLLIN) | (want_out ? POLLOUT : 0)), 0});
        fds.push_back({listen_, static_cast<short>(conns_.size() < kMaxControlClients ? POLLIN : 0), 0});
        fds.push_back({ps2_line_.fd(), static_cast<short>(POLLIN | (want_ps2_out ? POLLOUT : 0)), 0});
        fds.push_back({gpio_listen_, POLLIN, 0});
        fds.push_back({log_fd_, POLLIN, 0});
        fds.push_back({lines_listen_, POLLIN, 0});
        const size_t first_gpio = fds.size();
        for (auto &g : gpio_conns_)
            fds.push_back({g.fd, POLLIN, 0});
        const size_t first_line_conn = fds.size();
        for (auto &l : line_conns_)
            fds.push_back({l.fd, POLLIN, 0});
        const size_t first_conn = fds.size();
        for (auto &c : conns_)
            fds.push_back({c->fd,
                           static_cast<short>((c->closing || c->in.size() > kMaxControlLine ? 0 : POLLIN) |
                                              (c->out.empty() ? 0 : POLLOUT)),
                           0});
        timespec ts{};
        timespec *tsp = nullptr;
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
            // What the stand-ins told before the command ended belongs to this run.
            while (log_fd_ >= 0 && read_log()) {
            }
            if (lines_listen_ >= 0)
                take_line_openings(now);
            std::string why;
            if (fw_->printer().cut())
                write_sheets(now, why);
        };
        if (r < 0 && errno != EINTR)
            return finish();
        if (r > 0 && fds[0].revents) {
            if (!hook())
                return finish();
        }
        // The log first: a record logged before a request is shown before it.
        if (fds[5].revents & POLLIN)
            read_log();
        if (line_.up() && ((fds[1].revents & POLLIN) || (rx_wait && now >= rx_wake_)))
            read_line_bytes(now);
        if (fds[2].revents & POLLIN)
            accept_conn();
        if (ps2_line_.up() && (fds[3].revents & POLLIN))
            read_ps2_bytes(now);
        // A stand-in's connections: each served when ready, dropped once it is closed.
        auto serve_each = [&](auto &conns, size_t first, auto serve_one) {
            std::remove_reference_t<decltype(conns)> still;
            for (size_t i = 0; i < conns.size(); ++i) {
                if (!(fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)) || serve_one(conns[i]))
                    still.push_back(conns[i]);
                else
                    close(conns[i].fd);
            }
            conns.swap(still);
        };
        serve_each(gpio_conns_, first_gpio, [&](GpioConn &g) { return serve_gpio(g, now); });
        serve_each(line_conns_, first_line_conn, [&](LineConn &l) { return serve_line_conn(l, now); });
        if (fds[4].revents & POLLIN)
            accept_gpio();
        if (fds[6].revents & POLLIN)
            take_line_openings(now);
        const size_t nconn = fds.size() - first_conn;
        for (size_t i = 0; i < nconn && i < conns_.size(); ++i) {
            const short ev = fds[first_conn + i].revents;
            // A peer gone while its input is held back is not read again: drop it at once.
            if ((ev & (POLLHUP | POLLERR)) && conns_[i]->in.size() > kMaxControlLine)
                conns_[i]->closing = true, conns_[i]->out.clear();
            else if (ev & (POLLIN | POLLHUP | POLLERR))
                read_conn(*conns_[i], now);
        }
        finish_waits(now, true);
        // Lines that came in behind a wait that has ended.
        for (auto &c : conns_)
            if (!c->waiting && c->in.find('\n') != std::string::npos)
                take_lines(*c, now);
    }
}

}  // namespace talvosim
