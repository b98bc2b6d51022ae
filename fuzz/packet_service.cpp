// Pro_Service_PduGet on one frame body (the input, in a buffer of exactly its size), then
// Pro_Service_GetPacket with a 0 ms wait on every channel.
//
// Properties: the result is the code of the first check that fails, in the documented order (0
// when none does); an accepted body of a channel yields exactly one record on that channel, the
// body's type, command and payload, when the record fits the ring, else a failed wait; a reader
// that asks for another command gets 0 and the record's head, without its payload; every other
// channel and every refused body yields nothing, and a wait that yields nothing writes nothing
// into the caller's reply; nothing is written past the reply.
#include <algorithm>
#include <cstddef>
#include <new>

#include "properties.h"
#include "protocol/packet_service.h"
#include "runtime/events.h"

namespace {

unsigned expected_code(const uint8_t *b, size_t n)
{
    if (!b)
        return 255;
    if (b[0] != 0x04)
        return 254;
    if (b[n - 1] != 0x06)
        return 253;
    const unsigned payload = static_cast<unsigned short>(n - 9);
    if (payload > 4096)
        return 252;
    const unsigned crc = reference_crc16(b + 1, n - 4);
    if (b[n - 3] != (crc & 0xff) || b[n - 2] != (crc >> 8))
        return 251;
    if (b[1] + 256u * b[2] != n - 4)
        return 248;
    return 0;
}

struct ChannelCase {
    uint8_t type, cmd;  // what the reader asks for (cmd 0xff: the body's own command)
    unsigned ring_size;
    bool (*routes)(uint8_t type, uint8_t cmd);
};

const ChannelCase channel_cases[] = {
    {0x00, 0xff, sysbuf_size, [](uint8_t t, uint8_t) { return t == 0x00; }},
    {0x02, 0x01, buzbuf_size, [](uint8_t t, uint8_t c) { return t == 0x02 && c == 0x01; }},
    {0x02, 0x02, ledbuf_size, [](uint8_t t, uint8_t c) { return t == 0x02 && c == 0x02; }},
    {0x03, 0xff, psambuf_size, [](uint8_t t, uint8_t) { return t == 0x03; }},
    {0x06, 0xff, ptrbuf_size, [](uint8_t t, uint8_t) { return t == 0x06; }},
    // No channel: the wait fails at once.
    {0x02, 0x03, 0, [](uint8_t, uint8_t) { return false; }},
    {0x07, 0x01, 0, [](uint8_t, uint8_t) { return false; }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    without_timer_slack();
    Pro_BufDeinit();
    Pro_BufInit();
    std::vector<uint8_t> body(data, data + size);
    const unsigned code = Pro_Service_PduGet(size ? body.data() : nullptr, static_cast<unsigned short>(size));
    FUZZ_CHECK(code == expected_code(size ? data : nullptr, size));
    // The body is the caller's: it is read, never written.
    FUZZ_CHECK(std::equal(body.begin(), body.end(), data));

    // The reserved byte, which the service does not examine, chooses whether the reader of a
    // channel that compares commands asks for another command than the reply's.
    const bool ask_other = size > 3 && (data[3] & 1);
    for (const ChannelCase &c : channel_cases) {
        const uint8_t type = size > 5 ? data[4] : 0, cmd = size > 5 ? data[5] : 0;
        const bool compares = c.cmd == 0xff;
        const uint8_t ask = compares ? static_cast<uint8_t>(ask_other ? cmd ^ 0x80 : cmd) : c.cmd;
        const bool routed = code == 0 && c.ring_size && c.type == type && c.routes(type, cmd);
        const bool fits = size - 9 + 4 <= c.ring_size;
        for (int reading = 0; reading < 2; ++reading) {
            Guarded room(sizeof(_protocol_pdu_out));
            _protocol_pdu_out *out = new (room.data()) _protocol_pdu_out;
            const int got = Pro_Service_GetPacket(c.type, ask, 0, out);
            FUZZ_CHECK(room.guards_intact());
            if (reading == 1 || !routed || !fits) {
                // Nothing there: a record is taken once, a lost one not at all.
                FUZZ_CHECK(got == 0 && room.untouched());
            } else if (compares && ask_other) {
                // Another command's reply is taken out and reported, its payload not copied.
                FUZZ_CHECK(got == 0);
                FUZZ_CHECK(out->type == type && out->cmd == cmd && out->len == size - 9);
                FUZZ_CHECK(room.untouched(offsetof(_protocol_pdu_out, data), sizeof out->data));
            } else {
                FUZZ_CHECK(got == 1);
                FUZZ_CHECK(out->type == type && out->cmd == cmd && out->len == size - 9);
                FUZZ_CHECK(std::equal(out->data, out->data + out->len, data + 6));
            }
        }
    }
    return 0;
}
