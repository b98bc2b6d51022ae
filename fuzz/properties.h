// What every fuzz target shares: a property check that stops the run, output buffers with guard
// bytes on both sides, and a reader that lets the input choose sizes and chunk boundaries.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A violated property is a finding: the input that caused it is kept by the fuzzer.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// An output buffer of a given size, with guard bytes before and after it: a callee that writes
// past either end changes a guard, one that writes nothing leaves the buffer as it was filled.
class Guarded {
public:
    static constexpr size_t GUARD = 32;
    static constexpr uint8_t GUARD_BYTE = 0xA5;
    static constexpr uint8_t FILL_BYTE = 0x5A;

    explicit Guarded(size_t size) : bytes_(size + 2 * GUARD, GUARD_BYTE), size_(size)
    {
        memset(data(), FILL_BYTE, size_);
    }
    uint8_t *data() { return bytes_.data() + GUARD; }
    size_t size() const { return size_; }
    bool guards_intact() const
    {
        return all_are(bytes_.data(), GUARD, GUARD_BYTE) && all_are(bytes_.data() + GUARD + size_, GUARD, GUARD_BYTE);
    }
    bool untouched() const { return untouched(0, size_); }
    bool untouched(size_t from, size_t n) const { return all_are(bytes_.data() + GUARD + from, n, FILL_BYTE); }

private:
    // A run is all one value when it starts with it and equals itself shifted by one.
    static bool all_are(const uint8_t *p, size_t n, uint8_t value)
    {
        return n == 0 || (p[0] == value && memcmp(p, p + 1, n - 1) == 0);
    }

    std::vector<uint8_t> bytes_;
    size_t size_;
};

// A 0 ms wait that finds nothing would otherwise sleep out the thread's timer slack (50 us): the
// targets that wait call this once, so that most of a run is spent in the code under test.
inline void without_timer_slack()
{
    static const int done = prctl(PR_SET_TIMERSLACK, 1UL);
    (void)done;
}

// Bitwise CRC-16/XMODEM, independent of the library's table-driven one.
inline unsigned reference_crc16(const uint8_t *p, size_t n)
{
    unsigned crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<unsigned>(p[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
    }
    return crc;
}

// Takes the input from the front: small numbers that steer the target, then byte runs.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - at_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16()
    {
        const uint8_t lo = byte();
        return static_cast<uint16_t>(lo | byte() << 8);
    }
    // Up to n bytes, fewer at the end of the input.
    const uint8_t *take(size_t n, size_t *got)
    {
        *got = n < left() ? n : left();
        const uint8_t *p = data_ + at_;
        at_ += *got;
        return p;
    }
    std::vector<uint8_t> rest()
    {
        std::vector<uint8_t> r(data_ + at_, data_ + size_);
        at_ = size_;
        return r;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};
