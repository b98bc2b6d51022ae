// The steps every codec family shares: the packet builders' framing, the decoders of the replies
// that are a status byte and then data, and the reply appliers.
#pragma once

#include <stddef.h>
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

// Where a reply's data lies behind its status byte. The bytes between the status and `at` are not
// read. A counted reply's byte at-1 counts its data, which must lie wholly in the payload.
struct ReplyShape {
    int empty_code;  // the result of an empty payload
    unsigned short at;
    bool counted = false;
    int cut_code = 0;  // a counted reply whose count runs past its end, or that ends before `at`
};

// The decoder of every reply that is a status byte and then data: an empty payload or a non-zero
// status is the result and writes nothing. On success *n is the data's whole length and at most
// `room` bytes of it go to `out` (when given), so no reply writes past the caller's buffer.
inline int codec_status_copy(const unsigned char *payload, unsigned short length, const ReplyShape &shape,
                             unsigned char *out, size_t room, unsigned short *n)
{
    if (length == 0)
        return shape.empty_code;
    if (payload[0] != 0)
        return payload[0];
    size_t count = length > shape.at ? length - shape.at : 0;
    if (shape.counted) {
        if (length < shape.at || shape.at + payload[shape.at - 1] > length)
            return shape.cut_code;
        count = payload[shape.at - 1];
    }
    *n = static_cast<unsigned short>(count);
    if (out && count)
        memcpy(out, payload + shape.at, count < room ? count : room);
    return 0;
}

// The data replies whose caller takes the length: with either output missing only the status is
// told; a reply with no data stores length 0 and a single 0 byte.
inline int codec_data_reply(const unsigned char *payload, unsigned short length, const ReplyShape &shape,
                            unsigned short *data_len, unsigned char *data, size_t room)
{
    unsigned short n = 0;
    if (!data_len || !data)
        return codec_status_copy(payload, length, shape, nullptr, 0, &n);
    const int result = codec_status_copy(payload, length, shape, data, room, &n);
    if (result == 0) {
        *data_len = n;
        if (n == 0)
            data[0] = 0;
    }
    return result;
}

// Unpack_XXXX(payload, length) of a reply that is its status alone, under the command's own name:
// decode(payload, length, arguments...), the family's one decoder of such replies.
#define CODEC_STATUS_DECODER(digits, decode, ...)                      \
    int Unpack_##digits(unsigned char *payload, unsigned short length) \
    {                                                                  \
        return decode(payload, length __VA_OPT__(, ) __VA_ARGS__);     \
    }

// Pro_XXXX_Unpack(reply, outputs...): its decoder Unpack_XXXX on the reply's payload and length,
// declared with the types of the decoder's outputs (none for a status-only reply).
#define CODEC_APPLIER(digits, ...)                                                              \
    int Pro_##digits##_Unpack(_protocol_pdu_out *reply __VA_OPT__(, CODEC_PARAMS(__VA_ARGS__))) \
    {                                                                                           \
        return Unpack_##digits(reply->data, reply->len __VA_OPT__(, CODEC_ARGS(__VA_ARGS__)));  \
    }
// The outputs are named o1, o2, ... by their place.
#define CODEC_PICK(_1, _2, _3, _4, _5, name, ...) name
#define CODEC_PARAMS(...) \
    CODEC_PICK(__VA_ARGS__, CODEC_PARAMS5, CODEC_PARAMS4, CODEC_PARAMS3, CODEC_PARAMS2, CODEC_PARAMS1, )(__VA_ARGS__)
#define CODEC_ARGS(...) CODEC_PICK(__VA_ARGS__, CODEC_ARGS5, CODEC_ARGS4, CODEC_ARGS3, CODEC_ARGS2, CODEC_ARGS1, )
#define CODEC_PARAMS1(a) a o1
#define CODEC_PARAMS2(a, b) a o1, b o2
#define CODEC_PARAMS3(a, b, c) a o1, b o2, c o3
#define CODEC_PARAMS4(a, b, c, d) a o1, b o2, c o3, d o4
#define CODEC_PARAMS5(a, b, c, d, e) a o1, b o2, c o3, d o4, e o5
#define CODEC_ARGS1 o1
#define CODEC_ARGS2 o1, o2
#define CODEC_ARGS3 o1, o2, o3
#define CODEC_ARGS4 o1, o2, o3, o4
#define CODEC_ARGS5 o1, o2, o3, o4, o5
