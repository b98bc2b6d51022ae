/*
 * Each call packs its bytes into a type 0x02 request, passes it to Pro_Service_Exchange with the
 * matching decoder and the shared reply wait, and returns the exchange's result unchanged.
 */
#include "services/indicators.h"

#include "protocol/codec_system.h"
#include "protocol/packet_service.h"

int Mini_led_switch_mid(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    return Pro_Service_Exchange(
        0x02, 0x02, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0202_Pack(b0, b1, b2, b3, p); },
        Pro_0202_Unpack);
}

int Mini_buzzer_switch_mid(unsigned char b0, unsigned char b1, unsigned char b2)
{
    return Pro_Service_Exchange(
        0x02, 0x01, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0201_Pack(b0, b1, b2, p); },
        Pro_0201_Unpack);
}
