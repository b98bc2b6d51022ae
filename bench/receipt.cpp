// The main job's receipt (a 384 x 160 logo and 40 text lines) printed over the paced line, beside
// the wire time of the bytes the simulator saw in both directions at 115200 baud 8N1, with the
// simulated printer printing at once: job time / wire time is what the library adds. Also the
// job's peak heap (every operator new of the process counted) and the process's peak RSS.
// Run under `talvo-sim run --pace`; figures go to standard error.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "runtime/logout.h"
#include "services/link.h"
#include "services/spool.h"
#include "talvosim/client.h"

namespace {

std::atomic<long> heap_now{0}, heap_peak{0};

void *counted(size_t n)
{
    void *p = malloc(n + sizeof(max_align_t));
    if (!p)
        return nullptr;
    *static_cast<size_t *>(p) = n;
    const long now = heap_now += static_cast<long>(n);
    for (long peak = heap_peak; now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
    }
    return static_cast<char *>(p) + sizeof(max_align_t);
}

void uncounted(void *p)
{
    if (!p)
        return;
    char *base = static_cast<char *>(p) - sizeof(max_align_t);
    heap_now -= static_cast<long>(*reinterpret_cast<size_t *>(base));
    free(base);
}

constexpr double kByteUs = 86.806;  // 10 bits at 115200 baud
constexpr size_t kFrameOverhead = 17;
constexpr size_t kReplyBytes = kFrameOverhead + 1;  // every print reply is one condition byte

}  // namespace

void *operator new(size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return counted(n);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return counted(n);
}
void operator delete(void *p) noexcept
{
    uncounted(p);
}
void operator delete[](void *p) noexcept
{
    uncounted(p);
}
void operator delete(void *p, size_t) noexcept
{
    uncounted(p);
}
void operator delete[](void *p, size_t) noexcept
{
    uncounted(p);
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    talvosim::Client sim;
    if (!sim.connect() || Mini_handshake_mid() != 0) {
        fprintf(stderr, "receipt: not inside talvo-sim run --pace?\n");
        return 2;
    }
    Mini_log_switch_mid(0);
    std::vector<unsigned char> logo(384 * 160 / 8);
    for (size_t i = 0; i < logo.size(); ++i)
        logo[i] = static_cast<unsigned char>(i * 37);
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        Mini_printer_bmp_print_mid(384, 160, logo.data(), 1, 8, 8);
        for (int line = 0; line < 40; ++line) {
            std::string text = "Item " + std::to_string(line) + "            1 x 2.40   2.40";
            Mini_printer_font_print_mid(1, reinterpret_cast<unsigned char *>(&text[0]));
        }
        sim.clear_journal();
        const long heap_before = heap_now;
        heap_peak = heap_before;
        const auto t0 = std::chrono::steady_clock::now();
        const int res = Pro_PrintStart();
        const double job_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const long job_heap = heap_peak - heap_before;
        size_t bytes = 0, blocks = 0, chunks = 0;
        for (const auto &r : sim.journal()) {
            bytes += r.payload.size() + kFrameOverhead + kReplyBytes;
            blocks += r.cmd == 0x0B;
            chunks += r.cmd == 0x08;
        }
        const double wire_ms = bytes * kByteUs / 1000;
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        fprintf(stderr,
                "receipt: result %d, %zu blocks + %zu chunks, %zu bytes both ways: job %.1f ms, wire %.1f ms, "
                "job/wire %.4f; job's peak heap %ld bytes, process peak RSS %ld KiB\n",
                res, blocks, chunks, bytes, job_ms, wire_ms, job_ms / wire_ms, job_heap, ru.ru_maxrss);
        if (job_ms / wire_ms < best)
            best = job_ms / wire_ms;
        sim.call("printer cut");
    }
    fprintf(stderr, "receipt: best job/wire over %d rounds: %.4f\n", rounds, best);
    Mini_handshake_release_mid();
    return 0;
}
