/*
 * Turns the arguments of the type 0x03 commands into request payloads and reads the replies back
 * into the caller's outputs. A builder passes its packer to build, which adds the type and the
 * payload room; the packer appends fields at position without checking space, so the room, or a
 * length test before build, must cover the longest input. On the way back, a decoder takes byte 0
 * as the status, reports an empty reply as 63 and fills its outputs from the bytes that follow.
 * The functions here hold no state of their own between calls.
 */
#include "protocol/codec_psam.h"

#include <limits.h>
#include <string.h>

#include "protocol/codec_build.h"
#include "runtime/wipe.h"

namespace {

// Payload rooms: the 0x04 room holds the largest APDU and its three head bytes; the others hold
// the most their arguments can express, so no length a caller passes can overrun them.
constexpr unsigned short PSAM_ROOM = 1024;
constexpr unsigned short APDU_ROOM = PSAM_APDU_MAX + 3;
// Ample for its three users: 030A writes 4 bytes, 030E writes 5 and 030F none.
constexpr unsigned short SIM_ROOM = 256;
constexpr unsigned short ITEM_ROOM = 512;
// The five fixed bytes are the selector, two counts and two terminating 0 bytes; each text adds at
// most 255, which gives 515.
constexpr unsigned short IMSI_ROOM = 5 + 255 + 255;
// Selector and 16-bit count, then at most 255 bytes, since the count argument is a single byte.
constexpr unsigned short SMSC_ROOM = 3 + 255;
// The three sums are the longest payloads of 0306 (as the DES service uses it), 0308 and 0309:
// 269, 523 and 267 bytes. Adding a field to one of these packers means raising its fixed part here
// too.
static_assert(14 + 255 <= PSAM_ROOM && 13 + 255 + 255 <= PSAM_ROOM && 12 + 255 <= PSAM_ROOM, "PSAM rooms");
// The six fixed bytes of 030D are selector, 16-bit count, area, index and item length.
static_assert(6 + 255 <= ITEM_ROOM, "item room");

// Room is a template argument so that each command can size its buffer at compile time. The
// builders' lambdas capture their arguments by reference, so a packer must not be kept beyond this
// call.
template <unsigned short Room = PSAM_ROOM, typename Packer>
int build(unsigned char cmd, _protocol_packet_in_ *packet, Packer &&packer)
{
    return codec_build<Room>(PSAM_TYPE, cmd, packet, packer);
}

// Appends one byte and advances position. There is no bounds test here, so the caller's room has
// to be large enough beforehand.
void put(unsigned char *buffer, unsigned short &position, unsigned char b)
{
    buffer[position++] = b;
}

// Appends a 16-bit value low byte first, whatever the host's byte order: 0x0110 goes out as 10 01.
void put16(unsigned char *buffer, unsigned short &position, unsigned short v)
{
    put(buffer, position, static_cast<unsigned char>(v & 0xff));
    put(buffer, position, static_cast<unsigned char>(v >> 8));
}

void put_bytes(unsigned char *buffer, unsigned short &position, const unsigned char *bytes, unsigned short n)
{
    // With n at 0 the source may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n)
        memcpy(buffer + position, bytes, n);
    position = static_cast<unsigned short>(position + n);
}

// Packers copy exactly this many bytes from an access block and take no length for it, so callers
// must supply eight readable bytes.
constexpr unsigned short ACCESS_BLOCK_LEN = 8;
// Replies carry their data from byte 3; bytes 1 and 2 are not read.
constexpr unsigned short REPLY_DATA_AT = 3;

// Shape shared by 0302 and 0304 to 0307, and by the success path of 0309: 63 when empty, data from
// byte 3 to the end of the reply.
constexpr ReplyShape DATA_REPLY{EMPTY_PSAM_REPLY, REPLY_DATA_AT};
// Item-read and ICCID replies: status, count, then the counted bytes.
constexpr ReplyShape COUNTED_REPLY{EMPTY_PSAM_REPLY, 2, true, PSAM_REPLY_DOES_NOT_FIT};

// Blank-check, item-read and ICCID replies: a count whose bytes are not all in the reply.
bool counted_fits(unsigned short len, size_t at, unsigned char count)
{
    // at is the offset of the first counted byte. The sum is made in size_t, so it cannot wrap at
    // 16 bits and pass by mistake.
    return at + count <= len;
}

}  // namespace

