#pragma once
// The GPIO driver behind "/dev/gpiod11": it takes writes and records each call (its bytes and
// result), with faults on demand. The processes of a run reach it through a preloaded stand-in
// that turns open, write and close of the node into messages on a socket of the run.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/ps2.h"

namespace talvosim {

// The socket inside the sandbox, and the message kinds on it; every request gets a 4-byte
// little-endian result (for an open: 0 or -errno; for a write: bytes taken or -errno).
constexpr const char *kGpioSocketName = "gpiod11";
constexpr char kGpioOpen = 'O';   // followed by the open flags, 4 bytes little-endian
constexpr char kGpioWrite = 'W';  // followed by the bytes of one write call

class GpioDevice {
public:
    explicit GpioDevice(Transcript *transcript) : transcript_(transcript) {}

    int32_t on_open(unsigned id, uint32_t flags, double t_ms);
    int32_t on_write(unsigned id, const std::vector<uint8_t> &bytes, double t_ms);
    void on_close(unsigned id, double t_ms);
    // words[0] is "gpio".
    ControlResult control(const std::vector<std::string> &words);

    static const char *help();

private:
    struct Fault {
        std::string kind;  // open, short, fail
        long remaining = -1;
        unsigned long number = 0;  // errno, or the bytes a short write takes
    };
    bool take_fault(const std::string &kind, unsigned long &number);
    // A journal line, and the same in the transcript followed by `meaning` when there is one.
    void note(double t_ms, const std::string &text, const std::vector<uint8_t> &bytes = {},
              const std::string &meaning = "");

    Transcript *transcript_;
    std::vector<Fault> faults_;
    std::vector<std::string> journal_;
};

}  // namespace talvosim
