#include "protocol/packet_service.h"

#include <pthread.h>

#include "link/proc_com.h"
#include "protocol/framing.h"
#include "runtime/events.h"
#include "runtime/logout.h"

std::atomic<unsigned int> Pro_WaitTimeout{15000};

namespace {

struct Channel {
    void (*clear)();
    void (*put)(unsigned char);
    int (*get)(unsigned char *);
    _my_event_ *event;
    bool compares_cmd;
    const char *arrive_line;
    const char *timeout_line;
};

enum ChannelId { SYS, BUZ, LED, PSAM, PTR, CHANNELS, NO_CHANNEL = -1 };

const Channel channels[CHANNELS] = {
    {sysbuf_clr, sysbuf_putchar, sysbuf_getchar, &hEveSys, true,
     "\r\n ProDll: system packet arrive... \r\n", "\r\n ProDll: Get system reply fail... \r\n"},
    {buzbuf_clr, buzbuf_putchar, buzbuf_getchar, &hEveBuz, false,
     "\r\n ProDll: buzzer packet arrive... \r\n", "\r\n ProDll: Get buzzer reply fail... \r\n"},
    {ledbuf_clr, ledbuf_putchar, ledbuf_getchar, &hEveLed, false,
     "\r\n ProDll: led packet arrive... \r\n", "\r\n ProDll: Get led reply fail... \r\n"},
    {psambuf_clr, psambuf_putchar, psambuf_getchar, &hEvePsam, true,
     "\r\n ProDll: psam packet arrive... \r\n", "\r\n ProDll: Get psam reply fail... \r\n"},
    {ptrbuf_clr, ptrbuf_putchar, ptrbuf_getchar, &hEvePtr, true,
     "\r\n ProDll: printer packet arrive... \r\n", "\r\n ProDll: Get printer reply fail... \r\n"},
};

// Replies are routed by type, and on the indicator type by command as well.
int reply_channel(unsigned char type, unsigned char cmd)
{
    switch (type) {
    case 0x00: return SYS;
    case 0x02: return cmd == 0x01 ? BUZ : cmd == 0x02 ? LED : NO_CHANNEL;
    case 0x03: return PSAM;
    case 0x06: return PTR;
    default: return NO_CHANNEL;
    }
}

// A request of type 2 with any command but 1 empties the LED channel.
int request_channel(unsigned char type, unsigned char cmd)
{
    return type == 0x02 ? (cmd == 0x01 ? BUZ : LED) : reply_channel(type, cmd);
}

pthread_mutex_t exchange_locks[CHANNELS] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                            PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                            PTHREAD_MUTEX_INITIALIZER};

// Keeps a channel's emptying and the arrival of one whole record (bytes and post) apart, so a
// late reply is either emptied with its post or arrives whole after it: never half of each.
pthread_mutex_t record_locks[CHANNELS] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                          PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                          PTHREAD_MUTEX_INITIALIZER};

}  // namespace

unsigned short Pro_Service_PacketMake(unsigned char type, unsigned char cmd, const unsigned char *payload,
                                      unsigned short payload_len, unsigned char *out)
{
    unsigned short n = 0;
    for (; n < FRAME_PREAMBLE_LEN; ++n)
        out[n] = FRAME_PREAMBLE;
    const unsigned short length = static_cast<unsigned short>(payload_len + 5);
    out[n++] = FRAME_START;
    out[n++] = static_cast<unsigned char>(length & 0xff);
    out[n++] = static_cast<unsigned char>(length >> 8);
    out[n++] = 0x00;
    out[n++] = type;
    out[n++] = cmd;
    if (payload_len)
        n = static_cast<unsigned short>(n + Pro_General_memncpy(out + n, payload, payload_len));
    const unsigned short crc = Pro_General_CalcCrc(out + FRAME_PREAMBLE_LEN + 1, 0, length);
    out[n++] = static_cast<unsigned char>(crc & 0xff);
    out[n++] = static_cast<unsigned char>(crc >> 8);
    out[n++] = FRAME_END;

    const int id = request_channel(type, cmd);
    if (id != NO_CHANNEL) {
        pthread_mutex_lock(&record_locks[id]);
        channels[id].clear();
        ResetEvent(channels[id].event);
        pthread_mutex_unlock(&record_locks[id]);
    }
    return static_cast<unsigned short>(payload_len + FRAME_OVERHEAD);
}

