/*
 * Carries requests out through the installed port and brings replies back through one ring and one
 * event per channel. An exchange takes its ChannelLock, has its request framed by
 * Pro_Service_PacketMake, which also empties the channel, writes it, and then waits in
 * exchange_get_reply. On the receiving side Pro_Service_PduGet checks a frame, stores it as a
 * record in the ring and posts the event. Both sides meet in channel_guards: the record mutex
 * covers the ring and its counters, and the exchange mutex keeps a second request off the channel.
 * The order of emptying, storing and posting is what keeps an old reply from waking a new request.
 */
#include "protocol/packet_service.h"

#include <pthread.h>
#include <string.h>

#include <chrono>

#include "protocol/framing.h"
#include "runtime/events.h"
#include "runtime/logout.h"
#include "runtime/wipe.h"

std::atomic<unsigned int> Pro_WaitTimeout{REPLY_WAIT_DEFAULT_MS};

namespace {

// What the shared code needs to work one ring. put_record returns non-zero when the record was not
// stored, and that number goes on to overflow_lines; get returns 0 when there is no byte to take.
// With compares_cmd false, any record on the channel counts as the reply.
struct Channel {
    void (*clear)();
    unsigned short (*put_record)(const unsigned char *, unsigned short, const unsigned char *, unsigned short);
    void (*overflow_lines)(unsigned short);
    int (*get)(unsigned char *);
    _my_event_ *event;
    bool compares_cmd;
    const char *arrive_line;
    const char *timeout_line;
};

// The values must stay in the order of Channel's fields, since the initialiser is positional.
#define TALVO_CHANNEL(id, ring, size, mutex, event, overflow, name, compares) \
    {ring##_clr,                                                              \
     ring##_putrecord,                                                        \
     ring##_overflow_lines,                                                   \
     ring##_getchar,                                                          \
     &event,                                                                  \
     compares,                                                                \
     "\r\n ProDll: " name " packet arrive... \r\n",                           \
     "\r\n ProDll: Get " name " reply fail... \r\n"},
// Indexed by channel id, so the rows of TALVO_CHANNELS must come in the order of the CHANNEL_
// values.
const Channel channels[CHANNEL_COUNT] = {TALVO_CHANNELS(TALVO_CHANNEL)};
#undef TALVO_CHANNEL

// Replies are routed by type, and on the indicator type by command as well.
int reply_channel(unsigned char type, unsigned char cmd)
{
    switch (type) {
    case 0x00: return CHANNEL_SYS;
    case 0x02: return cmd == 0x01 ? CHANNEL_BUZ : cmd == 0x02 ? CHANNEL_LED : NO_CHANNEL;
    case 0x03: return CHANNEL_PSAM;
    case 0x06: return CHANNEL_PTR;
    default: return NO_CHANNEL;
    }
}

// A request of type 2 with any command but 1 empties the LED channel.
int request_channel(unsigned char type, unsigned char cmd)
{
    // Request and reply routing can differ: type 2 with command 5 locks and empties the LED
    // channel, yet has no reply channel, so exchange_get_reply returns 0 for it without waiting.
    return type == 0x02 ? (cmd == 0x01 ? CHANNEL_BUZ : CHANNEL_LED) : reply_channel(type, cmd);
}

// The 0 for NO_CHANNEL is a filler: exchange_get_reply returns before it would use the epoch.
unsigned long channel_epoch(int id)
{
    return id == NO_CHANNEL ? 0 : EventEpoch(channels[id].event);
}

}  // namespace

void (*exchange_pause_hook)() = nullptr;

static std::atomic<unsigned long> stray_replies{0};
static std::atomic<unsigned long> link_losses{0};

unsigned long Pro_Service_StrayReplies()
{
    return stray_replies;
}

void Pro_Service_LinkLost()
{
    ++link_losses;  // before the waits end, so that each of them sees it
    for (const Channel &ch : channels)
        AbortEvent(ch.event);
}

// Constant-initialised, so a port installed by another file's start-up code is never undone.
static std::atomic<ExchangePort> exchange_port{nullptr};

void Pro_Service_SetPort(ExchangePort port)
{
    exchange_port = port;
}

