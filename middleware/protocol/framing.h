// Frame layout on the MCU link and the Pro_General_ byte utilities shared by framing and codecs.
#pragma once

// Offsets within a frame as sent (from the first preamble byte).
constexpr unsigned short FRAME_PREAMBLE_LEN = 8;
constexpr unsigned short FRAME_OVERHEAD = 17;      // preamble, start, length, reserved, type, cmd, CRC, end
constexpr unsigned short FRAME_BODY_OVERHEAD = 9;  // the same without the preamble
constexpr unsigned char FRAME_PREAMBLE = 0x55;
constexpr unsigned char FRAME_START = 0x04;
constexpr unsigned char FRAME_END = 0x06;
// Offsets within a frame body (from the start byte).
constexpr unsigned short BODY_TYPE = 4;
constexpr unsigned short BODY_CMD = 5;
constexpr unsigned short BODY_PAYLOAD = 6;

unsigned short Pro_General_CalcCrc(const unsigned char *data, unsigned short initial, unsigned short count);
int Pro_General_CrcVerify(const unsigned char *data, unsigned short count);
unsigned short Pro_General_memncpy(unsigned char *destination, const unsigned char *source, unsigned short count);
void Pro_General_memnset(unsigned char *destination, unsigned char value, unsigned short count);
int Pro_General_strncmp(const unsigned char *a, const unsigned char *b, unsigned short count);
void Pro_General_hex2asc(unsigned char value, unsigned char *out);
unsigned char Pro_General_asc2hex(unsigned char c);
int Pro_General_LenVerify(const unsigned char *buffer, unsigned short length);
unsigned short Pro_General_DataEscape(const unsigned char *source, unsigned short length, unsigned char *destination);
unsigned short Pro_General_DataReback(unsigned char *buffer);
void Pro_General_SecureCalc(unsigned char *buffer, unsigned short count, unsigned char start, unsigned char selector);
void Pro_General_SecureReback(unsigned char *buffer, unsigned short count, unsigned char start, unsigned char selector);

// The bytes of a frame body that must never reach the diagnostic log in the clear (APDUs in both
// directions, card passwords, DES data, card information, the ID request's access block, and a
// CRC computed over them): [*from, *to). Returns 0 when nothing is secret. In a frame whose
// length or CRC is wrong, a secret frame's head behind the first one masks from its payload on.
int frame_secret_span(const unsigned char *body, unsigned short body_len, unsigned short *from, unsigned short *to);
// Pro_General_CrcVerify over a frame body (from its length field); the mismatch line of a frame
// with a secret payload shows neither CRC, the line keeping its form.
int frame_crc_check(const unsigned char *body, unsigned short body_len);
