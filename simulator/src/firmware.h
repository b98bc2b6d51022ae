#pragma once
// The microcontroller: a dispatcher that journals every request, routes each well-formed one by
// frame type and command to its device model (devices/), applies the faults over the model's answer and
// answers the control channel. It does no I/O: what it wants written comes back as a list of
// outputs, which the terminal schedules on the line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/printer.h"
#include "faults.h"
#include "frame.h"
#include "journal.h"
#include "transcript.h"
#include "words.h"

namespace talvosim {

// What a control line asks of the terminal beyond its reply text.
struct ControlResult {
    std::string reply;  // complete reply lines, each ending in '\n'
    bool hangup_now = false;
    bool reopen = false;  // the hang-up leaves the node to be opened again
    bool wait = false;    // hold the reply until the journal has wait_count entries or time runs out
    size_t wait_count = 0;
    long wait_ms = 0;
    bool sheet_cut = false;  // the printer finished a sheet: the terminal writes it and names it
};

class Firmware {
public:
    explicit Firmware(Transcript *transcript);

    void on_frame(const Frame &f, double t_ms, std::vector<Output> &out);
    ControlResult control(const std::string &line, double t_ms, bool line_up, std::vector<Output> &out);
    size_t journal_size() const { return journal_.size(); }
    // The lines of the `values` and `faults` replies, without their closing ".".
    std::string values() const;
    std::string faults() const { return faults_.listing(true); }
    // The printer's paper, which the terminal writes out.
    Printer &printer() { return *printer_; }

    // Transcript lines of a frame in either direction, decoded by the model of its command.
    std::string describe_request(const Frame &f) const;
    std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload) const;
    // The name a model gives the command, or nullptr when no model answers it.
    const char *command_name(uint8_t type, uint8_t cmd) const;
    // Every command some model answers, as TTCC, in order; each is one model's row.
    std::vector<uint16_t> commands() const;

private:
    DeviceModel *model_for(uint8_t type, uint8_t cmd) const;
    bool secret(uint8_t type, uint8_t cmd, bool request) const;

    Transcript *transcript_;
    std::vector<std::unique_ptr<DeviceModel>> models_;
    Printer *printer_;  // one of models_
    FaultList faults_;
    Journal journal_;
};

}  // namespace talvosim
