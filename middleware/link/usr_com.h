// One serial device: opened raw, read on a receive thread of its own, written in blocks.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <atomic>

#include "runtime/events.h"

typedef void (*UsrComCallback)(void *owner, char *data, unsigned short len);
// Told on the receive thread when the line went (the far end hung up): the port is closed by then.
// It must not take a lock that its owner holds while opening or closing the port.
typedef void (*UsrComHangUp)(void *owner);

// Signal that interrupts a receive thread's wait when its port closes.
constexpr int USRCOM_STOP_SIGNAL = 63;

// The action for the stop signal, installed once for all ports at the first opening, and the
// action it replaced then.
extern struct sigaction new_action;
extern struct sigaction old_action;

void usersig_proc(int signal);

// The raw line settings that opening a port applies on top of the device's current ones.
void serial_line_settings(termios *tio, unsigned long baud, unsigned long data_bits, unsigned long stop_bits,
                          unsigned long parity);

class CUsrCom {
public:
    CUsrCom();
    ~CUsrCom() = default;
    CUsrCom(const CUsrCom &) = delete;
    CUsrCom &operator=(const CUsrCom &) = delete;

    // 1 open (also when it already was), 0 failed: the device could not be opened or set up, or
    // another user holds it ("open %s busy" in the log).
    int UsrComInit(const char *path, void *owner, UsrComCallback callback, unsigned long baud, unsigned long data_bits,
                   unsigned long stop_bits, unsigned long parity);
    // Set once, before the first opening.
    void UsrComOnHangUp(UsrComHangUp hangup) { hangup_ = hangup; }
    int UsrComWrite(char *data, unsigned short len);
    void UsrComDeInit();

    int com_init(const char *path, void *owner, UsrComCallback callback, unsigned long baud, unsigned long data_bits,
                 unsigned long stop_bits, unsigned long parity);
    int com_write(char *data, unsigned short len);
    // As com_write; bytes [secret_from, secret_to) are dumped to the log masked.
    int write_masked(const char *data, unsigned short len, unsigned short secret_from, unsigned short secret_to);
    // Stops the receive thread and waits until it has ended, then closes the device. A hang-up
    // closes the device itself, so a later com_init opens it afresh.
    void com_deinit();
    static int open_port(const char *path, unsigned long baud, unsigned long data_bits, unsigned long stop_bits,
                         unsigned long parity);
    static void *rx_thread(void *self);

    void *owner;
    UsrComCallback callback;
    int fd;
    pthread_t thread;
    std::atomic<unsigned char> rx_exit;

private:
    void rx_loop();
    void line_lost();
    void stop_rx();
    void close_locked();
    int wait_writable(int timeout_ms);

    int wake_fd_ = -1;  // eventfd that ends the receive thread's wait at a close
    UsrComHangUp hangup_ = nullptr;
    Worker rx_worker_;
    // Order: state_mutex_, then io_mutex_. The receive thread takes io_mutex_ only.
    // One opening or closing at a time.
    pthread_mutex_t state_mutex_ = PTHREAD_MUTEX_INITIALIZER;
    // Keeps a close away from a write, and two writers' bytes apart. Never held across a log or
    // standard-output write.
    pthread_mutex_t io_mutex_ = PTHREAD_MUTEX_INITIALIZER;
};
