#pragma once
// The two PSAM slots (type 0x03, commands 0x02 to 0x09). Each slot holds a card or not; a card is
// data (firmware_values.h CardValues) plus a small instruction table for APDUs: GET CHALLENGE,
// SELECT by name, and 6D 00 / 6E 00 for the rest. Control: `psam ...`.

#include <array>

#include "../firmware_values.h"
#include "device.h"

namespace talvosim {

class PsamModel : public TableModel<PsamModel> {
public:
    PsamModel();
    Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) override;
    std::vector<std::string> control_words() const override { return {"psam"}; }
    std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) override;
    std::string values() const override;
    std::string help() const override;

    struct Rows;  // its commands' replies, beside its table

private:
    struct Slot {
        bool present = true;
        bool powered = false;
        bool silent = false;
        uint8_t tries_left = 0;
        CardValues card;
    };
    // The card's answer to an APDU: response data and status word.
    std::vector<uint8_t> apdu(Slot &s, const std::vector<uint8_t> &command) const;
    std::string slot_command(Slot &s, const std::vector<std::string> &a);
    Slot &slot_of(const Frame &f) { return slots_[f.payload[0] - 1]; }

    std::array<Slot, 2> slots_;
};

// Two-key triple DES in ECB over whole 8-byte blocks; false when the data is not whole blocks.
bool card_des(const std::vector<uint8_t> &key, bool encrypt, const std::vector<uint8_t> &in, std::vector<uint8_t> &out);

}  // namespace talvosim
