#include "protocol/framing.h"

#include <string.h>

#include "runtime/logout.h"

// Entry k is k times 0x1021 without carries: the CRC-16/XMODEM remainder of the nibble k.
static const unsigned short crc_nibble_table[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50a5, 0x60c6, 0x70e7,
    0x8108, 0x9129, 0xa14a, 0xb16b, 0xc18c, 0xd1ad, 0xe1ce, 0xf1ef,
};

unsigned short Pro_General_CalcCrc(const unsigned char *data, unsigned short initial, unsigned short count)
{
    unsigned short crc = initial;
    for (unsigned short i = 0; i < count; ++i) {
        crc = static_cast<unsigned short>((crc << 4) ^ crc_nibble_table[(crc >> 12) ^ (data[i] >> 4)]);
        crc = static_cast<unsigned short>((crc << 4) ^ crc_nibble_table[(crc >> 12) ^ (data[i] & 0x0f)]);
    }
    return crc;
}

static int crc_matches(const unsigned char *data, unsigned short count)
{
    const unsigned short crc = Pro_General_CalcCrc(data, 0, count);
    return (crc & 0xff) == data[count] && (crc >> 8) == data[count + 1];
}

int Pro_General_CrcVerify(const unsigned char *data, unsigned short count)
{
    if (crc_matches(data, count))
        return 1;
    logout_put(MUST_DEBUG, "\r\n calc crc=%04x, old=%02x%02x... \r\n", Pro_General_CalcCrc(data, 0, count),
               data[count + 1], data[count]);
    return 0;
}

int frame_crc_check(const unsigned char *body, unsigned short body_len)
{
    unsigned short from, to;
    if (!frame_secret_span(body, body_len, &from, &to))
        return Pro_General_CrcVerify(body + 1, static_cast<unsigned short>(body_len - 4));
    if (crc_matches(body + 1, static_cast<unsigned short>(body_len - 4)))
        return 1;
    logout_put(MUST_DEBUG, "\r\n calc crc=****, old=****... \r\n");
    return 0;
}

unsigned short Pro_General_memncpy(unsigned char *destination, const unsigned char *source, unsigned short count)
{
    if (count == 0)
        count = static_cast<unsigned short>(strlen(reinterpret_cast<const char *>(source)));
    if (count)
        memcpy(destination, source, count);
    return count;
}

void Pro_General_memnset(unsigned char *destination, unsigned char value, unsigned short count)
{
    memset(destination, value, count);
}

int Pro_General_strncmp(const unsigned char *a, const unsigned char *b, unsigned short count)
{
    return count != 0 && memcmp(a, b, count) == 0;
}

void Pro_General_hex2asc(unsigned char value, unsigned char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    out[0] = static_cast<unsigned char>(digits[value >> 4]);
    out[1] = static_cast<unsigned char>(digits[value & 0x0f]);
}

unsigned char Pro_General_asc2hex(unsigned char c)
{
    return static_cast<unsigned char>((c > 0x40 ? c - 0x37 : c) & 0x0f);
}

int Pro_General_LenVerify(const unsigned char *buffer, unsigned short length)
{
    unsigned short offset = 0;
    while (offset < length) {
        if (length - offset < 2)
            return 0;  // a lone byte cannot hold a record length; never read past the buffer
        const unsigned short record = static_cast<unsigned short>(buffer[offset] | buffer[offset + 1] << 8);
        // A zero length, or one that wraps the 16-bit offset round, never reaches the end.
        if (record == 0 || offset + record > 0xFFFF)
            return 0;
        offset = static_cast<unsigned short>(offset + record);
    }
    return offset == length;
}

unsigned short Pro_General_DataEscape(const unsigned char *source, unsigned short length, unsigned char *destination)
{
    unsigned short n = 0;
    destination[n++] = 0x7e;
    if (length > 2) {
        for (unsigned short i = 1; i + 1 < length; ++i) {
            const unsigned char b = source[i];
            if (b == 0x5e || b == 0x7e || b == 0x7f) {
                destination[n++] = 0x5e;
                destination[n++] = b == 0x5e ? 0x5d : b == 0x7e ? 0x7d : 0x5f;
            } else {
                destination[n++] = b;
            }
        }
    }
    destination[n++] = 0x7f;
    return n;
}

unsigned short Pro_General_DataReback(unsigned char *buffer)
{
    constexpr unsigned short MAX_DECODED = 4104;
    unsigned short in = 1, out = 1;
    while (out - 1 < MAX_DECODED) {
        const unsigned char b = buffer[in];
        if (b == 0x06)
            break;
        if (b == 0x5e) {
            const unsigned char next = buffer[in + 1];
            if (next == 0x06)
                break;
            buffer[out++] = next == 0x5d ? 0x5e : next == 0x7d ? 0x7e : next == 0x5f ? 0x7f : next;
            in += 2;
        } else {
            buffer[out++] = b;
            in += 1;
        }
    }
    buffer[out++] = 0x06;
    return out;
}

