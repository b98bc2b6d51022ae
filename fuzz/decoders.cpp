// Every reply decoder, as one table: each row calls one decoder the way its real caller does
// (the output sizes the caller passes, between guard bytes) and checks what it may return and
// write. A new codec family adds its rows here.
//
// The input: one byte for the decoders that take a parameter (the manufacturer-code challenge),
// then the reply payload. The Unpack_ rows get the payload in a buffer of exactly its length, so
// a sanitizer sees any read past it; the reply rows get it in a _protocol_pdu_out, as the
// packet service delivers it.
//
// Properties: results are among the documented codes; a refused reply writes nothing; a decoded
// reply writes what it carries and nothing past the caller's buffer.
#include <algorithm>

#include "properties.h"
#include "protocol/codec_card_reader.h"
#include "protocol/codec_printer.h"
#include "protocol/codec_psam.h"
#include "protocol/codec_system.h"
#include "services/manufacturer_code.h"
#include "services/system.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reply {
    explicit Reply(const Bytes &payload)
    {
        pdu.type = 0;
        pdu.cmd = 0;
        pdu.len = static_cast<unsigned short>(payload.size());
        std::copy(payload.begin(), payload.end(), pdu.data);
    }
    _protocol_pdu_out pdu;
};

// A status byte, or the empty-reply code when there is no byte.
bool status_result(int r, const Bytes &p, int empty)
{
    return p.empty() ? r == empty : r == p[0];
}

// A decoder whose result is the reply's status byte: both its forms, the codec on the exact
// payload and the reply applier on the delivered reply.
template <int (*unpack)(unsigned char *, unsigned short), int (*applier)(_protocol_pdu_out *), int empty>
void status_decoder(const Bytes &p, uint8_t)
{
    Reply reply(p);
    FUZZ_CHECK(status_result(applier(&reply.pdu), p, empty));
    Bytes exact(p);
    FUZZ_CHECK(status_result(unpack(exact.data(), static_cast<unsigned short>(exact.size())), p, empty));
}

template <int (*unpack)(unsigned char *, unsigned short), int empty> void status_codec(const Bytes &p, uint8_t)
{
    Bytes exact(p);
    FUZZ_CHECK(status_result(unpack(exact.data(), static_cast<unsigned short>(exact.size())), p, empty));
}

// ---- system channel (type 0x00) ---------------------------------------------------------------

// Unpack_0002's caller provides room for the whole reply.
void version_codec(const Bytes &p, uint8_t)
{
    Bytes exact(p);
    Guarded text(p.size());
    const int r = Unpack_0002(exact.data(), static_cast<unsigned short>(exact.size()), text.data());
    FUZZ_CHECK(text.guards_intact());
    FUZZ_CHECK(status_result(r, p, EMPTY_SYSTEM_REPLY));
    if (r == 0 && p.size() >= 2) {
        FUZZ_CHECK(std::equal(p.begin() + 1, p.end(), text.data()) && text.data()[p.size() - 1] == 0);
    } else {
        FUZZ_CHECK(text.untouched());
    }
}

// The version service: VERSION_TEXT_SIZE bytes of text, a longer text cut with its 0 byte.
void version_reply(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded text(VERSION_TEXT_SIZE);
    const int r = version_from_reply(&reply.pdu, text.data());
    FUZZ_CHECK(text.guards_intact());
    FUZZ_CHECK(status_result(r, p, EMPTY_SYSTEM_REPLY));
    if (r == 0 && p.size() >= 2) {
        const size_t n = std::min<size_t>(p.size(), VERSION_TEXT_SIZE) - 1;
        FUZZ_CHECK(std::equal(p.begin() + 1, p.begin() + 1 + static_cast<long>(n), text.data()) && text.data()[n] == 0);
    } else {
        FUZZ_CHECK(text.untouched());
    }
}

void battery_codec(const Bytes &p, uint8_t)
{
    Bytes exact(p);
    Guarded state(1), value(sizeof(unsigned short));
    const int r = Unpack_0004(exact.data(), static_cast<unsigned short>(exact.size()), state.data(),
                              reinterpret_cast<unsigned short *>(value.data()));
    FUZZ_CHECK(state.guards_intact() && value.guards_intact());
    FUZZ_CHECK(r == (p.empty() ? EMPTY_SYSTEM_REPLY : 0));
    if (r != 0)
        FUZZ_CHECK(state.untouched() && value.untouched());
    else
        FUZZ_CHECK(state.data()[0] >= 1 && state.data()[0] <= 5);
}

