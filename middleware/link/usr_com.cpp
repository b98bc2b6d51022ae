#include "link/usr_com.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

#include "runtime/logout.h"

struct sigaction new_action;
struct sigaction old_action;

// A write that makes no progress for this long gives up: the far end has stopped reading.
constexpr int WRITE_STALL_MS = 1000;
constexpr size_t RX_CHUNK = 512;

void usersig_proc(int)
{
    // Only the interruption matters. The log is behind a lock, which a signal handler must not
    // take, so the handler's own log line is always skipped.
}

CUsrCom::CUsrCom() : owner(nullptr), callback(nullptr), fd(-1), thread(0), rx_exit(0) {}

// Once for every port of the process: installing it at each opening raced between the two ports,
// and a second install stored this very action as the one replaced.
static void install_stop_action()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        new_action.sa_handler = usersig_proc;
        new_action.sa_flags = 0;
        sigemptyset(&new_action.sa_mask);
        sigaction(USRCOM_STOP_SIGNAL, &new_action, &old_action);
    });
}

// The terminal's exclusive mode outlives the descriptor while anyone else holds the device open.
static void close_port(int port)
{
    ioctl(port, TIOCNXCL);
    close(port);
}

int CUsrCom::UsrComInit(const char *path, void *owner_, UsrComCallback callback_, unsigned long baud,
                        unsigned long data_bits, unsigned long stop_bits, unsigned long parity)
{
    return com_init(path, owner_, callback_, baud, data_bits, stop_bits, parity);
}

int CUsrCom::UsrComWrite(char *data, unsigned short len)
{
    return com_write(data, len);
}

int CUsrCom::com_write(char *data, unsigned short len)
{
    return write_masked(data, len, 0, 0);
}

void CUsrCom::UsrComDeInit()
{
    com_deinit();
}

