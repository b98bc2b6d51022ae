// Opening and closing the MCU link, and the protocol layer's two run-time settings.
#pragma once

constexpr unsigned long HANDSHAKE_TIMEOUT_MS = 500;

// Opens the link (a link whose line hung up is closed and opened afresh; an open one is kept) and
// exchanges the handshake. -1 the port could not be opened (missing, busy with another user, or
// not configurable) or a thread not started; 247 the request could not be written or the line
// hung up meanwhile; 246 no reply of command 0001 within 500 ms; 31 an empty reply; 0 success;
// any other value is the microcontroller's result byte.
int Mini_handshake_mid();
int Mini_handshake_release_mid();
int Mini_log_switch_mid(unsigned char sw);
int Mini_wait_timeout_set_mid(unsigned int ms);
