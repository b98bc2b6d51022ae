// Runtime primitives: counting events, worker threads, the millisecond tick and the byte rings.
#pragma once

#include <pthread.h>

#include <atomic>

#include "runtime/ring.h"

// A counting event: every post adds one, every successful wait takes one, a reset takes all.
// Built on a mutex and a condition variable waited on with the monotonic clock, so that a wait
// wakes as soon as a post arrives and sanitizers see every hand-over. The condition's clock is
// set when it is made, so every event is made by CreateEvent (there is no static initializer).
struct _my_event_ {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    unsigned long count;
    unsigned long aborts;  // bumped by AbortEvent: waits in progress give up
};

constexpr unsigned long WAIT_FOREVER = 0xFFFFFFFFul;

int CreateEvent(_my_event_ *event);
int SetEvent(_my_event_ *event);
int ResetEvent(_my_event_ *event);
// 1 when a post was taken, 0 on time-out (logged). 0xFFFFFFFF waits without limit.
int WaitEvent(_my_event_ *event, unsigned long timeout_ms);
int CloseEvent(_my_event_ *event);
// Ends every wait that began at or after the given epoch (EventEpoch) with 0, without a post and
// without the time-out line, so that a closing link never leaves a caller waiting for a reply
// that cannot come: a caller samples the epoch before it writes its request, so a close that
// falls between its write and its wait still ends that wait at once.
void AbortEvent(_my_event_ *event);
unsigned long EventEpoch(_my_event_ *event);
int WaitEventSince(_my_event_ *event, unsigned long timeout_ms, unsigned long epoch);

// Starts a detached thread; returns its handle, or 0 when it could not be created.
pthread_t CreateThread(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size);

// A worker thread of the library that its owner stops and joins: when stop() returns, the thread
// has ended, so no code of the library runs after its link is closed (and the library may be
// unloaded). The thread is created as CreateThread does, but joinable.
class Worker {
public:
    Worker();
    // Starts entry(argument); 0 when it could not be started.
    pthread_t start(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size);
    // The worker's last step before it returns.
    void left();
    // Asks the worker to stop with ask(handle), again every few milliseconds until it has left
    // (a request can land just before the thread blocks in a write that only a signal breaks),
    // then joins it. ask must be safe to repeat.
    template <typename Ask> void stop(Ask &&ask)
    {
        pthread_mutex_lock(&mutex_);
        const bool started = handle_ != 0;
        while (running_) {
            ask(handle_);
            wait_left_locked(STOP_RETRY_MS);
        }
        const pthread_t handle = handle_;
        handle_ = 0;
        pthread_mutex_unlock(&mutex_);
        if (started)
            pthread_join(handle, nullptr);
    }

private:
    static constexpr long STOP_RETRY_MS = 20;
    void wait_left_locked(long ms);

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t left_;
    pthread_t handle_ = 0;
    bool running_ = false;
};

// Milliseconds within the current 1000-second span of the wall clock (0 to 999999).
unsigned int GetCurTick();

// The five reply channels, one row each, in the order of their rings: id, ring, ring size,
// mutex, event, the name in the ring's overflow line, the name in the packet service's lines, and
// whether the reader compares the command. Every per-channel global and table is made from it.
#define TALVO_CHANNELS(X)                                               \
    X(SYS, sysbuf, 128, hMutSys, hEveSys, "sysbuf", "system", true)     \
    X(BUZ, buzbuf, 128, hMutBuz, hEveBuz, "buzzerbuf", "buzzer", false) \
    X(LED, ledbuf, 128, hMutLed, hEveLed, "ledbuf", "led", false)       \
    X(PSAM, psambuf, 1024, hMutPsam, hEvePsam, "psambuf", "psam", true) \
    X(PTR, ptrbuf, 128, hMutPtr, hEvePtr, "printerbuf", "printer", true)

