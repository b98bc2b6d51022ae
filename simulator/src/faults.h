#pragma once
// Faults on the terminal's lines: one table of kinds (faults.cpp), each with its argument, its
// parser, its help line and the stage at which it acts, so that a new kind is one row there. The
// firmware applies them over every model's reply, the PS2 scanner over what it sends.

#include <cstdint>
#include <string>
#include <vector>

#include "words.h"

namespace talvosim {

struct FaultKind;

struct Fault {
    int type = -1;  // -1: any command (and the PS2 line, which has none)
    int cmd = -1;
    long remaining = -1;  // -1: until cleared
    const FaultKind *kind = nullptr;
    unsigned long number = 0;  // command byte, status byte, chunk size or milliseconds
    std::vector<uint8_t> bytes;
    std::string text;  // the fault as given, for listings
};

// Where a kind acts, which is how it composes with the others (the help says it in words).
enum class FaultStage {
    kHangup,  // wins over everything
    kSilent,  // then no reply at all
    kReply,   // changes the reply's payload or command, in the order set
    kAhead,   // puts bytes ahead of the reply, in the order set
    kTiming,  // delays add up; the smallest chunk size applies to all that goes out
};

// What goes out ahead of the reply: a damaged copy of it (described as the reply is) or raw bytes.
struct FaultAhead {
    std::vector<uint8_t> bytes;
    bool copy = true;
    std::string note;  // "(fault bad-crc: CRC broken)", or for raw bytes their whole description
};

// What the faults that hit one reply (or one PS2 send) make of its timing.
struct FaultTiming {
    int64_t delay_ns = 0;
    size_t chunk = 0;  // 0: no chunking
    // " delay N ms in chunks of N" for the transcript, "" for neither.
    std::string text() const;
};

struct FaultKind {
    const char *name;
    const char *arg;  // its argument's name in the usage ("XX", "HEX", "N", "MS"), or nullptr
    const char *help;
    FaultStage stage;
    bool ps2;  // it applies to the PS2 line as well
    // Reads the argument into the fault; "" or why it is not one.
    std::string (*parse)(const std::string &arg, Fault &f);
    // kTiming: adds its delay or chunk size.
    void (*time)(const Fault &f, FaultTiming &t);
    // kReply: changes the reply; true when it makes one even where the model gives none.
    bool (*edit)(const Fault &f, std::vector<uint8_t> &payload, uint8_t &cmd);
    // kAhead: the bytes that go out ahead of the reply frame (or the PS2 bytes).
    FaultAhead (*ahead)(const Fault &f, const std::vector<uint8_t> &reply);
};

// The kinds, in the help's order, and their forms for `fault` (and the guide's page).
const std::vector<FaultKind> &fault_table();
const std::vector<CommandForm> &fault_kinds();
// The control help's lines for the firmware's kinds and how they compose; for the PS2 line, its
// kinds' usages in one line ("silent, garbage HEX, ...").
std::string fault_help(bool ps2);
constexpr int64_t kFaultChunkGapNs = 1000000;

// The faults of one line: set, listed, matched and counted down.
class FaultList {
public:
    // words[at] is the target (TTCC or *) when with_target, then [count=N] and the kind; returns
    // "ok N" or "err ..." with the usage after usage_prefix.
    std::string add(const std::vector<std::string> &words, size_t at, bool with_target, bool ps2,
                    const std::string &usage_prefix);
    // The faults matching a request (type/cmd -1 for the PS2 line), counted down.
    std::vector<Fault> take(int type, int cmd);
    // One line each, as `faults` lists them (without its closing ".").
    std::string listing(bool with_target) const;
    void clear() { faults_.clear(); }
    // Removes the faults set for type/cmd (-1/-1: those set for any command); how many went.
    size_t clear(int type, int cmd);

private:
    std::vector<Fault> faults_;
};

FaultTiming fault_timing(const std::vector<Fault> &hit);
// What the kAhead faults hit put ahead of reply, in the order set.
std::vector<FaultAhead> faults_ahead(const std::vector<Fault> &hit, const std::vector<uint8_t> &reply);
// The first fault of a stage among those hit, or null.
const Fault *first_of(const std::vector<Fault> &hit, FaultStage stage);

}  // namespace talvosim
