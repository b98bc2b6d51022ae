/*
 * Builds the request frames of type 0x07 commands, decodes their replies, and packs and decodes
 * the payload of type 0x04 command 0x01. On the way out, a Pro_..._Pack function checks its input
 * where a check is needed and gives codec_build a lambda around the matching pack_ function, which
 * appends its fields at a shared position in a stack buffer that is then framed. On the way back,
 * a Pro_..._Unpack applier passes the reply's data and length to the matching Unpack_ function. No
 * state is kept between calls, so requests and replies are tied together only by the caller.
 */
#include "protocol/codec_card_reader.h"

#include <limits.h>
#include <string.h>

#include "protocol/codec_build.h"
#include "protocol/framing.h"

namespace {

constexpr unsigned char CARD_READER = 0x07;
constexpr unsigned short PAYLOAD_ROOM = 16 + 1;  // the longest fixed request, 070A
// The most payload one request frame carries.
constexpr unsigned short FRAME_PAYLOAD_MAX = sizeof(_protocol_packet_in_::frame) - FRAME_OVERHEAD;
constexpr unsigned short FIELD_6 = 6;
constexpr unsigned short FIELD_16 = 16;
constexpr unsigned short LENGTH_FIELD = 2;
constexpr unsigned short PAYLOAD_0702_MAX = FRAME_PAYLOAD_MAX;
// Two leading bytes, the six-byte field, the count byte and the largest count it can hold: 2 + 6 +
// 1 + 255 = 264.
constexpr unsigned short PAYLOAD_0708_MAX = 2 + FIELD_6 + 1 + 255;

// Appends four bytes, lowest first, and moves position on by 4: 0x12345678 goes out as 78 56 34
// 12. There is no bounds check, so the caller's buffer must have the room.
void put_u32(unsigned int value, unsigned char *buffer, unsigned short &position)
{
    for (int shift = 0; shift < 32; shift += 8)
        buffer[position++] = static_cast<unsigned char>(value >> shift);
}

unsigned int get_u32(const unsigned char *p)
{
    // The top byte is cast before its shift because a value of 0x80 or more would otherwise be
    // shifted into the sign bit of an int. Bytes 01 00 00 80 give 0x80000001.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned int>(p[3]) << 24;
}

bool accepted_mode(unsigned char mode)
{
    static const unsigned char modes[] = {0x00, 0x0A, 0x0B, 'A', 'B', 'M', 'a', 'b', 'm'};
    // memchr with an explicit size is needed because 0x00 is itself an accepted mode and would end
    // a string search.
    return memchr(modes, mode, sizeof modes) != nullptr;
}

bool one_of(unsigned char c, const char *set)
{
    // strchr also finds the terminator, so without the test for zero a 0 byte would count as a
    // member of every set.
    return c != 0 && strchr(set, c) != nullptr;
}

// Pro_General_memncpy's rule, bounded by the bytes left in the payload: a count of 0 copies up
// to the first zero byte. Returns the count copied.
unsigned short bounded_memncpy(unsigned char *destination, const unsigned char *source, unsigned short count,
                               unsigned short available)
{
    // The zero search stops at the bytes available. With no zero among them the whole remainder is
    // taken, and with none available the count stays 0.
    if (count == 0) {
        const void *zero = memchr(source, 0, available);
        count = zero ? static_cast<unsigned short>(static_cast<const unsigned char *>(zero) - source) : available;
    } else if (count > available) {
        count = available;
    }
    // A count that is still 0 must not be passed on, since Pro_General_memncpy would take it as an
    // order to copy up to a zero byte, without this function's bound.
    return count ? Pro_General_memncpy(destination, const_cast<unsigned char *>(source), count) : 0;
}

// The decoders' shared first step: the status when it ends decoding here, or -1 to go on.
int status_or_go_on(const unsigned char *payload, unsigned short length)
{
    if (length == 0)
        return EMPTY_CARD_READER_REPLY;
    // A non-zero status lies between 1 and 255, so -1 cannot be mistaken for one.
    return payload[0] != 0 ? payload[0] : -1;
}

}  // namespace

void pack_0701(unsigned char mode, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = mode;
}

void pack_0702(unsigned short length, unsigned char *data, unsigned char *buffer, unsigned short &position)
{
    // The length goes low byte first: 300 (0x012C) becomes 2C 01. The data is skipped at length 0,
    // because a zero count would make Pro_General_memncpy copy up to the first zero byte instead
    // of nothing.
    buffer[position++] = static_cast<unsigned char>(length & 0xFF);
    buffer[position++] = static_cast<unsigned char>(length >> 8);
    if (length)
        position = static_cast<unsigned short>(position + Pro_General_memncpy(buffer + position, data, length));
}

// 0703, 0704 and 0707 carry no request fields.
void pack_0703(unsigned char *, unsigned short &) {}
void pack_0704(unsigned char *, unsigned short &) {}
void pack_0707(unsigned char *, unsigned short &) {}