unsigned char Pro_Service_PduGet(const unsigned char *body, unsigned short body_len)
{
    if (!body)
        return 255;
    if (body[0] != FRAME_START) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: no 0x04... \r\n");
        return 254;
    }
    if (body_len == 0 || body[body_len - 1] != FRAME_END) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: no 0x06... \r\n");
        return 253;
    }
    const unsigned short payload_len = static_cast<unsigned short>(body_len - FRAME_BODY_OVERHEAD);
    if (payload_len > 4096) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: err packet length... \r\n");
        return 252;
    }
    if (!Pro_General_CrcVerify(body + 1, static_cast<unsigned short>(body_len - 4))) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: err crc... \r\n");
        return 251;
    }
    if (body[1] + 256u * body[2] != body_len - 4u) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: err pdu len... \r\n");
        return 248;
    }
    const int id = reply_channel(body[BODY_TYPE], body[BODY_CMD]);
    if (id == NO_CHANNEL)
        return 0;
    const Channel &ch = channels[id];
    pthread_mutex_lock(&record_locks[id]);
    ch.put(body[BODY_TYPE]);
    ch.put(body[BODY_CMD]);
    ch.put(static_cast<unsigned char>(payload_len & 0xff));
    ch.put(static_cast<unsigned char>(payload_len >> 8));
    for (unsigned short i = 0; i < payload_len; ++i)
        ch.put(body[BODY_PAYLOAD + i]);
    logout_put(PRODLL_DEBUG, ch.arrive_line);
    SetEvent(ch.event);
    pthread_mutex_unlock(&record_locks[id]);
    return 0;
}

int Pro_Service_GetPacket(unsigned char type, unsigned char cmd, unsigned long timeout_ms, _protocol_pdu_out *out)
{
    logout_put(PRODLL_DEBUG, "\r\n ProDll: waiting packet... \r\n");
    const int id = reply_channel(type, cmd);
    if (id == NO_CHANNEL)
        return 0;
    const Channel &ch = channels[id];
    if (!WaitEvent(ch.event, timeout_ms)) {
        logout_put(PRODLL_DEBUG, ch.timeout_line);
        return 0;
    }
    unsigned char header[4] = {};
    for (unsigned char &b : header) {
        if (!ch.get(&b))
            return 0;  // a record whose head was lost to a full ring is no reply
    }
    out->type = header[0];
    out->cmd = header[1];
    out->len = static_cast<unsigned short>(header[2] | header[3] << 8);
    const bool wanted = !ch.compares_cmd || out->cmd == cmd;
    // A record whose tail was lost to a full ring ends early; a length read from a damaged
    // record must not run past the payload buffer.
    for (unsigned short i = 0; i < out->len; ++i) {
        unsigned char b;
        if (!ch.get(&b))
            break;
        if (wanted && i < sizeof out->data)
            out->data[i] = b;
    }
    if (wanted && out->len > sizeof out->data)
        out->len = sizeof out->data;
    return wanted ? 1 : 0;
}

ChannelLock::ChannelLock(unsigned char type, unsigned char cmd) : channel_(request_channel(type, cmd))
{
    if (channel_ != NO_CHANNEL)
        pthread_mutex_lock(&exchange_locks[channel_]);
}

ChannelLock::~ChannelLock()
{
    if (channel_ != NO_CHANNEL)
        pthread_mutex_unlock(&exchange_locks[channel_]);
}

void exchange_log_pack_failure(unsigned char type, unsigned char cmd, int result)
{
    logout_put(PRODLL_DEBUG, "\r\n ProDll: Pro_%02x%02x_Pack res=%d", type, cmd, result);
}

int exchange_write(const _protocol_packet_in_ &request)
{
    return myCom.ProcComWrite(reinterpret_cast<const char *>(request.frame), request.len);
}
