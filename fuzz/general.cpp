// The Pro_General_ byte utilities, each given the buffer sizes its contract states (the counted
// bytes, two more after them for CrcVerify, two output bytes per input byte plus two for
// DataEscape, a 0x06 that ends the input for DataReback), each buffer exactly that large so that
// a sanitizer sees any read past it, each output between guard bytes.
//
// Properties: the CRC is CRC-16/XMODEM and chains; CrcVerify says whether the two bytes after the
// counted ones hold it; LenVerify says 1 exactly for a chain of length-prefixed records that ends
// at the length; escaping round-trips through DataReback; the scramble reverses; memncpy,
// memnset, strncmp, hex2asc and asc2hex do what their one sentence says and write nothing else.
#include <algorithm>

#include "properties.h"
#include "protocol/framing.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool record_chain(const uint8_t *b, size_t n)
{
    size_t at = 0;
    while (at < n) {
        if (n - at < 2)
            return false;
        const size_t len = b[at] | b[at + 1] << 8;
        if (len == 0)
            return false;
        at += len;
    }
    return at == n;
}

void check_crc(const Bytes &in)
{
    const unsigned short n = static_cast<unsigned short>(in.size());
    const unsigned short crc = Pro_General_CalcCrc(in.data(), 0, n);
    FUZZ_CHECK(crc == reference_crc16(in.data(), n));
    const unsigned short half = n / 2;
    FUZZ_CHECK(Pro_General_CalcCrc(in.data() + half, Pro_General_CalcCrc(in.data(), 0, half), n - half) == crc);
    if (n >= 2) {
        const unsigned short counted = n - 2;
        const unsigned tail = reference_crc16(in.data(), counted);
        const int verdict = Pro_General_CrcVerify(in.data(), counted);
        FUZZ_CHECK(verdict == (in[counted] == (tail & 0xff) && in[counted + 1] == (tail >> 8)));
    }
}

void check_copies(const Bytes &in)
{
    const unsigned short n = static_cast<unsigned short>(in.size());
    if (n) {
        Guarded copy(n);
        FUZZ_CHECK(Pro_General_memncpy(copy.data(), in.data(), n) == n);
        FUZZ_CHECK(copy.guards_intact() && std::equal(in.begin(), in.end(), copy.data()));
    }

    // A count of 0 copies the source as a string, without its 0 byte.
    Bytes text(in.begin(), std::find(in.begin(), in.end(), 0));
    const size_t text_len = text.size();
    text.push_back(0);
    Guarded string_copy(text_len);
    FUZZ_CHECK(Pro_General_memncpy(string_copy.data(), text.data(), 0) == text_len);
    FUZZ_CHECK(string_copy.guards_intact() && std::equal(text.begin(), text.end() - 1, string_copy.data()));

    Guarded filled(n);
    const uint8_t value = n ? in[0] : 0;
    Pro_General_memnset(filled.data(), value, n);
    FUZZ_CHECK(filled.guards_intact() &&
               std::all_of(filled.data(), filled.data() + n, [&](uint8_t b) { return b == value; }));

    const unsigned short half = n / 2;
    const Bytes a(in.begin(), in.begin() + half), b(in.begin() + half, in.begin() + 2 * half);
    FUZZ_CHECK(Pro_General_strncmp(a.data(), b.data(), half) == (half != 0 && a == b));

    for (uint8_t byte : in) {
        Guarded digits(2);
        Pro_General_hex2asc(byte, digits.data());
        static const char hex[] = "0123456789ABCDEF";
        FUZZ_CHECK(digits.guards_intact() && digits.data()[0] == hex[byte >> 4] && digits.data()[1] == hex[byte & 15]);
        FUZZ_CHECK(Pro_General_asc2hex(digits.data()[0]) == byte >> 4 &&
                   Pro_General_asc2hex(digits.data()[1]) == (byte & 15));
        const unsigned nibble = Pro_General_asc2hex(byte);
        FUZZ_CHECK(nibble == ((byte > 0x40 ? byte - 0x37u : byte) & 0x0f));
    }
}

void check_lengths(const Bytes &in)
{
    const int verdict = Pro_General_LenVerify(in.data(), static_cast<unsigned short>(in.size()));
    FUZZ_CHECK(verdict == record_chain(in.data(), in.size()));
}

void check_escaping(const Bytes &in)
{
    const unsigned short n = static_cast<unsigned short>(in.size());
    Guarded escaped(2u * n + 2);
    const unsigned short written = Pro_General_DataEscape(in.data(), n, escaped.data());
    FUZZ_CHECK(escaped.guards_intact() && written >= 2 && written <= 2u * n + 2);
    const uint8_t *e = escaped.data();
    FUZZ_CHECK(e[0] == 0x7e && e[written - 1] == 0x7f);
    FUZZ_CHECK(std::none_of(e + 1, e + written - 1, [](uint8_t b) { return b == 0x7e || b == 0x7f; }));

    // DataReback stops at 0x06, so only an inner part without one comes back whole.
    const size_t inner = n > 2 ? n - 2u : 0;
    const uint8_t *inner_bytes = in.data() + (n > 2 ? 1 : 0);
    if (inner + 1 <= 4104 && std::find(inner_bytes, inner_bytes + inner, 0x06) == inner_bytes + inner) {
        Bytes back(e, e + written);
        back.push_back(0x06);
        const unsigned short decoded = Pro_General_DataReback(back.data());
        FUZZ_CHECK(decoded == inner + 3);
        FUZZ_CHECK(back[0] == 0x7e && back[inner + 1] == 0x7f && back[inner + 2] == 0x06);
        FUZZ_CHECK(std::equal(inner_bytes, inner_bytes + inner, back.begin() + 1));
    }

    // Any input, ended by 0x06 after its kept first byte: decoding reads no further and writes
    // no further than it read.
    if (in.empty())
        return;
    Bytes any(in);
    any.push_back(0x06);
    const unsigned short decoded = Pro_General_DataReback(any.data());
    FUZZ_CHECK(decoded >= 2 && decoded <= any.size() && any[decoded - 1] == 0x06);
}

void check_scramble(const Bytes &in)
{
    if (in.size() < 2)
        return;
    const uint8_t start = in[0], selector = in[1] & 1;
    const Bytes rest(in.begin() + 2, in.end());
    // Counted positions start..start+count-1: the buffer holds exactly those.
    if (rest.size() < start)
        return;
    const unsigned short count = static_cast<unsigned short>(rest.size() - start);
    Bytes buffer(rest);
    Pro_General_SecureCalc(buffer.data(), count, start, selector);
    Pro_General_SecureReback(buffer.data(), count, start, selector);
    FUZZ_CHECK(buffer == rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0xFFFF / 2 - 1)
        return 0;
    const Bytes in(data, data + size);
    check_crc(in);
    check_copies(in);
    check_lengths(in);
    check_escaping(in);
    check_scramble(in);
    return 0;
}
