/*
 * Sends commands to the GPIO device as 4-byte records through one shared descriptor. Opening,
 * closing and record writes take the same mutex, and a record sent while the descriptor is closed
 * is refused, so the opening has to come first. The key hold stands apart: it opens a descriptor
 * of its own, writes one byte and closes it, whatever state the shared one is in.
 */
#include "services/gpio.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int fdGpio = -1;

namespace {

constexpr const char *TAG = "jni_debug";
constexpr int RECORD_LEN = 4;

enum Command : unsigned char { SOUND_SWITCH = 0, MODULE_RESET = 1, BATTERY_STATE = 2 };
constexpr unsigned short MODULE_RESET_VALUE = 0x000B;

// Guards every use of fdGpio, so that a closing never lets a write reach a descriptor number that
// something else has reopened meanwhile. Taken alone, never with another lock of the library.
pthread_mutex_t gpio_mutex = PTHREAD_MUTEX_INITIALIZER;

void debug(const char *text)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "%s", text);
}
// The format reaches the log call as it stands, so it must hold exactly one int conversion.
void debug(const char *format, int value)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, format, value);
}

// The descriptors never leak into programs the application starts.
int open_device()
{
    return open(GPIO_DEVICE_PATH, O_WRONLY | O_CLOEXEC);
}

// The write's result, or -2 when the device is not open (nothing written).
constexpr ssize_t NOT_OPEN = -2;

// The value goes out low byte first: 0x1234 is sent as 34 12.
ssize_t write_record(unsigned char command, unsigned char sub, unsigned short value)
{
    const unsigned char record[RECORD_LEN] = {command, sub, static_cast<unsigned char>(value & 0xFF),
                                              static_cast<unsigned char>(value >> 8)};
    pthread_mutex_lock(&gpio_mutex);
    // The test and the write share one hold of the lock, so no close can fall between them. A
    // failed write gives -1, which keeps -2 distinct.
    const ssize_t n = fdGpio < 0 ? NOT_OPEN : write(fdGpio, record, sizeof record);
    pthread_mutex_unlock(&gpio_mutex);
    return n;
}

unsigned char battery_flags(unsigned char state)
{
    switch (state) {
    case 1: return 0x01;
    case 2: return 0x10;
    case 3: return 0x11;
    case 4: return 0x11;
    case 5: return 0x10;
    default: return 0x00;
    }
}

}  // namespace

int Mini_audio_init_mid()
{
    pthread_mutex_lock(&gpio_mutex);
    // A repeated call keeps the open descriptor; opening again would overwrite its number and leak
    // it.
    if (fdGpio != -1) {
        pthread_mutex_unlock(&gpio_mutex);
        return GPIO_OK;
    }
    fdGpio = open_device();
    // Taken under the lock, since fdGpio may already have changed by the time the result is
    // logged.
    const bool ok = fdGpio >= 0;
    if (!ok)
        fdGpio = -1;
    pthread_mutex_unlock(&gpio_mutex);
    debug(ok ? "init device ok" : "init device failed");
    return ok ? GPIO_OK : GPIO_FAILED;
}

int Mini_audio_deinit_mid()
{
    pthread_mutex_lock(&gpio_mutex);
    const bool was_open = fdGpio != -1;
    if (was_open) {
        close(fdGpio);
        // Reset within the same hold, so later writes see a closed device and a later opening
        // really opens.
        fdGpio = -1;
    }
    pthread_mutex_unlock(&gpio_mutex);
    if (was_open)
        debug("deinit sound ok");
    return GPIO_OK;
}

int Mini_audio_switch_mid(unsigned char value)
{
    const ssize_t n = write_record(SOUND_SWITCH, 0, value);
    if (n == NOT_OPEN) {
        debug("sound device not ready");
        return GPIO_FAILED;
    }
    // A short write counts as a failure just as -1 does.
    debug(n == RECORD_LEN ? "set sound_sw=%d ok" : "set sound_sw=%d failed", value);
    return n == RECORD_LEN ? GPIO_OK : GPIO_FAILED;
}

int Mini_modem_reset_mid()
{
    const ssize_t n = write_record(MODULE_RESET, 0, MODULE_RESET_VALUE);
    if (n == NOT_OPEN) {
        debug("modem device not ready");
        return GPIO_FAILED;
    }
    debug(n == RECORD_LEN ? "send module reset cmd ok" : "send module reset cmd failed");
    return n == RECORD_LEN ? GPIO_OK : GPIO_FAILED;
}

int BatteryUpdate(unsigned char state, unsigned short value)
{
    const ssize_t n = write_record(BATTERY_STATE, battery_flags(state), value);
    if (n == NOT_OPEN) {
        debug("battery device not ready...");
        return GPIO_FAILED;
    }
    if (n == RECORD_LEN)
        return GPIO_OK;
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "update battery state fail, res=%d, write=%d", static_cast<int>(n),
                        RECORD_LEN);
    return GPIO_FAILED;
}

int Mini_key_keep_switch_mid(unsigned char value)
{
    const int fd = open_device();
    if (fd < 0) {
        debug("init sound failed");
        return GPIO_FAILED;
    }
    debug("init sound ok");
    // The result wraps to a byte: 2 gives 0, 3 gives 1 and 0 gives 254. The log line shows this
    // byte, not the caller's value.
    const unsigned char byte = static_cast<unsigned char>(value - 2);
    const bool ok = write(fd, &byte, 1) == 1;
    debug(ok ? "set sound_sw=%d ok" : "set sound_sw=%d failed", byte);
    close(fd);
    if (ok)
        debug("deinit sound ok");
    return ok ? GPIO_OK : GPIO_FAILED;
}
