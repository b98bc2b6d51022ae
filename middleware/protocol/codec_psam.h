// Payload codecs of the PSAM slots and the SIM station (type 0x03), and the records their replies
// fill. Byte 0 of every request is the slot (1 or 2) or the SIM selector; byte 0 of every reply is
// the status, returned unchanged by the decoders.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "protocol/packet_service.h"

constexpr unsigned char PSAM_TYPE = 0x03;

// A reply without payload.
constexpr int EMPTY_PSAM_REPLY = 63;
// A reply whose data does not fit where it must go, or whose counts announce more bytes than it
// holds, or a request too long for its buffer: nothing is written or sent. Chosen next to the
// family's own 63 and 64.
constexpr int PSAM_REPLY_DOES_NOT_FIT = 65;

// The largest APDU a request carries, and the largest response the APDU service delivers.
constexpr unsigned short PSAM_APDU_MAX = 1024;
constexpr unsigned short PSAM_APDU_RESPONSE_SIZE = 512;
// Room for each blank-check text: 64 bytes and a 0 byte.
constexpr unsigned short SIM_TEXT_SIZE = 65;

// The fields shared by a reply image and the cache, listed once.
#define TALVO_PSAM_COMMUNICATE_FIELDS \
    unsigned char type;               \
    unsigned char FSK_tel[21];        \
    unsigned char FSK_tel_bak[21];    \
    unsigned char apn[31];            \
    unsigned char user[31];           \
    unsigned char password[31];       \
    unsigned char SMSC[21];           \
    unsigned char SMSC_bak[21];       \
    unsigned char master_ip[4];       \
    int16_t master_sendport;          \
    int16_t master_recvport;          \
    unsigned char master_ip_bak[4];   \
    int16_t master_sendport_bak;      \
    int16_t master_recvport_bak;      \
    unsigned char upgrade_ip[4];      \
    int16_t upgrade_sendport;         \
    int16_t upgrade_recvport;         \
    unsigned char upgrade_ipbak[4];   \
    int16_t upgrade_sendport_bak;     \
    int16_t upgrade_recvport_bak;     \
    unsigned char binding_no[21];

#define TALVO_UAER_DATA_FIELDS       \
    unsigned char service_id[16];    \
    unsigned char service_addr[256]; \
    unsigned char agent_name[31];    \
    unsigned char service_name[51];  \
    unsigned char service_tel[21];   \
    unsigned char user_tel[21];      \
    unsigned char user_addr[256];

// Reply image of 0x05: the card's communication settings. Texts are fixed areas; ports are
// signed 16-bit little-endian (the layout below matches the wire on a little-endian host).
struct PSAM_Communicate {
    TALVO_PSAM_COMMUNICATE_FIELDS
    unsigned char pad;
};

// Reply image of a successful 0x09: the card holder's data.
struct UaerData {
    TALVO_UAER_DATA_FIELDS
};

// Reply image of 0x07.
struct PSAM_ID {
    unsigned char id[17];
    unsigned char id_extra[8];
};

// The information cache: PSAM_Communicate without its pad, then UaerData, then six fields no
// command fills.
struct Psam_information {
    TALVO_PSAM_COMMUNICATE_FIELDS
    TALVO_UAER_DATA_FIELDS
    unsigned char psam_id[17];
    unsigned char date[8];
    unsigned char modify_date[7];
    unsigned char modify_name[10];
    unsigned char modify_txt[20];
    unsigned char version[2];
};

// The first half of Psam_information is PSAM_Communicate without its pad, the second UaerData.
constexpr size_t PSAM_COMMUNICATE_FIELDS = offsetof(PSAM_Communicate, pad);
constexpr size_t PSAM_INFO_USER_AT = offsetof(Psam_information, service_id);

