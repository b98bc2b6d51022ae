#include "link/proc_com.h"

#include <unistd.h>

#include "protocol/framing.h"
#include "protocol/packet_service.h"
#include "runtime/logout.h"

// Constructed before every other global object of the library, destroyed after them.
__attribute__((init_priority(101))) CProcCom myCom;

// Every exchange of the packet service writes through the microcontroller link.
static const bool exchanges_use_this_link = [] {
    Pro_Service_SetPort([](char *frame, unsigned short len) { return myCom.ProcComWrite(frame, len); });
    return true;
}();

constexpr unsigned short AUXBUF_SIZE = sizeof(CProcCom::auxbuf);
constexpr unsigned char PREAMBLE_RUN = 8;

enum RxState : unsigned char { SEARCHING = 0, PREAMBLE_DONE = 1, IN_FRAME = 2 };

CProcCom::CProcCom()
    : opened(0), thread_exit(0), rxbuf_inidx(0), rxbuf_outidx(0), rxbuf_cnt(0), auxbuf_len(0), rx_state(SEARCHING),
      preamble_cnt(0)
{
    CreateEvent(&hEveRecv);
    pthread_mutex_init(&hMutRx, nullptr);
    com.UsrComOnHangUp(OnHangUp);
}

// The receive mutex and event are left alone: at exit, with the link still open, the
// processing thread waits on them, and destroying them under it would hang the exit.
CProcCom::~CProcCom() = default;

int CProcCom::ProcComInit()
{
    pthread_mutex_lock(&lifecycle_mutex_);
    int ok = 1;
    if (opened && hung_up_)
        close_locked();
    if (!opened) {
        logout_init();
        // No byte of a line that went can finish a frame on the line that came back. (The threads
        // are stopped: the receiver's state is free to reset.)
        if (hung_up_)
            forget_frame();
        hung_up_ = 0;
        ok = com.UsrComInit(MCU_PORT_PATH, this, OnDataRecv, 115200, 8, 1, 0);
        if (ok) {
            thread_exit = 0;
            ok = proc_worker_.start(proc_thread, this, 50, 16384) != 0;
            if (ok) {
                opened = 1;
                logout_put(PRODLL_DEBUG, "\r\n ProcCom: ProcCom init ok... \r\n");
            } else {
                logout_put(PRODLL_DEBUG, "\r\n ProcCom: create proc thread fail... \r\n");
            }
        }
    }
    pthread_mutex_unlock(&lifecycle_mutex_);
    return ok;
}

int CProcCom::ProcComWrite(char *data, unsigned short len)
{
    unsigned short from = 0, to = 0;
    const unsigned char *frame = reinterpret_cast<const unsigned char *>(data);
    if (len > FRAME_PREAMBLE_LEN &&
        frame_secret_span(frame + FRAME_PREAMBLE_LEN, static_cast<unsigned short>(len - FRAME_PREAMBLE_LEN), &from,
                          &to)) {
        from = static_cast<unsigned short>(from + FRAME_PREAMBLE_LEN);
        to = static_cast<unsigned short>(to + FRAME_PREAMBLE_LEN);
    }
    return com.write_masked(data, len, from, to);
}

void CProcCom::ProcComDeinit()
{
    pthread_mutex_lock(&lifecycle_mutex_);
    close_locked();
    pthread_mutex_unlock(&lifecycle_mutex_);
}

void CProcCom::close_locked()
{
    logout_deinit();
    com.UsrComDeInit();
    // Wait for the processing thread to end, so that a reopening never finds two of them and no
    // code of the library runs after the close; the signal breaks a blocked standard-output write.
    proc_worker_.stop([this](pthread_t running) {
        thread_exit = 1;
        SetEvent(&hEveRecv);
        pthread_kill(running, USRCOM_STOP_SIGNAL);
    });
    opened = 0;
    logout_put(PRODLL_DEBUG, "\r\n ProcCom: ProcCom deinit ok... \r\n");
}

int CProcCom::ProcComLineLost()
{
    pthread_mutex_lock(&lifecycle_mutex_);
    const int lost = opened && hung_up_;
    pthread_mutex_unlock(&lifecycle_mutex_);
    return lost;
}

int CProcCom::ProcComCloseIfLineLost()
{
    pthread_mutex_lock(&lifecycle_mutex_);
    const int lost = opened && hung_up_;
    if (lost)
        close_locked();
    pthread_mutex_unlock(&lifecycle_mutex_);
    return lost;
}

// On the receive thread, with the port closed already: nobody waits for a reply that cannot come.
void CProcCom::OnHangUp(void *self)
{
    static_cast<CProcCom *>(self)->hung_up_ = 1;
    Pro_Service_LinkLost();
}

void CProcCom::OnDataRecv(void *self, char *data, unsigned short len)
{
    CProcCom *link = static_cast<CProcCom *>(self);
    for (unsigned short i = 0; i < len; ++i)
        link->rxbuf_putchar(data[i]);
    SetEvent(&link->hEveRecv);
}

