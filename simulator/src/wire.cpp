#include "wire.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace talvosim {

namespace {
constexpr int64_t kByteNs = 86806;  // 10 bits at 115200 baud
}

PtyWire::~PtyWire()
{
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

bool PtyWire::open(std::string &err)
{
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
    return true;
}

void PtyWire::queue(std::vector<Output> &out)
{
    for (Output &o : out) {
        Pending p;
        p.o = std::move(o);
        pending_.push_back(std::move(p));
    }
    out.clear();
}

void PtyWire::hangup()
{
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
    master_ = slave_ = -1;
    pending_.clear();
}

void PtyWire::hangup_and_reopen()
{
    // Closing the master would take the node with it, and a real hang-up of a pseudo-terminal
    // needs privilege: one end-of-file character in canonical mode gives the reader the same
    // read of 0, and the library's next opening sets the line raw again.
    pending_.clear();
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
        return;
    tcflush(slave_, TCIFLUSH);
    t.c_lflag |= ICANON;
    t.c_cc[VEOF] = 0x04;
    tcsetattr(slave_, TCSANOW, &t);
    const uint8_t eof = 0x04;
    const ssize_t written = write(master_, &eof, 1);  // a full line takes it later: nothing to do
    (void)written;
}

std::vector<uint8_t> PtyWire::read_available()
{
    std::vector<uint8_t> all;
    uint8_t buf[4096];
    while (master_ >= 0) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            break;  // EAGAIN; EIO cannot happen while the slave is held open
        all.insert(all.end(), buf, buf + n);
    }
    return all;
}

void PtyWire::pump(int64_t now, bool pace, int64_t &wake, bool &want_out, Transcript &transcript, double t_ms,
                   const char *name)
{
    while (!pending_.empty() && master_ >= 0) {
        Pending &p = pending_.front();
        if (!p.started) {
            p.started = true;
            p.due = now + p.o.delay_ns;
        }
        if (now < p.due) {
            wake = std::min(wake, p.due);
            return;
        }
        if (p.o.hangup) {
            if (transcript.enabled())
                transcript.line(t_ms, std::string("-- hangup: the ") + (*name ? std::string(name) + " " : "") +
                                          "line is closed");
            hangup();
            return;
        }
        size_t allowed = p.o.bytes.size() - p.off;
        if (pace) {
            // Pacing restarts with each output; within one, a late wake-up catches up on the bytes due.
            if (p.off == 0 && pace_next_ < now - kByteNs)
                pace_next_ = now - kByteNs;
            allowed = std::min<size_t>(allowed, static_cast<size_t>((now - pace_next_) / kByteNs));
            if (allowed == 0) {
                wake = std::min(wake, pace_next_ + kByteNs);
                return;
            }
        }
        const ssize_t n = write(master_, p.o.bytes.data() + p.off, allowed);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                want_out = true;
            return;
        }
        if (on_written && n > 0)
            on_written(p.o.bytes.data() + p.off, static_cast<size_t>(n));
        p.off += static_cast<size_t>(n);
        if (pace)
            pace_next_ += n * kByteNs;
        if (p.off < p.o.bytes.size()) {
            if (pace)
                wake = std::min(wake, pace_next_ + kByteNs);
            else
                want_out = true;
            return;
        }
        pending_.pop_front();
    }
}

}  // namespace talvosim