#define TALVO_AT(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field)
static_assert(sizeof(PSAM_Communicate) == 232, "PSAM_Communicate");
TALVO_AT(PSAM_Communicate, FSK_tel, 1);
TALVO_AT(PSAM_Communicate, FSK_tel_bak, 22);
TALVO_AT(PSAM_Communicate, apn, 43);
TALVO_AT(PSAM_Communicate, user, 74);
TALVO_AT(PSAM_Communicate, password, 105);
TALVO_AT(PSAM_Communicate, SMSC, 136);
TALVO_AT(PSAM_Communicate, SMSC_bak, 157);
TALVO_AT(PSAM_Communicate, master_ip, 178);
TALVO_AT(PSAM_Communicate, master_sendport, 182);
TALVO_AT(PSAM_Communicate, master_recvport, 184);
TALVO_AT(PSAM_Communicate, master_ip_bak, 186);
TALVO_AT(PSAM_Communicate, master_sendport_bak, 190);
TALVO_AT(PSAM_Communicate, master_recvport_bak, 192);
TALVO_AT(PSAM_Communicate, upgrade_ip, 194);
TALVO_AT(PSAM_Communicate, upgrade_sendport, 198);
TALVO_AT(PSAM_Communicate, upgrade_recvport, 200);
TALVO_AT(PSAM_Communicate, upgrade_ipbak, 202);
TALVO_AT(PSAM_Communicate, upgrade_sendport_bak, 206);
TALVO_AT(PSAM_Communicate, upgrade_recvport_bak, 208);
TALVO_AT(PSAM_Communicate, binding_no, 210);
TALVO_AT(PSAM_Communicate, pad, 231);
static_assert(sizeof(UaerData) == 652, "UaerData");
TALVO_AT(UaerData, service_addr, 16);
TALVO_AT(UaerData, agent_name, 272);
TALVO_AT(UaerData, service_name, 303);
TALVO_AT(UaerData, service_tel, 354);
TALVO_AT(UaerData, user_tel, 375);
TALVO_AT(UaerData, user_addr, 396);
static_assert(sizeof(PSAM_ID) == 25, "PSAM_ID");
TALVO_AT(PSAM_ID, id_extra, 17);
TALVO_AT(Psam_information, binding_no, offsetof(PSAM_Communicate, binding_no));
TALVO_AT(Psam_information, upgrade_recvport_bak, offsetof(PSAM_Communicate, upgrade_recvport_bak));
static_assert(PSAM_INFO_USER_AT == PSAM_COMMUNICATE_FIELDS, "second half follows the first");
TALVO_AT(Psam_information, user_addr, PSAM_INFO_USER_AT + offsetof(UaerData, user_addr));
TALVO_AT(Psam_information, psam_id, PSAM_INFO_USER_AT + sizeof(UaerData));
TALVO_AT(Psam_information, date, offsetof(Psam_information, psam_id) + 17);
TALVO_AT(Psam_information, modify_date, offsetof(Psam_information, date) + 8);
TALVO_AT(Psam_information, modify_name, offsetof(Psam_information, modify_date) + 7);
TALVO_AT(Psam_information, modify_txt, offsetof(Psam_information, modify_name) + 10);
TALVO_AT(Psam_information, version, offsetof(Psam_information, modify_txt) + 20);
#undef TALVO_AT
#undef TALVO_PSAM_COMMUNICATE_FIELDS
#undef TALVO_UAER_DATA_FIELDS

// Packers: append the request fields at position and leave it after the last byte. Lengths are
// the caller's; exactly that many bytes are taken from each buffer.
void pack_0302(unsigned char slot, unsigned char power, unsigned char *buffer, unsigned short &position);
void pack_0303(unsigned char slot, unsigned char *buffer, unsigned short &position);
void pack_0304(unsigned char slot, unsigned short n, unsigned char *apdu, unsigned char *buffer,
               unsigned short &position);
void pack_0305(unsigned char slot, unsigned char *access_block, unsigned char *access_block2, unsigned char *buffer,
               unsigned short &position);
void pack_0306(unsigned char slot, unsigned char *access_block, unsigned char mode, unsigned short n,
               unsigned char *data, unsigned char *buffer, unsigned short &position);
void pack_0307(unsigned char slot, unsigned char *access_block, unsigned char *buffer, unsigned short &position);
void pack_0308(unsigned char slot, unsigned char *access_block, unsigned char c1, unsigned char *old_password,
               unsigned char c2, unsigned char *new_password, unsigned char *buffer, unsigned short &position);
void pack_0309(unsigned char slot, unsigned char *access_block, unsigned char n, unsigned char *password,
               unsigned char *buffer, unsigned short &position);
void pack_030A(unsigned char sim_slot, unsigned char check, unsigned char *buffer, unsigned short &position);
void pack_030B(unsigned char sim_slot, unsigned char c1, unsigned char *imsi1, unsigned char c2, unsigned char *imsi2,
               unsigned char *buffer, unsigned short &position);
void pack_030C(unsigned char sim_slot, unsigned char n, unsigned char *smsc, unsigned char *buffer,
               unsigned short &position);
void pack_030D(unsigned char sim_slot, unsigned char area, unsigned char index, unsigned char n, unsigned char *data,
               unsigned char *buffer, unsigned short &position);
void pack_030E(unsigned char sim_slot, unsigned char area, unsigned char index, unsigned char *buffer,
               unsigned short &position);
void pack_030F(unsigned char *buffer, unsigned short &position);

// Packet builders: 0 when built. Two counts are 16-bit and could overrun the payload buffer:
// Pro_0304_Pack refuses an APDU over PSAM_APDU_MAX bytes and Pro_0306_Pack DES data over 1010
// bytes, with PSAM_REPLY_DOES_NOT_FIT and nothing built; the others cannot fail.
int Pro_0302_Pack(unsigned char slot, unsigned char power, _protocol_packet_in_ *packet);
int Pro_0303_Pack(unsigned char slot, _protocol_packet_in_ *packet);
int Pro_0304_Pack(unsigned char slot, unsigned short n, unsigned char *apdu, _protocol_packet_in_ *packet);
int Pro_0305_Pack(unsigned char slot, unsigned char *access_block, unsigned char *access_block2,
                  _protocol_packet_in_ *packet);
