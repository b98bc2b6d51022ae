#pragma once
// The SIM programming station (type 0x03, commands 0x0A to 0x0F): ICCID, blank check, IMSI and
// SMSC writes that it stores, and an item store that item write fills and item read reads back.
// Control: `sim ...`.

#include <map>
#include <utility>

#include "../firmware_values.h"
#include "device.h"

namespace talvosim {

class SimModel : public TableModel<SimModel> {
public:
    SimModel();
    Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) override;
    std::vector<std::string> control_words() const override { return {"sim"}; }
    std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) override;
    std::string values() const override;
    std::string help() const override;

    struct Rows;  // its commands' replies, beside its table

private:
    SimValues values_;
    std::string imsi1_, imsi2_, smsc_;
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> items_;  // by area and index
};

}  // namespace talvosim
