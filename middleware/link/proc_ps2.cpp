#include "link/proc_ps2.h"

#include <android/log.h>

#include "runtime/logout.h"

// Right after myCom (priority 101), and so destroyed right before it.
__attribute__((init_priority(102))) CProcPS2 myPs2;

namespace {

constexpr const char *TAG = "jni_debug";
// The thread formats Android log lines on its stack; a desktop's logger needs more than 16 KiB.
constexpr unsigned long PROC_STACK = 65536;

void android_debug(const char *format, int value = 0)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, format, value);
}

constexpr unsigned char RX_GAP = 1, RX_GAP_ENDS_LINE = 2, RX_GAP_TAIL = 4;

}  // namespace

CProcPS2::CProcPS2()
    : opened(0), thread_exit(0), read_exit(0), rxbuf_inidx(0), rxbuf_outidx(0), rxbuf_cnt(0), linebuf_len(0),
      cmdbuf_inidx(0), cmdbuf_outidx(0), cmdbuf_cnt(0)
{
    CreateEvent(&hEveRecv);
    CreateEvent(&hEveCmd);
    pthread_mutex_init(&hMutRx, nullptr);
    pthread_mutex_init(&hMutCmd, nullptr);
    com.UsrComOnHangUp(OnHangUp);
}

// As with myCom: at exit with the channel still open its threads wait on these, and destroying
// them under those threads would hang the exit.
CProcPS2::~CProcPS2() = default;

int CProcPS2::ProcPS2Init(unsigned long baud, unsigned long data_bits, unsigned long stop_bits, unsigned long parity)
{
    pthread_mutex_lock(&lifecycle_mutex_);
    if (opened && hung_up_)
        close_locked();
    if (opened) {
        pthread_mutex_unlock(&lifecycle_mutex_);
        return 1;
    }
    hung_up_ = 0;
    if (!com.UsrComInit(PS2_PORT_PATH, this, OnDataRecv, baud, data_bits, stop_bits, parity)) {
        pthread_mutex_unlock(&lifecycle_mutex_);
        return 0;
    }
    // Emptied before the thread runs: lines and posts of an earlier opening must not answer reads
    // of this one.
    cmdbuf_clr();
    ResetEvent(&hEveCmd);
    linebuf_len = 0;
    line_damaged_ = false;
    pthread_mutex_lock(&hMutRx);
    rx_pending_gap_ = 0;  // the line those lost bytes belonged to is gone with linebuf
    pthread_mutex_unlock(&hMutRx);
    thread_exit = 0;
    if (!proc_worker_.start(proc_thread, this, 50, PROC_STACK)) {
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: create proc thread fail... \r\n");
        pthread_mutex_unlock(&lifecycle_mutex_);
        return 0;  // the port stays open: a later call reuses it
    }
    opened = 1;
    pthread_mutex_unlock(&lifecycle_mutex_);
    android_debug(" open ps2 ok...");
    return 1;
}

void CProcPS2::ProcPS2Deinit()
{
    pthread_mutex_lock(&lifecycle_mutex_);
    close_locked();
    pthread_mutex_unlock(&lifecycle_mutex_);
    android_debug(" close ps2 ok...");
}

void CProcPS2::close_locked()
{
    com.UsrComDeInit();
    proc_worker_.stop([this](pthread_t) {
        thread_exit = 1;
        SetEvent(&hEveRecv);
    });
    opened = 0;
    // Ends every read waiting now; a read that has not begun to wait sees the channel closed.
    ++closes_;
    AbortEvent(&hEveCmd);
}

// On the receive thread, with the port closed already: the reads waiting fail at once, later ones
// at their start, until an opening takes the line again.
void CProcPS2::OnHangUp(void *self)
{
    CProcPS2 *ps2 = static_cast<CProcPS2 *>(self);
    ps2->hung_up_ = 1;
    ++ps2->closes_;
    AbortEvent(&ps2->hEveCmd);
}

int CProcPS2::ProcPS2Write(char *data, unsigned short len)
{
    return com.UsrComWrite(data, len);
}

int CProcPS2::ReadData(char *line, unsigned short *len, unsigned long timeout)
{
    // Sampled before the checks: a closing, a hang-up or a cancel from here on ends the wait at
    // once, and one made before this read began does not touch it.
    const unsigned long epoch = EventEpoch(&hEveCmd);
    const unsigned long closes = closes_;
    if (!opened || hung_up_)
        return 0;
    const unsigned long wait = timeout == static_cast<unsigned long>(-1) ? WAIT_FOREVER : timeout;
    const int posted = WaitEventSince(&hEveCmd, wait, epoch);
    if (closes_ != closes)
        return 0;  // the channel closed meanwhile: no line of that opening is handed out
    if (!posted && EventEpoch(&hEveCmd) != epoch) {
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: ps2 read data exit... \r\n");
        *len = 0;
        return 1;
    }
    if (!posted) {
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: ps2 read data timeout... \r\n");
        return 0;
    }
    // cmdbuf holds whole lines only, so one line never exceeds the caller's PS2_LINE_MAX bytes;
    // the lock keeps a second reader from taking bytes of the same line.
    pthread_mutex_lock(&read_mutex_);
    unsigned short n = 0;
    bool ended = false;
    char c;
    while (!ended && n < PS2_LINE_MAX && cmdbuf_getchar(&c)) {
        line[n++] = c;
        ended = static_cast<unsigned char>(c) == PS2_LINE_END;
    }
    pthread_mutex_unlock(&read_mutex_);
    *len = n;
    return ended;
}

