/*
 * Turns requests of types 0x00 and 0x02 into frames and the payloads of their replies into plain
 * values. Going out, a Pro_..._Pack function hands its type, command and a small packer to build,
 * and the packer appends bytes at a position it moves on by reference. Coming back, an Unpack_
 * function gets the payload and its length, and reports an empty one with a code of its own
 * instead of reading it. No state is kept between calls.
 */
#include "protocol/codec_system.h"

#include <stdio.h>

#include <initializer_list>

#include "protocol/codec_build.h"
#include "runtime/logout.h"

namespace {

// The packers do no bounds check; the longest here, pack_0202, appends four bytes.
constexpr unsigned short PAYLOAD_ROOM = 256;

template <typename Packer>
int build(unsigned char type, unsigned char cmd, _protocol_packet_in_ *packet, Packer &&packer)
{
    return codec_build<PAYLOAD_ROOM>(type, cmd, packet, packer);
}

}  // namespace

void pack_0001(unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = 0x53;
}

void pack_0002(unsigned char kind, unsigned char *buffer, unsigned short &position)
{
    // kind counts from 1, so kind 3 appends letters[2], 'A'. For 0 or anything above 5 nothing is
    // appended and position stays put: the payload is then empty, and no error is raised here.
    static const unsigned char letters[] = {'B', 'D', 'A', 'H', 'P'};
    if (kind >= 1 && kind <= sizeof letters)
        buffer[position++] = letters[kind - 1];
}

void pack_0005(unsigned char challenge, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = challenge;
}

void pack_0201(unsigned char first, unsigned char second, unsigned char third, unsigned char *buffer,
               unsigned short &position)
{
    buffer[position++] = first;
    // Values above 0x7f are capped, not masked: 0x90 is sent as 0x7f, while 0x20 goes out
    // unchanged.
    buffer[position++] = second > 0x7f ? 0x7f : second;
    buffer[position++] = third;
}

void pack_0202(unsigned char first, unsigned char second, unsigned char third, unsigned char fourth,
               unsigned char *buffer, unsigned short &position)
{
    for (unsigned char b : {first, second, third, fourth})
        buffer[position++] = b;
}

int Pro_0001_Pack(_protocol_packet_in_ *packet)
{
    return build(0x00, 0x01, packet, [](unsigned char *b, unsigned short &p) { pack_0001(b, p); });
}

int Pro_0002_Pack(unsigned char kind, _protocol_packet_in_ *packet)
{
    return build(0x00, 0x02, packet, [&](unsigned char *b, unsigned short &p) { pack_0002(kind, b, p); });
}

int Pro_0004_Pack(_protocol_packet_in_ *packet)
{
    // The packer leaves the position alone, so this request has no payload.
    return build(0x00, 0x04, packet, [](unsigned char *, unsigned short &) {});
}

int Pro_0005_Pack(unsigned char challenge, _protocol_packet_in_ *packet)
{
    return build(0x00, 0x05, packet, [&](unsigned char *b, unsigned short &p) { pack_0005(challenge, b, p); });
}

int Pro_0201_Pack(unsigned char first, unsigned char second, unsigned char third, _protocol_packet_in_ *packet)
{
    return build(0x02, 0x01, packet,
                 [&](unsigned char *b, unsigned short &p) { pack_0201(first, second, third, b, p); });
}

int Pro_0202_Pack(unsigned char first, unsigned char second, unsigned char third, unsigned char fourth,
                  _protocol_packet_in_ *packet)
{
    return build(0x02, 0x02, packet,
                 [&](unsigned char *b, unsigned short &p) { pack_0202(first, second, third, fourth, b, p); });
}

int Unpack_0001(unsigned char *payload, unsigned short length)
{
    if (length == 0)
        return EMPTY_SYSTEM_REPLY;
    if (PRODLL_DEBUG)
        stdout_printf("\r\n ProDll: handshake res=%02x \r\n", payload[0]);
    return payload[0];
}

int Unpack_0002(unsigned char *payload, unsigned short length, unsigned char *text)
{
    // n ends as the index of the terminator: a 5-byte reply is a status and 4 text bytes, so the 0
    // goes to text[4] and text needs 5 bytes.
    unsigned short n = 0;
    const int result = codec_status_copy(payload, length, {EMPTY_SYSTEM_REPLY, 1}, text, length, &n);
    // The reply carries no terminator; a status alone leaves the text as it was.
    if (result == 0 && n > 0)
        text[n] = 0;
    return result;
}

// One byte is enough for the state; the value needs three and is little-endian, so 0x34 0x12 after
// the flags gives 0x1234.
int Unpack_0004(unsigned char *payload, unsigned short length, unsigned char *state, unsigned short *value)
{
    if (length == 0)
        return EMPTY_SYSTEM_REPLY;
    // A reply too short to carry the value leaves the value as it was.
    if (length >= 3)
        *value = static_cast<unsigned short>(payload[1] | payload[2] << 8);
    const unsigned char flags = payload[0];
    // Full outranks charging, and charging counts only with external set: flags 0x15 give state 1,
    // 0x05 gives 4, 0x01 gives 3, 0x10 gives 5, and 0x04 alone gives 2.
    const bool external = flags & 0x01, full = flags & 0x10, charging = flags & 0x04;
    *state = external ? (full ? 1 : charging ? 4 : 3) : (full ? 5 : 2);
    return 0;
}

int Unpack_0005(unsigned char *payload, unsigned short length, unsigned char *area, unsigned short *area_len)
{
    return codec_data_reply(payload, length, {EMPTY_SYSTEM_REPLY, 3}, area_len, area, length);
}

CODEC_STATUS_DECODER(0201, codec_status_of, EMPTY_INDICATOR_REPLY)
CODEC_STATUS_DECODER(0202, codec_status_of, EMPTY_INDICATOR_REPLY)

CODEC_APPLIER(0001)
CODEC_APPLIER(0002, unsigned char *)
CODEC_APPLIER(0004, unsigned char *, unsigned short *)
CODEC_APPLIER(0005, unsigned char *, unsigned short *)
CODEC_APPLIER(0201)
CODEC_APPLIER(0202)
