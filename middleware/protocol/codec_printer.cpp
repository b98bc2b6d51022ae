/*
 * Builds the request frames of type 0x06 commands and turns their replies into result codes. Most
 * requests go through codec_build, which lets a pack_ function fill a stack payload and then
 * frames it; command 0x0B instead frames the caller's block directly, after an optional hex dump.
 * Replies are reduced either by condition_of, which translates status bits into named results, or
 * by codec_status_of, which returns the status byte as it is. Command 0x09 also hands back a
 * reading.
 */
#include "protocol/codec_printer.h"

#include <stdio.h>
#include <string.h>

#include "protocol/codec_build.h"
#include "runtime/logout.h"

namespace {

constexpr unsigned char PRINTER = 0x06;

// The text must be zero-terminated. Pro_0607_Pack bounds it before packing, which keeps the
// narrowing to 16 bits from losing anything.
unsigned short text_length(const unsigned char *text)
{
    return static_cast<unsigned short>(strlen(reinterpret_cast<const char *>(text)));
}

void put16(unsigned short value, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = static_cast<unsigned char>(value & 0xFF);
    buffer[position++] = static_cast<unsigned char>(value >> 8);
}

int condition_of(const unsigned char *payload, unsigned short length)
{
    if (length == 0)
        return PRINTER_EMPTY_REPLY;
    const unsigned char c = payload[0];
    if (c == 0)
        return 0;
    // When several bits are set, the first match wins: bit 4 goes first, then bits 0 to 3 in
    // rising order. So 0x11 gives the bit 4 result and 0x03 gives PRINTER_NO_PAPER.
    if (c & 0x10)
        return PRINTER_CONDITION_BIT4;
    if (c & 0x01)
        return PRINTER_NO_PAPER;
    if (c & 0x02)
        return PRINTER_CONDITION_BIT1;
    if (c & 0x04)
        return PRINTER_CONDITION_BIT2;
    if (c & 0x08)
        return PRINTER_CONDITION_BIT3;
    // Reached when only bits 5 to 7 are set, as in 0x20; the caller cannot tell this from an empty
    // reply.
    return PRINTER_EMPTY_REPLY;
}

}  // namespace

void pack_0604(_s_0604_in_ *record, unsigned char framed, unsigned char *buffer, unsigned short &position)
{
    // Framing adds three bytes around the parameters, two before and one after, so a framed caller
    // needs that much more room than Pro_0604_Pack reserves.
    if (framed) {
        buffer[position++] = PARAMETER_RECORD_OPEN;
        buffer[position++] = PARAMETER_RECORD_COUNT;
    }
    for (unsigned char b : record->parameter)
        buffer[position++] = b;
    if (framed)
        buffer[position++] = PARAMETER_RECORD_CLOSE;
}

void pack_0605(unsigned char density, unsigned char *buffer, unsigned short &position)
{
    buffer[position++] = density;
}

void pack_0606(unsigned short value, unsigned char *buffer, unsigned short &position)
{
    // The payload is one byte for values up to 0xFF and two above: 0x0080 goes out as 80, 0x0180
    // as 80 01.
    buffer[position++] = static_cast<unsigned char>(value & 0xFF);
    if (value > 0xFF)
        buffer[position++] = static_cast<unsigned char>(value >> 8);
}

void pack_0607(unsigned char *text, unsigned char framed, unsigned char *buffer, unsigned short &position)
{
    const unsigned short n = text_length(text);
    // The framed length includes the terminating zero. For the text "AB" it is 3, so 03 00 41 42
    // 00 stands between the open and close bytes.
    if (framed) {
        buffer[position++] = TEXT_RECORD_OPEN;
        put16(static_cast<unsigned short>(n + 1), buffer, position);
    }
    memcpy(buffer + position, text, n);
    position = static_cast<unsigned short>(position + n);
    buffer[position++] = 0x00;
    if (framed)
        buffer[position++] = TEXT_RECORD_CLOSE;
}

void pack_0608(_s_0608_in_ *record, unsigned char *buffer, unsigned short &position)
{
    // Seven header bytes come first, then the data. The record's length is not sent as a field of
    // its own; it only decides how much data is appended.
    put16(record->width, buffer, position);
    put16(record->height, buffer, position);
    buffer[position++] = record->location;
    buffer[position++] = record->top_space;
    buffer[position++] = record->bottom_space;
    if (record->length) {
        memcpy(buffer + position, record->data, record->length);
        position = static_cast<unsigned short>(position + record->length);
    }
}

void pack_0609(unsigned char *, unsigned short &) {}

int Pro_0601_Pack(_protocol_packet_in_ *packet)
{
    // The packer appends nothing, so the frame is made with no payload. Room is 1 only because an
    // array cannot have zero elements.
    return codec_build<1>(PRINTER, 0x01, packet, [](unsigned char *, unsigned short &) {});
}

int Pro_0604_Pack(unsigned char parameter3, _protocol_packet_in_ *packet)
{
    // The record is zeroed first, so the parameters other than number 3 go out as 0.
    _s_0604_in_ record = {};
    record.parameter[3] = parameter3;
    return codec_build<sizeof record.parameter>(
        PRINTER, 0x04, packet, [&](unsigned char *b, unsigned short &p) { pack_0604(&record, 0, b, p); });
}

int Pro_0605_Pack(unsigned char density, _protocol_packet_in_ *packet)
{
    return codec_build<1>(PRINTER, 0x05, packet,
                          [&](unsigned char *b, unsigned short &p) { pack_0605(density, b, p); });
}

int Pro_0606_Pack(unsigned short value, _protocol_packet_in_ *packet)
{
    return codec_build<2>(PRINTER, 0x06, packet, [&](unsigned char *b, unsigned short &p) { pack_0606(value, b, p); });
}

