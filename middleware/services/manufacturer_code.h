#pragma once

namespace talvo {

// The microcontroller adds these to the tens and units digit of the manufacturer code, on top of
// the request's challenge; the library subtracts them again. Both sides use this one constant.
constexpr unsigned char kManufacturerCodeAdjust[2] = {0x03, 0x07};

}  // namespace talvo
