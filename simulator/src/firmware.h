#pragma once
// The microcontroller model: answers requests, applies faults, keeps the journal and answers the
// control channel. It does no I/O: what it wants written comes back as a list of outputs, which
// the terminal schedules on the line.

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_values.h"
#include "frame.h"
#include "journal.h"
#include "transcript.h"

namespace talvosim {

struct Output {
  std::vector<uint8_t> bytes;
  int64_t delay_ns = 0;  // counted from the moment the previous output is out
  bool hangup = false;
};

enum class FaultKind {
  kSilent, kOtherCmd, kEmpty, kStatus, kPayload, kGarbage, kBadCrc, kBadLength, kPreamble9,
  kChunks, kDelay, kHangup,
};

struct Fault {
  int type = -1;  // -1: any command
  int cmd = -1;
  long remaining = -1;  // -1: until cleared
  FaultKind kind = FaultKind::kSilent;
  unsigned long number = 0;  // command byte, status byte, chunk size or milliseconds
  std::vector<uint8_t> bytes;
  std::string text;  // the fault as given, for listings
};

// What a control line asks of the terminal beyond its reply text.
struct ControlResult {
  std::string reply;  // complete reply lines, each ending in '\n'
  bool hangup_now = false;
  bool wait = false;  // hold the reply until the journal has wait_count entries or time runs out
  size_t wait_count = 0;
  long wait_ms = 0;
};

class Firmware {
 public:
  explicit Firmware(Transcript* transcript) : transcript_(transcript) {}

  void on_frame(const Frame& f, double t_ms, std::vector<Output>& out);
  ControlResult control(const std::string& line, double t_ms, bool line_up,
                        std::vector<Output>& out);
  size_t journal_size() const { return journal_.size(); }
  const FirmwareValues& values() const { return values_; }

 private:
  bool model_reply(const Frame& f, std::vector<uint8_t>& payload) const;
  std::string fault_command(const std::vector<std::string>& args);
  std::string set_command(const std::vector<std::string>& args);
  std::string values_text() const;

  Transcript* transcript_;
  FirmwareValues values_;
  std::vector<Fault> faults_;
  Journal journal_;
};

// Splits a control line into words; double quotes group words, with \" and \\ inside them.
bool split_words(const std::string& line, std::vector<std::string>& words);
// "" is an empty byte string; spaces between bytes are not allowed, an odd digit count fails.
bool parse_hex(const std::string& s, std::vector<uint8_t>& out);
std::string to_hex(const std::vector<uint8_t>& bytes, const char* sep = "");

}  // namespace talvosim