int Pro_0607_Pack(unsigned char *text, _protocol_packet_in_ *packet)
{
    // The text and its terminator must both fit, so a text of exactly PRINTER_TEXT_ROOM characters
    // is refused. strnlen also stops the scan there if no terminator is found.
    if (strnlen(reinterpret_cast<const char *>(text), PRINTER_TEXT_ROOM) >= PRINTER_TEXT_ROOM)
        return PRINTER_INPUT_REFUSED;
    return codec_build<PRINTER_TEXT_ROOM>(PRINTER, 0x07, packet,
                                          [&](unsigned char *b, unsigned short &p) { pack_0607(text, 0, b, p); });
}

int Pro_0608_Pack(unsigned short width, unsigned short height, unsigned char location, unsigned char top_space,
                  unsigned char bottom_space, unsigned short length, unsigned char *data, _protocol_packet_in_ *packet)
{
    // This must come before the copy into record.data. With length 0, data is not read and may be
    // null.
    if (length > PRINTER_CHUNK_DATA_MAX)
        return PRINTER_INPUT_REFUSED;
    _s_0608_in_ record;
    record.width = width;
    record.height = height;
    record.location = location;
    record.top_space = top_space;
    record.bottom_space = bottom_space;
    record.length = length;
    if (length)
        memcpy(record.data, data, length);
    return codec_build<PRINTER_CHUNK_ROOM>(PRINTER, 0x08, packet,
                                           [&](unsigned char *b, unsigned short &p) { pack_0608(&record, b, p); });
}

int Pro_0609_Pack(_protocol_packet_in_ *packet)
{
    return codec_build<1>(PRINTER, 0x09, packet, [](unsigned char *b, unsigned short &p) { pack_0609(b, p); });
}

void Pro_060B_Dump(unsigned char *block, unsigned short length)
{
    if (!PRODLL_DEBUG)
        return;
    stdout_printf("\r\n ProDll: before pack, data= ");
    // The items go out in batches, whole, not a write per byte.
    char items[384];
    size_t n = 0;
    for (unsigned short i = 0; i < length && PRODLL_DEBUG; ++i) {
        n += static_cast<size_t>(snprintf(items + n, sizeof items - n, "%02x ", block[i]));
        // Each item is three characters, but snprintf also writes a terminator, so four bytes must
        // be free for the next one. The batch is flushed after 127 items, when 381 + 4 exceeds
        // 384.
        if (n + 4 > sizeof items) {
            stdout_write(items, n);
            n = 0;
        }
    }
    stdout_write(items, n);
    stdout_printf("\r\n");
}

int Pro_060B_Frame(unsigned char *block, unsigned short length, _protocol_packet_in_ *packet)
{
    if (length > PRINTER_BLOCK_ROOM)
        return PRINTER_INPUT_REFUSED;
    // The block is the payload as it stands: no copy.
    packet->len = Pro_Service_PacketMake(PRINTER, 0x0B, block, length, packet->frame);
    return 0;
}

int Pro_060B_Pack(unsigned char *block, unsigned short length, _protocol_packet_in_ *packet)
{
    // The limit is tested here as well as in Pro_060B_Frame so that a refused block is not dumped
    // first.
    if (length > PRINTER_BLOCK_ROOM)
        return PRINTER_INPUT_REFUSED;
    Pro_060B_Dump(block, length);
    return Pro_060B_Frame(block, length, packet);
}

// The decoder named here decides what the caller sees: a status of 0x01 becomes PRINTER_NO_PAPER
// through condition_of but stays 1 through codec_status_of.
CODEC_STATUS_DECODER(0601, condition_of)
CODEC_STATUS_DECODER(0602, condition_of)
CODEC_STATUS_DECODER(0603, condition_of)
CODEC_STATUS_DECODER(0607, condition_of)
CODEC_STATUS_DECODER(0608, condition_of)
CODEC_STATUS_DECODER(060B, condition_of)
CODEC_STATUS_DECODER(0604, codec_status_of, PRINTER_EMPTY_REPLY)
CODEC_STATUS_DECODER(0605, codec_status_of, PRINTER_EMPTY_REPLY)
CODEC_STATUS_DECODER(0606, codec_status_of, PRINTER_EMPTY_REPLY)

int Unpack_0609(unsigned char *payload, unsigned short length, unsigned char *temperature)
{
    if (length == 0)
        return PRINTER_EMPTY_REPLY;
    // The 0 keeps the debug line from reading past a one-byte reply; it is not reported as a
    // reading on success.
    const unsigned char reading = length > 1 ? payload[1] : 0;
    if (PRODLL_DEBUG)
        stdout_printf("\r\n ProDll: pdu[0]=%d, pdu[1]=%d... \r\n", payload[0], reading);
    // A failure clears the temperature, while an empty reply, or a success without a reading,
    // leaves the caller's old value in place.
    if (payload[0] != 0) {
        *temperature = 0;
        return payload[0];
    }
    // A success without its reading byte is no reading: never report a temperature not sent.
    if (length < 2)
        return PRINTER_EMPTY_REPLY;
    *temperature = reading;
    return 0;
}

// Each line defines a Pro_..._Unpack function that feeds a received reply to its decoder above;
// only 0609 takes an output.
CODEC_APPLIER(0601)
CODEC_APPLIER(0604)
CODEC_APPLIER(0605)
CODEC_APPLIER(0606)
CODEC_APPLIER(0607)
CODEC_APPLIER(0608)
CODEC_APPLIER(060B)
CODEC_APPLIER(0609, unsigned char *)
