#pragma once
// Writing a printed sheet as a PNG (8-bit gray), and reading one back for comparisons.

#include <cstdint>
#include <string>
#include <vector>

namespace talvosim {

// The same PNG in memory, for the panel.
bool encode_gray_png(int width, int height, const std::vector<uint8_t> &gray, std::string &png, std::string &err);
bool write_gray_png(const std::string &path, int width, int height, const std::vector<uint8_t> &gray, std::string &err);
// The gray levels of an 8-bit gray PNG; false (with err) for anything else.
bool read_gray_png(const std::string &path, int &width, int &height, std::vector<uint8_t> &gray, std::string &err);

}  // namespace talvosim