// out needs room for payload_len + 17 bytes; nothing here checks it. Call this before writing the
// request, never after, because emptying the channel would also discard the reply.
unsigned short Pro_Service_PacketMake(unsigned char type, unsigned char cmd, unsigned char *payload,
                                      unsigned short payload_len, unsigned char *out)
{
    unsigned short n = 0;
    for (; n < FRAME_PREAMBLE_LEN; ++n)
        out[n] = FRAME_PREAMBLE;
    // Counts the length field, the reserved byte, type and command (5 bytes) and the payload,
    // which is also the span of the CRC. A 4-byte payload gives 9, and a frame of 21 bytes.
    const unsigned short length = static_cast<unsigned short>(payload_len + 5);
    out[n++] = FRAME_START;
    out[n++] = static_cast<unsigned char>(length & 0xff);
    out[n++] = static_cast<unsigned char>(length >> 8);
    out[n++] = 0x00;
    out[n++] = type;
    out[n++] = cmd;
    // The test is needed: Pro_General_memncpy takes a count of 0 as a request to measure the
    // source with strlen.
    if (payload_len)
        n = static_cast<unsigned short>(n + Pro_General_memncpy(out + n, payload, payload_len));
    const unsigned short crc = Pro_General_CalcCrc(out + FRAME_PREAMBLE_LEN + 1, 0, length);
    out[n++] = static_cast<unsigned char>(crc & 0xff);
    out[n++] = static_cast<unsigned char>(crc >> 8);
    out[n++] = FRAME_END;

    const int id = request_channel(type, cmd);
    if (id != NO_CHANNEL) {
        ChannelGuard &guard = channel_guards[id];
        // Ring, event and loss count are cleared under one lock, so no record can slip in between.
        // Raising emptied tells a Pro_Service_PduGet that has stored its record but not yet posted
        // that the record is gone.
        pthread_mutex_lock(&guard.record);
        channels[id].clear();
        ResetEvent(channels[id].event);
        guard.forget_lost();
        ++guard.emptied;
        pthread_mutex_unlock(&guard.record);
    }
    return static_cast<unsigned short>(payload_len + FRAME_OVERHEAD);
}

unsigned char Pro_Service_PduGet(unsigned char *body, unsigned short body_len)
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
    // A body under 9 bytes wraps round here: 5 bytes give 65532, which the limit below turns away.
    // That must come before the CRC check, which subtracts from body_len as well.
    const unsigned short payload_len = static_cast<unsigned short>(body_len - FRAME_BODY_OVERHEAD);
    if (payload_len > 4096) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: err packet length... \r\n");
        return 252;
    }
    if (!frame_crc_check(body, body_len)) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: err crc... \r\n");
        return 251;
    }
    if (body[1] + 256u * body[2] != body_len - 4u) {
        logout_put(PRODLL_DEBUG, "\r\n ProDll: err pdu len... \r\n");
        return 248;
    }
    const int id = reply_channel(body[BODY_TYPE], body[BODY_CMD]);
    // A sound frame that belongs to no channel is dropped and still reported as accepted.
    if (id == NO_CHANNEL)
        return 0;
    const Channel &ch = channels[id];
    ChannelGuard &guard = channel_guards[id];
    // The record header that exchange_get_reply reads back: type, command, then the payload
    // length, low byte first. 300 bytes are stored as 0x2c 0x01.
    const unsigned char head[4] = {body[BODY_TYPE], body[BODY_CMD], static_cast<unsigned char>(payload_len & 0xff),
                                   static_cast<unsigned char>(payload_len >> 8)};
    pthread_mutex_lock(&guard.record);
    const unsigned short dropped = ch.put_record(head, sizeof head, body + BODY_PAYLOAD, payload_len);
    // The event is posted even for a record that did not fit, so the waiter wakes, finds the loss
    // noted and need not sit out its time-out.
    if (dropped)
        guard.note_lost(body[BODY_CMD]);
    // Read under the same lock as the store; if it has changed by the time of the post, a new
    // request has emptied the ring in between.
    const unsigned long emptied = guard.emptied;
    pthread_mutex_unlock(&guard.record);
    // The lines are written with no lock held (standard output may be a pipe that blocks), and
    // before the post, so the waiter's own lines follow them.
    ch.overflow_lines(dropped);
    logout_put(PRODLL_DEBUG, ch.arrive_line);
    pthread_mutex_lock(&guard.record);
    if (guard.emptied == emptied)
        SetEvent(ch.event);  // else the record went with the emptying, and so does its post
    pthread_mutex_unlock(&guard.record);
    return 0;
}

int Pro_Service_GetPacket(unsigned char type, unsigned char cmd, unsigned long timeout_ms, _protocol_pdu_out *out)
{
    // The epoch is taken at the call, whereas an exchange passes the one its ChannelLock read
    // before packing.
    return exchange_get_reply(type, cmd, timeout_ms, channel_epoch(reply_channel(type, cmd)), out);
}

