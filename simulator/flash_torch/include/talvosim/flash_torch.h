// The simulated flash/torch driver behind "/dev/flash_torch": where one run keeps
// its state, journal and fault switches, and small readers for tests.
//
// Files in kStateDir (all decimal text):
//   torch, duty, flash   last value set by the torch on/off, duty and flash-on requests
//   state                what the state request returns (written by tests)
//   journal              one line per driver event, in order:
//                          open flags=0x<hex> fd=<n>      | open refused errno=<n>
//                          ioctl fd=<n> req=0x<hex> arg=<n> ret=<0|-1>
//                          stray fd=<n> req=0x<hex>        (a driver request on another descriptor)
//                          close fd=<n>
//   refuse-open          present: opening the device fails; content: errno (default ENODEV)
//   fail-<8 hex digits>  present: that request fails with EIO; content: the value the
//                        driver leaves in the argument before failing (optional)
//   open-delay-ms        present: each open of the device takes that long (to expose races)
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvosim {
namespace flash_torch {

constexpr const char *kDevicePath = "/dev/flash_torch";
constexpr const char *kStateDir = "/run/talvo-sim/flash_torch";

constexpr unsigned long kTorchDuty = 0x8004472CUL;
constexpr unsigned long kFlashOn = 0x8004472DUL;
constexpr unsigned long kTorchOnOff = 0x8004472EUL;
constexpr unsigned long kFlashState = 0x8004472FUL;

inline std::string path(const std::string &name)
{
    return std::string(kStateDir) + "/" + name;
}

inline std::string failSwitch(unsigned long request)
{
    char name[32];
    snprintf(name, sizeof name, "fail-%08lx", request);
    return name;
}

inline bool write(const std::string &name, const std::string &content)
{
    std::ofstream out(path(name), std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

inline int value(const std::string &name, int missing = 0)
{
    std::ifstream in(path(name));
    int v = missing;
    if (!(in >> v))
        return missing;
    return v;
}

inline std::vector<std::string> journal()
{
    std::vector<std::string> lines;
    std::ifstream in(path("journal"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace flash_torch
}  // namespace talvosim
