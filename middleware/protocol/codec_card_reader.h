// Payload codecs of the card-reader channel (type 0x07, commands 0x01 to 0x0D) and of type 0x04
// command 0x01. Multi-byte fields are little-endian. What modes, fields and values mean is the
// reader firmware's; these fix the byte layout only.
#pragma once

#include "protocol/packet_service.h"

constexpr int EMPTY_CARD_READER_REPLY = 127;  // no payload, or too short for its fields
constexpr int CARD_REQUEST_REFUSED = 113;     // a mode outside the accepted set, or too long a request
// Results of Unpack_0401: 65 and 66 for first-byte kinds 01 and 11, 79 otherwise.
constexpr int CARD_0401_KIND_01 = 65;
constexpr int CARD_0401_KIND_11 = 66;
constexpr int CARD_0401_DONE = 79;

struct _s_0401_out_ {
    unsigned char slot[3][256];  // each: a length byte, then up to 255 data bytes
};

void pack_0701(unsigned char mode, unsigned char *buffer, unsigned short &position);
void pack_0702(unsigned short length, unsigned char *data, unsigned char *buffer, unsigned short &position);
// No fields: nothing is appended.
void pack_0703(unsigned char *buffer, unsigned short &position);
void pack_0704(unsigned char *buffer, unsigned short &position);
void pack_0707(unsigned char *buffer, unsigned short &position);
// counted: its first byte n, then n bytes.
void pack_0708(unsigned char a, unsigned char b, unsigned char *six, unsigned char *counted, unsigned char *buffer,
               unsigned short &position);
void pack_0709(unsigned char a, unsigned char *buffer, unsigned short &position);
void pack_070A(unsigned char a, unsigned char *sixteen, unsigned char *buffer, unsigned short &position);
void pack_070B(unsigned char a, unsigned char b, unsigned int value, unsigned char *buffer, unsigned short &position);
void pack_070C(unsigned char a, unsigned int value, unsigned char *buffer, unsigned short &position);
void pack_070D(unsigned char a, unsigned char *buffer, unsigned short &position);
void pack_0401(unsigned long value, unsigned char *buffer, unsigned short &position);

// 0 when built. Pro_0701_Pack: 113 for a mode other than 00 0A 0B 'A' 'B' 'M' 'a' 'b' 'm', the
// packet untouched. Pro_0702_Pack: 113 when the data does not fit one frame (5101 bytes at most).
int Pro_0701_Pack(unsigned char mode, _protocol_packet_in_ *packet);
int Pro_0702_Pack(unsigned short length, unsigned char *data, _protocol_packet_in_ *packet);
int Pro_0703_Pack(_protocol_packet_in_ *packet);
int Pro_0704_Pack(_protocol_packet_in_ *packet);
int Pro_0707_Pack(_protocol_packet_in_ *packet);
int Pro_0708_Pack(unsigned char a, unsigned char b, unsigned char *six, unsigned char *counted,
                  _protocol_packet_in_ *packet);
int Pro_0709_Pack(unsigned char a, _protocol_packet_in_ *packet);
int Pro_070A_Pack(unsigned char a, unsigned char *sixteen, _protocol_packet_in_ *packet);
int Pro_070B_Pack(unsigned char a, unsigned char b, unsigned int value, _protocol_packet_in_ *packet);
int Pro_070C_Pack(unsigned char a, unsigned int value, _protocol_packet_in_ *packet);
int Pro_070D_Pack(unsigned char a, _protocol_packet_in_ *packet);

// Type-7 decoders: 127 for an empty reply, else the status byte; outputs are filled on status 0
// only. A success reply too short for its fields is 127 with the outputs alone.
// 0701: mode gets byte 1 if it is A B a b, else byte 2 if it is C M c m, else stays; data gets
// the count n and n bytes (room for 256).
int Unpack_0701(unsigned char *payload, unsigned short length, unsigned char *mode, unsigned char *data);
// 0702: *data_len = length-3 and data those bytes (room for the reply); 0 and data[0] = 0 for
// a reply of 3 bytes or fewer; nothing is stored unless both outputs are given.
int Unpack_0702(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data);
int Unpack_0703(unsigned char *payload, unsigned short length);
int Unpack_0704(unsigned char *payload, unsigned short length);
int Unpack_0707(unsigned char *payload, unsigned short length);
int Unpack_0708(unsigned char *payload, unsigned short length);
// 0709: data gets the bytes after the status, when there are any (room for the reply).
int Unpack_0709(unsigned char *payload, unsigned short length, unsigned char *data);
int Unpack_070A(unsigned char *payload, unsigned short length);
// 070B and 070D: *value = the 32-bit value; 0 on a nonzero status; untouched on an empty reply
// or a success reply too short for the value (both 127).
int Unpack_070B(unsigned char *payload, unsigned short length, unsigned int *value);
int Unpack_070C(unsigned char *payload, unsigned short length);
int Unpack_070D(unsigned char *payload, unsigned short length, unsigned int *value);
// 79 for an empty payload; 65 or 66 when the first byte's low bits are 01 or 11 (record alone);
// otherwise 79 after filling slot k with Lk and its bytes from status, L1, L2, L3, data. Copies
// never pass the payload's end nor a slot's 255 data bytes; a length of 0 copies up to the first
// zero byte within those.
int Unpack_0401(unsigned char *payload, unsigned short length, _s_0401_out_ *out);

int Pro_0701_Unpack(_protocol_pdu_out *reply, unsigned char *mode, unsigned char *data);
int Pro_0702_Unpack(_protocol_pdu_out *reply, unsigned short *data_len, unsigned char *data);
int Pro_0703_Unpack(_protocol_pdu_out *reply);
int Pro_0704_Unpack(_protocol_pdu_out *reply);
int Pro_0707_Unpack(_protocol_pdu_out *reply);
int Pro_0708_Unpack(_protocol_pdu_out *reply);
int Pro_0709_Unpack(_protocol_pdu_out *reply, unsigned char *data);
int Pro_070A_Unpack(_protocol_pdu_out *reply);
int Pro_070B_Unpack(_protocol_pdu_out *reply, unsigned int *value);
int Pro_070C_Unpack(_protocol_pdu_out *reply);
int Pro_070D_Unpack(_protocol_pdu_out *reply, unsigned int *value);
