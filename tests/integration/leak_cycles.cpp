// Opens and closes each resource-holding part of the libraries (the link, the flash/torch device,
// the PS2 channel, the GPIO device) N times (the argument; 100 when none is given) on the
// simulated terminal, and checks that the process holds as many descriptors and threads
// afterwards as before, and no more memory than a small margin. Counts are taken after
// one warm-up cycle: a port keeps its wake-up descriptor from its first opening for good.
#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "services/gpio.h"
#include "services/link.h"
#include "services/ps2.h"
#include "torch_flash_dev.h"

namespace {

constexpr long MEMORY_MARGIN_KIB = 1024;
#ifdef __SANITIZE_THREAD__
// ThreadSanitizer keeps state of every thread that ever ran: memory grows with the threads made.
constexpr bool MEMORY_COUNTS = false;
#else
constexpr bool MEMORY_COUNTS = true;
#endif

long entries(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    long n = 0;
    while (const dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - (dir[11] == 'f');  // /proc/self/fd lists the descriptor of its own listing
}

#ifdef TALVO_EMULATED
// Under qemu-user the process's resident memory is the emulator's too, which grows by some
// 280 KiB with every thread started (qemu 7.2); the program's own memory is its heap in use.
constexpr const char *MEMORY = "heap in use";
long memory_kib()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}
#else
constexpr const char *MEMORY = "resident";
long memory_kib()
{
    FILE *f = fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (!f)
        return -1;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

struct Usage {
    long fds, threads, mem_kib;
};

Usage usage()
{
    return {entries("/proc/self/fd"), entries("/proc/self/task"), memory_kib()};
}

// A joined thread may stay listed for a moment: the kernel reaps it after pthread_join returns.
Usage settled_usage(const Usage &before)
{
    Usage now = usage();
    for (int i = 0; i < 200 && now.threads > before.threads; ++i) {
        usleep(10 * 1000);
        now = usage();
    }
    return now;
}

bool link_cycle()
{
    const int handshake = Mini_handshake_mid();
    Mini_handshake_release_mid();
    if (handshake != 0)
        fprintf(stderr, "handshake gave %d\n", handshake);
    return handshake == 0;
}

bool flash_torch_cycle()
{
    const int fd = torch_flash_open_dev();
    if (fd < 0) {
        fprintf(stderr, "the flash/torch device did not open\n");
        return false;
    }
    torch_flash_close_dev(fd);
    return true;
}

bool ps2_cycle()
{
    const int opened = Mini_ps2_init_mid(9600, 8, 1, 0);
    Mini_ps2_deinit_mid();
    if (opened != PS2_OK)
        fprintf(stderr, "the PS2 channel gave %d\n", opened);
    return opened == PS2_OK;
}

// With one switch written, so that the cycle uses the device it opened.
bool gpio_cycle()
{
    const int opened = Mini_audio_init_mid();
    const int written = opened == GPIO_OK ? Mini_audio_switch_mid(1) : GPIO_FAILED;
    Mini_audio_deinit_mid();
    if (opened != GPIO_OK || written != GPIO_OK)
        fprintf(stderr, "the GPIO device gave %d, its switch %d\n", opened, written);
    return opened == GPIO_OK && written == GPIO_OK;
}

struct Cycle {
    const char *name;
    bool (*once)();
};

const Cycle cycles[] = {
    {"Mini_handshake_mid/Mini_handshake_release_mid", link_cycle},
    {"torch_flash_open_dev/torch_flash_close_dev", flash_torch_cycle},
    {"Mini_ps2_init_mid/Mini_ps2_deinit_mid", ps2_cycle},
    {"Mini_audio_init_mid/Mini_audio_deinit_mid", gpio_cycle},
};

}  // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? atol(argv[1]) : 100;
    if (n <= 0) {
        fprintf(stderr, "usage: %s [cycles]\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (const Cycle &c : cycles) {
        if (!c.once()) {
            status = 1;
            continue;
        }
        const Usage before = settled_usage(Usage{0, 1, 0});
        bool ok = true;
        for (long i = 0; i < n && ok; ++i)
            ok = c.once();
        const Usage after = settled_usage(before);
        const bool kept = ok && after.fds == before.fds && after.threads == before.threads &&
                          (!MEMORY_COUNTS || after.mem_kib - before.mem_kib <= MEMORY_MARGIN_KIB);
        // On standard error: the library writes its own lines on standard output.
        fprintf(stderr, "%s x%ld: descriptors %ld -> %ld, threads %ld -> %ld, %s %ld -> %ld KiB%s\n", c.name, n,
                before.fds, after.fds, before.threads, after.threads, MEMORY, before.mem_kib, after.mem_kib,
                kept ? "" : "  LEAKED");
        if (!kept)
            status = 1;
    }
    return status;
}