// The power argument reaches the payload only for slot 0; any other slot sends 0xFF in its place.
void pack_0302(unsigned char slot, unsigned char power, unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, slot);
    put(buffer, position, slot != 0 ? 0xFF : power);
}

void pack_0303(unsigned char slot, unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, slot);
}

// The count covers the APDU alone, not the slot or the count itself: a 5-byte APDU gives slot, 05
// 00 and the five bytes, 8 in total.
void pack_0304(unsigned char slot, unsigned short n, unsigned char *apdu, unsigned char *buffer,
               unsigned short &position)
{
    put(buffer, position, slot);
    put16(buffer, position, n);
    put_bytes(buffer, position, apdu, n);
}

void pack_0305(unsigned char slot, unsigned char *access_block, unsigned char *access_block2, unsigned char *buffer,
               unsigned short &position)
{
    put(buffer, position, slot);
    // Both blocks are announced under one count of 16, so the payload is 19 bytes long.
    put16(buffer, position, 2 * ACCESS_BLOCK_LEN);
    put_bytes(buffer, position, access_block, ACCESS_BLOCK_LEN);
    put_bytes(buffer, position, access_block2, ACCESS_BLOCK_LEN);
}

void pack_0306(unsigned char slot, unsigned char *access_block, unsigned char mode, unsigned short n,
               unsigned char *data, unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, slot);
    // The outer count covers everything after itself: 8 block bytes, the mode, the 2-byte inner
    // count and the data. With n = 16 it is 27, and the whole payload is 30 bytes.
    put16(buffer, position, static_cast<unsigned short>(n + ACCESS_BLOCK_LEN + 3));
    put_bytes(buffer, position, access_block, ACCESS_BLOCK_LEN);
    put(buffer, position, mode);
    put16(buffer, position, n);
    put_bytes(buffer, position, data, n);
}

void pack_0307(unsigned char slot, unsigned char *access_block, unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, slot);
    put16(buffer, position, ACCESS_BLOCK_LEN);
    put_bytes(buffer, position, access_block, ACCESS_BLOCK_LEN);
}

void pack_0308(unsigned char slot, unsigned char *access_block, unsigned char c1, unsigned char *old_password,
               unsigned char c2, unsigned char *new_password, unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, slot);
    // Counts the block, both passwords and their two length bytes. Passwords of 6 and 6 give 22,
    // and a payload of 25 bytes. The sum must change with any field added below.
    put16(buffer, position, static_cast<unsigned short>(c1 + c2 + ACCESS_BLOCK_LEN + 2));
    put_bytes(buffer, position, access_block, ACCESS_BLOCK_LEN);
    put(buffer, position, c1);
    put_bytes(buffer, position, old_password, c1);
    put(buffer, position, c2);
    put_bytes(buffer, position, new_password, c2);
}

void pack_0309(unsigned char slot, unsigned char *access_block, unsigned char n, unsigned char *password,
               unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, slot);
    // Block, password length byte and password: for a 6-byte password the count is 15 and the
    // payload 18 bytes.
    put16(buffer, position, static_cast<unsigned short>(n + ACCESS_BLOCK_LEN + 1));
    put_bytes(buffer, position, access_block, ACCESS_BLOCK_LEN);
    put(buffer, position, n);
    put_bytes(buffer, position, password, n);
}

void pack_030A(unsigned char sim_slot, unsigned char check, unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, sim_slot);
    put16(buffer, position, 1);
    put(buffer, position, check);
}

// Has no 16-bit total count, unlike its neighbours; each text carries its own one-byte count
// instead. The 0 bytes are added here, so c1 and c2 must leave them out: c1 = 15 sends 16, the 15
// bytes, then 0.
void pack_030B(unsigned char sim_slot, unsigned char c1, unsigned char *imsi1, unsigned char c2, unsigned char *imsi2,
               unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, sim_slot);
    // Each count includes the text's terminating 0 byte.
    put(buffer, position, static_cast<unsigned char>(c1 + 1));
    put_bytes(buffer, position, imsi1, c1);
    put(buffer, position, 0);
    put(buffer, position, static_cast<unsigned char>(c2 + 1));
    put_bytes(buffer, position, imsi2, c2);
    put(buffer, position, 0);
}

