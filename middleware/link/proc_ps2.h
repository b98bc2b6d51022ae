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

    // 1 open (also when it already was; the values are then ignored), 0 failed.
    int ProcPS2Init(unsigned long baud, unsigned long data_bits, unsigned long stop_bits, unsigned long parity);
    // Returns once the port is closed and both threads have ended; a read waiting then fails.
    void ProcPS2Deinit();
    int ProcPS2Write(char *data, unsigned short len);  // 1 written, 0 port not open
    // Takes one line into line, which must hold PS2_LINE_MAX bytes; *len counts its 0x0D.
    // 1: a line, or *len = 0 when ReadDataExit cancelled the wait. 0: time-out (*len untouched),
    // the channel is or became closed (*len untouched), or a post without a line (*len = 0).
    // A timeout of 0xFFFFFFFF or all bits set waits without limit.
    int ReadData(char *line, unsigned short *len, unsigned long timeout);
    void ReadDataExit();  // one waiting read returns 1 with length 0, or the next read returns

    static void OnDataRecv(void *self, char *data, unsigned short len);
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
    std::atomic<unsigned char> read_exit;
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
    RingRef rx_ring() { return {rxbuf, sizeof rxbuf, &rxbuf_inidx, &rxbuf_outidx, &rxbuf_cnt, &hMutRx}; }
    RingRef cmd_ring() { return {cmdbuf, sizeof cmdbuf, &cmdbuf_inidx, &cmdbuf_outidx, &cmdbuf_cnt, &hMutCmd}; }
    void line_complete();

    Worker proc_worker_;
    // Order: lifecycle_mutex_, then the port's own lock; never held with read_mutex_.
    pthread_mutex_t lifecycle_mutex_ = PTHREAD_MUTEX_INITIALIZER;  // one opening or closing at a time
    pthread_mutex_t read_mutex_ = PTHREAD_MUTEX_INITIALIZER;       // one reader takes a line at a time
};

extern CProcPS2 myPs2;
