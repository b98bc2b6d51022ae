// The two PSAM slots: power, detection, selection, APDU, information (direct or from the cache),
// ID, DES and the power-on password. Every operation blocks its caller until the card answers or
// the wait runs out (Pro_WaitTimeout; 3000 ms per power-up or power-down attempt).
//
// Results of the *_mid services, as a signed byte in an int:
//    0  success; the outputs are written
//   -9  the request could not be written (link not open)
//  -10  no reply within the wait, or a reply to another command
//   49  no card: detection found none, the slot is not detected, or the card did not power up
//   63  the reply carried no payload
//   64  the card is not the one whose password was verified (information get, cached mode): the
//       slot is another, or its card gives other power-up data; the cache is cleared
//   65  the reply does not fit (PSAM_REPLY_DOES_NOT_FIT): an APDU response over 512 bytes, a DES
//       result whose length differs from the data's, an APDU over 1024 bytes; nothing is written
//  any other value: the card's or the MCU's status byte, as a signed byte
// On these failures the outputs are not written, apart from the password services' detail byte.
#pragma once

#include <pthread.h>

#include "protocol/codec_psam.h"

constexpr int PSAM_NO_CARD = 49;
constexpr int PSAM_CARD_CHANGED = 64;
constexpr unsigned long PSAM_POWER_TIMEOUT_MS = 3000;
constexpr int PSAM_POWER_ATTEMPTS = 3;
// Power-up data as stored: at most 16 bytes, zero-filled, then a 0 byte.
constexpr unsigned short PSAM_POWER_DATA = 16;

// One PSAM or SIM operation at a time: every PSAM and SIM service holds it from its first
// exchange to its last, so no other thread's request clears its reply channel between them, and
// the PSAM state below is read and written only under it. Lock order: this lock first, then the
// reply channel's exchange lock (taken by each exchange inside); never the other way round.
class PsamOperation {
public:
    PsamOperation() { pthread_mutex_lock(&mutex_); }
    ~PsamOperation() { pthread_mutex_unlock(&mutex_); }
    PsamOperation(const PsamOperation &) = delete;
    PsamOperation &operator=(const PsamOperation &) = delete;

private:
    static pthread_mutex_t mutex_;
};

// Library-wide PSAM state, all zero at load; guarded by PsamOperation.
extern unsigned char Pro_PsamIdx;  // bit 0: slot 1 answered the last detection, bit 1: slot 2
extern unsigned char Pro_PsamSel;  // the selected slot, 1 or 2; 0 none
extern unsigned char Pro_PsamSlotData[2][PSAM_POWER_DATA + 1];
extern unsigned char Pro_PsamSelData[PSAM_POWER_DATA + 1];
extern Psam_information Pro_PsamInfo;
extern unsigned char Pro_PsamOk;  // 1 while Pro_PsamInfo holds a record a verification completed

// A card as detection knows it: its slot (0: none detected there) and its power-up data.
struct PsamCard {
    unsigned char slot;
    unsigned char data[PSAM_POWER_DATA + 1];
};
// The card whose password verification completed the cache: the reference of the card-change
// test, which neither detection nor selection moves.
extern PsamCard Pro_PsamOkCard;

// Up to three attempts, 3000 ms each; 1 powered (out, if not null: 17 bytes of power-up data),
// 0 not. Internal to the service: callers hold PsamOperation.
int Mini_psam_pwrup(unsigned char slot, unsigned char *out);
// Up to three attempts; 1 or 0.
int Mini_psam_pwrdown(unsigned char slot);

// Powers each slot up and down in turn and selects the first present; mask: bit 0 slot 1, bit 1
// slot 2. 0, or 49 when no slot answers (the other codes never reach the caller).
int Mini_psam_slotidx_get_mid(unsigned char *mask);
// Selector 1 or 2 and detected: 0. Otherwise 49 (also for every other selector), nothing changes.
int Mini_psam_slotidx_sel_mid(unsigned char selector);
// Power-up, APDU, power-down. response: PSAM_APDU_RESPONSE_SIZE bytes; response_len: the bytes
// written. 49 when the card does not power up (nothing else sent); a power-down follows every
// request that was sent, whatever its outcome.
int Mini_psam_apdu_mid(unsigned char *apdu, unsigned short length, unsigned char slot, unsigned char *response,
                       unsigned short *response_len);
// Direct mode (no verified record): the card's information, first half only. Cached mode: 49
// when the slot does not power up; 64 (logged, cache cleared, direct mode again) when the slot is
// not the verified card's or its power-up data differs from what detection saw of that card; else
// the cached record. access_block and access_block2: 8 bytes each.
int Mini_psam_information_get_mid(Psam_information *info, unsigned char slot, unsigned char *access_block,
                                  unsigned char *access_block2);
// id: 17 bytes; extra: 8 bytes.
int Mini_psam_id_get_mid(unsigned char slot, unsigned char *access_block, unsigned char *id, unsigned char *extra);
// result: length bytes. A result of another length than the data's gives 65.
int Mini_psam_des_encrypt_mid(unsigned char *data, unsigned char length, unsigned char slot,
                              unsigned char *access_block, unsigned char mode, unsigned char *result);
// On success the card holder's data completes the cache and cached mode begins for this slot's
// card as the last detection saw it (a slot detection did not find gives 64 at the next cached
// get); a first half read from another card is dropped. On failure detail holds the card's detail
// byte (tries left) when the reply carried one.
int Mini_psam_poweron_password_vef_mid(unsigned char *password, unsigned char length, unsigned char *detail,
                                       unsigned char slot, unsigned char *access_block);
// detail: the card's detail byte, whatever the status. The cache is not touched.
int Mini_psam_poweron_password_modify_mid(unsigned char *old_password, unsigned char old_length,
                                          unsigned char *new_password, unsigned char new_length, unsigned char *detail,
                                          unsigned char slot, unsigned char *access_block);

// The exchange of the PSAM and SIM services: -9 and -10 for the link's failures, and every
// result as a signed byte. Callers hold PsamOperation.
template <typename Pack, typename Unpack>
int psam_exchange(unsigned char cmd, unsigned long timeout_ms, Pack &&pack, Unpack &&unpack)
{
    return static_cast<signed char>(
        Pro_Service_Exchange(PSAM_TYPE, cmd, timeout_ms, pack, unpack, EXCHANGE_CODES_SIGNED));
}
