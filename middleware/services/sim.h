// The SIM programming station: ICCID, blank check, IMSI and SMSC writes, information items. Each
// operation is one exchange on the PSAM/SIM channel, under the PSAM operation lock, and blocks
// until the reply or Pro_WaitTimeout.
//
// Results, as a signed byte in an int: 0 success (outputs written); -9 not written (link not
// open); -10 no reply or a reply to another command; 63 empty reply; 65 the reply's count runs
// past the reply or a blank-check text is longer than 64 bytes (nothing written); any other value
// the MCU's status byte. On every failure the outputs are not written.
#pragma once

#include "protocol/codec_psam.h"

// iccid: 255 bytes at least; count: the bytes written, without a terminator.
int Mini_sim_iccid_get_mid(unsigned char *iccid, unsigned char *count);
// text1 and text2: SIM_TEXT_SIZE bytes each; each text is followed by a 0 byte.
int Mini_sim_blank_check_mid(unsigned char check, unsigned char *blank_flag, unsigned char *text1,
                             unsigned char *text1_len, unsigned char *text2, unsigned char *text2_len,
                             unsigned char sim_slot);
// Zero-terminated texts; each is sent up to its terminator (length taken modulo 256).
int Mini_sim_imsi_write_mid(unsigned char *imsi1, unsigned char *imsi2, unsigned char sim_slot);
int Mini_sim_smsc_write_mid(unsigned char *smsc, unsigned char sim_slot);
// Exactly length bytes of data are sent.
int Mini_sim_info_write_mid(unsigned char area, unsigned char index, unsigned char length, unsigned char *data,
                            unsigned char sim_slot);
// data: 255 bytes at least; count: the bytes written, without a terminator.
int Mini_sim_info_read_mid(unsigned char area, unsigned char index, unsigned char *count, unsigned char *data,
                           unsigned char sim_slot);
