// System information over the system channel: firmware version, battery state, manufacturer code.
#pragma once

#include "protocol/packet_service.h"

// Room the version service's caller provides for the text and its 0 byte.
constexpr unsigned short VERSION_TEXT_SIZE = 128;
// Room for the code area of a manufacturer-code reply; a longer area is cut.
constexpr unsigned short MCODE_AREA_SIZE = 128;
// A battery query is already between sending and decoding.
constexpr int BATTERY_BUSY = 10;

// text: VERSION_TEXT_SIZE bytes; a longer version text is cut to fit with its 0 byte.
int Mini_version_get_mid(unsigned char kind, unsigned char *text);
int Mini_battery_detect_mid(unsigned char *state, unsigned short *value);
// Every result as a signed byte: 0, the status, -9 not written, -10 no reply.
int Mini_manufacturers_get_mid(unsigned char *code);

// The decoding steps of the services above, applied to one reply.
int version_from_reply(_protocol_pdu_out *reply, unsigned char *text);
int battery_from_reply(_protocol_pdu_out *reply, unsigned char *state, unsigned short *value);
int manufacturer_code_from_reply(_protocol_pdu_out *reply, unsigned char challenge, unsigned char *code);
