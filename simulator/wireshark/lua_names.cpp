// Writes talvo.lua from its template, with the command names the simulator's describers give, so
// that the dissector and the transcript name every command alike.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: talvo-lua-names TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream t;
    t << in.rdbuf();
    std::string text = t.str();
    // Only describe_request is used here; no request is sent through this object.
    talvosim::Firmware fw(nullptr);
    std::string names;
    for (unsigned type = 0; type < 256; ++type)
        for (unsigned cmd = 0; cmd < 256; ++cmd) {
            talvosim::Frame f;
            f.type = static_cast<uint8_t>(type);
            f.cmd = static_cast<uint8_t>(cmd);
            // The frame is made up, not received, so both checks are marked as passed by hand.
            f.crc_ok = f.length_ok = true;
            const std::string d = fw.describe_request(f);  // "TT/CC name request..."
            const size_t end = d.find(" request");
            // The name starts after the six characters of "TT/CC ". For "00/01 handshake request
            // 'S'" end is 15, which leaves 9 characters, "handshake". Without " request" the
            // length is 0 and the pair gets no row.
            const std::string name = d.substr(6, end == std::string::npos ? 0 : end - 6);
            if (name.empty() || name == "command")
                continue;
            char row[96];
            snprintf(row, sizeof row, "    [0x%02X%02X] = \"%s\",\n", type, cmd, name.c_str());
            names += row;
        }
    // The marker includes its line break because each row brings its own. A template that cannot
    // be read gives empty text and also ends in the error below.
    const std::string marker = "@TALVO_COMMAND_NAMES@\n";
    const size_t at = text.find(marker);
    if (at == std::string::npos) {
        fprintf(stderr, "talvo-lua-names: %s has no %s", argv[1], marker.c_str());
        return 1;
    }
    text.replace(at, marker.size(), names);
    const std::string temp = std::string(argv[2]) + ".part";
    std::ofstream out(temp);
    out << text;
    // Closing flushes the stream, so a late write error shows in the test below and the rename is
    // not tried.
    out.close();
    if (!out || rename(temp.c_str(), argv[2]) != 0) {
        fprintf(stderr, "talvo-lua-names: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
