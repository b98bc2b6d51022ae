#pragma once
// The shape every device model behind the simulated microcontroller has. The dispatcher
// (firmware.h) journals each request, hands a well-formed one to the model that serves its
// command, applies the faults over the model's answer and frames it; a model does no I/O.
//
// To add a device: implement DeviceModel in a file of its own under devices/, and add it to the
// list in Firmware's constructor (firmware.cpp). Its control words must not clash with the
// dispatcher's own (fault, faults, faults-clear, send, hangup, journal, journal-clear,
// wait-journal, values, help) nor with another model's.

#include <cstdint>
#include <string>
#include <vector>

#include "../frame.h"

namespace talvosim {

// Bytes to write on the line, scheduled by the terminal.
struct Output {
    std::vector<uint8_t> bytes;
    int64_t delay_ns = 0;  // counted from the moment the previous output is out
    bool hangup = false;
};

// What a model makes of a request.
enum class Answer {
    kReply,        // the payload is the reply
    kSilent,       // the device is there but does not answer (a silenced slot)
    kNotModelled,  // the model has no such command: no reply unless a fault gives one
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // True for the commands this model answers, by frame type and command byte (each command has
    // one model; most models serve whole types).
    virtual bool serves(uint8_t type, uint8_t cmd) const = 0;
    // The answer to a well-formed request of a command it serves; t_ms is the terminal's clock.
    virtual Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) = 0;
    // How long the device worked on the last request before its reply (a printer printing).
    virtual int64_t busy_ns() const { return 0; }

    // The first words of the control lines it takes, e.g. {"psam"}.
    virtual std::vector<std::string> control_words() const = 0;
    // One control line (words[0] is one of control_words()); returns complete reply lines ("ok
    // ...\n" or "err ...\n"). Unsolicited frames go into out, built with build_frame.
    virtual std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) = 0;
    // Its current values for `values`, and its commands for `help`: lines ending in '\n'.
    virtual std::string values() const = 0;
    virtual std::string help() const = 0;

    // True for the commands whose payloads are secret (passwords, keys, APDUs, card data) in the
    // request or the reply: the transcript shows their bytes as "**".
    virtual bool secret(uint8_t /*type*/, uint8_t /*cmd*/, bool /*request*/) const { return false; }
    // For the transcript: the command's name (nullptr: unknown to this model), and the text after
    // "TT/CC name request|reply" ("" for nothing more). Secrets are shown as "**".
    virtual const char *command_name(uint8_t type, uint8_t cmd) const = 0;
    virtual std::string describe_request(const Frame &request) const = 0;
    virtual std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload) const = 0;
};

}  // namespace talvosim
