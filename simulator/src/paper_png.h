#pragma once
// Writing a printed sheet as a PNG (8-bit gray), and reading one back for comparisons.

#include <cstdint>
#include <string>
#include <vector>

namespace talvosim {

bool write_gray_png(const std::string &path, int width, int height, const std::vector<uint8_t> &gray, std::string &err);
// The gray levels of an 8-bit gray PNG; false (with err) for anything else.
bool read_gray_png(const std::string &path, int &width, int &height, std::vector<uint8_t> &gray, std::string &err);

}  // namespace talvosim