// The battery service: a reply without both value bytes tells nothing and writes nothing.
void battery_reply(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded state(1), value(sizeof(unsigned short));
    const int r = battery_from_reply(&reply.pdu, state.data(), reinterpret_cast<unsigned short *>(value.data()));
    FUZZ_CHECK(state.guards_intact() && value.guards_intact());
    FUZZ_CHECK(r == (p.size() >= 3 ? 0 : EMPTY_SYSTEM_REPLY));
    if (r != 0) {
        FUZZ_CHECK(state.untouched() && value.untouched());
    } else {
        unsigned short v;
        memcpy(&v, value.data(), sizeof v);
        FUZZ_CHECK(state.data()[0] >= 1 && state.data()[0] <= 5 && v == (p[1] | p[2] << 8));
    }
}

// Unpack_0005's caller provides room for the whole reply.
void mcode_codec(const Bytes &p, uint8_t)
{
    Bytes exact(p);
    Guarded area(std::max<size_t>(p.size(), 1)), area_len(sizeof(unsigned short));
    const int r = Unpack_0005(exact.data(), static_cast<unsigned short>(exact.size()), area.data(),
                              reinterpret_cast<unsigned short *>(area_len.data()));
    FUZZ_CHECK(area.guards_intact() && area_len.guards_intact());
    FUZZ_CHECK(status_result(r, p, EMPTY_SYSTEM_REPLY));
    if (r != 0) {
        FUZZ_CHECK(area.untouched() && area_len.untouched());
        return;
    }
    unsigned short n;
    memcpy(&n, area_len.data(), sizeof n);
    FUZZ_CHECK(n == (p.size() > 3 ? p.size() - 3 : 0));
    FUZZ_CHECK(n ? std::equal(p.begin() + 3, p.end(), area.data()) : area.data()[0] == 0);
}

// The manufacturer-code service: results as signed bytes, a code of two decimal digits at most.
void mcode_reply(const Bytes &p, uint8_t extra)
{
    Reply reply(p);
    const uint8_t challenge = extra % 200;
    Guarded code(1);
    const int r = manufacturer_code_from_reply(&reply.pdu, challenge, code.data());
    FUZZ_CHECK(code.guards_intact());
    if (p.empty()) {
        FUZZ_CHECK(r == EMPTY_SYSTEM_REPLY);
    } else if (p[0] != 0) {
        FUZZ_CHECK(r == static_cast<signed char>(p[0]));
    } else {
        FUZZ_CHECK(r == (p.size() >= 3 + 4 ? 0 : EMPTY_SYSTEM_REPLY));
    }
    if (r != 0) {
        FUZZ_CHECK(code.untouched());
        return;
    }
    FUZZ_CHECK(code.data()[0] <= 99);
    // A code that went out as two digits comes back as itself.
    uint8_t digits[2];
    for (int i = 0; i < 2; ++i)
        digits[i] = static_cast<uint8_t>(p[3 + 2 + i] - challenge - talvo::kManufacturerCodeAdjust[i]);
    if (digits[0] >= '0' && digits[0] <= '9' && digits[1] >= '0' && digits[1] <= '9')
        FUZZ_CHECK(code.data()[0] == (digits[0] - '0') * 10 + (digits[1] - '0'));
}

// ---- printer channel (type 0x06) ---------------------------------------------------------------

// The printer's condition byte: bit 4 first, then bits 0 to 3; none of them set is no answer.
int printer_condition(const Bytes &p)
{
    if (p.empty())
        return PRINTER_EMPTY_REPLY;
    const uint8_t c = p[0];
    if (c == 0)
        return 0;
    static const struct {
        uint8_t bit;
        int code;
    } order[] = {
        {0x10, PRINTER_CONDITION_BIT4}, {0x01, PRINTER_NO_PAPER},       {0x02, PRINTER_CONDITION_BIT1},
        {0x04, PRINTER_CONDITION_BIT2}, {0x08, PRINTER_CONDITION_BIT3},
    };
    for (const auto &o : order)
        if (c & o.bit)
            return o.code;
    return PRINTER_EMPTY_REPLY;
}

