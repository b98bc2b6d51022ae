#include "protocol/codec_system.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "protocol/codec_build.h"
#include "runtime/events.h"
#include "runtime/logout.h"

namespace {

constexpr unsigned short PAYLOAD_ROOM = 256;

template <typename Packer>
int build(unsigned char type, unsigned char cmd, _protocol_packet_in_ *packet, Packer &&packer)
{
    return codec_build<PAYLOAD_ROOM>(type, cmd, packet, packer);
}

int status_of(const unsigned char *payload, unsigned short length, int empty_code)
{
    return codec_status_of(payload, length, empty_code);
}

}  // namespace

void pack_0001(unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = 0x53;
}

void pack_0002(unsigned char kind, unsigned char *buffer, unsigned short &position)
{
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
    if (length == 0)
        return EMPTY_SYSTEM_REPLY;
    if (length == 1 || payload[0] != 0)
        return payload[0];
    memcpy(text, payload + 1, length - 1u);
    text[length - 1] = 0;
    return 0;
}

int Unpack_0004(unsigned char *payload, unsigned short length, unsigned char *state, unsigned short *value)
{
    if (length == 0)
        return EMPTY_SYSTEM_REPLY;
    // A reply too short to carry the value leaves the value as it was.
    if (length >= 3)
        *value = static_cast<unsigned short>(payload[1] | payload[2] << 8);
    const unsigned char flags = payload[0];
    const bool external = flags & 0x01, full = flags & 0x10, charging = flags & 0x04;
    *state = external ? (full ? 1 : charging ? 4 : 3) : (full ? 5 : 2);
    return 0;
}

int Unpack_0005(unsigned char *payload, unsigned short length, unsigned char *area, unsigned short *area_len)
{
    if (length == 0)
        return EMPTY_SYSTEM_REPLY;
    if (payload[0] != 0)
        return payload[0];
    if (!area || !area_len)
        return 0;
    if (length > 3) {
        *area_len = static_cast<unsigned short>(length - 3);
        memcpy(area, payload + 3, *area_len);
    } else {
        *area_len = 0;
        area[0] = 0;
    }
    return 0;
}

int Unpack_0201(unsigned char *payload, unsigned short length)
{
    return status_of(payload, length, EMPTY_INDICATOR_REPLY);
}

int Unpack_0202(unsigned char *payload, unsigned short length)
{
    return status_of(payload, length, EMPTY_INDICATOR_REPLY);
}

int Pro_0001_Unpack(_protocol_pdu_out *reply)
{
    return Unpack_0001(reply->data, reply->len);
}
int Pro_0002_Unpack(_protocol_pdu_out *reply, unsigned char *text)
{
    return Unpack_0002(reply->data, reply->len, text);
}
int Pro_0004_Unpack(_protocol_pdu_out *reply, unsigned char *state, unsigned short *value)
{
    return Unpack_0004(reply->data, reply->len, state, value);
}
int Pro_0005_Unpack(_protocol_pdu_out *reply, unsigned char *area, unsigned short *area_len)
{
    return Unpack_0005(reply->data, reply->len, area, area_len);
}
int Pro_0201_Unpack(_protocol_pdu_out *reply)
{
    return Unpack_0201(reply->data, reply->len);
}
int Pro_0202_Unpack(_protocol_pdu_out *reply)
{
    return Unpack_0202(reply->data, reply->len);
}
