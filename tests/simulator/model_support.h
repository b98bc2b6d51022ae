// What the device-model tests share: a request as the frame parser hands it to the firmware.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "frame.h"

inline talvosim::Frame good_frame(uint8_t type, uint8_t cmd, std::vector<uint8_t> payload)
{
    talvosim::Frame f;
    f.type = type;
    f.cmd = cmd;
    f.payload = std::move(payload);
    f.crc_ok = f.length_ok = true;
    f.raw = talvosim::build_frame(type, cmd, f.payload);
    return f;
}
