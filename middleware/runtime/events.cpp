/*
 * Lets threads hand work to each other through counting events, joinable workers and fixed-size
 * byte rings. One list of reply channels expands into a mutex, event, ring and guard for each
 * channel, plus tables indexed by channel id. The channel events are made in a library constructor
 * and outlive each opening. Pro_BufInit empties what the last opening left, and the two deinit
 * calls reset the events and allow the next emptying.
 */
#include "runtime/events.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "runtime/logout.h"

// ---- condition waits ---------------------------------------------------------------------------

// Every timed wait runs on the monotonic clock, so a change of the wall clock neither ends a wait
// early nor stretches it. The clock is an attribute of the condition (pthread_cond_clockwait is
// missing before Android 11), and ThreadSanitizer understands pthread_cond_timedwait.
static int monotonic_cond_init(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return -1;
    // The clock must be set before pthread_cond_init, which takes it from the attribute; a default
    // condition would measure the deadlines of monotonic_deadline against the wall clock.
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

// deadline is on CLOCK_MONOTONIC; the condition must come from monotonic_cond_init.
static int cond_wait_until(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec *deadline)
{
    // The deadline is absolute, so a caller woken without cause can wait again with the same value
    // and the total time does not grow.
    return pthread_cond_timedwait(cond, mutex, deadline);
}

// ---- events ----------------------------------------------------------------------------------

int CreateEvent(_my_event_ *event)
{
    if (pthread_mutex_init(&event->mutex, nullptr) != 0)
        return -1;
    if (monotonic_cond_init(&event->cond) != 0) {
        pthread_mutex_destroy(&event->mutex);
        return -1;
    }
    event->count = 0;
    event->aborts = 0;
    return 0;
}

// The count remembers a post made while nobody waits, so the next wait returns at once. One post
// can satisfy one wait, hence a signal where AbortEvent broadcasts.
int SetEvent(_my_event_ *event)
{
    pthread_mutex_lock(&event->mutex);
    event->count++;
    pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int ResetEvent(_my_event_ *event)
{
    pthread_mutex_lock(&event->mutex);
    event->count = 0;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

// Turns a time-out into an absolute time, carrying whole seconds out of the nanoseconds, which
// must stay below 1000000000. With tv_nsec 900000000 and 1500 ms, nsec is 1400000000, so tv_sec
// grows by 2 and tv_nsec becomes 400000000.
static timespec monotonic_deadline(unsigned long timeout_ms)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 64-bit seconds: even 0xFFFFFFFE ms (about 50 days) cannot overflow.
    long long nsec = t.tv_nsec + static_cast<long long>(timeout_ms % 1000) * 1000000;
    t.tv_sec += static_cast<time_t>(timeout_ms / 1000 + nsec / 1000000000);
    t.tv_nsec = static_cast<long>(nsec % 1000000000);
    return t;
}

unsigned long EventEpoch(_my_event_ *event)
{
    pthread_mutex_lock(&event->mutex);
    const unsigned long epoch = event->aborts;
    pthread_mutex_unlock(&event->mutex);
    return epoch;
}

int WaitEvent(_my_event_ *event, unsigned long timeout_ms)
{
    // Samples the epoch on entry, so an abort made before this call goes unnoticed; a caller that
    // must notice it samples the epoch earlier and calls WaitEventSince.
    return WaitEventSince(event, timeout_ms, EventEpoch(event));
}

int WaitEventSince(_my_event_ *event, unsigned long timeout_ms, unsigned long aborts)
{
    const bool forever = timeout_ms == WAIT_FOREVER;
    const timespec deadline = forever ? timespec{} : monotonic_deadline(timeout_ms);
    int taken = 0;
    bool aborted = false;
    pthread_mutex_lock(&event->mutex);
    for (;;) {
        // A pending post wins over an abort: it is taken and 1 returned even if the epoch has
        // moved on.
        if (event->count > 0) {
            event->count--;
            taken = 1;
            break;
        }
        // Compared with the caller's sample, so an abort made before the wait began still counts:
        // with a sample of 4 and aborts now 5, the wait gives up without sleeping.
        if (event->aborts != aborts) {
            aborted = true;
            break;
        }
        int rc = forever ? pthread_cond_wait(&event->cond, &event->mutex)
                         : cond_wait_until(&event->cond, &event->mutex, &deadline);
        // A post can arrive just as the time runs out; with count above 0 the loop goes round once
        // more and takes it.
        if (rc == ETIMEDOUT && event->count == 0)
            break;
    }
    pthread_mutex_unlock(&event->mutex);
    if (!taken && !aborted)
        logout_put(PRODLL_DEBUG, "\r\n MyEvent: wait timeout \r\n");
    return taken;
}

// Changes the epoch instead of setting a flag, so nothing has to be cleared afterwards: waits that
// sampled the old value give up, while one that samples the new value sleeps as usual.
void AbortEvent(_my_event_ *event)
{
    pthread_mutex_lock(&event->mutex);
    event->aborts++;
    pthread_cond_broadcast(&event->cond);
    pthread_mutex_unlock(&event->mutex);
}

// No thread may still use or wait on the event, since destroying a mutex or condition in use is
// undefined.
int CloseEvent(_my_event_ *event)
{
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    return 0;
}

// ---- threads and time ------------------------------------------------------------------------

// Sanitizer runtimes need far more stack than the threads' own 16 KiB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned long STACK_SCALE = 16;
#else
constexpr unsigned long STACK_SCALE = 1;
#endif

// Returns 0 on failure, which Worker reads as no thread. A detached thread cannot be joined, while
// a joinable one keeps its resources until it is.
static pthread_t create_thread(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size,
                               bool detached)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Each request may be refused by the platform (scope, real-time policy without privilege).
    pthread_attr_setscope(&attr, 1);
    pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    pthread_attr_setschedpolicy(&attr, 2);
    // A request of 16384 bytes stays as it is in a normal build and becomes 262144 under a
    // sanitizer.
    pthread_attr_setstacksize(&attr, stack_size * STACK_SCALE);
    sched_param param{};
    param.sched_priority = priority;
    pthread_attr_setschedparam(&attr, &param);

    pthread_t thread;
    int rc = pthread_create(&thread, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        stdout_printf("\n Serial: create thread failed... \n");
        return 0;
    }
    return thread;
}

pthread_t CreateThread(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size)
{
    return create_thread(entry, argument, priority, stack_size, true);
}

pthread_t Worker::start(void *(*entry)(void *), void *argument, int priority, unsigned long stack_size)
{
    // Held across the creation: a thread that finishes at once blocks in left() until both fields
    // are set, so the assignment after creation cannot turn running_ back on once the thread has
    // left.
    pthread_mutex_lock(&mutex_);
    running_ = true;  // before the thread exists, so that an early stop waits for it
    handle_ = create_thread(entry, argument, priority, stack_size, false);
    running_ = handle_ != 0;
    const pthread_t handle = handle_;
    pthread_mutex_unlock(&mutex_);
    return handle;
}

Worker::Worker()
{
    monotonic_cond_init(&left_);
}

// Needs mutex_ held. The wait releases it, which lets left() in to clear running_; the result is
// dropped because stop() tests running_ again after each round.
void Worker::wait_left_locked(long ms)
{
    const timespec deadline = monotonic_deadline(static_cast<unsigned long>(ms));
    cond_wait_until(&left_, &mutex_, &deadline);
}

// The thread still has its last instructions to run when running_ turns false, so stop() joins it
// afterwards.
void Worker::left()
{
    pthread_mutex_lock(&mutex_);
    running_ = false;
    pthread_cond_broadcast(&left_);
    pthread_mutex_unlock(&mutex_);
}

// A time of 5123 seconds and 456789 microseconds gives 123456. The value drops back to 0 after
// 999999 and follows wall clock changes, so a later reading can be the smaller one.
unsigned int GetCurTick()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<unsigned int>((now.tv_sec % 1000) * 1000 + now.tv_usec / 1000);
}

