// Payload codecs of the system channel (type 0x00) and the indicator channel (type 0x02).
#pragma once

#include "protocol/packet_service.h"

constexpr int EMPTY_SYSTEM_REPLY = 31;
constexpr int EMPTY_INDICATOR_REPLY = 32;

void pack_0001(unsigned char *buffer, unsigned short &position);
void pack_0002(unsigned char kind, unsigned char *buffer, unsigned short &position);
void pack_0005(unsigned char challenge, unsigned char *buffer, unsigned short &position);
void pack_0201(unsigned char first, unsigned char second, unsigned char third, unsigned char *buffer,
               unsigned short &position);
void pack_0202(unsigned char first, unsigned char second, unsigned char third, unsigned char fourth,
               unsigned char *buffer, unsigned short &position);

int Pro_0001_Pack(_protocol_packet_in_ *packet);
int Pro_0002_Pack(unsigned char kind, _protocol_packet_in_ *packet);
int Pro_0004_Pack(_protocol_packet_in_ *packet);
int Pro_0005_Pack(unsigned char challenge, _protocol_packet_in_ *packet);
int Pro_0201_Pack(unsigned char first, unsigned char second, unsigned char third, _protocol_packet_in_ *packet);
int Pro_0202_Pack(unsigned char first, unsigned char second, unsigned char third, unsigned char fourth,
                  _protocol_packet_in_ *packet);

int Unpack_0001(unsigned char *payload, unsigned short length);
// text receives length-1 bytes and a 0 byte: the caller provides room for the whole reply.
int Unpack_0002(unsigned char *payload, unsigned short length, unsigned char *text);
int Unpack_0004(unsigned char *payload, unsigned short length, unsigned char *state, unsigned short *value);
// area receives length-3 bytes (at least one): the caller provides room for the whole reply.
int Unpack_0005(unsigned char *payload, unsigned short length, unsigned char *area, unsigned short *area_len);
int Unpack_0201(unsigned char *payload, unsigned short length);
int Unpack_0202(unsigned char *payload, unsigned short length);

int Pro_0001_Unpack(_protocol_pdu_out *reply);
int Pro_0002_Unpack(_protocol_pdu_out *reply, unsigned char *text);
int Pro_0004_Unpack(_protocol_pdu_out *reply, unsigned char *state, unsigned short *value);
int Pro_0005_Unpack(_protocol_pdu_out *reply, unsigned char *area, unsigned short *area_len);
int Pro_0201_Unpack(_protocol_pdu_out *reply);
int Pro_0202_Unpack(_protocol_pdu_out *reply);
