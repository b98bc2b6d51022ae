/*
 * A byte queue over storage its caller owns: a put advances inidx, a get advances outidx, and both
 * wrap at size. The indexes are equal both when the ring is full and when it is empty, so cnt
 * alone tells the two apart.
 */
#include "runtime/ring.h"

namespace {

class RingLock {
public:
    explicit RingLock(pthread_mutex_t *m) : m_(m)
    {
        if (m_)
            pthread_mutex_lock(m_);
    }
    ~RingLock()
    {
        if (m_)
            pthread_mutex_unlock(m_);
    }
    RingLock(const RingLock &) = delete;
    RingLock &operator=(const RingLock &) = delete;

private:
    pthread_mutex_t *m_;
};

// The caller holds the lock and has checked for room; nothing here stops cnt from passing size.
void ring_store(const RingRef &r, unsigned char byte)
{
    r.storage[*r.inidx] = byte;
    *r.inidx = static_cast<unsigned short>((*r.inidx + 1) % r.size);
    ++*r.cnt;
}

}  // namespace

int ring_put(const RingRef &r, unsigned char byte)
{
    RingLock lock(r.mutex);
    const bool stored = *r.cnt < r.size;
    if (stored)
        ring_store(r, byte);
    return stored;
}

unsigned short ring_put_record(const RingRef &r, const unsigned char *head, unsigned short head_len,
                               const unsigned char *body, unsigned short body_len)
{
    RingLock lock(r.mutex);
    const unsigned long need = static_cast<unsigned long>(head_len) + body_len;
    const unsigned long room = static_cast<unsigned long>(r.size - *r.cnt);
    // With 3 bytes free and a record of 5, nothing is stored and 2 is returned. A shortfall above
    // 0xFFFF is capped, as a plain cast could turn it into 0, which means stored.
    if (need > room)
        return static_cast<unsigned short>(need - room > 0xFFFF ? 0xFFFF : need - room);
    for (unsigned short i = 0; i < head_len; ++i)
        ring_store(r, head[i]);
    for (unsigned short i = 0; i < body_len; ++i)
        ring_store(r, body[i]);
    return 0;
}

int ring_get(const RingRef &r, unsigned char *out)
{
    RingLock lock(r.mutex);
    if (*r.cnt == 0)
        return 0;
    *out = r.storage[*r.outidx];
    *r.outidx = static_cast<unsigned short>((*r.outidx + 1) % r.size);
    --*r.cnt;
    return 1;
}

void ring_clr(const RingRef &r)
{
    RingLock lock(r.mutex);
    *r.inidx = 0;
    *r.outidx = 0;
    *r.cnt = 0;
}