void serial_line_settings(termios *tio, unsigned long baud, unsigned long data_bits, unsigned long stop_bits,
                          unsigned long parity)
{
    speed_t speed = 0;
    switch (baud) {
    case 2400: speed = B2400; break;
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 115200: speed = B115200; break;
    default: break;  // any other rate leaves the device's speed as it is
    }
    if (speed) {
        cfsetispeed(tio, speed);
        cfsetospeed(tio, speed);
    }
    tio->c_cflag |= CLOCAL | CREAD;
    tio->c_cflag &= ~CSIZE;
    tio->c_cflag |= data_bits == 8 ? CS8 : CS7;
    if (stop_bits == 1)
        tio->c_cflag &= ~CSTOPB;
    else
        tio->c_cflag |= CSTOPB;
    if (parity == 0) {
        tio->c_cflag &= ~PARENB;
    } else if (parity == 1) {
        tio->c_cflag |= PARENB | PARODD;
    } else {
        tio->c_cflag |= PARENB;
        tio->c_cflag &= ~PARODD;
    }
    tio->c_cflag &= ~CRTSCTS;
    tio->c_iflag &= ~(INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio->c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    tio->c_oflag &= ~OPOST;
    tio->c_cc[VMIN] = 1;
    tio->c_cc[VTIME] = 10;
}

int CUsrCom::open_port(const char *path, unsigned long baud, unsigned long data_bits, unsigned long stop_bits,
                       unsigned long parity)
{
    // The node's permissions are left as the platform set them. O_NOCTTY: the port must never
    // become the process's controlling terminal, or a hang-up would signal the whole process.
    const int port = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        logout_put(PRODLL_DEBUG, errno == EBUSY ? "\n UsrCom: open %s busy... \n" : "\n UsrCom: open %s failed... \n",
                   path);
        return -1;
    }
    // One user of a line at a time, or two applications take each other's replies. The lock holds
    // between the library's users even as root; the exclusive mode keeps out other programs.
    if (flock(port, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(port);
        logout_put(PRODLL_DEBUG, busy ? "\n UsrCom: open %s busy... \n" : "\n UsrCom: open %s failed... \n", path);
        return -1;
    }
    ioctl(port, TIOCEXCL);
    termios tio;
    if (tcgetattr(port, &tio) != 0) {
        close_port(port);
        logout_put(PRODLL_DEBUG, "\n UsrCom: get serial attr failed... \n");
        return -1;
    }
    serial_line_settings(&tio, baud, data_bits, stop_bits, parity);
    if (tcsetattr(port, TCSANOW, &tio) != 0) {
        close_port(port);
        logout_put(PRODLL_DEBUG, "\n UsrCom: set serial attr failed... \n");
        return -1;
    }
    return port;
}

int CUsrCom::com_init(const char *path, void *owner_, UsrComCallback callback_, unsigned long baud,
                      unsigned long data_bits, unsigned long stop_bits, unsigned long parity)
{
    pthread_mutex_lock(&state_mutex_);
    pthread_mutex_lock(&io_mutex_);
    const bool open = fd != -1;
    pthread_mutex_unlock(&io_mutex_);
    if (open) {
        pthread_mutex_unlock(&state_mutex_);
        return 1;
    }
    stop_rx();  // the thread of an opening that ended at a hang-up
    pthread_mutex_lock(&io_mutex_);
    int ok = 0;
    owner = owner_;
    callback = callback_;
    const int port = open_port(path, baud, data_bits, stop_bits, parity);
    if (port != -1 && wake_fd_ < 0)
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (port != -1 && wake_fd_ < 0) {
        close_port(port);  // without its wake-up the receive thread could not be stopped
    } else if (port != -1) {
        eventfd_t stale;
        eventfd_read(wake_fd_, &stale);
        // Installed before the thread exists: the signal's default action would end the process.
        install_stop_action();
        fd = port;
        // Cleared here, not by the thread, so that a close right after the open cannot be missed.
        rx_exit = 0;
        thread = rx_worker_.start(rx_thread, this, 99, 16384);
        ok = thread != 0;
        if (!ok)
            close_locked();  // without a reader the port is useless; a later open tries again
    }
    pthread_mutex_unlock(&io_mutex_);
    pthread_mutex_unlock(&state_mutex_);
    if (ok)
        logout_put(PRODLL_DEBUG, "\n UsrCom: open %s ok... \n", path);
    return ok;
}

void *CUsrCom::rx_thread(void *self)
{
    static_cast<CUsrCom *>(self)->rx_loop();
    return nullptr;
}

void CUsrCom::rx_loop()
{
    logout_put(PRODLL_DEBUG, "\n UsrCom: com rx thread running... \n");
    stdout_stop_flag(&rx_exit);
    char buffer[RX_CHUNK];
    const int port = fd, wake = wake_fd_;
    bool stopped = false;
    for (;;) {
        // poll, not select: a Java process easily holds descriptors beyond select's 1024.
        pollfd waits[2] = {{port, POLLIN, 0}, {wake, POLLIN, 0}};
        const int res = poll(waits, 2, -1);
        stdout_printf("\n UsrCom: select res=%d... \n", res);
        if (rx_exit) {
            rx_exit = 0;
            stopped = true;
            logout_put(PRODLL_DEBUG, "\n UsrCom: com rx thread exit... \n");
            break;
        }
        if (res == -1) {
            // Any other signal's handler interrupts the wait too; only a close ends the thread.
            if (errno == EINTR)
                continue;
            logout_put(PRODLL_DEBUG, "\n UsrCom: select return -1, errno=%d... \n", errno);
            break;
        }
        if (waits[1].revents) {
            eventfd_t stale;
            eventfd_read(wake, &stale);
        }
        if (!waits[0].revents)
            continue;
        const ssize_t n = read(port, buffer, sizeof buffer);
        if (n > 0) {
            logout_put(PRODLL_DEBUG, "\r\n UsrCom: recv data len=%d \r\n", static_cast<int>(n));
            callback(owner, buffer, static_cast<unsigned short>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The far end hung up (end of file on a pseudo-terminal, EIO on a real port): the
            // descriptor stays readable for ever, so waiting again would spin.
            logout_put(PRODLL_DEBUG, "\n UsrCom: select return -1, errno=%d... \n", n == 0 ? EIO : errno);
            break;
        }
    }
    if (!stopped)
        line_lost();
    rx_worker_.left();
}

// A port without its reader is no port: closed as a close would, so that the owner's next opening
// opens the device afresh (the line may be back behind the same node by then).
void CUsrCom::line_lost()
{
    pthread_mutex_lock(&io_mutex_);
    const bool closing = rx_exit;  // a close is under way: it closes the port itself
    if (!closing)
        close_locked();
    pthread_mutex_unlock(&io_mutex_);
    if (!closing && hangup_)
        hangup_(owner);
}

void CUsrCom::close_locked()
{
    if (fd == -1)
        return;
    close_port(fd);
    fd = -1;
}

void CUsrCom::stop_rx()
{
    rx_worker_.stop([this](pthread_t running) {
        rx_exit = 1;
        pthread_kill(running, USRCOM_STOP_SIGNAL);
        eventfd_write(wake_fd_, 1);
    });
}

int CUsrCom::wait_writable(int timeout_ms)
{
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & POLLOUT);
}

int CUsrCom::write_masked(const char *data, unsigned short len, unsigned short secret_from, unsigned short secret_to)
{
    pthread_mutex_lock(&io_mutex_);
    const bool open = fd >= 0;
    pthread_mutex_unlock(&io_mutex_);
    if (!open)
        return 0;
    logout_put(PRODLL_DEBUG, "\r\n UsrCom: send data begin, len=%d... \r\n", len);
    logout_dump(PRODLL_DEBUG, reinterpret_cast<const unsigned char *>(data), len, secret_from, secret_to);
    logout_put(PRODLL_DEBUG, "\r\n UsrCom: send data end... \r\n");

    pthread_mutex_lock(&io_mutex_);
    const bool closed = fd < 0;  // by a close since the check above
    bool failed = false;
    int error = 0;
    for (unsigned short written = 0; !closed && !failed && written < len;) {
        const ssize_t n = write(fd, data + written, len - written);
        if (n > 0)
            written = static_cast<unsigned short>(written + n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN && wait_writable(WRITE_STALL_MS))
            continue;
        else
            failed = true, error = n < 0 ? errno : 0;
    }
    pthread_mutex_unlock(&io_mutex_);
    if (closed)
        return 0;
    if (failed) {
        logout_put(PRODLL_DEBUG, "\r\n UsrCom: send data failed, errno=%d... \r\n", error);
        return 0;
    }
    logout_put(PRODLL_DEBUG, "\r\n UsrCom: send data ok... \r\n");
    return 1;
}

void CUsrCom::com_deinit()
{
    pthread_mutex_lock(&state_mutex_);
    // The thread must be gone before the descriptor closes, or it could read from a descriptor
    // number that a later open reuses.
    stop_rx();
    pthread_mutex_lock(&io_mutex_);
    const bool was_open = fd != -1;
    close_locked();
    pthread_mutex_unlock(&io_mutex_);
    pthread_mutex_unlock(&state_mutex_);
    if (was_open)
        logout_put(PRODLL_DEBUG, "\n UsrCom: com deinit ok! \n");
}
