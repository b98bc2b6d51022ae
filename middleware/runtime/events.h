// Runtime primitives: counting events, worker threads, the millisecond tick and the byte rings.
#pragma once

#include <pthread.h>

// A counting event: every post adds one, every successful wait takes one, a reset takes all.
// Built on a mutex and a condition variable waited on with the monotonic clock, so that a wait
// wakes as soon as a post arrives and sanitizers see every hand-over.
struct _my_event_ {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    unsigned long count;
    unsigned long aborts;  // bumped by AbortEvent: waits in progress give up
};
#define MY_EVENT_INITIALIZER { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0 }

constexpr unsigned long WAIT_FOREVER = 0xFFFFFFFFul;

int CreateEvent(_my_event_ *event);
int SetEvent(_my_event_ *event);
int ResetEvent(_my_event_ *event);
// 1 when a post was taken, 0 on time-out (logged). 0xFFFFFFFF waits without limit.
int WaitEvent(_my_event_ *event, unsigned long timeout_ms);
int CloseEvent(_my_event_ *event);
// Ends every wait in progress with 0 (without a post and without the time-out line), so that a
// closing link never leaves a caller waiting for a reply that cannot come.
void AbortEvent(_my_event_ *event);

// Starts a detached thread; returns its handle, or 0 when it could not be created.
pthread_t CreateThread(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size);

// Tracks a detached worker thread so that its owner can stop it and know it has left: a port or
// a link must never close under a thread that still uses it.
class Worker {
public:
    // Starts entry(argument) through CreateThread; 0 when it could not be started.
    pthread_t start(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size);
    // The worker's very last step.
    void left();
    // When the worker runs: ask(handle) (under the lock, so the thread is still alive to be
    // signalled), then wait until it has left.
    template <typename Ask>
    void stop(Ask &&ask)
    {
        pthread_mutex_lock(&mutex_);
        if (running_) {
            ask(handle_);
            while (running_)
                pthread_cond_wait(&left_, &mutex_);
        }
        pthread_mutex_unlock(&mutex_);
    }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t left_ = PTHREAD_COND_INITIALIZER;
    pthread_t handle_ = 0;
    bool running_ = false;
};

// Milliseconds within the current 1000-second span of the wall clock (0 to 999999).
unsigned int GetCurTick();

// The byte rings. Each has a clear, a put and a get named after it; the five reply-channel rings
// are guarded by their channel mutex, the two print rings belong to the spooling thread.
#define TALVO_RING_DECLARE(name, size)               \
    constexpr unsigned short name##_size = size;     \
    extern unsigned char name[size];                 \
    extern unsigned short name##_inidx;              \
    extern unsigned short name##_outidx;             \
    extern unsigned short name##_cnt;                \
    void name##_clr();                               \
    int name##_getchar(unsigned char *out);

TALVO_RING_DECLARE(sysbuf, 128)
TALVO_RING_DECLARE(buzbuf, 128)
TALVO_RING_DECLARE(ledbuf, 128)
TALVO_RING_DECLARE(psambuf, 1024)
TALVO_RING_DECLARE(ptrbuf, 128)
TALVO_RING_DECLARE(wordbuf, 4096)
TALVO_RING_DECLARE(imgbuf, 8192)
#undef TALVO_RING_DECLARE

void sysbuf_putchar(unsigned char byte);
void buzbuf_putchar(unsigned char byte);
void ledbuf_putchar(unsigned char byte);
void psambuf_putchar(unsigned char byte);
void ptrbuf_putchar(unsigned char byte);
int wordbuf_putchar(unsigned char byte);  // 1 stored, 0 ring full
void imgbuf_putchar(unsigned char byte);
unsigned short imgbuf_available();

// Channel mutexes and events. They live as long as the library, so that a link closing can never
// destroy one that another thread is still using; Pro_BufInit and Pro_BufDeinit reset their state.
extern pthread_mutex_t hMutSys, hMutBuz, hMutLed, hMutPsam, hMutPtr;
extern _my_event_ hEveSys, hEveBuz, hEveLed, hEvePsam, hEvePtr;

void Pro_BufInit();
void Pro_BufDeinit();
