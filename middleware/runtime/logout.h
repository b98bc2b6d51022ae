// The diagnostic log file and its switches.
#pragma once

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