template <int (*unpack)(unsigned char *, unsigned short)> void condition_codec(const Bytes &p, uint8_t)
{
    Bytes exact(p);
    FUZZ_CHECK(unpack(exact.data(), static_cast<unsigned short>(exact.size())) == printer_condition(p));
}

template <int (*applier)(_protocol_pdu_out *)> void condition_reply(const Bytes &p, uint8_t)
{
    Reply reply(p);
    FUZZ_CHECK(applier(&reply.pdu) == printer_condition(p));
}

// The temperature: a failed status zeroes it (as documented), a missing reading leaves it alone.
void printer_temperature(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded temperature(1);
    const int r = Pro_0609_Unpack(&reply.pdu, temperature.data());
    FUZZ_CHECK(temperature.guards_intact());
    if (p.empty() || (p[0] == 0 && p.size() < 2)) {
        FUZZ_CHECK(r == PRINTER_EMPTY_REPLY && temperature.untouched());
    } else if (p[0] != 0) {
        FUZZ_CHECK(r == p[0] && temperature.data()[0] == 0);
    } else {
        FUZZ_CHECK(r == 0 && temperature.data()[0] == p[1]);
    }
    Bytes exact(p);
    unsigned char t = 0;
    FUZZ_CHECK(Unpack_0609(exact.data(), static_cast<unsigned short>(exact.size()), &t) == r);
}

// ---- PSAM slots and SIM station (type 0x03) -----------------------------------------------------

// The status, or -1 when a success goes on to its data.
int psam_status(const Bytes &p)
{
    return p.empty() ? EMPTY_PSAM_REPLY : p[0] != 0 ? p[0] : -1;
}

// 0302, 0304, 0306 and 0702: the data after three bytes, into room for the whole reply; status()
// gives the expected result, or -1 for success.
template <int (*applier)(_protocol_pdu_out *, unsigned short *, unsigned char *), int (*status_of)(const Bytes &)>
void data_after_three(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded data_len(sizeof(unsigned short)), data(std::max<size_t>(p.size(), 1));
    const int r = applier(&reply.pdu, reinterpret_cast<unsigned short *>(data_len.data()), data.data());
    FUZZ_CHECK(data_len.guards_intact() && data.guards_intact());
    const int status = status_of(p);
    FUZZ_CHECK(r == (status >= 0 ? status : 0));
    if (r != 0) {
        FUZZ_CHECK(data_len.untouched() && data.untouched());
        return;
    }
    unsigned short n;
    memcpy(&n, data_len.data(), sizeof n);
    FUZZ_CHECK(n == (p.size() > 3 ? p.size() - 3 : 0));
    FUZZ_CHECK(n ? std::equal(p.begin() + 3, p.end(), data.data()) : data.data()[0] == 0);
}

// A record image from byte 3, cut to the record; a success without data leaves it alone.
template <typename Record, int (*applier)(_protocol_pdu_out *, Record *)> void psam_record(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded record(sizeof(Record));
    const int r = applier(&reply.pdu, reinterpret_cast<Record *>(record.data()));
    FUZZ_CHECK(record.guards_intact());
    const int status = psam_status(p);
    FUZZ_CHECK(r == (status >= 0 ? status : 0));
    if (r != 0 || p.size() <= 3) {
        FUZZ_CHECK(r != 0 ? record.untouched() : record.untouched(1, sizeof(Record) - 1));
        return;
    }
    const size_t n = std::min(p.size() - 3, sizeof(Record));
    FUZZ_CHECK(std::equal(p.begin() + 3, p.begin() + 3 + static_cast<long>(n), record.data()) &&
               record.untouched(n, sizeof(Record) - n));
}

// 0308: the detail byte is written whatever the status.
void psam_detail(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded detail(1);
    const int r = Pro_0308_Unpack(&reply.pdu, detail.data());
    FUZZ_CHECK(detail.guards_intact());
    if (p.empty()) {
        FUZZ_CHECK(r == EMPTY_PSAM_REPLY && detail.untouched());
        return;
    }
    FUZZ_CHECK(r == p[0] && detail.data()[0] == (p.size() > 3 ? p[3] : 0));
}

