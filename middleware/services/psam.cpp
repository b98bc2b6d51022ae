/*
 * Card services run under PsamOperation, so a power-up, the command it serves and the power-down
 * stay together. Detection records which slots answered and with what power-up data; selection
 * copies from that record without an exchange. A successful password check stores the holder's
 * data and the detected card as reference. Information requests are then answered from memory,
 * once a fresh power-up has matched that reference; a mismatch clears the cache, and requests go
 * to the card again until the next successful password check.
 */
#include "services/psam.h"

#include <android/log.h>
#include <string.h>

#include "runtime/logout.h"
#include "runtime/wipe.h"

pthread_mutex_t PsamOperation::mutex_ = PTHREAD_MUTEX_INITIALIZER;

unsigned char Pro_PsamIdx;
unsigned char Pro_PsamSel;
unsigned char Pro_PsamSlotData[2][PSAM_POWER_DATA + 1];
unsigned char Pro_PsamSelData[PSAM_POWER_DATA + 1];
Psam_information Pro_PsamInfo;
unsigned char Pro_PsamOk;
PsamCard Pro_PsamOkCard;

namespace {

// The Android log tag of the power routines, the same as the Java bridge's.
constexpr const char *POWER_LOG_TAG = "jni_debug";

void power_log(const char *line)
{
    __android_log_print(ANDROID_LOG_DEBUG, POWER_LOG_TAG, "%s", line);
}

// The target must hold 17 bytes. Data of 5 bytes is followed by 12 zeros; data of 20 is cut to 16
// and one zero.
void store_power_data(unsigned char *to, const unsigned char *data, unsigned short n)
{
    const unsigned short kept = n < PSAM_POWER_DATA ? n : PSAM_POWER_DATA;
    memcpy(to, data, kept);
    memset(to + kept, 0, PSAM_POWER_DATA + 1u - kept);
}

// Any slot other than 1 maps to bit 1, so callers check the range first.
unsigned char slot_bit(unsigned char slot)
{
    return slot == 1 ? 1 : 2;
}

// The card in a slot as the last detection saw it; slot 0 when detection found none there.
PsamCard detected_card(unsigned char slot)
{
    PsamCard card = {};
    if ((slot == 1 || slot == 2) && (Pro_PsamIdx & slot_bit(slot))) {
        card.slot = slot;
        memcpy(card.data, Pro_PsamSlotData[slot - 1], sizeof card.data);
    }
    return card;
}

// Slot 0 matches nothing, not even another slot 0, so two undetected cards never pass for the same
// one.
bool same_card(const PsamCard &a, const PsamCard &b)
{
    return a.slot != 0 && a.slot == b.slot && memcmp(a.data, b.data, PSAM_POWER_DATA) == 0;
}

// The card the cache's first half (type to binding_no) was read from; guarded by PsamOperation.
PsamCard info_card;

// Detection and selection results stay; only the cached record and its two reference cards go.
void clear_cache()
{
    Pro_PsamOk = 0;
    secure_wipe(&Pro_PsamInfo, sizeof Pro_PsamInfo);
    Pro_PsamOkCard = PsamCard{};
    info_card = PsamCard{};
}

// A reply with status 0, and the length of the data it carries from byte 3 on.
bool succeeded(const _protocol_pdu_out *reply)
{
    return reply->len > 0 && reply->data[0] == 0;
}
// A reply of 10 bytes carries 7. One of 3 or fewer gives 0, where the bare subtraction could wrap.
unsigned short data_length(const _protocol_pdu_out *reply)
{
    return reply->len > 3 ? reply->len - 3 : 0;
}

// A decoder's failure, logged under its own name as the service has always done.
template <typename Decode> auto logged(const char *line, Decode &&decode)
{
    // Captured by copy, because the returned function outlives this call. Whatever the decoder
    // itself holds by reference must live until the exchange ends.
    return [line, decode](_protocol_pdu_out *reply) {
        const int r = decode(reply);
        if (r != 0)
            logout_put(PRODLL_DEBUG, line, r);
        return r;
    };
}

}  // namespace

int Mini_psam_pwrup(unsigned char slot, unsigned char *out)
{
    // Power-up data may be as long as a reply; only its first 16 bytes are kept.
    unsigned char data[sizeof(_protocol_pdu_out::data)];
    // A time-out and a refusal by the card are retried alike, so a silent slot can hold the caller
    // for about 9 seconds.
    for (int attempt = 0; attempt < PSAM_POWER_ATTEMPTS; ++attempt) {
        power_log("\r\n Mini_psam_pwrup begin... \r\n");
        unsigned short n = 0;
        const int r = psam_exchange(
            0x02, PSAM_POWER_TIMEOUT_MS, [&](_protocol_packet_in_ *p) { return Pro_0302_Pack(slot, 2, p); },
            [&](_protocol_pdu_out *reply) { return Pro_0302_Unpack(reply, &n, data); });
        if (r == 0) {
            if (out)
                store_power_data(out, data, n);
            power_log("\r\n Mini_psam_pwrup ok... \r\n");
            return 1;
        }
    }
    return 0;
}