void pack_030C(unsigned char sim_slot, unsigned char n, unsigned char *smsc, unsigned char *buffer,
               unsigned short &position)
{
    put(buffer, position, sim_slot);
    // n is a single byte widened to 16 bits, so the second count byte is 0.
    put16(buffer, position, n);
    put_bytes(buffer, position, smsc, n);
}

void pack_030D(unsigned char sim_slot, unsigned char area, unsigned char index, unsigned char n, unsigned char *data,
               unsigned char *buffer, unsigned short &position)
{
    put(buffer, position, sim_slot);
    // The outer count adds area, index and the inner length byte to the data: n = 10 gives 13
    // outside, 10 inside and 16 payload bytes.
    put16(buffer, position, static_cast<unsigned short>(n + 3));
    put(buffer, position, area);
    put(buffer, position, index);
    put(buffer, position, n);
    put_bytes(buffer, position, data, n);
}

void pack_030E(unsigned char sim_slot, unsigned char area, unsigned char index, unsigned char *buffer,
               unsigned short &position)
{
    put(buffer, position, sim_slot);
    put16(buffer, position, 2);
    put(buffer, position, area);
    put(buffer, position, index);
}

// The request has no fields. The packer leaves position where it was, so the payload stays empty.
void pack_030F(unsigned char *, unsigned short &) {}

int Pro_0302_Pack(unsigned char slot, unsigned char power, _protocol_packet_in_ *packet)
{
    return build(0x02, packet, [&](unsigned char *b, unsigned short &p) { pack_0302(slot, power, b, p); });
}

int Pro_0303_Pack(unsigned char slot, _protocol_packet_in_ *packet)
{
    return build(0x03, packet, [&](unsigned char *b, unsigned short &p) { pack_0303(slot, b, p); });
}

int Pro_0304_Pack(unsigned char slot, unsigned short n, unsigned char *apdu, _protocol_packet_in_ *packet)
{
    // The packer copies n bytes unchecked, so a longer APDU has to be turned away before build.
    // Exactly 1024 is accepted and fills the 1027-byte room.
    if (n > PSAM_APDU_MAX)
        return PSAM_REPLY_DOES_NOT_FIT;
    return build<APDU_ROOM>(0x04, packet, [&](unsigned char *b, unsigned short &p) { pack_0304(slot, n, apdu, b, p); });
}

int Pro_0305_Pack(unsigned char slot, unsigned char *access_block, unsigned char *access_block2,
                  _protocol_packet_in_ *packet)
{
    return build(0x05, packet,
                 [&](unsigned char *b, unsigned short &p) { pack_0305(slot, access_block, access_block2, b, p); });
}

int Pro_0306_Pack(unsigned char slot, unsigned char *access_block, unsigned char mode, unsigned short n,
                  unsigned char *data, _protocol_packet_in_ *packet)
{
    // The 16-bit count reaches past what the room holds; the DES service sends at most 255 bytes.
    if (n > PSAM_ROOM - 14)
        return PSAM_REPLY_DOES_NOT_FIT;
    return build(0x06, packet,
                 [&](unsigned char *b, unsigned short &p) { pack_0306(slot, access_block, mode, n, data, b, p); });
}

int Pro_0307_Pack(unsigned char slot, unsigned char *access_block, _protocol_packet_in_ *packet)
{
    return build(0x07, packet, [&](unsigned char *b, unsigned short &p) { pack_0307(slot, access_block, b, p); });
}

// No length test is needed: both counts are single bytes, so the payload is at most 523 bytes of
// the 1024.
int Pro_0308_Pack(unsigned char slot, unsigned char *access_block, unsigned char c1, unsigned char *old_password,
                  unsigned char c2, unsigned char *new_password, _protocol_packet_in_ *packet)
{
    return build(0x08, packet, [&](unsigned char *b, unsigned short &p) {
        pack_0308(slot, access_block, c1, old_password, c2, new_password, b, p);
    });
}

int Pro_0309_Pack(unsigned char slot, unsigned char *access_block, unsigned char n, unsigned char *password,
                  _protocol_packet_in_ *packet)
{
    return build(0x09, packet,
                 [&](unsigned char *b, unsigned short &p) { pack_0309(slot, access_block, n, password, b, p); });
}

int Pro_030A_Pack(unsigned char sim_slot, unsigned char check, _protocol_packet_in_ *packet)
{
    return build<SIM_ROOM>(0x0A, packet,
                           [&](unsigned char *b, unsigned short &p) { pack_030A(sim_slot, check, b, p); });
}

