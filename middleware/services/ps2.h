// The PS2 device on the second serial port: open, write bytes, read lines, cancel, close.
// Results: 0 success, -1 failure (PS2_OK, PS2_FAILED).
#pragma once

constexpr int PS2_OK = 0;
constexpr int PS2_FAILED = -1;

// 0 opened or already open (the values are then ignored); -1 the port could not be opened (also:
// another user holds it, "open %s busy" in the log) or configured, or its processing thread not
// started. A channel whose line hung up is closed and opened afresh. Baud 2400, 4800, 9600, 19200
// or 115200 (any other keeps the port's speed); data bits 8, else 7; stop bits 1, else 2; parity
// 0 none, 1 odd, else even.
int Mini_ps2_init_mid(unsigned long baud, unsigned long data_bits, unsigned long stop_bits, unsigned long parity);
// 0 all bytes written; -1 the port is not open (or its line hung up), or it stopped taking bytes
// for a second.
int Mini_ps2_write_mid(char *data, unsigned short len);
// Waits up to timeout ms (0xFFFFFFFF or all bits set: no limit) for one line. line must hold 128
// bytes. 0: *len bytes of a line, its closing 0x0D counted, or *len = 0 when
// Mini_ps2_read_exit_mid cancelled the wait. -1 with *len untouched: time-out, or the channel is
// not open, was closed meanwhile, or its line hung up. A line that lost bytes to a full receive
// ring is never returned.
int Mini_ps2_read_mid(char *line, unsigned short *len, unsigned long timeout);
// Always 0: every read waiting at this moment returns with length 0; later reads are not touched.
int Mini_ps2_read_exit_mid();
// Always 0: the port is closed and the channel's threads have ended when it returns.
int Mini_ps2_deinit_mid();