// The byte rings. Each has a clear, a put and a get named after it; the five reply-channel rings
// are guarded by their channel mutex, the two print rings belong to the spooling thread.
#define TALVO_RING_DECLARE(name, size)                                                                             \
    constexpr unsigned short name##_size = size;                                                                   \
    extern unsigned char name[size];                                                                               \
    extern unsigned short name##_inidx;                                                                            \
    extern unsigned short name##_outidx;                                                                           \
    extern unsigned short name##_cnt;                                                                              \
    void name##_clr();                                                                                             \
    int name##_getchar(unsigned char *out);                                                                        \
    unsigned short name##_putrecord(const unsigned char *head, unsigned short head_len, const unsigned char *body, \
                                    unsigned short body_len);                                                      \
    void name##_overflow_lines(unsigned short count);

#define TALVO_CHANNEL_RING_DECLARE(id, ring, size, mutex, event, overflow, name, compares) \
    TALVO_RING_DECLARE(ring, size)                                                         \
    void ring##_putchar(unsigned char byte);
TALVO_CHANNELS(TALVO_CHANNEL_RING_DECLARE)
#undef TALVO_CHANNEL_RING_DECLARE
TALVO_RING_DECLARE(wordbuf, 4096)
TALVO_RING_DECLARE(imgbuf, 8192)
#undef TALVO_RING_DECLARE

int wordbuf_putchar(unsigned char byte);  // 1 stored, 0 ring full
void imgbuf_putchar(unsigned char byte);
unsigned short imgbuf_available();
// name_putrecord stores head and body whole or not at all (a record never reaches its reader
// without its tail) and returns how many bytes did not fit (0: stored). It prints nothing: its
// caller prints name_overflow_lines(count), the ring's overflow line once per byte that did not
// fit, when it holds no lock.

// Channel mutexes and events. They live as long as the library, so that a link closing can never
// destroy one that another thread is still using; Pro_BufInit and Pro_BufDeinit reset their state.
#define TALVO_CHANNEL_PRIMITIVES(id, ring, size, mutex, event, overflow, name, compares) \
    extern pthread_mutex_t mutex;                                                        \
    extern _my_event_ event;
TALVO_CHANNELS(TALVO_CHANNEL_PRIMITIVES)
#undef TALVO_CHANNEL_PRIMITIVES

#define TALVO_CHANNEL_ID(id, ring, size, mutex, event, overflow, name, compares) CHANNEL_##id,
enum ChannelId { TALVO_CHANNELS(TALVO_CHANNEL_ID) CHANNEL_COUNT, NO_CHANNEL = -1 };
#undef TALVO_CHANNEL_ID

// Beside each channel's ring, mutex and event. Lock order: exchange lock, record lock, ring mutex.
struct ChannelGuard {
    // One exchange at a time on the channel, from the packing (which empties it) until the reply
    // is taken or the exchange has failed.
    pthread_mutex_t exchange;
    // A record's arrival (bytes and post) and the channel's emptying or reading never interleave.
    pthread_mutex_t record;
    // Records that arrived but did not fit the ring, each posted: their waiter fails at once if
    // any of them was of the command it waits for, and drops the post as a stray otherwise.
    unsigned lost;
    // Times the channel was emptied: a record stored before an emptying is not posted after it.
    unsigned long emptied;
    unsigned char lost_cmds[32];  // the commands of the lost records, a bit each

    void note_lost(unsigned char cmd)
    {
        ++lost;
        lost_cmds[cmd >> 3] = static_cast<unsigned char>(lost_cmds[cmd >> 3] | 1u << (cmd & 7));
    }
    bool lost_cmd(unsigned char cmd) const { return lost_cmds[cmd >> 3] >> (cmd & 7) & 1; }
    void forget_lost()
    {
        lost = 0;
        for (unsigned char &bits : lost_cmds)
            bits = 0;
    }
};
extern ChannelGuard channel_guards[CHANNEL_COUNT];

// Pro_BufInit empties a channel only when no exchange holds it: an exchange under way on the new
// opening has emptied its channel itself, and its reply must not be thrown away. It also empties
// the two print rings, which have no lock of their own: its caller keeps the spooler out.
void Pro_BufInit();
// Times Pro_BufInit emptied the print rings: entries queued before an emptying lost their bytes.
// Read and written under the spooler's print lock.
extern unsigned long print_rings_emptied;
void Pro_BufDeinit();
// As Pro_BufDeinit, but no wait is ended: the hang-up ended those of the lost link already, and a
// call that began since may be about to send its request on the reopened link.
void Pro_BufDeinitAfterHangUp();