int Pro_030B_Pack(unsigned char sim_slot, unsigned char c1, unsigned char *imsi1, unsigned char c2,
                  unsigned char *imsi2, _protocol_packet_in_ *packet)
{
    return build<IMSI_ROOM>(
        0x0B, packet, [&](unsigned char *b, unsigned short &p) { pack_030B(sim_slot, c1, imsi1, c2, imsi2, b, p); });
}

int Pro_030C_Pack(unsigned char sim_slot, unsigned char n, unsigned char *smsc, _protocol_packet_in_ *packet)
{
    return build<SMSC_ROOM>(0x0C, packet,
                            [&](unsigned char *b, unsigned short &p) { pack_030C(sim_slot, n, smsc, b, p); });
}

int Pro_030D_Pack(unsigned char sim_slot, unsigned char area, unsigned char index, unsigned char n, unsigned char *data,
                  _protocol_packet_in_ *packet)
{
    return build<ITEM_ROOM>(
        0x0D, packet, [&](unsigned char *b, unsigned short &p) { pack_030D(sim_slot, area, index, n, data, b, p); });
}

int Pro_030E_Pack(unsigned char sim_slot, unsigned char area, unsigned char index, _protocol_packet_in_ *packet)
{
    return build<SIM_ROOM>(0x0E, packet,
                           [&](unsigned char *b, unsigned short &p) { pack_030E(sim_slot, area, index, b, p); });
}

int Pro_030F_Pack(_protocol_packet_in_ *packet)
{
    return build<SIM_ROOM>(0x0F, packet, [](unsigned char *b, unsigned short &p) { pack_030F(b, p); });
}

// These five replies are reduced to their status, with 63 for an empty one. 0301 is only decoded
// here; it has no packer or builder.
CODEC_STATUS_DECODER(0301, codec_status_of, EMPTY_PSAM_REPLY)
CODEC_STATUS_DECODER(0303, codec_status_of, EMPTY_PSAM_REPLY)
CODEC_STATUS_DECODER(030B, codec_status_of, EMPTY_PSAM_REPLY)
CODEC_STATUS_DECODER(030C, codec_status_of, EMPTY_PSAM_REPLY)
CODEC_STATUS_DECODER(030D, codec_status_of, EMPTY_PSAM_REPLY)

int Unpack_0302(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data)
{
    // The capacity passed last is the reply's own length, not the size of data, so it puts no
    // limit on what the caller's buffer receives. 0304 and 0306 do the same.
    return codec_data_reply(payload, length, DATA_REPLY, data_len, data, length);
}

int Unpack_0304(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data)
{
    return codec_data_reply(payload, length, DATA_REPLY, data_len, data, length);
}

int Unpack_0306(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data)
{
    return codec_data_reply(payload, length, DATA_REPLY, data_len, data, length);
}

int Unpack_0307(unsigned char *payload, unsigned short length, PSAM_ID *record)
{
    // The data length is not handed to the caller, who sees only the result.
    unsigned short ignored = 0;
    // A null record is passed on as a null destination. sizeof does not evaluate its operand, so
    // the capacity of 25 is valid even then.
    return codec_data_reply(payload, length, DATA_REPLY, &ignored,
                            record ? reinterpret_cast<unsigned char *>(record) : nullptr, sizeof *record);
}

int Unpack_0305(unsigned char *payload, unsigned short length, PSAM_Communicate *record)
{
    // A success without data leaves the record as it was.
    unsigned short n = 0;
    // The bytes land directly on the struct, so its layout is the wire layout. The copied length
    // stays in n, and the caller cannot tell a short image from a full one.
    return codec_status_copy(payload, length, DATA_REPLY, reinterpret_cast<unsigned char *>(record), sizeof *record,
                             &n);
}

// An empty reply returns before detail is touched. Any other reply writes it, on success as well
// as on failure, and needs at least 4 bytes to supply a value other than 0.
int Unpack_0308(unsigned char *payload, unsigned short length, unsigned char *detail)
{
    if (length == 0)
        return EMPTY_PSAM_REPLY;
    *detail = length > REPLY_DATA_AT ? payload[REPLY_DATA_AT] : 0;
    return payload[0];
}

