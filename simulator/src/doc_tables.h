#pragma once
// The developers' tables made from the simulator's own command and fault tables, so that they
// cannot drift from what it answers: `talvo-sim doc-tables` prints them and the build keeps them
// in the guide's companion page.

#include <cstdint>
#include <string>
#include <vector>

namespace talvosim {

class Firmware;

// The frames one JniCall method sends, as TTCC (type << 8 | command), in the order it sends them.
struct JavaCall {
    const char *method;
    std::vector<uint16_t> frames;
    const char *note;  // how many of each, or why none
};
const std::vector<JavaCall> &java_calls();

// Every command the firmware answers, as "0001 handshake, 0002 version, ..." wrapped to `width`.
std::string answered_commands(const Firmware &fw, size_t width);

// The Markdown page: method -> frames, the commands no method sends, and the fault kinds.
std::string doc_tables();

}  // namespace talvosim
