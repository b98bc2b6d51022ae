#pragma once
// A readable account of the wire: each frame in either direction with its decoded meaning.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"

namespace talvosim {

class Transcript {
 public:
  Transcript() = default;
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;
  ~Transcript();
  // "-" writes to standard output; "" writes nothing.
  bool open(const std::string& path);
  bool enabled() const { return file_ != nullptr; }

  // One event line, with the frame's bytes on a following line when bytes is non-empty.
  void line(double t_ms, const std::string& text, const std::vector<uint8_t>& bytes = {});

 private:
  FILE* file_ = nullptr;
  bool owned_ = false;
};

// "00/01 handshake request 'S'", "00/04 battery reply flags=0x11 ...", generic for the unknown.
std::string describe_request(const Frame& f);
std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t>& payload);

}  // namespace talvosim