void *CProcCom::proc_thread(void *self)
{
    CProcCom *link = static_cast<CProcCom *>(self);
    logout_put(PRODLL_DEBUG, "\r\n ProcCom: proc thread running... \r\n");
    stdout_stop_flag(&link->thread_exit);
    for (;;) {
        WaitEvent(&link->hEveRecv, WAIT_FOREVER);
        if (link->thread_exit) {
            link->thread_exit = 0;
            logout_put(PRODLL_DEBUG, "\r\n ProcCom: proc thread exit... \r\n");
            break;
        }
        link->rxbuf_proc();
    }
    link->proc_worker_.left();
    return nullptr;
}

void CProcCom::rxbuf_putchar(char byte)
{
    if (!ring_put(rx_ring(), static_cast<unsigned char>(byte)))
        logout_put(PRODLL_DEBUG, "\r\n ProcCom: com buf overflow, ignore input data! \r\n");
}

int CProcCom::rxbuf_getchar(char *out)
{
    return ring_get(rx_ring(), reinterpret_cast<unsigned char *>(out));
}

void CProcCom::rxbuf_clr()
{
    ring_clr(rx_ring());
}

// A frame's bytes reach the log once, when it is accepted or abandoned, never at each inner 0x06
// that it was tried at: the log grows in proportion to what the line delivers.
void CProcCom::dump_frame()
{
    unsigned short from = 0, to = 0;
    frame_secret_span(auxbuf, auxbuf_len, &from, &to);
    logout_dump(PRODLL_DEBUG, auxbuf, auxbuf_len, from, to);
    logout_put(PRODLL_DEBUG, "\r\n");
}

void CProcCom::abandon_frame()
{
    dump_frame();
    forget_frame();
}

void CProcCom::forget_frame()
{
    auxbuf_len = 0;
    preamble_cnt = 0;
    rx_state = SEARCHING;
    rxbuf_clr();
}

void CProcCom::rxbuf_proc()
{
    char c;
    bool abandoned = false;
    while (!abandoned && rxbuf_getchar(&c))
        feed(static_cast<unsigned char>(c), &abandoned);
}

void CProcCom::feed(unsigned char b, bool *abandoned)
{
    switch (rx_state) {
    case SEARCHING:
        if (b != FRAME_PREAMBLE) {
            preamble_cnt = 0;
        } else if (++preamble_cnt == PREAMBLE_RUN) {
            preamble_cnt = 0;
            rx_state = PREAMBLE_DONE;
            logout_put(PRODLL_DEBUG, "\r\n ProcCom: recv packet header ok...");
        }
        return;
    case PREAMBLE_DONE:
        if (b == FRAME_START) {
            auxbuf[0] = b;
            auxbuf_len = 1;
            rx_state = IN_FRAME;
            logout_put(PRODLL_DEBUG, "\r\n ProcCom: recv packet begin...");
        } else {
            rx_state = SEARCHING;
            preamble_cnt = 0;
        }
        return;
    default: break;
    }
    if (b == FRAME_PREAMBLE) {
        // Held back: a run of them may be the preamble of the next frame.
        if (++preamble_cnt == PREAMBLE_RUN) {
            preamble_cnt = 0;
            dump_frame();
            auxbuf_len = 0;
            rx_state = PREAMBLE_DONE;
            logout_put(PRODLL_DEBUG, "\r\n ProcCom: new packet arrive...");
        }
        return;
    }
    if (auxbuf_len + preamble_cnt + 1u > AUXBUF_SIZE) {
        abandon_frame();
        *abandoned = true;
        return;
    }
    for (; preamble_cnt > 0; --preamble_cnt)
        auxbuf[auxbuf_len++] = FRAME_PREAMBLE;
    auxbuf[auxbuf_len++] = b;
    if (b == FRAME_END && auxbuf_proc()) {
        auxbuf_len = 0;
        rx_state = SEARCHING;
        return;
    }
    if (auxbuf_len == AUXBUF_SIZE) {
        abandon_frame();
        *abandoned = true;
    }
}

int CProcCom::auxbuf_proc()
{
    logout_put(MUST_DEBUG, "\r\n ProcCom: recv frame len=%d...  \r\n", auxbuf_len);
    if (auxbuf_len < FRAME_BODY_OVERHEAD) {
        logout_put(PRODLL_DEBUG, "\r\n ProcCom: uncompleted frame... \r\n");
        return 0;
    }
    if (!frame_crc_check(auxbuf, auxbuf_len)) {
        logout_put(PRODLL_DEBUG, "\r\n ProcCom: check fcs failed \r\n");
        return 0;
    }
    if (auxbuf_len != auxbuf[1] + 256u * auxbuf[2] + 4u) {
        logout_put(PRODLL_DEBUG, "\r\n ProcCom: uncompleted packet \r\n");
        return 0;
    }
    dump_frame();
    logout_put(PRODLL_DEBUG, "\r\n ProcCom: recv packet end, len=%d \r\n", auxbuf_len);
    Pro_Service_PduGet(auxbuf, auxbuf_len);
    return 1;
}
