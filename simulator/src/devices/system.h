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

    // The commands' replies (rows of its table).
    bool status_only(const Frame &request, std::vector<uint8_t> &payload);
    bool version(const Frame &request, std::vector<uint8_t> &payload);
    bool battery(const Frame &request, std::vector<uint8_t> &payload);
    bool mcode(const Frame &request, std::vector<uint8_t> &payload);

private:
    FirmwareValues values_;
};

}  // namespace talvosim