int exchange_get_reply(unsigned char type, unsigned char cmd, unsigned long timeout_ms, unsigned long epoch,
                       _protocol_pdu_out *out)
{
    logout_put(PRODLL_DEBUG, "\r\n ProDll: waiting packet... \r\n");
    const int id = reply_channel(type, cmd);
    if (id == NO_CHANNEL)
        return 0;
    const Channel &ch = channels[id];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The first wait has the full time-out; after a stray, only what remains until the deadline.
    for (unsigned long wait = timeout_ms;;) {
        if (!WaitEventSince(ch.event, wait, epoch)) {
            logout_put(PRODLL_DEBUG, ch.timeout_line);
            return 0;
        }
        // Records are stored whole, so a record is either all in the ring or not at all.
        ChannelGuard &guard = channel_guards[id];
        pthread_mutex_lock(&guard.record);
        unsigned char header[4];
        bool whole = true;
        for (unsigned char &b : header)
            whole = whole && ch.get(&b);
        bool wanted = false, lost_stray = false;
        if (whole) {
            out->type = header[0];
            out->cmd = header[1];
            out->len = static_cast<unsigned short>(header[2] | header[3] << 8);
            wanted = !ch.compares_cmd || out->cmd == cmd;
            // Every byte of the record is taken out, even if it is unwanted or exceeds data, so
            // that the next read starts on a record header.
            for (unsigned short i = 0; i < out->len; ++i) {
                unsigned char b = 0;
                whole = whole && ch.get(&b);
                if (wanted && i < sizeof out->data)
                    out->data[i] = b;
            }
            if (out->len > sizeof out->data)
                out->len = sizeof out->data;
        } else if (guard.lost) {
            --guard.lost;  // the post was for a record that did not fit its ring
            // On a channel that compares commands, a loss that does not involve cmd is treated as
            // a stray and the wait goes on. If a record of cmd is among the lost ones, the wait
            // fails below.
            lost_stray = ch.compares_cmd && !guard.lost_cmd(cmd);
        }
        pthread_mutex_unlock(&guard.record);
        if (!whole && !lost_stray) {
            logout_put(PRODLL_DEBUG, ch.timeout_line);
            return 0;
        }
        if (wanted)
            return 1;
        // Not the reply to this request (a late one to an earlier request, or unsolicited): the
        // reply may still be behind it.
        const unsigned long strays = ++stray_replies;
        if (lost_stray)
            logout_put(PRODLL_DEBUG, "\r\n ProDll: reply of another command lost to the full ring, %lu so far... \r\n",
                       strays);
        else
            logout_put(PRODLL_DEBUG, "\r\n ProDll: reply of another command dropped, cmd=%02x, %lu so far... \r\n",
                       out->cmd, strays);
        if (timeout_ms != WAIT_FOREVER) {
            // Rounded up so that the wait does not end before the deadline: 0.4 ms left becomes 1,
            // not 0. Once the deadline has passed, the wait is 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<unsigned long>(left.count()) : 0;
        }
    }
}

// The lock comes first, so both snapshots date from when this exchange owns the channel; a hang-up
// while it queued behind another is not counted against it.
ChannelLock::ChannelLock(unsigned char type, unsigned char cmd) : channel_(request_channel(type, cmd))
{
    if (channel_ != NO_CHANNEL)
        pthread_mutex_lock(&channel_guards[channel_].exchange);
    losses_ = link_losses;
    epoch_ = channel_epoch(reply_channel(type, cmd));
}

bool ChannelLock::link_lost() const
{
    return link_losses != losses_;
}

void ChannelLock::release()
{
    if (channel_ != NO_CHANNEL)
        pthread_mutex_unlock(&channel_guards[channel_].exchange);
    // Makes a second call harmless: the exchange releases early, before decoding, and the
    // destructor calls this again.
    channel_ = NO_CHANNEL;
}

// The request alone decides for both buffers. The constructor set its length to 0, so if packing
// fails before a length is set, the frame is not examined. The span serves only as a yes or no:
// the whole frame and the whole reply data are wiped.
SecretWipe::~SecretWipe()
{
    unsigned short from = 0, to = 0;
    if (request_.len > FRAME_PREAMBLE_LEN &&
        frame_secret_span(request_.frame + FRAME_PREAMBLE_LEN,
                          static_cast<unsigned short>(request_.len - FRAME_PREAMBLE_LEN), &from, &to)) {
        secure_wipe(request_.frame, request_.len);
        secure_wipe(reply_.data, sizeof reply_.data);
    }
}

void exchange_log_pack_failure(unsigned char type, unsigned char cmd, int result)
{
    logout_put(PRODLL_DEBUG, "\r\n ProDll: Pro_%02x%02x_Pack res=%d", type, cmd, result);
}

int exchange_write(_protocol_packet_in_ &request)
{
    // Loaded once, so the pointer tested is the pointer called even if the port is replaced
    // meanwhile. With no port installed the result is 0, which the exchange reports as
    // write_failed.
    const ExchangePort port = exchange_port;
    return port ? port(reinterpret_cast<char *>(request.frame), request.len) : 0;
}
