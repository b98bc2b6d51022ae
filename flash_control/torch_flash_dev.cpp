#include "torch_flash_dev.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

constexpr const char *kDeviceName = "/dev/flash_torch";

// Fixed by the driver; the setters carry the read direction in their encoding too.
constexpr unsigned long kSetTorchDuty = 0x8004472CUL;
constexpr unsigned long kSetFlashOn = 0x8004472DUL;
constexpr unsigned long kSetTorchOnOff = 0x8004472EUL;
constexpr unsigned long kGetFlashState = 0x8004472FUL;

std::atomic<int> fbUsers{0};

// The test of the user count and the open or close that follows form one step,
// so two screens opening at once share one descriptor.
std::mutex openCloseLock;

// The device layer logs without a tag.
constexpr const char *kNoTag = nullptr;

}  // namespace

extern "C" {

int fbHandle = -1;

int torch_flash_open_dev(void)
{
    std::lock_guard<std::mutex> hold(openCloseLock);
    if (fbUsers.load() == 0) {
        fbHandle = open(kDeviceName, O_RDWR);
        __android_log_print(ANDROID_LOG_DEBUG, kNoTag, "open torch_flash driver fb=%d\n", fbHandle);
    }
    if (fbHandle >= 0) {
        fbUsers.fetch_add(1);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kNoTag, "[%s] open file failed! DEVICE_NAME:%s, fb:%d\n",
                            "int torch_flash_open_dev()", kDeviceName, fbHandle);
    }
    return fbHandle;
}

int torch_flash_close_dev(int descriptor)
{
    std::lock_guard<std::mutex> hold(openCloseLock);
    if (fbUsers.load() <= 0) {
        __android_log_print(ANDROID_LOG_DEBUG, kNoTag, "closekd_nolock user<=0 \n");
        return 0;
    }
    if (fbUsers.load() == 1) {
        // The caller's number only names the device; closing it instead of our own
        // handle would close an unrelated descriptor of the process and leak the device.
        (void)descriptor;
        close(fbHandle);
        __android_log_print(ANDROID_LOG_DEBUG, kNoTag, "[%s] close DEVICE_NAME:%s\n", "int torch_flash_close_dev(int)",
                            kDeviceName);
        fbHandle = -1;
    }
    fbUsers.fetch_sub(1);
    return 0;
}

int set_strobe_onoff(int descriptor, int value)
{
    int arg = value;
    if (ioctl(descriptor, kSetTorchOnOff, &arg) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kNoTag, "[%s] ioctl SET_STROBE_ONOFF failed!\n",
                            "int set_strobe_onoff(int, int)");
        return -1;
    }
    return 0;
}

int set_strobe_torch_duty(int descriptor, int duty)
{
    if (descriptor <= 0)
        return 0;
    int arg = duty;
    return ioctl(descriptor, kSetTorchDuty, &arg) < 0 ? -1 : 0;
}

int set_strobe_flash_on(int descriptor, int value)
{
    if (descriptor <= 0)
        return 0;
    int arg = value;
    if (ioctl(descriptor, kSetFlashOn, &arg) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kNoTag, "ioctl SET_STROBE_FLASH_ON failed!\n");
        return -1;
    }
    return 0;
}

int get_strobe_flash_state(int descriptor)
{
    int state = -1;
    if (ioctl(descriptor, kGetFlashState, &state) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kNoTag, "[%s] ioctl get_strobe_flash_state failed!\n",
                            "int get_strobe_flash_state(int)");
        return -1;
    }
    __android_log_print(ANDROID_LOG_ERROR, kNoTag, "get_strobe_flash_state state=%d \n", state);
    return state;
}

}  // extern "C"
