#pragma once
// Every value the simulated firmware answers with, in one place. The control channel's `set`
// commands change a running terminal's copy; these are the values a terminal starts with.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../../middleware/services/manufacturer_code.h"

namespace talvosim {

// The reply payload of the system channel must fit the library's 128-byte reply ring: status plus
// at most 123 text bytes.
constexpr size_t kMaxVersionText = 123;

struct FirmwareValues {
    uint8_t handshake_result = 0x00;
    uint8_t version_status = 0x00;
    // Status for a kind letter the firmware does not know.
    uint8_t version_unknown_kind_status = 0x01;
    // Version texts by kind letter; the key 0 is the answer to a request without a kind.
    std::map<uint8_t, std::string> versions = {
        {'B', "BOOT 1.04"}, {'D', "DRV 2.1.0"}, {'A', "APP 3.4.2"},
        {'H', "HW REV C"},  {'P', "PROT 1.3"},  {0, "TALVO MCU 3.4.2"},
    };
    uint8_t battery_flags = 0x11;
    uint16_t battery_value = 0x1034;
    uint8_t mcode_status = 0x00;
    uint8_t mcode = 42;  // 0 to 99
    // The two code-area bytes ahead of the scrambled digits.
    uint8_t mcode_filler[2] = {0x4D, 0x43};
    uint8_t buzzer_status = 0x00;
    uint8_t led_status = 0x00;
};

// Status bytes of the PSAM slots and the SIM station, as this firmware means them.
constexpr uint8_t kPsamNoCard = 0x01;      // no card in the slot (or no SIM in the station)
constexpr uint8_t kPsamNotPowered = 0x02;  // an APDU to a card that is not powered
constexpr uint8_t kPsamBadRequest = 0x03;  // a request whose fields do not add up
constexpr uint8_t kPsamBadMode = 0x04;     // a DES mode the card does not know
constexpr uint8_t kPsamWrongPin = 0x07;    // detail byte: the tries left
constexpr uint8_t kPsamPinLocked = 0x08;   // no tries left; detail byte 0
constexpr uint8_t kSimNoItem = 0x05;       // item read of an area and index never written
// DES modes of the card's 0x06 command: two-key triple DES, ECB, with the card's key.
constexpr uint8_t kDesEncrypt = 0x00;
constexpr uint8_t kDesDecrypt = 0x01;

// A PSAM card: its data and what it answers with.
struct CardValues {
    std::vector<uint8_t> power_up;                   // the power-up (answer-to-reset) data
    std::vector<std::vector<uint8_t>> applications;  // names that SELECT by name finds
    std::vector<uint8_t> information;                // the 0x05 image (232 bytes)
    std::vector<uint8_t> holder;                     // the 0x09 image (652 bytes), sent on a verified password
    std::vector<uint8_t> id;                         // the 0x07 image: 17-byte ID, 8 extra bytes
    std::vector<uint8_t> des_key;                    // 16 bytes
    std::string pin = "123456";
    uint8_t pin_tries = 3;
};

// The card a terminal starts with in slot 1 or 2 (their power-up data differ in the last byte).
CardValues default_card(int slot);

struct SimValues {
    bool present = true;
    std::vector<uint8_t> iccid = {0x98, 0x68, 0x00, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43};
    uint8_t blank_flag = 1;
    std::string blank_text1 = "BLANK", blank_text2 = "V2.1";
};

constexpr const unsigned char *kMcodeAdjust = talvo::kManufacturerCodeAdjust;

}  // namespace talvosim
