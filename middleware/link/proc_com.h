// The MCU link: the serial port, a receive ring, and a processing thread that finds frames.
#pragma once

#include <pthread.h>

#include <atomic>

#include "link/usr_com.h"
#include "runtime/events.h"
#include "runtime/ring.h"

constexpr const char *MCU_PORT_PATH = "/dev/tcc-uart1";

class CProcCom {
public:
    CProcCom();
    ~CProcCom();  // closes nothing and stops no thread
    CProcCom(const CProcCom &) = delete;
    CProcCom &operator=(const CProcCom &) = delete;

    // 1 open (also when it already was), 0 failed. A link whose line hung up is closed first and
    // opened afresh, without the part of a frame that the lost line had delivered.
    int ProcComInit();
    int ProcComWrite(char *data, unsigned short len);
    // Closes the port and stops both threads; when it returns no thread of the link runs.
    void ProcComDeinit();
    // 1 when the link is open but its line hung up since: the port is closed, every write fails.
    int ProcComLineLost();
    // As ProcComDeinit, but only for a link whose line hung up, checked in the same step: a link
    // that another caller has opened afresh meanwhile is left open. 1 when it closed the link.
    int ProcComCloseIfLineLost();

    static void OnDataRecv(void *self, char *data, unsigned short len);
    static void OnHangUp(void *self);
    static void *proc_thread(void *self);

    void rxbuf_putchar(char byte);
    int rxbuf_getchar(char *out);
    void rxbuf_clr();
    void rxbuf_proc();
    int auxbuf_proc();

    unsigned char opened;
    CUsrCom com;
    std::atomic<unsigned char> thread_exit;
    _my_event_ hEveRecv;
    pthread_mutex_t hMutRx;
    unsigned char rxbuf[2048];
    unsigned short rxbuf_inidx, rxbuf_outidx, rxbuf_cnt;
    unsigned char auxbuf[1024];
    unsigned short auxbuf_len;
    unsigned char rx_state;
    unsigned char preamble_cnt;

private:
    RingRef rx_ring() { return {rxbuf, sizeof rxbuf, &rxbuf_inidx, &rxbuf_outidx, &rxbuf_cnt, &hMutRx}; }
    void feed(unsigned char b, bool *abandoned);
    void abandon_frame();
    void forget_frame();  // as abandon_frame, without the frame's dump
    void dump_frame();
    void close_locked();

    Worker proc_worker_;
    std::atomic<unsigned char> hung_up_{0};
    pthread_mutex_t lifecycle_mutex_ = PTHREAD_MUTEX_INITIALIZER;  // one opening or closing at a time
};

extern CProcCom myCom;
