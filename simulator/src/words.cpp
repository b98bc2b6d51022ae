/*
 * Turns control text into words, numbers and byte strings, and builds the reply lines that go
 * back. A line is first cut up by split_words, check_form then tests one word and the count after
 * it, and the parsers convert single words. The number parsers all end in parse_ulong, so its
 * strictness holds for decimal, hexadecimal and type/command words alike. Parsers report failure
 * by returning false, while check_form returns a finished error reply. Nothing is kept between
 * calls.
 */
#include "words.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace talvosim {

bool parse_ulong(const std::string &s, int base, unsigned long max, unsigned long &out)
{
    // strtoul would skip any white space and take a sign; the whole word must be the number,
    // including what follows a 0 byte inside it.
    if (s.empty() || !isalnum(static_cast<unsigned char>(s[0])))
        return false;
    // strtoul leaves errno alone on success, so an old value would make a good number fail.
    errno = 0;
    char *end = nullptr;
    const unsigned long v = strtoul(s.c_str(), &end, base);
    // Comparing end with the string's full size refuses trailing characters and an inner 0 byte;
    // errno catches a value too large for unsigned long. out is written only on success.
    if (errno != 0 || end != s.c_str() + s.size() || v > max)
        return false;
    out = v;
    return true;
}

bool parse_number(const std::string &s, unsigned long max, unsigned long &out)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_ulong(s.substr(2), 16, max, out);
    // Base 10 is fixed, so a leading zero does not mean octal: "010" is 10.
    return parse_ulong(s, 10, max, out);
}

bool parse_hex_byte(const std::string &s, uint8_t &out)
{
    std::string t = s;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    unsigned long v = 0;
    // The digit count is limited as well as the value: "0x001" is refused although 1 would fit.
    if (t.empty() || t.size() > 2 || !parse_ulong(t, 16, 0xFF, v))
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

bool parse_ttcc(const std::string &s, int &type, int &cmd)
{
    if (s == "*") {
        type = cmd = -1;
        return true;
    }
    uint8_t t = 0, c = 0;
    // Both halves go into locals first, so type and cmd stay unchanged when either fails. "0601"
    // gives 6 and 1.
    if (s.size() != 4 || !parse_hex_byte(s.substr(0, 2), t) || !parse_hex_byte(s.substr(2), c))
        return false;
    type = t;
    cmd = c;
    return true;
}

// The result points into forms, so it is valid only as long as that vector is alive and unchanged.
const CommandForm *find_form(const std::vector<std::string> &words, size_t at, const std::vector<CommandForm> &forms)
{
    if (at >= words.size())
        return nullptr;
    for (const CommandForm &f : forms)
        if (words[at] == f.name)
            return &f;
    return nullptr;
}

std::string check_form(const std::vector<std::string> &words, size_t at, const std::vector<CommandForm> &forms,
                       const std::string &what, const std::string &prefix)
{
    const CommandForm *f = find_form(words, at, forms);
    if (!f) {
        std::string all;
        for (const CommandForm &x : forms)
            all += std::string(all.empty() ? "" : " | ") + x.usage;
        const std::string why = at >= words.size() ? "missing " + what : "unknown " + what + ": " + words[at];
        return err(why + "; usage: " + prefix + (prefix.empty() ? all : "<" + all + ">"));
    }
    // Cannot wrap below zero: a form was found, so at is less than words.size().
    const size_t after = words.size() - at - 1;
    if (after < f->min_words)
        return err("missing argument; usage: " + prefix + f->usage);
    if (after > f->max_words)
        return err("too many arguments; usage: " + prefix + f->usage);
    return "";
}

std::string ok(const std::string &info)
{
    return info.empty() ? "ok\n" : "ok " + info + "\n";
}
std::string err(const std::string &why)
{
    return "err " + why + "\n";
}

std::string hex2(unsigned v)
{
    // Without printf: the decoder turns every byte of a long log into these.
    static const char digits[] = "0123456789ABCDEF";
    const char buf[2] = {digits[(v >> 4) & 0xF], digits[v & 0xF]};
    return std::string(buf, 2);
}

bool split_words(const std::string &line, std::vector<std::string> &words)
{
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        // A quote groups only at the start of a word: a"b keeps its quote, while "a"b gives the
        // two words a and b. A pair of quotes with nothing inside gives an empty word.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size())
                    c = line[i++];
                w += c;
            }
            if (!closed)
                return false;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w += line[i++];
        }
        words.push_back(w);
    }
    return true;
}

bool parse_hex(const std::string &s, std::vector<uint8_t> &out)
{
    // On failure out keeps the bytes before the bad pair: "12zz" returns false with 0x12 in out.
    out.clear();
    if (s.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        uint8_t b = 0;
        const std::string two = s.substr(i, 2);
        if (two[0] == 'x' || two[1] == 'x' || two[0] == 'X' || two[1] == 'X' || !parse_hex_byte(two, b))
            return false;
        out.push_back(b);
    }
    return true;
}

std::string to_hex(const std::vector<uint8_t> &bytes, const char *sep)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += sep;
        s += hex2(bytes[i]);
    }
    return s;
}

}  // namespace talvosim
