/*
 * Builds the card data that a PSAM slot starts with, as byte images with fields at fixed offsets.
 * default_card sizes and zeroes each image first, then the small writers drop text, ports and
 * addresses into it. The writers do not check the image's size, so the sizing must come before
 * them and every field must fit.
 */
#include "firmware_values.h"

#include <cstring>

namespace talvosim {

namespace {

// Copies the characters without their terminating zero; what follows the text is whatever the
// image already held, here zeros.
void put_text(std::vector<uint8_t> &image, size_t at, const char *text)
{
    memcpy(image.data() + at, text, strlen(text));
}

void put_port(std::vector<uint8_t> &image, size_t at, uint16_t port)
{
    // Low byte first: port 5000 is 0x1388 and is stored as 88 13.
    image[at] = static_cast<uint8_t>(port & 0xFF);
    image[at + 1] = static_cast<uint8_t>(port >> 8);
}

// Fills eight bytes, so the four entries in default_card sit 8 apart, from 178 up to the text at
// 210.
void put_address(std::vector<uint8_t> &image, size_t at, uint8_t last, uint16_t send, uint16_t recv)
{
    const uint8_t ip[4] = {10, 20, 0, last};
    memcpy(image.data() + at, ip, 4);
    put_port(image, at + 4, send);
    put_port(image, at + 6, recv);
}

}  // namespace

CardValues default_card(int slot)
{
    CardValues c;
    c.power_up = {0x3B, 0x6C, 0x00, 0x00, 0x86, 0x38, 0x00, 0x68, 0x08, 0x86, 0x00, 0x00, static_cast<uint8_t>(slot)};
    c.applications = {{0xD1, 0x56, 0x00, 0x00, 0x01, 0x54, 0x4C, 0x56}};
    c.information.assign(232, 0);
    c.information[0] = 0x01;
    put_text(c.information, 1, "4008201234");
    put_text(c.information, 22, "4008201235");
    put_text(c.information, 43, "talvo.pos");
    put_text(c.information, 74, "pos-user");
    put_text(c.information, 105, "pos-secret");
    put_text(c.information, 136, "+8613800100500");
    put_text(c.information, 157, "+8613800100501");
    put_address(c.information, 178, 1, 5000, 5001);
    put_address(c.information, 186, 2, 5000, 5001);
    put_address(c.information, 194, 11, 6000, 6001);
    put_address(c.information, 202, 12, 6000, 6001);
    put_text(c.information, 210, "BIND-000417");
    c.holder.assign(652, 0);
    put_text(c.holder, 0, "SRV-0042");
    put_text(c.holder, 16, "1 Harbour Road");
    put_text(c.holder, 272, "Talvo Agents");
    put_text(c.holder, 303, "Talvo Payments");
    put_text(c.holder, 354, "4008201234");
    put_text(c.holder, 375, "13912345678");
    put_text(c.holder, 396, "7 Market Street");
    c.id.assign(25, 0);
    // Any slot other than 1 gets the second ID. The text fills the first 17 bytes exactly; the
    // loop puts 1 to 8 in the other eight.
    put_text(c.id, 0, slot == 1 ? "PSAM0000000000041" : "PSAM0000000000042");
    for (uint8_t i = 0; i < 8; ++i)
        c.id[17 + i] = static_cast<uint8_t>(i + 1);
    c.des_key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    return c;
}

}  // namespace talvosim