// 0309: a failure with a detail byte clears the record; a success writes the image and detail 0.
void psam_user(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded detail(1), record(sizeof(UaerData));
    const int r = Pro_0309_Unpack(&reply.pdu, detail.data(), reinterpret_cast<UaerData *>(record.data()));
    FUZZ_CHECK(detail.guards_intact() && record.guards_intact());
    if (p.size() <= 3) {
        FUZZ_CHECK(r == (p.empty() ? EMPTY_PSAM_REPLY : p[0]) && detail.untouched() && record.untouched());
    } else if (p[0] != 0) {
        FUZZ_CHECK(r == p[0] && detail.data()[0] == p[3]);
        FUZZ_CHECK(std::all_of(record.data(), record.data() + record.size(), [](uint8_t b) { return b == 0; }));
    } else {
        const size_t n = std::min(p.size() - 3, sizeof(UaerData));
        FUZZ_CHECK(r == 0 && detail.data()[0] == 0);
        FUZZ_CHECK(std::equal(p.begin() + 3, p.begin() + 3 + static_cast<long>(n), record.data()) &&
                   record.untouched(n, sizeof(UaerData) - n));
    }
}

// 030A: two counted texts of at most 64 bytes, each given a 0 byte, into SIM_TEXT_SIZE bytes.
void sim_blank_check(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded flag(1), c1(1), text1(SIM_TEXT_SIZE), c2(1), text2(SIM_TEXT_SIZE);
    const int r = Pro_030A_Unpack(&reply.pdu, flag.data(), c1.data(), text1.data(), c2.data(), text2.data());
    FUZZ_CHECK(flag.guards_intact() && c1.guards_intact() && text1.guards_intact() && c2.guards_intact() &&
               text2.guards_intact());
    const int status = psam_status(p);
    const size_t n1 = p.size() >= 3 ? p[2] : 0, n2 = p.size() >= 4 + n1 ? p[3 + n1] : 0;
    const bool fits =
        p.size() >= 3 && n1 < SIM_TEXT_SIZE && 4 + n1 <= p.size() && n2 < SIM_TEXT_SIZE && 4 + n1 + n2 <= p.size();
    FUZZ_CHECK(r == (status >= 0 ? status : fits ? 0 : PSAM_REPLY_DOES_NOT_FIT));
    if (r != 0) {
        FUZZ_CHECK(flag.untouched() && c1.untouched() && text1.untouched() && c2.untouched() && text2.untouched());
        return;
    }
    FUZZ_CHECK(flag.data()[0] == p[1] && c1.data()[0] == n1 && c2.data()[0] == n2);
    FUZZ_CHECK(std::equal(p.begin() + 3, p.begin() + 3 + static_cast<long>(n1), text1.data()) && text1.data()[n1] == 0);
    FUZZ_CHECK(
        std::equal(p.begin() + 4 + static_cast<long>(n1), p.begin() + 4 + static_cast<long>(n1 + n2), text2.data()) &&
        text2.data()[n2] == 0);
}

// 030E and 030F: a counted run of bytes into 255 bytes.
template <int (*applier)(_protocol_pdu_out *, unsigned char *, unsigned char *)>
void sim_counted(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded count(1), data(255);
    const int r = applier(&reply.pdu, count.data(), data.data());
    FUZZ_CHECK(count.guards_intact() && data.guards_intact());
    const int status = psam_status(p);
    const bool fits = p.size() >= 2 && 2u + p[1] <= p.size();
    FUZZ_CHECK(r == (status >= 0 ? status : fits ? 0 : PSAM_REPLY_DOES_NOT_FIT));
    if (r != 0) {
        FUZZ_CHECK(count.untouched() && data.untouched());
        return;
    }
    FUZZ_CHECK(count.data()[0] == p[1] && std::equal(p.begin() + 2, p.begin() + 2 + p[1], data.data()) &&
               data.untouched(p[1], 255 - p[1]));
}

// ---- card reader (type 0x07) and type 0x04 -------------------------------------------------------
// No service calls these: the rooms are those their header states.

// The status, or -1 when a success goes on to its fields.
int card_status(const Bytes &p)
{
    return p.empty() ? EMPTY_CARD_READER_REPLY : p[0] != 0 ? p[0] : -1;
}

