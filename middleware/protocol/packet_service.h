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

// Reply wait of the device services in ms (set from Java; read by every exchange). A reply names
// no request: one that comes after its wait ended is taken by the next exchange of the same
// command on its channel, if that exchange began before it came.
extern std::atomic<unsigned int> Pro_WaitTimeout;
// Its value until Java sets one. The build reads this line to make the Java constant that states it
// (JniCall.REPLY_WAIT_DEFAULT_MS): keep it one line.
constexpr unsigned int REPLY_WAIT_DEFAULT_MS = 15000;

unsigned short Pro_Service_PacketMake(unsigned char type, unsigned char cmd, unsigned char *payload,
                                      unsigned short payload_len, unsigned char *out);
// 0 accepted (routed or discarded); 255 no buffer, 254 no start byte, 253 no end byte, 252 payload
// over 4096 bytes or body too short, 251 CRC mismatch, 248 length field does not match the body.
// A record that does not fit its channel's ring is not stored; its waiter fails at once, unless
// it is of another command on a channel that compares commands (then it is a stray, below).
unsigned char Pro_Service_PduGet(unsigned char *body, unsigned short body_len);
// 1 when a whole record of the wanted command was taken into out, else 0 (time-out, a record of
// it lost to a full ring, the link closing or its line hanging up). A reply names no request: a
// record of another command on a channel that compares commands (a late reply to an earlier
// request, an unsolicited frame), whether it fitted the ring or not, is logged, counted and
// dropped, and the wait goes on until its time-out.
int Pro_Service_GetPacket(unsigned char type, unsigned char cmd, unsigned long timeout_ms, _protocol_pdu_out *out);
// Records of another command dropped so far by the waits above.
unsigned long Pro_Service_StrayReplies();
// Called by the link when its line hung up: every wait for a reply ends at once, and the
// exchanges that were waiting report their write-failure code (247, or -9): the link is lost.
void Pro_Service_LinkLost();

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
// Results: the pack step's non-zero result; codes.write_failed when the request could not be
// written or the line hung up while the exchange waited; codes.no_reply when no record of the
// request's command came within timeout_ms (records of other commands do not end the wait) or
// the link closed meanwhile; else the unpack step's result.
template <typename Pack, typename Unpack>
int Pro_Service_Exchange(unsigned char type, unsigned char cmd, unsigned long timeout_ms, Pack &&pack, Unpack &&unpack,
                         ExchangeCodes codes = EXCHANGE_CODES);

// Called by every exchange between writing its request and waiting for the reply; tests set it to
// hold a caller in that window. Null in service.
extern void (*exchange_pause_hook)();

// Where exchanges write their requests: the link installs its port here when the library loads,
// so that this layer never reaches into the link (the link calls this layer, not the other way).
// The writer returns 1 when the frame is out, 0 when the port is not open.
typedef int (*ExchangePort)(char *frame, unsigned short len);
void Pro_Service_SetPort(ExchangePort port);

// ---- implementation details of the exchange --------------------------------------------------

// Holds the request's channel for one exchange (the channel's exchange lock) and remembers the
// link's epoch at its start, so that a close at any later point ends the exchange's wait at once.
class ChannelLock {
public:
    ChannelLock(unsigned char type, unsigned char cmd);
    ~ChannelLock() { release(); }
    ChannelLock(const ChannelLock &) = delete;
    ChannelLock &operator=(const ChannelLock &) = delete;
    void release();
    unsigned long epoch() const { return epoch_; }
    bool link_lost() const;  // the line hung up since the exchange began

private:
    int channel_;
    unsigned long epoch_ = 0;
    unsigned long losses_ = 0;
};

// Wipes the request and the reply of an exchange whose frame carries secrets (passwords, DES
// data, card information) when the exchange ends, on every path.
class SecretWipe {
public:
    SecretWipe(_protocol_packet_in_ &request, _protocol_pdu_out &reply) : request_(request), reply_(reply)
    {
        request_.len = 0;
    }
    ~SecretWipe();
    SecretWipe(const SecretWipe &) = delete;
    SecretWipe &operator=(const SecretWipe &) = delete;

private:
    _protocol_packet_in_ &request_;
    _protocol_pdu_out &reply_;
};

void exchange_log_pack_failure(unsigned char type, unsigned char cmd, int result);
int exchange_write(_protocol_packet_in_ &request);  // 1 written, 0 port not open
int exchange_get_reply(unsigned char type, unsigned char cmd, unsigned long timeout_ms, unsigned long epoch,
                       _protocol_pdu_out *out);

template <typename Pack, typename Unpack>
int Pro_Service_Exchange(unsigned char type, unsigned char cmd, unsigned long timeout_ms, Pack &&pack, Unpack &&unpack,
                         ExchangeCodes codes)
{
    ChannelLock lock(type, cmd);
    _protocol_packet_in_ request;
    _protocol_pdu_out reply;
    SecretWipe wipe(request, reply);
    const int packed = pack(&request);
    if (packed != 0) {
        exchange_log_pack_failure(type, cmd, packed);
        return packed;
    }
    if (!exchange_write(request))
        return codes.write_failed;
    if (exchange_pause_hook)
        exchange_pause_hook();
    reply.len = 0;
    if (!exchange_get_reply(type, cmd, timeout_ms, lock.epoch(), &reply))
        return lock.link_lost() ? codes.write_failed : codes.no_reply;
    // The reply is ours now: decoding (which may print) does not hold the channel.
    lock.release();
    return unpack(&reply);
}