void pack_0708(unsigned char a, unsigned char b, unsigned char *six, unsigned char *counted, unsigned char *buffer,
               unsigned short &position)
{
    buffer[position++] = a;
    buffer[position++] = b;
    position = static_cast<unsigned short>(position + Pro_General_memncpy(buffer + position, six, FIELD_6));
    // The count byte is sent even when it is 0, but the copy is then skipped for the same reason
    // as in pack_0702. With counted = 02 AA BB, all three bytes are appended.
    const unsigned char n = counted[0];
    buffer[position++] = n;
    if (n)
        position = static_cast<unsigned short>(position + Pro_General_memncpy(buffer + position, counted + 1, n));
}

void pack_0709(unsigned char a, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = a;
}

void pack_070A(unsigned char a, unsigned char *sixteen, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = a;
    position = static_cast<unsigned short>(position + Pro_General_memncpy(buffer + position, sixteen, FIELD_16));
}

void pack_070B(unsigned char a, unsigned char b, unsigned int value, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = a;
    buffer[position++] = b;
    put_u32(value, buffer, position);
}

void pack_070C(unsigned char a, unsigned int value, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = a;
    put_u32(value, buffer, position);
}

void pack_070D(unsigned char a, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = a;
}

void pack_0401(unsigned long value, unsigned char *buffer, unsigned short &position)
{
    // Only the lowest byte of value is sent, so 0x1FF goes out as FF.
    buffer[position++] = static_cast<unsigned char>(value & 0xFF);
}

int Pro_0701_Pack(unsigned char mode, _protocol_packet_in_ *packet)
{
    if (!accepted_mode(mode))
        return CARD_REQUEST_REFUSED;
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x01, packet,
                                     [&](unsigned char *b, unsigned short &p) { pack_0701(mode, b, p); });
}

int Pro_0702_Pack(unsigned short length, unsigned char *data, _protocol_packet_in_ *packet)
{
    // The two-byte length field shares the frame with the data, so the data limit is 2 below the
    // payload limit. Null data is accepted only with length 0, when pack_0702 does not read it.
    if (length > PAYLOAD_0702_MAX - LENGTH_FIELD || (length && !data))
        return CARD_REQUEST_REFUSED;
    return codec_build<PAYLOAD_0702_MAX>(CARD_READER, 0x02, packet,
                                         [&](unsigned char *b, unsigned short &p) { pack_0702(length, data, b, p); });
}

int Pro_0703_Pack(_protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x03, packet,
                                     [](unsigned char *b, unsigned short &p) { pack_0703(b, p); });
}

int Pro_0704_Pack(_protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x04, packet,
                                     [](unsigned char *b, unsigned short &p) { pack_0704(b, p); });
}

int Pro_0707_Pack(_protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x07, packet,
                                     [](unsigned char *b, unsigned short &p) { pack_0707(b, p); });
}

int Pro_0708_Pack(unsigned char a, unsigned char b, unsigned char *six, unsigned char *counted,
                  _protocol_packet_in_ *packet)
{
    // No length check is needed: the count is a single byte, so the longest payload is exactly
    // PAYLOAD_0708_MAX. Both pointers must be valid, as counted is read even for a count of 0.
    return codec_build<PAYLOAD_0708_MAX>(CARD_READER, 0x08, packet, [&](unsigned char *buf, unsigned short &p) {
        pack_0708(a, b, six, counted, buf, p);
    });
}

int Pro_0709_Pack(unsigned char a, _protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x09, packet,
                                     [&](unsigned char *b, unsigned short &p) { pack_0709(a, b, p); });
}

int Pro_070A_Pack(unsigned char a, unsigned char *sixteen, _protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x0A, packet,
                                     [&](unsigned char *b, unsigned short &p) { pack_070A(a, sixteen, b, p); });
}

int Pro_070B_Pack(unsigned char a, unsigned char b, unsigned int value, _protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x0B, packet,
                                     [&](unsigned char *buf, unsigned short &p) { pack_070B(a, b, value, buf, p); });
}

int Pro_070C_Pack(unsigned char a, unsigned int value, _protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x0C, packet,
                                     [&](unsigned char *b, unsigned short &p) { pack_070C(a, value, b, p); });
}

int Pro_070D_Pack(unsigned char a, _protocol_packet_in_ *packet)
{
    return codec_build<PAYLOAD_ROOM>(CARD_READER, 0x0D, packet,
                                     [&](unsigned char *b, unsigned short &p) { pack_070D(a, b, p); });
}

int Unpack_0701(unsigned char *payload, unsigned short length, unsigned char *mode, unsigned char *data)
{
    // Status, byte 1, byte 2, then the count of the data; data out takes the count and the data.
    unsigned short n = 0;
    // The count sits in byte 3 and the data starts at byte 4. The reply 00 41 00 02 AA BB passes,
    // since 4 + 2 does not exceed its length of 6, and gives mode 'A' and data 02 AA BB. A
    // one-byte count cannot exceed UCHAR_MAX, so the data is not truncated.
    const int result = codec_status_copy(payload, length, {EMPTY_CARD_READER_REPLY, 4, true, EMPTY_CARD_READER_REPLY},
                                         data ? data + 1 : nullptr, UCHAR_MAX, &n);
    if (result != 0)
        return result;
    // Bytes 1 and 2 can be read here because a counted success has at least four bytes. Byte 1
    // takes precedence when both hold a listed letter.
    if (mode) {
        if (one_of(payload[1], "ABab"))
            *mode = payload[1];
        else if (one_of(payload[2], "CMcm"))
            *mode = payload[2];
    }
    if (data)
        data[0] = static_cast<unsigned char>(n);
    return 0;
}