void card_mode(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded mode(1), data(256);
    const int r = Pro_0701_Unpack(&reply.pdu, mode.data(), data.data());
    FUZZ_CHECK(mode.guards_intact() && data.guards_intact());
    const int status = card_status(p);
    const bool whole = status < 0 && p.size() >= 4 && p.size() - 4 >= p[3];
    FUZZ_CHECK(r == (status >= 0 ? status : whole ? 0 : EMPTY_CARD_READER_REPLY));
    if (r != 0) {
        FUZZ_CHECK(mode.untouched() && data.untouched());
        return;
    }
    FUZZ_CHECK(data.data()[0] == p[3] && std::equal(p.begin() + 4, p.begin() + 4 + p[3], data.data() + 1));
    const auto one_of = [](uint8_t b, const char *set) { return b && strchr(set, b); };
    const uint8_t expected = one_of(p[1], "ABab") ? p[1] : one_of(p[2], "CMcm") ? p[2] : Guarded::FILL_BYTE;
    FUZZ_CHECK(mode.data()[0] == expected);
}

void card_bytes(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded data(std::max<size_t>(p.size(), 1));
    const int r = Pro_0709_Unpack(&reply.pdu, data.data());
    FUZZ_CHECK(data.guards_intact());
    const int status = card_status(p);
    FUZZ_CHECK(r == (status >= 0 ? status : 0));
    if (r != 0 || p.size() < 2)
        FUZZ_CHECK(data.untouched());
    else
        FUZZ_CHECK(std::equal(p.begin() + 1, p.end(), data.data()));
}

// 070B and 070D: a failure status clears the value; an empty or cut reply leaves it untouched.
template <int (*applier)(_protocol_pdu_out *, unsigned int *)> void card_value(const Bytes &p, uint8_t)
{
    Reply reply(p);
    Guarded value(sizeof(unsigned int));
    const int r = applier(&reply.pdu, reinterpret_cast<unsigned int *>(value.data()));
    FUZZ_CHECK(value.guards_intact());
    const int status = card_status(p);
    FUZZ_CHECK(r == (status >= 0 ? status : p.size() >= 5 ? 0 : EMPTY_CARD_READER_REPLY));
    if (r == EMPTY_CARD_READER_REPLY && (p.empty() || p[0] == 0)) {
        FUZZ_CHECK(value.untouched());
        return;
    }
    unsigned int v;
    memcpy(&v, value.data(), sizeof v);
    FUZZ_CHECK(v == (r == 0 ? static_cast<unsigned>(p[1] | p[2] << 8 | p[3] << 16 | p[4] << 24) : 0u));
}

// 0401: three slots of a length byte and at most 255 data bytes, filled back to back from the
// payload; a length of 0 takes the bytes up to the next zero byte.
void card_slots(const Bytes &p, uint8_t)
{
    Bytes exact(p);
    Guarded out(sizeof(_s_0401_out_));
    const int r = Unpack_0401(exact.data(), static_cast<unsigned short>(exact.size()),
                              reinterpret_cast<_s_0401_out_ *>(out.data()));
    FUZZ_CHECK(out.guards_intact());
    const int kind = p.empty() ? -1 : p[0] & 0x03;
    FUZZ_CHECK(r == (kind == 0x01 ? CARD_0401_KIND_01 : kind == 0x03 ? CARD_0401_KIND_11 : CARD_0401_DONE));
    if (kind < 0 || kind == 0x01 || kind == 0x03 || p.size() < 4) {
        FUZZ_CHECK(out.untouched());
        return;
    }
    const uint8_t(*slot)[256] = reinterpret_cast<const _s_0401_out_ *>(out.data())->slot;
    size_t at = 4;
    for (int k = 0; k < 3; ++k) {
        const size_t room = std::min<size_t>(p.size() - at, 255);
        size_t n = p[1 + k];
        if (n == 0)
            n = static_cast<size_t>(
                std::find(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + room), 0) -
                (p.begin() + static_cast<long>(at)));
        n = std::min(n, room);
        FUZZ_CHECK(slot[k][0] == p[1 + k] &&
                   std::equal(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + n), slot[k] + 1));
        at += n;
    }
}

struct Row {
    const char *name;
    void (*check)(const Bytes &payload, uint8_t extra);
};

