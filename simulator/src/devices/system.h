#pragma once
// The system channel (type 0x00: handshake, version, battery, manufacturer code) and the
// indicators (type 0x02: buzzer, LED). Control: `set ...`.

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
};

}  // namespace talvosim