int Pro_0306_Pack(unsigned char slot, unsigned char *access_block, unsigned char mode, unsigned short n,
                  unsigned char *data, _protocol_packet_in_ *packet);
int Pro_0307_Pack(unsigned char slot, unsigned char *access_block, _protocol_packet_in_ *packet);
int Pro_0308_Pack(unsigned char slot, unsigned char *access_block, unsigned char c1, unsigned char *old_password,
                  unsigned char c2, unsigned char *new_password, _protocol_packet_in_ *packet);
int Pro_0309_Pack(unsigned char slot, unsigned char *access_block, unsigned char n, unsigned char *password,
                  _protocol_packet_in_ *packet);
int Pro_030A_Pack(unsigned char sim_slot, unsigned char check, _protocol_packet_in_ *packet);
int Pro_030B_Pack(unsigned char sim_slot, unsigned char c1, unsigned char *imsi1, unsigned char c2,
                  unsigned char *imsi2, _protocol_packet_in_ *packet);
int Pro_030C_Pack(unsigned char sim_slot, unsigned char n, unsigned char *smsc, _protocol_packet_in_ *packet);
int Pro_030D_Pack(unsigned char sim_slot, unsigned char area, unsigned char index, unsigned char n, unsigned char *data,
                  _protocol_packet_in_ *packet);
int Pro_030E_Pack(unsigned char sim_slot, unsigned char area, unsigned char index, _protocol_packet_in_ *packet);
int Pro_030F_Pack(_protocol_packet_in_ *packet);

// Decoders: the status (1 to 255), 63 for an empty payload, or 0 with the outputs written.
int Unpack_0301(unsigned char *payload, unsigned short length);
// data receives length-3 bytes (or one 0 byte when there are none): the caller provides room for
// the whole reply, or checks the length first.
int Unpack_0302(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data);
int Unpack_0303(unsigned char *payload, unsigned short length);
int Unpack_0304(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data);
// A success without data (3 bytes or fewer) leaves the record as it was; data beyond the record
// is ignored, a shorter image leaves the rest as it was.
int Unpack_0305(unsigned char *payload, unsigned short length, PSAM_Communicate *record);
int Unpack_0306(unsigned char *payload, unsigned short length, unsigned short *data_len, unsigned char *data);
int Unpack_0307(unsigned char *payload, unsigned short length, PSAM_ID *record);
// detail is written whatever the status: byte 3, or 0 when the reply is shorter.
int Unpack_0308(unsigned char *payload, unsigned short length, unsigned char *detail);
// On failure with a detail byte: detail and a cleared record. On success: the image and detail 0.
int Unpack_0309(unsigned char *payload, unsigned short length, unsigned char *detail, UaerData *record);
// text1 and text2: SIM_TEXT_SIZE bytes each. A text over 64 bytes, or counts that run past the
// reply, give PSAM_REPLY_DOES_NOT_FIT with nothing written.
int Unpack_030A(unsigned char *payload, unsigned short length, unsigned char *blank_flag, unsigned char *c1,
                unsigned char *text1, unsigned char *c2, unsigned char *text2);
int Unpack_030B(unsigned char *payload, unsigned short length);
int Unpack_030C(unsigned char *payload, unsigned short length);
int Unpack_030D(unsigned char *payload, unsigned short length);
// data: 255 bytes at least. A count that runs past the reply gives PSAM_REPLY_DOES_NOT_FIT.
int Unpack_030E(unsigned char *payload, unsigned short length, unsigned char *count, unsigned char *data);
int Unpack_030F(unsigned char *payload, unsigned short length, unsigned char *count, unsigned char *data);

int Pro_0302_Unpack(_protocol_pdu_out *reply, unsigned short *data_len, unsigned char *data);
int Pro_0303_Unpack(_protocol_pdu_out *reply);
int Pro_0304_Unpack(_protocol_pdu_out *reply, unsigned short *data_len, unsigned char *data);
int Pro_0305_Unpack(_protocol_pdu_out *reply, PSAM_Communicate *record);
int Pro_0306_Unpack(_protocol_pdu_out *reply, unsigned short *data_len, unsigned char *data);
int Pro_0307_Unpack(_protocol_pdu_out *reply, PSAM_ID *record);
int Pro_0308_Unpack(_protocol_pdu_out *reply, unsigned char *detail);
int Pro_0309_Unpack(_protocol_pdu_out *reply, unsigned char *detail, UaerData *record);
int Pro_030A_Unpack(_protocol_pdu_out *reply, unsigned char *blank_flag, unsigned char *c1, unsigned char *text1,
                    unsigned char *c2, unsigned char *text2);
int Pro_030B_Unpack(_protocol_pdu_out *reply);
int Pro_030C_Unpack(_protocol_pdu_out *reply);
int Pro_030D_Unpack(_protocol_pdu_out *reply);
int Pro_030E_Unpack(_protocol_pdu_out *reply, unsigned char *count, unsigned char *data);
int Pro_030F_Unpack(_protocol_pdu_out *reply, unsigned char *count, unsigned char *data);