void CProcPS2::ReadDataExit()
{
    read_exit = 1;
    AbortEvent(&hEveCmd);
}

void CProcPS2::OnDataRecv(void *self, char *data, unsigned short len)
{
    CProcPS2 *ps2 = static_cast<CProcPS2 *>(self);
    if (ps2->receive(reinterpret_cast<const unsigned char *>(data), len))
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: rxbuf overflow! \r\n");
    SetEvent(&ps2->hEveRecv);
}

// The whole chunk under one hold of the lock, so that what does not fit is the chunk's tail;
// true when bytes were lost.
bool CProcPS2::receive(const unsigned char *data, unsigned short len)
{
    pthread_mutex_lock(&hMutRx);
    const RingRef ring = rx_ring_locked();
    bool lost = false;
    for (unsigned short i = 0; i < len; ++i) {
        const unsigned short at = rxbuf_inidx;
        if (ring_put(ring, data[i])) {
            rx_gap_[at] = rx_pending_gap_;
            rx_pending_gap_ = 0;
        } else if (data[i] == PS2_LINE_END) {
            lost = true;
            rx_pending_gap_ = static_cast<unsigned char>((rx_pending_gap_ | RX_GAP | RX_GAP_ENDS_LINE) & ~RX_GAP_TAIL);
        } else {
            lost = true;
            rx_pending_gap_ |= RX_GAP | RX_GAP_TAIL;
        }
    }
    pthread_mutex_unlock(&hMutRx);
    return lost;
}

int CProcPS2::take(unsigned char *byte, unsigned char *gap)
{
    pthread_mutex_lock(&hMutRx);
    const unsigned short at = rxbuf_outidx;
    const int taken = ring_get(rx_ring_locked(), byte);
    if (taken)
        *gap = rx_gap_[at];
    pthread_mutex_unlock(&hMutRx);
    return taken;
}

void *CProcPS2::proc_thread(void *self)
{
    CProcPS2 *ps2 = static_cast<CProcPS2 *>(self);
    logout_put(PRODLL_DEBUG, "\r\n ProcPS2: proc thread running... \r\n");
    for (;;) {
        WaitEvent(&ps2->hEveRecv, WAIT_FOREVER);
        if (ps2->thread_exit)
            break;
        ps2->rxbuf_proc();
    }
    ps2->thread_exit = 0;
    logout_put(PRODLL_DEBUG, "\r\n ProcPS2: proc thread exit... \r\n");
    ps2->proc_worker_.left();
    return nullptr;
}

void CProcPS2::rxbuf_proc()
{
    unsigned char c, gap = 0;
    while (take(&c, &gap)) {
        // A line that lost bytes is never handed out: it would join pieces of two scans. A 0x0D
        // among the lost bytes ended it there, and what follows is clean unless bytes after that
        // 0x0D were lost too.
        if (gap & RX_GAP_ENDS_LINE) {
            linebuf_len = 0;
            line_damaged_ = gap & RX_GAP_TAIL;
        } else if (gap) {
            line_damaged_ = true;
        }
        linebuf[linebuf_len++] = c;
        if (c == PS2_LINE_END) {
            line_complete();
        } else if (linebuf_len == PS2_LINE_MAX) {
            linebuf_len = 0;  // discarded with whatever it had lost
            line_damaged_ = false;
        }
    }
}

void CProcPS2::line_complete()
{
    const bool damaged = line_damaged_;
    line_damaged_ = false;
    if (damaged) {
        linebuf_len = 0;
        return;
    }
    android_debug("\r\n recv ps2 data len=%d ok...", linebuf_len);
    for (unsigned short i = 0; i < linebuf_len; ++i)
        android_debug("%02x", linebuf[i]);
    android_debug(" ps2 data end");
    // A line goes in whole or not at all: a line cut by a full ring would run into the next.
    if (ring_put_record(cmd_ring(), linebuf, linebuf_len, nullptr, 0) == 0)
        SetEvent(&hEveCmd);
    else
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: ps2buf overflow! \r\n");
    linebuf_len = 0;
}

void CProcPS2::rxbuf_putchar(char byte)
{
    const unsigned char b = static_cast<unsigned char>(byte);
    if (receive(&b, 1))
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: rxbuf overflow! \r\n");
}

void CProcPS2::cmdbuf_putchar(char byte)
{
    if (!ring_put(cmd_ring(), static_cast<unsigned char>(byte)))
        logout_put(PRODLL_DEBUG, "\r\n ProcPS2: ps2buf overflow! \r\n");
}

int CProcPS2::rxbuf_getchar(char *out)
{
    unsigned char gap;
    return take(reinterpret_cast<unsigned char *>(out), &gap);
}

int CProcPS2::cmdbuf_getchar(char *out)
{
    return ring_get(cmd_ring(), reinterpret_cast<unsigned char *>(out));
}

void CProcPS2::rxbuf_clr()
{
    pthread_mutex_lock(&hMutRx);
    ring_clr(rx_ring_locked());
    rx_pending_gap_ = 0;
    pthread_mutex_unlock(&hMutRx);
}
void CProcPS2::cmdbuf_clr()
{
    ring_clr(cmd_ring());
}