// Passing length as the room means the copy is never shortened, as the data is at most length - 3
// bytes. A 10-byte success reply yields 7 bytes.
int Unpack_0702(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data)
{
    // Status and two bytes not interpreted, then the data.
    return codec_data_reply(payload, length, {EMPTY_CARD_READER_REPLY, 3}, data_len, data, length);
}

// These replies carry nothing to store, so each line defines an Unpack_ function that returns byte
// 0, or the empty code when there is no byte.
CODEC_STATUS_DECODER(0703, codec_status_of, EMPTY_CARD_READER_REPLY)
CODEC_STATUS_DECODER(0704, codec_status_of, EMPTY_CARD_READER_REPLY)
CODEC_STATUS_DECODER(0707, codec_status_of, EMPTY_CARD_READER_REPLY)
CODEC_STATUS_DECODER(0708, codec_status_of, EMPTY_CARD_READER_REPLY)
CODEC_STATUS_DECODER(070A, codec_status_of, EMPTY_CARD_READER_REPLY)
CODEC_STATUS_DECODER(070C, codec_status_of, EMPTY_CARD_READER_REPLY)

int Unpack_0709(unsigned char *payload, unsigned short length, unsigned char *data)
{
    // The data's length is worked out but not handed to the caller, who must know from elsewhere
    // how many bytes to expect.
    unsigned short n = 0;
    return codec_status_copy(payload, length, {EMPTY_CARD_READER_REPLY, 1}, data, length, &n);
}

namespace {

// A failure status clears the value; an empty or cut reply is no answer at all and leaves it be.
int unpack_value(unsigned char *payload, unsigned short length, unsigned int *value)
{
    // This test must come before status_or_go_on, which also returns a non-negative code for an
    // empty reply; that would take the branch below and clear the value.
    if (length == 0)
        return EMPTY_CARD_READER_REPLY;
    const int status = status_or_go_on(payload, length);
    if (status >= 0) {
        if (value)
            *value = 0;
        return status;
    }
    // One status byte and four value bytes are needed. The reply 00 10 27 00 00 gives 0x2710,
    // which is 10000.
    if (length < 5)
        return EMPTY_CARD_READER_REPLY;
    if (value)
        *value = get_u32(payload + 1);
    return 0;
}

}  // namespace

int Unpack_070B(unsigned char *payload, unsigned short length, unsigned int *value)
{
    return unpack_value(payload, length, value);
}

int Unpack_070D(unsigned char *payload, unsigned short length, unsigned int *value)
{
    return unpack_value(payload, length, value);
}

int Unpack_0401(unsigned char *payload, unsigned short length, _s_0401_out_ *out)
{
    if (length == 0)
        return CARD_0401_DONE;
    // Only the two lowest bits choose the result, so 0x05 counts as 01. Patterns 00 and 10 go on
    // to the slots.
    switch (payload[0] & 0x03) {
    case 0x01: return CARD_0401_KIND_01;
    case 0x03: return CARD_0401_KIND_11;
    default: break;
    }
    constexpr unsigned short HEAD = 4;  // status, L1, L2, L3
    if (length < HEAD)
        return CARD_0401_DONE;
    unsigned short at = HEAD;
    for (int k = 0; k < 3; ++k) {
        const unsigned char lk = payload[1 + k];
        // The slot keeps the length byte as received, even when fewer bytes are copied or when it
        // is 0 and the copy runs to a zero byte.
        out->slot[k][0] = lk;
        // A length of 0 copies up to a zero byte, which may lie further off than the slot holds.
        const unsigned short room = static_cast<unsigned short>(sizeof out->slot[k] - 1);
        // This cannot wrap: at starts no higher than length and advances only by bytes copied from
        // what is left. For 00 02 01 00 AA BB CC 11 00, the slots become 02 AA BB, then 01 CC,
        // then 00 11, the last ending before the zero byte.
        const unsigned short left = static_cast<unsigned short>(length - at);
        at = static_cast<unsigned short>(
            at + bounded_memncpy(out->slot[k] + 1, payload + at, lk, left < room ? left : room));
    }
    return CARD_0401_DONE;
}

// The types listed must match the outputs of the Unpack_ function in order, because the macro
// passes them on by place as o1 and o2. The reply pointer is dereferenced without a check.
CODEC_APPLIER(0701, unsigned char *, unsigned char *)
CODEC_APPLIER(0702, unsigned short *, unsigned char *)
CODEC_APPLIER(0703)
CODEC_APPLIER(0704)
CODEC_APPLIER(0707)
CODEC_APPLIER(0708)
CODEC_APPLIER(0709, unsigned char *)
CODEC_APPLIER(070A)
CODEC_APPLIER(070B, unsigned int *)
CODEC_APPLIER(070C)
CODEC_APPLIER(070D, unsigned int *)
