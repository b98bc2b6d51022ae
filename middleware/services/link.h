// Opening and closing the MCU link, and the protocol layer's two run-time settings.
#pragma once

constexpr unsigned long HANDSHAKE_TIMEOUT_MS = 500;

int Mini_handshake_mid();
int Mini_handshake_release_mid();
int Mini_log_switch_mid(unsigned char sw);
int Mini_wait_timeout_set_mid(unsigned int ms);
