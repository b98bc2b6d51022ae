// The simulated terminal's control channel: each input line through split_words and parse_hex,
// then Firmware::control.
//
// Properties: parse_hex accepts exactly an even number of hexadecimal digits and gives the bytes
// they spell (to_hex of them is the input, in upper case); every control reply is complete lines,
// one "ok ..." or "err ..." line or a listing ending with the line "."; a line the words cannot
// be split from is refused.
#include <ctype.h>

#include <string>

#include "firmware.h"
#include "properties.h"
#include "words.h"

using talvosim::ControlResult;
using talvosim::Firmware;
using talvosim::Output;

namespace {

bool all_hex(const std::string &s)
{
    for (unsigned char c : s)
        if (!isxdigit(c))
            return false;
    return true;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

void check_hex(const std::string &word)
{
    std::vector<uint8_t> bytes;
    const bool parsed = talvosim::parse_hex(word, bytes);
    FUZZ_CHECK(parsed == (word.size() % 2 == 0 && all_hex(word)));
    if (parsed)
        FUZZ_CHECK(talvosim::to_hex(bytes) == upper(word));
}

bool starts(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

void check_reply(const std::string &reply)
{
    FUZZ_CHECK(!reply.empty() && reply.back() == '\n');
    const std::string first = reply.substr(0, reply.find('\n'));
    if (first == "ok" || starts(first, "ok ") || starts(first, "err "))
        FUZZ_CHECK(first.size() + 1 == reply.size());
    else  // a listing, possibly of nothing
        FUZZ_CHECK(reply == ".\n" || (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "\n.\n") == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Firmware firmware(nullptr);
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    double t_ms = 0;
    while (at <= input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> words;
        const bool split = talvosim::split_words(line, words);
        for (const std::string &w : words)
            check_hex(w);
        check_hex(line);
        std::vector<Output> out;
        const ControlResult result = firmware.control(line, t_ms, true, out);
        t_ms += 1;
        if (result.wait)
            continue;  // answered by the terminal once the journal fills
        check_reply(result.reply);
        if (!split)
            FUZZ_CHECK(starts(result.reply, "err "));
    }
    return 0;
}
