// The functions behind the GPIO character device "/dev/gpiod11": sound switch, modem reset,
// battery hand-over and key hold. Each writes one short record; nothing is read back.
// Results: 0 written (GPIO_OK), -1 failed (GPIO_FAILED). Messages go to the Android log, DEBUG,
// tag "jni_debug".
#pragma once

constexpr const char *GPIO_DEVICE_PATH = "/dev/gpiod11";
constexpr int GPIO_OK = 0;
constexpr int GPIO_FAILED = -1;

// The shared descriptor, -1 while closed; used only under the GPIO lock.
extern int fdGpio;

// 0 opened or already open; -1 the device could not be opened ("init device failed").
int Mini_audio_init_mid();
// Always 0; closes the device when open ("deinit sound ok").
int Mini_audio_deinit_mid();
// Record 00 00 value 00. 0 written; -1 device not open ("sound device not ready") or the write
// was short or failed ("set sound_sw=%d failed").
int Mini_audio_switch_mid(unsigned char value);
// Record 01 00 0B 00. 0 written; -1 not open ("modem device not ready") or short/failed write.
int Mini_modem_reset_mid();
// Record 02 flags value(LSB first); flags by state 1:01 2:10 3:11 4:11 5:10 other:00.
// 0 written; -1 not open ("battery device not ready...") or a short/failed write.
int BatteryUpdate(unsigned char state, unsigned short value);
// Opens the device for this call only and writes the single byte value-2 (mod 256).
// 0 written; -1 the device could not be opened ("init sound failed") or the write failed.
int Mini_key_keep_switch_mid(unsigned char value);
