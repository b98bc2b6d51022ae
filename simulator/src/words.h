#pragma once
// The control channel's words and numbers, parsed in one place for the dispatcher and every
// device model.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvosim {

// Splits a control line into words; double quotes group words, with \" and \\ inside them.
bool split_words(const std::string &line, std::vector<std::string> &words);
// "" is an empty byte string; spaces between bytes are not allowed, an odd digit count fails.
bool parse_hex(const std::string &s, std::vector<uint8_t> &out);
std::string to_hex(const std::vector<uint8_t> &bytes, const char *sep = "");
// Plain digits in base, at most max.
bool parse_ulong(const std::string &s, int base, unsigned long max, unsigned long &out);
// Decimal, or hexadecimal with 0x.
bool parse_number(const std::string &s, unsigned long max, unsigned long &out);
// One byte in hexadecimal, 0x allowed.
bool parse_hex_byte(const std::string &s, uint8_t &out);
// "TTCC" (hex type and command), or "*" for any (type = cmd = -1).
bool parse_ttcc(const std::string &s, int &type, int &cmd);

// One control command, or one sub-command of a device: its word, how many words may follow it
// (kAnyWords: no upper limit), and its usage line.
struct CommandForm {
    const char *name;
    size_t min_words, max_words;
    const char *usage;
};
constexpr size_t kAnyWords = static_cast<size_t>(-1);

// The form named by words[at], or null.
const CommandForm *find_form(const std::vector<std::string> &words, size_t at, const std::vector<CommandForm> &forms);
// "" when words[at] names a form and the number of words after it fits, else the error reply
// that says what is wrong ("missing argument", "too many arguments", "unknown <what>: word")
// and the usage of that one command, or of all of them when it is missing or unknown.
// prefix goes before each usage (the words that come before words[at], say).
std::string check_form(const std::vector<std::string> &words, size_t at, const std::vector<CommandForm> &forms,
                       const std::string &what, const std::string &prefix = "");

// Control replies: "ok [info]\n" and "err why\n".
std::string ok(const std::string &info = "");
std::string err(const std::string &why);
std::string hex2(unsigned v);

}  // namespace talvosim
