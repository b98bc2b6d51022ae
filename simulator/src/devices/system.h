#pragma once
// The system channel (type 0x00: handshake, version, battery, manufacturer code) and the
// indicators (type 0x02: buzzer, LED). Control: `set ...`.

#include <array>
#include <map>

#include "../firmware_values.h"
#include "device.h"

namespace talvosim {

class SystemModel : public TableModel<SystemModel> {
public:
    SystemModel();
    Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) override;
    std::vector<std::string> control_words() const override { return {"set"}; }
    std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) override;
    std::string values() const override;
    std::string help() const override;

    struct Rows;  // its commands' replies, beside its table

private:
    FirmwareValues values_;
    // What the library switched, in the simulator's reading of the indicator bytes: each LED's
    // last request by its selector, the last buzzer request and how many there were.
    std::map<uint8_t, std::array<uint8_t, 4>> leds_;
    std::vector<uint8_t> buzzer_;
    unsigned long buzzes_ = 0;
};

}  // namespace talvosim
