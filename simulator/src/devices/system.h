#pragma once
// The system channel (type 0x00: handshake, version, battery, manufacturer code) and the
// indicators (type 0x02: buzzer, LED). Control: `set ...`.

#include "../firmware_values.h"
#include "device.h"

namespace talvosim {

class SystemModel : public DeviceModel {
public:
    bool serves(uint8_t type, uint8_t) const override { return type == 0x00 || type == 0x02; }
    Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) override;
    std::vector<std::string> control_words() const override { return {"set"}; }
    std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) override;
    std::string values() const override;
    std::string help() const override;
    const char *command_name(uint8_t type, uint8_t cmd) const override;
    std::string describe_request(const Frame &request) const override;
    std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload) const override;

private:
    FirmwareValues values_;
};

}  // namespace talvosim
