// The diagnostic log file and its switches, and the writers of the library's standard-output lines.
#pragma once

#include <stddef.h>

#include <atomic>

// Set from Java while the link threads log, hence atomic (same size and symbol as a plain int).
extern std::atomic<int> PRODLL_DEBUG;
extern std::atomic<int> MUST_DEBUG;

constexpr const char *LOG_PATH = "/mnt/sdcard/mylog.txt";

int logout_init();   // fresh file; 1 when open
int logout_init2();  // append to an existing file; 1 when open
void logout_deinit();
// Formats one line (%d %x %0Nd %0Nx %s; any other % is copied) and appends it when sw is on.
void logout_put(int sw, const char *format, ...);
// Dumps bytes as " %02x" items, one log call per byte; bytes in [secret_from, secret_to) are
// written as " **" so that card secrets never reach the shared log file.
void logout_dump(int sw, const unsigned char *data, unsigned short len, unsigned short secret_from,
                 unsigned short secret_to);
void Pro_DebugSw(unsigned char sw);

// Standard output may be a pipe that nobody drains, where a write blocks until a signal breaks
// it. A worker names the flag that asks it to stop; once that flag is set, the worker's
// standard-output lines are skipped, so a close never waits on them. Lines are written with no
// lock of the library held.
void stdout_stop_flag(const std::atomic<unsigned char> *flag);
void stdout_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes text whole, as few write calls as it takes (a dump's many items go out together).
void stdout_write(const char *text, size_t len);
