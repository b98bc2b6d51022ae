// Payload codecs of the printer channel (type 0x06): the commands, the two print records that
// travel inside a print data block, and the condition byte of the printer's replies.
#pragma once

#include "protocol/packet_service.h"

// The result of an empty reply, and of a condition byte with none of bits 0 to 4 set.
constexpr int PRINTER_EMPTY_REPLY = 111;
// Printer conditions, by condition bit: bit 0 no paper, then bits 1, 2, 3; bit 4 comes first.
constexpr int PRINTER_NO_PAPER = 98;
constexpr int PRINTER_CONDITION_BIT1 = 99;
constexpr int PRINTER_CONDITION_BIT2 = 100;
constexpr int PRINTER_CONDITION_BIT3 = 101;
constexpr int PRINTER_CONDITION_BIT4 = 102;
// A builder's input that its buffer cannot hold: nothing is built (the builders' only failure).
constexpr int PRINTER_INPUT_REFUSED = 106;

// Room of the builders' payload buffers.
constexpr unsigned short PRINTER_TEXT_ROOM = 1024;   // 0607: text and its 0 byte
constexpr unsigned short PRINTER_CHUNK_ROOM = 4096;  // 0608: 7 header bytes and the data
constexpr unsigned short PRINTER_CHUNK_HEADER = 7;
constexpr unsigned short PRINTER_CHUNK_DATA_MAX = PRINTER_CHUNK_ROOM - PRINTER_CHUNK_HEADER;
constexpr unsigned short PRINTER_BLOCK_ROOM = 4096;  // 060B: the print data block

// Record bytes inside a print data block.
constexpr unsigned char PARAMETER_RECORD_OPEN = 0xAA;
constexpr unsigned char PARAMETER_RECORD_COUNT = 0x07;
constexpr unsigned char PARAMETER_RECORD_CLOSE = 0xBB;
constexpr unsigned char TEXT_RECORD_OPEN = 0xCC;
constexpr unsigned char TEXT_RECORD_CLOSE = 0xDD;
constexpr unsigned short PARAMETER_RECORD_SIZE = 10;  // AA 07, the seven bytes, BB
constexpr unsigned short TEXT_RECORD_OVERHEAD = 5;    // a text record is its text and these bytes

// The print-parameter record: parameter bytes 0 to 6; only byte 3 is ever set.
struct _s_0604_in_ {
    unsigned char parameter[7];
};

// One bitmap chunk: its header fields and the chunk's pixel bytes.
struct _s_0608_in_ {
    unsigned short width;
    unsigned short height;  // dot lines in this chunk
    unsigned char location;
    unsigned char top_space;
    unsigned char bottom_space;
    unsigned short length;
    unsigned char data[PRINTER_CHUNK_DATA_MAX];
};

// Packers append at position and advance it; a non-zero framing flag gives the record form used
// inside print data blocks, 0 the bare command payload.
void pack_0604(_s_0604_in_ *record, unsigned char framed, unsigned char *buffer, unsigned short &position);
void pack_0605(unsigned char density, unsigned char *buffer, unsigned short &position);
void pack_0606(unsigned short value, unsigned char *buffer, unsigned short &position);
void pack_0607(unsigned char *text, unsigned char framed, unsigned char *buffer, unsigned short &position);
void pack_0608(_s_0608_in_ *record, unsigned char *buffer, unsigned short &position);
void pack_0609(unsigned char *buffer, unsigned short &position);

// Builders return 0, or PRINTER_INPUT_REFUSED with nothing built when the input exceeds their
// buffer: a text of 1024 bytes or more, more than 4089 chunk bytes, a block over 4096 bytes.
int Pro_0601_Pack(_protocol_packet_in_ *packet);
int Pro_0604_Pack(unsigned char parameter3, _protocol_packet_in_ *packet);
int Pro_0605_Pack(unsigned char density, _protocol_packet_in_ *packet);
int Pro_0606_Pack(unsigned short value, _protocol_packet_in_ *packet);
int Pro_0607_Pack(unsigned char *text, _protocol_packet_in_ *packet);
int Pro_0608_Pack(unsigned short width, unsigned short height, unsigned char location, unsigned char top_space,
                  unsigned char bottom_space, unsigned short length, unsigned char *data, _protocol_packet_in_ *packet);
int Pro_0609_Pack(_protocol_packet_in_ *packet);
int Pro_060B_Pack(unsigned char *block, unsigned short length, _protocol_packet_in_ *packet);
// Pro_060B_Pack's two steps: the block's dump on standard output under the debug switch, and the
// frame. An exchange dumps first, so that no channel lock is held across standard output.
void Pro_060B_Dump(unsigned char *block, unsigned short length);
int Pro_060B_Frame(unsigned char *block, unsigned short length, _protocol_packet_in_ *packet);

// Printer condition: 0, 98 to 102 by the bits above, 111 for an empty payload or bits 5-7 only.
int Unpack_0601(unsigned char *payload, unsigned short length);
int Unpack_0602(unsigned char *payload, unsigned short length);
int Unpack_0603(unsigned char *payload, unsigned short length);
int Unpack_0607(unsigned char *payload, unsigned short length);
int Unpack_0608(unsigned char *payload, unsigned short length);
int Unpack_060B(unsigned char *payload, unsigned short length);
// Plain status: byte 0 unchanged, 111 for an empty payload.
int Unpack_0604(unsigned char *payload, unsigned short length);
int Unpack_0605(unsigned char *payload, unsigned short length);
int Unpack_0606(unsigned char *payload, unsigned short length);
// Status and temperature: 111 empty (temperature untouched); a non-zero status is returned with
// the temperature set to 0; else 0 with the temperature byte (111, untouched, when it is missing).
int Unpack_0609(unsigned char *payload, unsigned short length, unsigned char *temperature);

int Pro_0601_Unpack(_protocol_pdu_out *reply);
int Pro_0604_Unpack(_protocol_pdu_out *reply);
int Pro_0605_Unpack(_protocol_pdu_out *reply);
int Pro_0606_Unpack(_protocol_pdu_out *reply);
int Pro_0607_Unpack(_protocol_pdu_out *reply);
int Pro_0608_Unpack(_protocol_pdu_out *reply);
int Pro_060B_Unpack(_protocol_pdu_out *reply);
int Pro_0609_Unpack(_protocol_pdu_out *reply, unsigned char *temperature);
