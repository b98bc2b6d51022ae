// The PS2 channel: the second serial port, cut into lines that end with a carriage return.
#pragma once

#include <pthread.h>

#include <atomic>

#include "link/usr_com.h"
#include "runtime/events.h"

constexpr const char *PS2_PORT_PATH = "/dev/tcc-uart5";
constexpr unsigned char PS2_LINE_END = 0x0D;
// The longest line, its 0x0D included; a longer run without one is discarded in pieces this long.
constexpr unsigned short PS2_LINE_MAX = 128;

class CProcPS2 {
public:
    CProcPS2();
    ~CProcPS2();  // closes nothing and stops no thread
    CProcPS2(const CProcPS2 &) = delete;
    CProcPS2 &operator=(const CProcPS2 &) = delete;

    // 1 open (also when it already was; the values are then ignored), 0 failed (the port could
    // not be opened, is busy with another user, or the thread did not start). A channel whose
    // line hung up is closed first and opened afresh.
    int ProcPS2Init(unsigned long baud, unsigned long data_bits, unsigned long stop_bits, unsigned long parity);
    // Returns once the port is closed and both threads have ended; a read waiting then fails.
    void ProcPS2Deinit();
    int ProcPS2Write(char *data, unsigned short len);  // 1 written, 0 port not open
    // Takes one line into line, which must hold PS2_LINE_MAX bytes; *len counts its 0x0D.
    // 1: a line, or *len = 0 when ReadDataExit cancelled the wait. 0 with *len untouched: time-out,
    // or the channel is or became closed or its line hung up. A timeout of 0xFFFFFFFF or all bits
    // set waits without limit.
    int ReadData(char *line, unsigned short *len, unsigned long timeout);
    // Every read waiting at this moment returns 1 with length 0; a read begun later is not touched.
    void ReadDataExit();

    static void OnDataRecv(void *self, char *data, unsigned short len);
    static void OnHangUp(void *self);
    static void *proc_thread(void *self);

    void rxbuf_proc();
    void rxbuf_putchar(char byte);
    void cmdbuf_putchar(char byte);
    int rxbuf_getchar(char *out);
    int cmdbuf_getchar(char *out);
    void rxbuf_clr();
    void cmdbuf_clr();

    std::atomic<unsigned char> opened;
    CUsrCom com;
    std::atomic<unsigned char> thread_exit;
    std::atomic<unsigned char> read_exit;  // set by a cancel; the reads see it through hEveCmd's epoch
    _my_event_ hEveRecv;
    _my_event_ hEveCmd;
    pthread_mutex_t hMutRx;
    pthread_mutex_t hMutCmd;
    unsigned char rxbuf[256];
    unsigned short rxbuf_inidx, rxbuf_outidx, rxbuf_cnt;
    unsigned char linebuf[PS2_LINE_MAX];
    unsigned short linebuf_len;
    unsigned char cmdbuf[256];
    unsigned short cmdbuf_inidx, cmdbuf_outidx, cmdbuf_cnt;

private:
    // The raw ring with hMutRx held by the caller: each byte goes with its mark in rx_gap_.
    RingRef rx_ring_locked() { return {rxbuf, sizeof rxbuf, &rxbuf_inidx, &rxbuf_outidx, &rxbuf_cnt, nullptr}; }
    RingRef cmd_ring() { return {cmdbuf, sizeof cmdbuf, &cmdbuf_inidx, &cmdbuf_outidx, &cmdbuf_cnt, &hMutCmd}; }
    bool receive(const unsigned char *data, unsigned short len);
    int take(unsigned char *byte, unsigned char *gap);
    void line_complete();
    void close_locked();

    // Bytes the raw ring had no room for are marked on the next byte it stores: what was lost
    // before it (RX_GAP), whether a 0x0D was among them (RX_GAP_ENDS_LINE), and whether bytes were
    // lost after the last such 0x0D (RX_GAP_TAIL).
    unsigned char rx_gap_[sizeof rxbuf] = {};
    unsigned char rx_pending_gap_ = 0;  // for the next byte stored; under hMutRx
    bool line_damaged_ = false;         // the line in linebuf lost bytes; the processing thread's
    std::atomic<unsigned char> hung_up_{0};
    std::atomic<unsigned long> closes_{0};  // closings and hang-ups: a read waiting then fails

    Worker proc_worker_;
    // Order: lifecycle_mutex_, then the port's own lock; never held with read_mutex_.
    pthread_mutex_t lifecycle_mutex_ = PTHREAD_MUTEX_INITIALIZER;  // one opening or closing at a time
    pthread_mutex_t read_mutex_ = PTHREAD_MUTEX_INITIALIZER;       // one reader takes a line at a time
};

extern CProcPS2 myPs2;
