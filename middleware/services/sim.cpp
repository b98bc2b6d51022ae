/*
 * Turns each SIM service call into one command and reply through psam_exchange. The caller's
 * arguments go into the packet in a pack lambda, and the reply fills the caller's outputs in an
 * unpack step, or yields just a result for the writes. The lambdas capture parameters by
 * reference, which works because the exchange ends before the function returns. No state is kept
 * here between calls.
 */
#include "services/sim.h"

#include <string.h>

#include "services/psam.h"

namespace {

// The cast keeps the low eight bits: a 300-byte text gives 44, and a 256-byte one gives 0. The
// pointer must not be null, since strlen reads through it.
unsigned char text_length(const unsigned char *text)
{
    return static_cast<unsigned char>(strlen(reinterpret_cast<const char *>(text)));
}

}  // namespace

int Mini_sim_iccid_get_mid(unsigned char *iccid, unsigned char *count)
{
    // Lives until the result has been computed, so packing, waiting and unpacking all happen under
    // one hold of the lock.
    PsamOperation op;
    return psam_exchange(
        0x0F, Pro_WaitTimeout, [](_protocol_packet_in_ *p) { return Pro_030F_Pack(p); },
        [&](_protocol_pdu_out *reply) { return Pro_030F_Unpack(reply, count, iccid); });
}

int Mini_sim_blank_check_mid(unsigned char check, unsigned char *blank_flag, unsigned char *text1,
                             unsigned char *text1_len, unsigned char *text2, unsigned char *text2_len,
                             unsigned char sim_slot)
{
    PsamOperation op;
    return psam_exchange(
        0x0A, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_030A_Pack(sim_slot, check, p); },
        [&](_protocol_pdu_out *reply) {
            // Lengths come before their texts here, the reverse of the signature above; all are
            // unsigned char pointers, so a swap would still compile.
            return Pro_030A_Unpack(reply, blank_flag, text1_len, text1, text2_len, text2);
        });
}

int Mini_sim_imsi_write_mid(unsigned char *imsi1, unsigned char *imsi2, unsigned char sim_slot)
{
    PsamOperation op;
    return psam_exchange(
        0x0B, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) {
            return Pro_030B_Pack(sim_slot, text_length(imsi1), imsi1, text_length(imsi2), imsi2, p);
        },
        Pro_030B_Unpack);
}

int Mini_sim_smsc_write_mid(unsigned char *smsc, unsigned char sim_slot)
{
    PsamOperation op;
    return psam_exchange(
        0x0C, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) { return Pro_030C_Pack(sim_slot, text_length(smsc), smsc, p); }, Pro_030C_Unpack);
}

// The length comes from the caller, so data may contain zero bytes, unlike the IMSI and SMSC
// texts.
int Mini_sim_info_write_mid(unsigned char area, unsigned char index, unsigned char length, unsigned char *data,
                            unsigned char sim_slot)
{
    PsamOperation op;
    return psam_exchange(
        0x0D, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) { return Pro_030D_Pack(sim_slot, area, index, length, data, p); },
        Pro_030D_Unpack);
}

int Mini_sim_info_read_mid(unsigned char area, unsigned char index, unsigned char *count, unsigned char *data,
                           unsigned char sim_slot)
{
    PsamOperation op;
    return psam_exchange(
        0x0E, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_030E_Pack(sim_slot, area, index, p); },
        [&](_protocol_pdu_out *reply) { return Pro_030E_Unpack(reply, count, data); });
}
