/*
 * Status, density and temperature each run one type 0x06 exchange under a PrintLock held until the
 * reply is decoded. Starting and discarding a job take no lock here and go straight to the spool.
 */
#include "services/printer.h"

#include "protocol/codec_printer.h"
#include "protocol/packet_service.h"
#include "runtime/logout.h"
#include "services/spool.h"

int Mini_printer_status_get_mid()
{
    PrintLock job;
    return Pro_Service_Exchange(0x06, 0x01, Pro_WaitTimeout, Pro_0601_Pack, Pro_0601_Unpack);
}

int Mini_printer_density_set_mid(unsigned char density)
{
    PrintLock job;
    return Pro_Service_Exchange(
        0x06, 0x05, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0605_Pack(density, p); },
        Pro_0605_Unpack);
}

int Mini_printer_TempDet_mid(unsigned short *temperature)
{
    PrintLock job;
    unsigned char reading = 0;
    const int res = Pro_Service_Exchange(
        0x06, 0x09, Pro_WaitTimeout, Pro_0609_Pack,
        [&](_protocol_pdu_out *reply) { return Pro_0609_Unpack(reply, &reading); }, EXCHANGE_CODES_SIGNED);
    // The link's own codes return at once, unlogged. What remains came from the decoder and is
    // narrowed to a signed byte below, so a result of 240 reaches the caller as -16.
    if (res == EXCHANGE_CODES_SIGNED.write_failed || res == EXCHANGE_CODES_SIGNED.no_reply)
        return res;
    if (res != 0) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: Pro_0609_Unpack res=%d", res);
        return static_cast<signed char>(res);
    }
    *temperature = reading;
    return 0;
}

int Mini_printer_start_mid()
{
    return Pro_PrintStart();
}

void Mini_printer_stop_mid()
{
    Pro_PrintClrbuf();
}