// The scramble key is the CRC of the buffer's first bytes; positions inside that span are left
// alone so that both directions derive the same key and the scramble always reverses.
static void secure_apply(unsigned char *buffer, unsigned short count, unsigned char start, unsigned char selector,
                         int sign)
{
    // The key span stays inside the counted positions: a shorter buffer has no bytes beyond them.
    const unsigned int counted_end = static_cast<unsigned int>(start) + count;
    const unsigned short span =
        static_cast<unsigned short>(counted_end < (selector ? 4u : 2u) ? counted_end : (selector ? 4 : 2));
    const unsigned short key = Pro_General_CalcCrc(buffer, 0, span);
    const unsigned char nibbles[4] = {
        static_cast<unsigned char>(key >> 12), static_cast<unsigned char>((key >> 8) & 0x0f),
        static_cast<unsigned char>((key >> 4) & 0x0f), static_cast<unsigned char>(key & 0x0f)};
    for (unsigned int p = start; p < static_cast<unsigned int>(start) + count; ++p) {
        if (p < span)
            continue;
        buffer[p] = static_cast<unsigned char>(buffer[p] + sign * nibbles[p % 4]);
    }
}

void Pro_General_SecureCalc(unsigned char *buffer, unsigned short count, unsigned char start, unsigned char selector)
{
    secure_apply(buffer, count, start, selector, +1);
}

void Pro_General_SecureReback(unsigned char *buffer, unsigned short count, unsigned char start, unsigned char selector)
{
    secure_apply(buffer, count, start, selector, -1);
}

// Commands whose payload is secret in both directions.
static bool secret_payload(unsigned char type, unsigned char cmd)
{
    return type == 0x03 && (cmd == 0x04 || cmd == 0x05 || cmd == 0x06 || cmd == 0x08 || cmd == 0x09);
}

static int head_secret_span(const unsigned char *body, unsigned short body_len, unsigned short *from,
                            unsigned short *to)
{
    if (body_len <= BODY_PAYLOAD || body[BODY_TYPE] != 0x03)
        return 0;
    const unsigned char cmd = body[BODY_CMD];
    const unsigned short length_field = static_cast<unsigned short>(body[1] | body[2] << 8);
    const bool complete = body_len >= FRAME_BODY_OVERHEAD && length_field + 4u == body_len;
    // The ID request: slot and length word, then the access block. Its reply, the card's ID, is
    // no secret, and differs in length.
    constexpr unsigned short ID_BLOCK_AT = 3, ID_REQUEST_PAYLOAD = ID_BLOCK_AT + 8;
    if (cmd == 0x07) {
        if (!complete || body_len != ID_REQUEST_PAYLOAD + FRAME_BODY_OVERHEAD ||
            (body[BODY_PAYLOAD + 1] | body[BODY_PAYLOAD + 2] << 8) != ID_REQUEST_PAYLOAD - ID_BLOCK_AT)
            return 0;
        *from = BODY_PAYLOAD + ID_BLOCK_AT;
        *to = static_cast<unsigned short>(body_len - 1);
        return 1;
    }
    // APDUs carry PINs, keys and cryptograms in both directions.
    if (!secret_payload(0x03, cmd))
        return 0;
    // Payload and CRC; only a complete frame's end byte is known not to be payload (an inner
    // 0x06 that ended a try is a payload byte like any other).
    *from = BODY_PAYLOAD;
    *to = static_cast<unsigned short>(complete ? body_len - 1 : body_len);
    return *to > *from;
}

int frame_secret_span(const unsigned char *body, unsigned short body_len, unsigned short *from, unsigned short *to)
{
    if (head_secret_span(body, body_len, from, to))
        return 1;
    const bool sound = body_len >= FRAME_BODY_OVERHEAD && (body[1] | body[2] << 8) + 4u == body_len &&
                       crc_matches(body + 1, static_cast<unsigned short>(body_len - 4));
    if (sound)
        return 0;
    // Bytes lost on the wire can join a cut frame to the next one, whose preamble went with them:
    // a secret frame's head behind the first one is masked from its payload on.
    for (unsigned short i = 1; i + BODY_PAYLOAD < body_len; ++i) {
        if (body[i] == FRAME_START && secret_payload(body[i + BODY_TYPE], body[i + BODY_CMD])) {
            *from = static_cast<unsigned short>(i + BODY_PAYLOAD);
            *to = body_len;
            return 1;
        }
    }
    return 0;
}
