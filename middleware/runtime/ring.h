// The one byte ring of the library: a fixed-size ring over storage and counters that its owner
// keeps. The seven global rings, the link's receive ring and the PS2 channel's rings all run on it.
#pragma once

#include <pthread.h>

// A ring over storage and counters that its owner keeps (the link's rings are fields of its
// object). The operations print nothing, so the owner reports overflow its own way, with no lock
// held.
struct RingRef {
    unsigned char *storage;
    unsigned short size;
    unsigned short *inidx;
    unsigned short *outidx;
    unsigned short *cnt;
    pthread_mutex_t *mutex;  // held for each operation; null: one thread alone uses the ring
};
int ring_put(const RingRef &r, unsigned char byte);  // 1 stored, 0 full (byte dropped)
// Head and body whole or not at all, under one hold of the mutex; the bytes that did not fit.
unsigned short ring_put_record(const RingRef &r, const unsigned char *head, unsigned short head_len,
                               const unsigned char *body, unsigned short body_len);
int ring_get(const RingRef &r, unsigned char *out);  // 1 taken, 0 empty (out unchanged)
void ring_clr(const RingRef &r);