int Unpack_0309(unsigned char *payload, unsigned short length, unsigned char *detail, UaerData *record)
{
    if (length == 0)
        return EMPTY_PSAM_REPLY;
    // With no byte at offset 3 the status goes back alone, even when it is 0. detail and record
    // keep their old contents, so the caller should set them beforehand.
    if (length <= REPLY_DATA_AT)
        return payload[0];
    if (payload[0] != 0) {
        *detail = payload[REPLY_DATA_AT];
        // Clears what an earlier success may have left, so that a failed read cannot be taken for
        // the card holder's data.
        secure_wipe(record, sizeof *record);
        return payload[0];
    }
    unsigned short n = 0;
    // The status is known to be 0 here, so the result is not examined. The copy is limited to the
    // 652 bytes of the record.
    codec_status_copy(payload, length, DATA_REPLY, reinterpret_cast<unsigned char *>(record), sizeof *record, &n);
    *detail = 0;
    return 0;
}

int Unpack_030A(unsigned char *payload, unsigned short length, unsigned char *blank_flag, unsigned char *c1,
                unsigned char *text1, unsigned char *c2, unsigned char *text2)
{
    if (length == 0)
        return EMPTY_PSAM_REPLY;
    if (payload[0] != 0)
        return payload[0];
    constexpr unsigned char TEXT_MAX = SIM_TEXT_SIZE - 1;
    // Check the whole shape first, so a refused reply writes nothing.
    if (length < 3)
        return PSAM_REPLY_DOES_NOT_FIT;
    const unsigned char n1 = payload[2];
    // The first text starts at byte 3, but the test uses 4 so that the second count, at byte 3 +
    // n1, is also inside the reply before it is read.
    if (n1 > TEXT_MAX || !counted_fits(length, 4, n1))
        return PSAM_REPLY_DOES_NOT_FIT;
    const unsigned char n2 = payload[3 + n1];
    // The second text starts at 4 + n1. With n1 = 2 and n2 = 3 the reply must have at least 9
    // bytes; bytes beyond that are ignored.
    if (n2 > TEXT_MAX || !counted_fits(length, 4 + n1, n2))
        return PSAM_REPLY_DOES_NOT_FIT;
    *blank_flag = payload[1];
    *c1 = n1;
    memcpy(text1, payload + 3, n1);
    // The reply's texts are not terminated by this decoder's counting, so the 0 is added here. n1
    // is at most 64, which keeps the index inside the 65-byte buffer.
    text1[n1] = 0;
    *c2 = n2;
    memcpy(text2, payload + 4 + n1, n2);
    text2[n2] = 0;
    return 0;
}

int Unpack_030E(unsigned char *payload, unsigned short length, unsigned char *count, unsigned char *data)
{
    unsigned short n = 0;
    // The capacity is 255, the most a one-byte count can announce, so data needs that much room
    // whatever the caller expects.
    const int result = codec_status_copy(payload, length, COUNTED_REPLY, data, UCHAR_MAX, &n);
    // count is written only on success and keeps its old value otherwise. n cannot exceed 255
    // here, so the cast loses nothing.
    if (result == 0)
        *count = static_cast<unsigned char>(n);
    return result;
}

int Unpack_030F(unsigned char *payload, unsigned short length, unsigned char *count, unsigned char *data)
{
    // The ICCID reply has the same counted layout as an item read, so a change to 030E's decoding
    // changes this one as well.
    return Unpack_030E(payload, length, count, data);
}

// The types in each row are the outputs that follow the reply in the matching Pro_ Unpack
// declaration, and they must keep the order used by the Unpack function. Rows without types yield
// only a status.
CODEC_APPLIER(0302, unsigned short *, unsigned char *)
CODEC_APPLIER(0303)
CODEC_APPLIER(0304, unsigned short *, unsigned char *)
CODEC_APPLIER(0305, PSAM_Communicate *)
CODEC_APPLIER(0306, unsigned short *, unsigned char *)
CODEC_APPLIER(0307, PSAM_ID *)
CODEC_APPLIER(0308, unsigned char *)
CODEC_APPLIER(0309, unsigned char *, UaerData *)
CODEC_APPLIER(030A, unsigned char *, unsigned char *, unsigned char *, unsigned char *, unsigned char *)
CODEC_APPLIER(030B)
CODEC_APPLIER(030C)
CODEC_APPLIER(030D)
CODEC_APPLIER(030E, unsigned char *, unsigned char *)
CODEC_APPLIER(030F, unsigned char *, unsigned char *)
