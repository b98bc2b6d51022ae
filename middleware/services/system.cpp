#include "services/system.h"

#include <stdlib.h>

#include <atomic>

#include "protocol/codec_system.h"
#include "runtime/logout.h"
#include "services/manufacturer_code.h"

namespace {

constexpr unsigned char BATTERY_IDLE = 0xFF;
// Test-and-set in one step, so two callers can never both see the marker idle.
std::atomic<unsigned char> battery_busy{BATTERY_IDLE};

constexpr unsigned short BATTERY_REPLY_LEN = 3;
// Status, two skipped bytes, then the area whose bytes 2 and 3 carry the scrambled digits.
constexpr unsigned short MCODE_AREA_OFFSET = 3;
constexpr unsigned short MCODE_DIGITS_AT = 2;

// The manufacturer-code challenge must not repeat its sequence from one start to the next; the
// generator stays lrand48, seeded once at load from the system's random source.
const bool challenge_seeded = [] {
    unsigned short seed[3];
    arc4random_buf(seed, sizeof seed);
    seed48(seed);
    return true;
}();

// Up to two leading decimal digits; a leading non-digit gives 0.
unsigned char two_digit_number(const unsigned char digits[2])
{
    unsigned char number = 0;
    for (int i = 0; i < 2 && digits[i] >= '0' && digits[i] <= '9'; ++i)
        number = static_cast<unsigned char>(number * 10 + (digits[i] - '0'));
    return number;
}

}  // namespace

int version_from_reply(_protocol_pdu_out *reply, unsigned char *text)
{
    // Status byte plus VERSION_TEXT_SIZE-1 text bytes leaves room for the 0 byte.
    if (reply->len > VERSION_TEXT_SIZE)
        reply->len = VERSION_TEXT_SIZE;
    return Pro_0002_Unpack(reply, text);
}

int battery_from_reply(_protocol_pdu_out *reply, unsigned char *state, unsigned short *value)
{
    unsigned char s = 0;
    unsigned short v = 0;
    const int result = Pro_0004_Unpack(reply, &s, &v);
    if (result != 0)
        return result;
    // Without both value bytes the reply does not tell the battery value.
    if (reply->len < BATTERY_REPLY_LEN)
        return EMPTY_SYSTEM_REPLY;
    *state = s;
    *value = v;
    return 0;
}

int manufacturer_code_from_reply(_protocol_pdu_out *reply, unsigned char challenge, unsigned char *code)
{
    if (reply->len > MCODE_AREA_OFFSET + MCODE_AREA_SIZE)
        reply->len = MCODE_AREA_OFFSET + MCODE_AREA_SIZE;
    unsigned char area[MCODE_AREA_SIZE] = {};
    unsigned short area_len = 0;
    const int result = Pro_0005_Unpack(reply, area, &area_len);
    if (result != 0) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: Pro_0005_Unpack res=%d", result);
        return static_cast<signed char>(result);
    }
    // A reply that stops before the digits carries no code.
    if (area_len < MCODE_DIGITS_AT + 2)
        return EMPTY_SYSTEM_REPLY;
    unsigned char digits[2];
    for (int i = 0; i < 2; ++i)
        digits[i] =
            static_cast<unsigned char>(area[MCODE_DIGITS_AT + i] - challenge - talvo::kManufacturerCodeAdjust[i]);
    *code = two_digit_number(digits);
    return 0;
}

int Mini_version_get_mid(unsigned char kind, unsigned char *text)
{
    return Pro_Service_Exchange(
        0x00, 0x02, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0002_Pack(kind, p); },
        [&](_protocol_pdu_out *reply) { return version_from_reply(reply, text); });
}

int Mini_battery_detect_mid(unsigned char *state, unsigned short *value)
{
    unsigned char idle = BATTERY_IDLE;
    if (!battery_busy.compare_exchange_strong(idle, 1))
        return BATTERY_BUSY;
    const int result = Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack, [&](_protocol_pdu_out *reply) {
        return battery_from_reply(reply, state, value);
    });
    battery_busy = BATTERY_IDLE;
    return result;
}

int Mini_manufacturers_get_mid(unsigned char *code)
{
    const unsigned char challenge = static_cast<unsigned char>(lrand48() % 200);
    return Pro_Service_Exchange(
        0x00, 0x05, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0005_Pack(challenge, p); },
        [&](_protocol_pdu_out *reply) { return manufacturer_code_from_reply(reply, challenge, code); },
        EXCHANGE_CODES_SIGNED);
}