// ---- rings -----------------------------------------------------------------------------------

namespace {

// A global ring: its storage and counters, and the line it prints for each byte that did not fit.
struct Ring : RingRef {
    const char *overflow;
};

void ring_overflow_lines(const Ring &r, unsigned short count)
{
    for (unsigned short i = 0; i < count; ++i)
        stdout_printf("%s\n", r.overflow);
}

int ring_put(const Ring &r, unsigned char byte)
{
    // The cast selects the overload for RingRef; without it this function would call itself
    // without end.
    const int stored = ring_put(static_cast<const RingRef &>(r), byte);
    if (!stored)
        ring_overflow_lines(r, 1);  // never with the ring's lock held: standard output may block
    return stored;
}

}  // namespace

#define TALVO_RING_DEFINE(name, mutex, message)                                                                        \
    unsigned char name[name##_size];                                                                                   \
    unsigned short name##_inidx, name##_outidx, name##_cnt;                                                            \
    static const Ring name##_ring = {{name, name##_size, &name##_inidx, &name##_outidx, &name##_cnt, mutex}, message}; \
    void name##_clr()                                                                                                  \
    {                                                                                                                  \
        ring_clr(name##_ring);                                                                                         \
    }                                                                                                                  \
    int name##_getchar(unsigned char *out)                                                                             \
    {                                                                                                                  \
        return ring_get(name##_ring, out);                                                                             \
    }                                                                                                                  \
    unsigned short name##_putrecord(const unsigned char *head, unsigned short head_len, const unsigned char *body,     \
                                    unsigned short body_len)                                                           \
    {                                                                                                                  \
        return ring_put_record(name##_ring, head, head_len, body, body_len);                                           \
    }                                                                                                                  \
    void name##_overflow_lines(unsigned short count)                                                                   \
    {                                                                                                                  \
        ring_overflow_lines(name##_ring, count);                                                                       \
    }

// The message is joined from adjacent string literals, so overflow must be a literal: "sysbuf"
// gives "\n ProDll: sysbuf overflow... ". The mutex comes first because the ring stores its
// address.
#define TALVO_CHANNEL_DEFINE(id, ring, size, mutex, event, overflow, name, compares) \
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;                               \
    _my_event_ event;                                                                \
    TALVO_RING_DEFINE(ring, &mutex, "\n ProDll: " overflow " overflow... ")          \
    void ring##_putchar(unsigned char byte)                                          \
    {                                                                                \
        ring_put(ring##_ring, byte);                                                 \
    }
TALVO_CHANNELS(TALVO_CHANNEL_DEFINE)
#undef TALVO_CHANNEL_DEFINE
TALVO_RING_DEFINE(wordbuf, nullptr, "\n ProDll: wordbuf overflow... ")
TALVO_RING_DEFINE(imgbuf, nullptr, "\n ProDll: imagebuf overflow... ")
#undef TALVO_RING_DEFINE

int wordbuf_putchar(unsigned char byte)
{
    return ring_put(wordbuf_ring, byte);
}
void imgbuf_putchar(unsigned char byte)
{
    ring_put(imgbuf_ring, byte);
}

// Reads the counter without a lock, so it relies on the ring belonging to one thread. With 8000
// bytes queued, 192 of the 8192 remain.
unsigned short imgbuf_available()
{
    return static_cast<unsigned short>(imgbuf_size - imgbuf_cnt);
}

// ---- channel set-up --------------------------------------------------------------------------

#define TALVO_CHANNEL_GUARD(id, ring, size, mutex, event, overflow, name, compares) \
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, {}},
// Built from the same list as ChannelId and channel_rings, so one id picks the same channel in all
// three.
ChannelGuard channel_guards[CHANNEL_COUNT] = {TALVO_CHANNELS(TALVO_CHANNEL_GUARD)};
#undef TALVO_CHANNEL_GUARD

namespace {

struct ChannelRing {
    const Ring *ring;
    _my_event_ *event;
};
#define TALVO_CHANNEL_RING(id, ring, size, mutex, event, overflow, name, compares) {&ring##_ring, &event},
const ChannelRing channel_rings[CHANNEL_COUNT] = {TALVO_CHANNELS(TALVO_CHANNEL_RING)};
#undef TALVO_CHANNEL_RING

// True from an init to the next deinit and guarded by channels_mutex; it makes a repeated init or
// deinit do nothing.
bool channels_ready = false;
pthread_mutex_t channels_mutex = PTHREAD_MUTEX_INITIALIZER;

// The channel events live as long as the library; they are made before any other constructor of
// the library runs, so nothing can wait on one whose clock is not yet set.
__attribute__((constructor(101))) void create_channel_events()
{
    for (const ChannelRing &c : channel_rings)
        CreateEvent(c.event);
}

}  // namespace

unsigned long print_rings_emptied = 0;

void Pro_BufInit()
{
    pthread_mutex_lock(&channels_mutex);
    if (!channels_ready) {
        for (int id = 0; id < CHANNEL_COUNT; ++id) {
            ChannelGuard &guard = channel_guards[id];
            if (pthread_mutex_trylock(&guard.exchange) != 0)
                continue;  // an exchange holds it and has emptied it itself
            pthread_mutex_lock(&guard.record);
            // Bytes, posts and lost records are cleared together under the record lock; a leftover
            // post would otherwise send a waiter to an empty ring.
            ring_clr(*channel_rings[id].ring);
            ResetEvent(channel_rings[id].event);
            guard.forget_lost();
            ++guard.emptied;
            pthread_mutex_unlock(&guard.record);
            pthread_mutex_unlock(&guard.exchange);
        }
        ring_clr(wordbuf_ring);
        ring_clr(imgbuf_ring);
        ++print_rings_emptied;
        channels_ready = true;
    }
    pthread_mutex_unlock(&channels_mutex);
}

static void buf_deinit(bool end_waits)
{
    pthread_mutex_lock(&channels_mutex);
    if (channels_ready) {
        for (const ChannelRing &c : channel_rings) {
            // The reset comes before the abort because a woken waiter checks the count first and
            // would take an old post as success. The ring bytes stay until Pro_BufInit empties
            // them.
            ResetEvent(c.event);
            if (end_waits)
                AbortEvent(c.event);
        }
        channels_ready = false;
    }
    pthread_mutex_unlock(&channels_mutex);
}

void Pro_BufDeinit()
{
    // The mutexes and events stay alive: a caller may still be inside an exchange. Such a
    // caller gives up at once, since no reply can come any more.
    buf_deinit(true);
}

void Pro_BufDeinitAfterHangUp()
{
    buf_deinit(false);
}
