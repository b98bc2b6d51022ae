// The shared step of every packet builder: frame the payload that a packer assembled in a
// local buffer of the builder's own size.
#pragma once

#include <string.h>

#include "protocol/packet_service.h"
#include "runtime/wipe.h"

template <unsigned short Room, typename Packer>
int codec_build(unsigned char type, unsigned char cmd, _protocol_packet_in_ *packet, Packer &&packer)
{
    unsigned char payload[Room];
    unsigned short position = 0;
    packer(payload, position);
    packet->len = Pro_Service_PacketMake(type, cmd, position ? payload : nullptr, position, packet->frame);
    // Passwords and DES data pass through here; the frame is the caller's to wipe.
    secure_wipe(payload, position);
    return 0;
}

// A reply whose byte 0 is the status, and empty_code for an empty payload.
inline int codec_status_of(const unsigned char *payload, unsigned short length, int empty_code)
{
    return length == 0 ? empty_code : payload[0];
}