int Mini_psam_pwrdown(unsigned char slot)
{
    for (int attempt = 0; attempt < PSAM_POWER_ATTEMPTS; ++attempt) {
        power_log("\r\n Mini_psam_pwrdown begin... \r\n");
        const int r = psam_exchange(
            0x03, PSAM_POWER_TIMEOUT_MS, [&](_protocol_packet_in_ *p) { return Pro_0303_Pack(slot, p); },
            Pro_0303_Unpack);
        if (r == 0) {
            power_log("\r\n Mini_psam_pwrdown ok... \r\n");
            return 1;
        }
    }
    return 0;
}

int Mini_psam_slotidx_get_mid(unsigned char *mask)
{
    PsamOperation op;
    Pro_PsamIdx = 0;
    Pro_PsamSel = 0;
    for (unsigned char slot = 1; slot <= 2; ++slot) {
        // A slot that fails keeps the bytes of an earlier detection in Pro_PsamSlotData, so its
        // bit in Pro_PsamIdx must be tested before they are used.
        if (!Mini_psam_pwrup(slot, Pro_PsamSlotData[slot - 1]))
            continue;
        Pro_PsamIdx |= slot_bit(slot);
        if (Pro_PsamSel == 0) {
            Pro_PsamSel = slot;
            memcpy(Pro_PsamSelData, Pro_PsamSlotData[slot - 1], sizeof Pro_PsamSelData);
        }
        // The result is ignored: a card that answered the power-up stays detected even if this
        // fails.
        Mini_psam_pwrdown(slot);
    }
    *mask = Pro_PsamIdx;
    return Pro_PsamIdx ? 0 : PSAM_NO_CARD;
}

int Mini_psam_slotidx_sel_mid(unsigned char selector)
{
    PsamOperation op;
    if ((selector != 1 && selector != 2) || !(Pro_PsamIdx & slot_bit(selector)))
        return PSAM_NO_CARD;
    Pro_PsamSel = selector;
    memcpy(Pro_PsamSelData, Pro_PsamSlotData[selector - 1], sizeof Pro_PsamSelData);
    return 0;
}

int Mini_psam_apdu_mid(unsigned char *apdu, unsigned short length, unsigned char slot, unsigned char *response,
                       unsigned short *response_len)
{
    // Tested before the lock and the power-up, so an oversized request never touches the card.
    if (length > PSAM_APDU_MAX)
        return PSAM_REPLY_DOES_NOT_FIT;
    PsamOperation op;
    if (!Mini_psam_pwrup(slot, nullptr))
        return PSAM_NO_CARD;
    const int r = psam_exchange(
        0x04, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0304_Pack(slot, length, apdu, p); },
        [&](_protocol_pdu_out *reply) {
            // The decoder is not told the size of response, so a successful reply that is too long
            // must be turned away before it gets there.
            if (succeeded(reply) && data_length(reply) > PSAM_APDU_RESPONSE_SIZE)
                return PSAM_REPLY_DOES_NOT_FIT;
            return Pro_0304_Unpack(reply, response_len, response);
        });
    // Its result is dropped, so the caller sees the outcome of the APDU.
    Mini_psam_pwrdown(slot);
    return r;
}