const Row rows[] = {
    {"0001 handshake", status_decoder<Unpack_0001, Pro_0001_Unpack, EMPTY_SYSTEM_REPLY>},
    {"0002 version (codec)", version_codec},
    {"0002 version (service)", version_reply},
    {"0004 battery (codec)", battery_codec},
    {"0004 battery (service)", battery_reply},
    {"0005 manufacturer code (codec)", mcode_codec},
    {"0005 manufacturer code (service)", mcode_reply},
    {"0201 buzzer", status_decoder<Unpack_0201, Pro_0201_Unpack, EMPTY_INDICATOR_REPLY>},
    {"0202 LED", status_decoder<Unpack_0202, Pro_0202_Unpack, EMPTY_INDICATOR_REPLY>},
    {"0601 printer status (codec)", condition_codec<Unpack_0601>},
    {"0601 printer status (reply)", condition_reply<Pro_0601_Unpack>},
    {"0602 (codec)", condition_codec<Unpack_0602>},
    {"0603 (codec)", condition_codec<Unpack_0603>},
    {"0604 print parameters", status_decoder<Unpack_0604, Pro_0604_Unpack, PRINTER_EMPTY_REPLY>},
    {"0605 density", status_decoder<Unpack_0605, Pro_0605_Unpack, PRINTER_EMPTY_REPLY>},
    {"0606", status_decoder<Unpack_0606, Pro_0606_Unpack, PRINTER_EMPTY_REPLY>},
    {"0607 text (codec)", condition_codec<Unpack_0607>},
    {"0607 text (reply)", condition_reply<Pro_0607_Unpack>},
    {"0608 bitmap chunk (codec)", condition_codec<Unpack_0608>},
    {"0608 bitmap chunk (reply)", condition_reply<Pro_0608_Unpack>},
    {"0609 temperature", printer_temperature},
    {"060B print data block (codec)", condition_codec<Unpack_060B>},
    {"060B print data block (reply)", condition_reply<Pro_060B_Unpack>},
    {"0301 (codec)", status_codec<Unpack_0301, EMPTY_PSAM_REPLY>},
    {"0302 PSAM power-up", data_after_three<Pro_0302_Unpack, psam_status>},
    {"0303 PSAM power-down", status_decoder<Unpack_0303, Pro_0303_Unpack, EMPTY_PSAM_REPLY>},
    {"0304 PSAM APDU", data_after_three<Pro_0304_Unpack, psam_status>},
    {"0305 PSAM information", psam_record<PSAM_Communicate, Pro_0305_Unpack>},
    {"0306 PSAM DES", data_after_three<Pro_0306_Unpack, psam_status>},
    {"0307 PSAM id", psam_record<PSAM_ID, Pro_0307_Unpack>},
    {"0308 PSAM detail", psam_detail},
    {"0309 PSAM user data", psam_user},
    {"030A SIM blank check", sim_blank_check},
    {"030B SIM", status_decoder<Unpack_030B, Pro_030B_Unpack, EMPTY_PSAM_REPLY>},
    {"030C SIM", status_decoder<Unpack_030C, Pro_030C_Unpack, EMPTY_PSAM_REPLY>},
    {"030D SIM", status_decoder<Unpack_030D, Pro_030D_Unpack, EMPTY_PSAM_REPLY>},
    {"030E SIM data", sim_counted<Pro_030E_Unpack>},
    {"030F SIM ICCID", sim_counted<Pro_030F_Unpack>},
    {"0401 slots", card_slots},
    {"0701 mode", card_mode},
    {"0702 data", data_after_three<Pro_0702_Unpack, card_status>},
    {"0703", status_decoder<Unpack_0703, Pro_0703_Unpack, EMPTY_CARD_READER_REPLY>},
    {"0704", status_decoder<Unpack_0704, Pro_0704_Unpack, EMPTY_CARD_READER_REPLY>},
    {"0707", status_decoder<Unpack_0707, Pro_0707_Unpack, EMPTY_CARD_READER_REPLY>},
    {"0708", status_decoder<Unpack_0708, Pro_0708_Unpack, EMPTY_CARD_READER_REPLY>},
    {"0709 bytes", card_bytes},
    {"070A", status_decoder<Unpack_070A, Pro_070A_Unpack, EMPTY_CARD_READER_REPLY>},
    {"070B value", card_value<Pro_070B_Unpack>},
    {"070C", status_decoder<Unpack_070C, Pro_070C_Unpack, EMPTY_CARD_READER_REPLY>},
    {"070D value", card_value<Pro_070D_Unpack>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputReader in(data, size);
    const uint8_t extra = in.byte();
    Bytes payload = in.rest();
    if (payload.size() > sizeof(_protocol_pdu_out::data))
        payload.resize(sizeof(_protocol_pdu_out::data));
    for (const Row &row : rows)
        row.check(payload, extra);
    return 0;
}
