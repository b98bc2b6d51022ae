// Requests and replies: framing a request (which empties its reply channel), routing received
// frames into the channel rings, taking a reply out, and the exchange every service performs.
#pragma once

#include <atomic>

struct _protocol_packet_in_ {
    unsigned char frame[5120];
    unsigned short len;
};

struct _protocol_pdu_out {
    unsigned char type;
    unsigned char cmd;
    unsigned char data[4096];
    unsigned short len;
};

// Reply wait of the device services in ms (set from Java; read by every exchange).
extern std::atomic<unsigned int> Pro_WaitTimeout;

unsigned short Pro_Service_PacketMake(unsigned char type, unsigned char cmd, const unsigned char *payload,
                                      unsigned short payload_len, unsigned char *out);
unsigned char Pro_Service_PduGet(const unsigned char *body, unsigned short body_len);
int Pro_Service_GetPacket(unsigned char type, unsigned char cmd, unsigned long timeout_ms, _protocol_pdu_out *out);

// The codes an exchange reports when the request cannot be written or no fitting reply comes.
struct ExchangeCodes {
    int write_failed;
    int no_reply;
};
constexpr ExchangeCodes EXCHANGE_CODES{247, 246};
constexpr ExchangeCodes EXCHANGE_CODES_SIGNED{-9, -10};

// One request-reply exchange: pack, write, wait, unpack. Exchanges on the same reply channel are
// serialised from the packing (which empties the channel) until the reply is taken or the
// exchange has failed, so concurrent callers each get their own reply or a clean failure.
template <typename Pack, typename Unpack>
int Pro_Service_Exchange(unsigned char type, unsigned char cmd, unsigned long timeout_ms, Pack &&pack,
                         Unpack &&unpack, ExchangeCodes codes = EXCHANGE_CODES);

// ---- implementation details of the exchange --------------------------------------------------

class ChannelLock {
public:
    ChannelLock(unsigned char type, unsigned char cmd);
    ~ChannelLock();
    ChannelLock(const ChannelLock &) = delete;
    ChannelLock &operator=(const ChannelLock &) = delete;
private:
    int channel_;
};

void exchange_log_pack_failure(unsigned char type, unsigned char cmd, int result);
int exchange_write(const _protocol_packet_in_ &request);  // 1 written, 0 port not open

template <typename Pack, typename Unpack>
int Pro_Service_Exchange(unsigned char type, unsigned char cmd, unsigned long timeout_ms, Pack &&pack,
                         Unpack &&unpack, ExchangeCodes codes)
{
    ChannelLock lock(type, cmd);
    _protocol_packet_in_ request;
    const int packed = pack(&request);
    if (packed != 0) {
        exchange_log_pack_failure(type, cmd, packed);
        return packed;
    }
    if (!exchange_write(request))
        return codes.write_failed;
    _protocol_pdu_out reply;
    if (!Pro_Service_GetPacket(type, cmd, timeout_ms, &reply))
        return codes.no_reply;
    return unpack(&reply);
}
