// The MCU link's frame receiver fed the input in chunks whose sizes the input chooses, with the
// processing pass run after some chunks only (so the receive ring may fill). A CProcCom of this
// target's own is driven directly: no port, no threads.
//
// Properties: the receive ring counts exactly the bytes it took; every channel ring holds whole
// records, each of its own channel, each the payload of a frame with a right CRC and length
// field that is present, in order, in the bytes the ring took; every record and every lost record
// was posted once; after any input, a good frame behind one reset byte is delivered.
#include <algorithm>

#include "link/proc_com.h"
#include "properties.h"
#include "protocol/framing.h"
#include "protocol/packet_service.h"
#include "runtime/events.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t MAX_BODY = sizeof(CProcCom::auxbuf);  // the receiver's bound on start..end

struct Record {
    uint8_t type, cmd;
    Bytes payload;
};

struct RingView {
    int (*get)(unsigned char *);
    _my_event_ *event;
    bool (*belongs)(uint8_t type, uint8_t cmd);
};

const RingView rings[CHANNEL_COUNT] = {
    {sysbuf_getchar, &hEveSys, [](uint8_t t, uint8_t) { return t == 0x00; }},
    {buzbuf_getchar, &hEveBuz, [](uint8_t t, uint8_t c) { return t == 0x02 && c == 0x01; }},
    {ledbuf_getchar, &hEveLed, [](uint8_t t, uint8_t c) { return t == 0x02 && c == 0x02; }},
    {psambuf_getchar, &hEvePsam, [](uint8_t t, uint8_t) { return t == 0x03; }},
    {ptrbuf_getchar, &hEvePtr, [](uint8_t t, uint8_t) { return t == 0x06; }},
};

// Empties a channel ring into records; the ring must end on a record boundary.
std::vector<Record> drain(const RingView &ring)
{
    std::vector<Record> records;
    unsigned char head[4];
    while (ring.get(&head[0])) {
        for (int i = 1; i < 4; ++i)
            FUZZ_CHECK(ring.get(&head[i]));
        Record r{head[0], head[1], Bytes(static_cast<size_t>(head[2] | head[3] << 8))};
        for (uint8_t &b : r.payload)
            FUZZ_CHECK(ring.get(&b));
        records.push_back(std::move(r));
    }
    return records;
}

// Where a well-formed frame body carrying the record starts in the stream, at or after from.
size_t find_frame(const Bytes &stream, size_t from, const Record &r)
{
    const size_t body_len = r.payload.size() + FRAME_BODY_OVERHEAD;
    for (size_t at = from; at + body_len <= stream.size(); ++at) {
        const uint8_t *b = stream.data() + at;
        if (b[0] != FRAME_START || b[BODY_TYPE] != r.type || b[BODY_CMD] != r.cmd || b[body_len - 1] != FRAME_END)
            continue;
        if (b[1] + 256u * b[2] != r.payload.size() + 5)
            continue;
        if (!std::equal(r.payload.begin(), r.payload.end(), b + BODY_PAYLOAD))
            continue;
        const unsigned short crc = Pro_General_CalcCrc(b + 1, 0, static_cast<unsigned short>(r.payload.size() + 5));
        if (b[body_len - 3] == (crc & 0xff) && b[body_len - 2] == (crc >> 8))
            return at;
    }
    return SIZE_MAX;
}

void receive(CProcCom &link, const uint8_t *data, size_t n, Bytes &taken)
{
    const size_t room = sizeof link.rxbuf - link.rxbuf_cnt;
    const size_t before = link.rxbuf_cnt;
    CProcCom::OnDataRecv(&link, reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<unsigned short>(n));
    const size_t took = std::min(n, room);
    FUZZ_CHECK(link.rxbuf_cnt == before + took);
    taken.insert(taken.end(), data, data + took);
}

void check_rings(const Bytes &taken)
{
    for (int id = 0; id < CHANNEL_COUNT; ++id) {
        const std::vector<Record> records = drain(rings[id]);
        size_t from = 0;
        for (const Record &r : records) {
            FUZZ_CHECK(rings[id].belongs(r.type, r.cmd));
            FUZZ_CHECK(r.payload.size() + FRAME_BODY_OVERHEAD <= MAX_BODY);
            const size_t at = find_frame(taken, from, r);
            FUZZ_CHECK(at != SIZE_MAX);
            from = at + 1;
        }
        FUZZ_CHECK(rings[id].event->count == records.size() + channel_guards[id].lost);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Pro_BufDeinit();
    Pro_BufInit();
    CProcCom link;
    Bytes taken;  // every byte the receive ring accepted, in order
    InputReader in(data, size);
    while (in.left()) {
        // Bit 7: run the processing pass after this chunk. Lengths 1..127, or up to 2100 after a
        // 7-bit 127, which overflows the ring when the passes are skipped.
        const uint8_t control = in.byte();
        size_t len = (control & 0x7f) + 1u;
        if (len == 128)
            len = in.u16() % 2100 + 1u;
        size_t got = 0;
        const uint8_t *chunk = in.take(len, &got);
        receive(link, chunk, got, taken);
        if (control & 0x80)
            link.rxbuf_proc();
    }
    link.rxbuf_proc();
    FUZZ_CHECK(link.rxbuf_cnt == 0);
    FUZZ_CHECK(link.auxbuf_len <= sizeof link.auxbuf);
    check_rings(taken);

    // Whatever state the input left, one byte that is no preamble, then a good frame.
    Pro_BufDeinit();
    Pro_BufInit();
    const uint8_t reset = 0x00;
    receive(link, &reset, 1, taken);
    link.rxbuf_proc();
    unsigned char payload[] = {0x00, 'v', '1'};
    _protocol_packet_in_ frame;
    frame.len = Pro_Service_PacketMake(0x00, 0x02, payload, sizeof payload, frame.frame);
    receive(link, frame.frame, frame.len, taken);
    link.rxbuf_proc();
    const std::vector<Record> records = drain(rings[CHANNEL_SYS]);
    FUZZ_CHECK(records.size() == 1 && records[0].cmd == 0x02 &&
               records[0].payload == Bytes(payload, payload + sizeof payload));
    return 0;
}