int Mini_psam_information_get_mid(Psam_information *info, unsigned char slot, unsigned char *access_block,
                                  unsigned char *access_block2)
{
    PsamOperation op;
    if (Pro_PsamOk == 1) {
        unsigned char data[PSAM_POWER_DATA + 1] = {};
        if (!Mini_psam_pwrup(slot, data))
            return PSAM_NO_CARD;
        // The power-up served only to identify the card, so it is powered down before the
        // comparison, whichever way that goes. The access blocks are not used in this mode.
        Mini_psam_pwrdown(slot);
        // Only the verified card may be answered from the cache: another slot, or another card
        // in its slot, is a card change, whatever detection or selection did since.
        if (slot != Pro_PsamOkCard.slot || memcmp(data, Pro_PsamOkCard.data, PSAM_POWER_DATA) != 0) {
            clear_cache();
            logout_put(PRODLL_DEBUG, "\r\n Interface: psam changed... \r\n");
            return PSAM_CARD_CHANGED;
        }
        *info = Pro_PsamInfo;
        return 0;
    }
    PSAM_Communicate record = {};
    const int r = psam_exchange(
        0x05, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) { return Pro_0305_Pack(slot, access_block, access_block2, p); },
        logged("\r\n ProDll: Pro_0305_Unpack res=%d",
               [&](_protocol_pdu_out *reply) { return Pro_0305_Unpack(reply, &record); }));
    if (r == 0) {
        // Clears the holder's fields too, which this reply does not supply; otherwise the caller's
        // old bytes would remain there.
        memset(info, 0, sizeof *info);
        memcpy(info, &record, PSAM_COMMUNICATE_FIELDS);
        // Kept for a later password check to complete. Pro_PsamOk stays unset, so the next request
        // still goes to the card.
        memcpy(&Pro_PsamInfo, &record, PSAM_COMMUNICATE_FIELDS);
        // If detection did not find this slot, the card is filed as slot 0, and the next
        // successful password check drops this half.
        info_card = detected_card(slot);
    }
    secure_wipe(&record, sizeof record);
    return r;
}

int Mini_psam_id_get_mid(unsigned char slot, unsigned char *access_block, unsigned char *id, unsigned char *extra)
{
    PsamOperation op;
    // Decoded into a local first, so a failure leaves id and extra as they were.
    PSAM_ID record = {};
    const int r = psam_exchange(
        0x07, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_0307_Pack(slot, access_block, p); },
        logged("\r\n ProDll: Pro_0307_Unpack res=%d",
               [&](_protocol_pdu_out *reply) { return Pro_0307_Unpack(reply, &record); }));
    if (r == 0) {
        memcpy(id, record.id, sizeof record.id);
        memcpy(extra, record.id_extra, sizeof record.id_extra);
    }
    return r;
}

int Mini_psam_des_encrypt_mid(unsigned char *data, unsigned char length, unsigned char slot,
                              unsigned char *access_block, unsigned char mode, unsigned char *result)
{
    PsamOperation op;
    unsigned short n = 0;
    return psam_exchange(
        0x06, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) { return Pro_0306_Pack(slot, access_block, mode, length, data, p); },
        [&](_protocol_pdu_out *reply) {
            // The result buffer holds length bytes and the decoder is not told so: 16 bytes of
            // data answered with 24 would overrun it.
            if (succeeded(reply) && data_length(reply) != length)
                return PSAM_REPLY_DOES_NOT_FIT;
            return Pro_0306_Unpack(reply, &n, result);
        });
}

int Mini_psam_poweron_password_vef_mid(unsigned char *password, unsigned char length, unsigned char *detail,
                                       unsigned char slot, unsigned char *access_block)
{
    PsamOperation op;
    UaerData record = {};
    const int r = psam_exchange(
        0x09, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) { return Pro_0309_Pack(slot, access_block, length, password, p); },
        logged("\r\n ProDll: Pro_0309_Unpack res=%d",
               [&](_protocol_pdu_out *reply) { return Pro_0309_Unpack(reply, detail, &record); }));
    if (r == 0) {
        const PsamCard card = detected_card(slot);
        // A first half read from another card must not be served beside this card's holder data.
        if (!same_card(info_card, card)) {
            // If the information was read from slot 1 and the password verified in slot 2, the
            // cached first half becomes zeros.
            secure_wipe(&Pro_PsamInfo, PSAM_COMMUNICATE_FIELDS);
            info_card = card;
        }
        // Copied as raw bytes over the tail of Pro_PsamInfo, so UaerData must keep the layout of
        // the fields from that offset on.
        memcpy(reinterpret_cast<unsigned char *>(&Pro_PsamInfo) + PSAM_INFO_USER_AT, &record, sizeof record);
        Pro_PsamOkCard = card;
        Pro_PsamOk = 1;
    }
    secure_wipe(&record, sizeof record);
    return r;
}

int Mini_psam_poweron_password_modify_mid(unsigned char *old_password, unsigned char old_length,
                                          unsigned char *new_password, unsigned char new_length, unsigned char *detail,
                                          unsigned char slot, unsigned char *access_block)
{
    PsamOperation op;
    // One request per call, with no retry: after a time-out the card may already have taken the
    // new password.
    return psam_exchange(
        0x08, Pro_WaitTimeout,
        [&](_protocol_packet_in_ *p) {
            return Pro_0308_Pack(slot, access_block, old_length, old_password, new_length, new_password, p);
        },
        [&](_protocol_pdu_out *reply) { return Pro_0308_Unpack(reply, detail); });
}
