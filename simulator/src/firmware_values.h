#pragma once
// Every value the simulated firmware answers with, in one place. The control channel's `set`
// commands change a running terminal's copy; these are the values a terminal starts with.

#include <cstdint>
#include <map>
#include <string>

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
      {'B', "BOOT 1.04"},   {'D', "DRV 2.1.0"}, {'A', "APP 3.4.2"},
      {'H', "HW REV C"},    {'P', "PROT 1.3"},  {0, "TALVO MCU 3.4.2"},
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

constexpr const unsigned char* kMcodeAdjust = talvo::kManufacturerCodeAdjust;

}  // namespace talvosim
