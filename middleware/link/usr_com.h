// One serial device: opened raw, read on a receive thread of its own, written in blocks.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <atomic>

#include "runtime/events.h"

typedef void (*UsrComCallback)(void *owner, char *data, unsigned short len);

// Signal that interrupts a receive thread's wait when its port closes.
constexpr int USRCOM_STOP_SIGNAL = 63;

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

    int UsrComInit(const char *path, void *owner, UsrComCallback callback, unsigned long baud, unsigned long data_bits,
                   unsigned long stop_bits, unsigned long parity);
    int UsrComWrite(char *data, unsigned short len);
    void UsrComDeInit();

    int com_init(const char *path, void *owner, UsrComCallback callback, unsigned long baud, unsigned long data_bits,
                 unsigned long stop_bits, unsigned long parity);
    int com_write(char *data, unsigned short len);
    // As com_write; bytes [secret_from, secret_to) are dumped to the log masked.
    int write_masked(const char *data, unsigned short len, unsigned short secret_from, unsigned short secret_to);
    // Stops the receive thread and waits until it has ended, then closes the device.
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
    int wait_writable(int timeout_ms);

    int wake_fd_ = -1;  // eventfd that ends the receive thread's wait at a close
    Worker rx_worker_;
    // Keeps a close away from a write, and two writers' bytes apart. Never held across a log or
    // standard-output write.
    pthread_mutex_t io_mutex_ = PTHREAD_MUTEX_INITIALIZER;
};
