/*
 * Models two card slots, each with its own card values, power state, password tries and silence
 * setting. A request enters through reply, which settles the slot number, silence and an empty
 * slot before the command table picks a handler; the handler checks the payload's shape and builds
 * the reply from the slot's card. The `psam ...` commands change the same slots through control
 * and slot_command, so a new value shows in the next request. The describe functions write the log
 * text for the same payloads and put a byte count in place of secrets.
 */
#include "psam.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>

#include "../transcript.h"
#include "../words.h"

namespace talvosim {

namespace {

constexpr size_t kAccessBlock = 8;

// Low byte first: 2C 01 reads as 300. The caller must have checked that at + 1 lies inside the
// payload.
uint16_t word_at(const std::vector<uint8_t> &p, size_t at)
{
    return p[at] | (p[at + 1] << 8);
}

// A reply with data: status 0, the data length (bytes the library does not read), the data.
std::vector<uint8_t> with_data(const std::vector<uint8_t> &data)
{
    // The zero fill supplies the status byte. For 300 data bytes the head becomes 00 2C 01 and the
    // data starts at index 3.
    std::vector<uint8_t> p(3 + data.size());
    p[1] = static_cast<uint8_t>(data.size() & 0xFF);
    p[2] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), p.begin() + 3);
    return p;
}

// The length bytes stay 0 although a detail byte follows. It sits at index 3, where data would
// begin, and describe_change reads it there.
std::vector<uint8_t> status_detail(uint8_t status, uint8_t detail)
{
    return {status, 0x00, 0x00, detail};
}

// The length word after the slot must count the rest of the request.
bool length_word_fits(const std::vector<uint8_t> &p)
{
    // The size test comes first, so that the word can be read and the subtraction cannot wrap. A
    // payload 01 02 00 AA BB fits: the word is 2 and two bytes follow it.
    return p.size() >= 3 && word_at(p, 1) == p.size() - 3;
}

// Stands in for secret bytes in the log, so that only their count is seen.
std::string masked(size_t n)
{
    return "** (" + std::to_string(n) + " bytes)";
}

std::string slot_text(const std::vector<uint8_t> &p)
{
    return p.empty() ? " (empty)" : " slot=" + std::to_string(p[0]);
}

using Apdu = std::vector<uint8_t>;
const Apdu kWrongLength = {0x67, 0x00}, kOk = {0x90, 0x00};

// GET CHALLENGE (00 84 00 00 Le): Le random bytes.
Apdu get_challenge(const CardValues &, const Apdu &c)
{
    // The caller guarantees four bytes; the fifth is Le. A nonzero P1 or P2 and an Le of 0 get the
    // same status as a wrong length.
    if (c.size() != 5 || c[2] != 0 || c[3] != 0 || c[4] == 0)
        return kWrongLength;
    Apdu r(c[4]);
    // A short or failed read gives the card's status 6F 00 instead of a challenge that is partly
    // zeros.
    if (getrandom(r.data(), r.size(), 0) != static_cast<ssize_t>(r.size()))
        return {0x6F, 0x00};
    r.insert(r.end(), kOk.begin(), kOk.end());
    return r;
}

// SELECT by name (00 A4 04 00 Lc name): found among the card's applications or not.
Apdu select_by_name(const CardValues &card, const Apdu &c)
{
    if (c[2] != 0x04)
        return {0x6A, 0x86};
    // Bytes after the name, such as a trailing Le, are allowed and ignored: in 00 A4 04 00 02 A0
    // 00 00 the name is A0 00. The name must equal a stored application in full; a prefix does not
    // match.
    if (c.size() < 5 || c.size() < 5u + c[4])
        return kWrongLength;
    const Apdu name(c.begin() + 5, c.begin() + 5 + c[4]);
    const auto &apps = card.applications;
    return std::find(apps.begin(), apps.end(), name) != apps.end() ? kOk : Apdu{0x6A, 0x82};
}

// The card's instructions of class 00; any other instruction gets 6D 00, any other class 6E 00.
const struct Instruction {
    uint8_t ins;
    Apdu (*run)(const CardValues &, const Apdu &);
} kInstructions[] = {
    {0x84, get_challenge},
    {0xA4, select_by_name},
};

const char *const kHelp = "  psam insert N [HEX]         a fresh card in slot N (1 or 2), with power-up data HEX\n"
                          "      (any length; default the card's own); the card is not powered\n"
                          "  psam remove N               slot N is empty: every request gets status 01\n"
                          "  psam swap N HEX             another card in slot N: fresh, with power-up data HEX\n"
                          "  psam silence N on|off       slot N does not answer at all\n"
                          "  psam pin N TEXT [TRIES]     the power-on password and its tries (default 3)\n"
                          "  psam tries N K              the tries left (0 locks the card)\n"
                          "  psam key N HEX              the card's 16-byte DES key (two-key triple DES, ECB;\n"
                          "      mode 00 encrypts, 01 decrypts)\n"
                          "  psam info N HEX             the information image (0305 reply data)\n"
                          "  psam holder N HEX           the card holder image sent on a verified password\n"
                          "  psam id N HEX               the ID image (17-byte ID, 8 extra bytes)\n"
                          "  psam app N HEX              an application name that SELECT by name finds\n"
                          "      Statuses, short, over-long and miscounted replies: fault 03CC status|payload ...\n";

// Shared by control, which checks the word count against it, and slot_command, which takes the
// usage text from it. A new command needs a row here as well as a branch there.
const std::vector<CommandForm> &psam_forms()
{
    static const std::vector<CommandForm> forms = {
        {"insert", 1, 2, "psam insert N [HEX]"},
        {"remove", 1, 1, "psam remove N"},
        {"swap", 2, 2, "psam swap N HEX"},
        {"silence", 2, 2, "psam silence N on|off"},
        {"pin", 2, 3, "psam pin N TEXT [TRIES]"},
        {"tries", 2, 2, "psam tries N K"},
        {"key", 2, 2, "psam key N HEX (16 bytes)"},
        {"info", 2, 2, "psam info N HEX"},
        {"holder", 2, 2, "psam holder N HEX"},
        {"id", 2, 2, "psam id N HEX"},
        {"app", 2, 2, "psam app N HEX (1 to 16 bytes)"},
    };
    return forms;
}

std::string data_of(const std::vector<uint8_t> &p)
{
    return p.size() > 3 ? to_hex({p.begin() + 3, p.end()}, " ") : "";
}

std::string describe_slot(const Frame &f)
{
    return slot_text(f.payload);
}

std::string describe_power_up(const Frame &f)
{
    const auto &p = f.payload;
    return slot_text(p) + (p.size() > 1 ? " power=" + hex2(p[1]) : "");
}

std::string describe_apdu(const Frame &f)
{
    const auto &p = f.payload;
    return slot_text(p) + (p.size() > 3 ? " apdu=" + masked(p.size() - 3) : "");
}

// The count takes in the two length bytes: an ID request of 11 bytes is logged as 10 masked bytes.
std::string describe_access(const Frame &f)
{
    const auto &p = f.payload;
    return slot_text(p) + (p.size() > 1 ? " access=" + masked(p.size() - 1) : "");
}

std::string describe_des(const Frame &f)
{
    const auto &p = f.payload;
    // 14 is the size of the fixed part: slot, length word, 8-byte access block, mode at index 11
    // and the data's own length word at 12. Shorter payloads are malformed but still logged,
    // wholly masked.
    if (p.size() >= 14)
        return slot_text(p) + " access=** mode=" + hex2(p[11]) + " data=" + masked(p.size() - 14);
    return slot_text(p) + (p.size() > 1 ? " " + masked(p.size() - 1) : "");
}

std::string describe_password(const Frame &f)
{
    const auto &p = f.payload;
    // For a password change the count also includes the length byte of the new password: two
    // passwords of 4 bytes show as 9.
    if (p.size() >= 12)
        return slot_text(p) + " access=** " + (f.cmd == 0x08 ? "old and new passwords=" : "password=") +
               masked(p.size() - 12);
    return slot_text(p) + (p.size() > 1 ? " " + masked(p.size() - 1) : "");
}

// This and the other reply descriptions read p[0] unchecked, so they need a payload with at least
// a status byte.
std::string describe_status_data(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 3 ? " +" + describe_bytes({p.begin() + 3, p.end()}) : "");
}

std::string describe_power_up_data(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 3 ? " power-up " + data_of(p) : "");
}

std::string describe_id(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 3 ? " id " + quoted({p.begin() + 3, p.end()}, 0) : "");
}

std::string describe_masked(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 3 ? " data=" + masked(p.size() - 3) : "");
}

// A changed password's reply holds its tries left; a verified one's the holder image.
std::string describe_change(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 3 ? " detail=" + std::to_string(p[3]) : "");
}

// The status decides what follows the head: on an error it is the number of tries left, which may
// be shown, and on success it is the holder image, which is masked.
std::string describe_verify(const std::vector<uint8_t> &p)
{
    return p[0] != 0 ? describe_change(p) : describe_masked(p);
}

}  // namespace

// Two-key triple DES in ECB mode, with no padding, so the output is as long as the input. False,
// for a wrong key size, input that is not whole 8-byte blocks or a failure in OpenSSL.
bool card_des(const std::vector<uint8_t> &key, bool encrypt, const std::vector<uint8_t> &in, std::vector<uint8_t> &out)
{
    if (key.size() != 16 || in.size() % 8 != 0)
        return false;
    // One block more than the input gives OpenSSL room to write; the resize below cuts it back to
    // what was produced.
    out.assign(in.size() + 8, 0);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    const bool done = ctx && EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr, encrypt) == 1 &&
                      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    // Reached on success and on failure, and fine with a null context, so nothing leaks when a
    // step of the chain fails.
    EVP_CIPHER_CTX_free(ctx);
    out.resize(done ? static_cast<size_t>(n + tail) : 0);
    return done;
}

// The handlers behind the command table. They return false when the payload has the wrong shape,
// which reply answers with kPsamBadRequest, and true once out holds a reply, even when that reply
// is an error status.
struct PsamModel::Rows {
    static bool power_up(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        // Slot and power byte. The power byte is logged but does not change the result, and
        // powering a card that is already on gives the same data again.
        if (f.payload.size() != 2)
            return false;
        Slot &s = m.slot_of(f);
        s.powered = true;
        out = with_data(s.card.power_up);
        return true;
    }

    static bool power_down(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        if (f.payload.size() != 1)
            return false;
        // A card that is already off gets the same good status.
        m.slot_of(f).powered = false;
        out = {0x00};
        return true;
    }

    static bool exchange_apdu(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        if (!length_word_fits(p))
            return false;
        Slot &s = m.slot_of(f);
        // The one handler that asks for power: information, DES, ID and password requests are
        // answered whether or not the card is on.
        if (!s.powered) {
            out = {kPsamNotPowered};
            return true;
        }
        // The card's own status words, such as 6D 00, travel as data under status 0, since the
        // exchange itself worked even when the card refuses the instruction.
        out = with_data(m.apdu(s, std::vector<uint8_t>(p.begin() + 3, p.end())));
        return true;
    }

    static bool information(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        // Slot and length word plus two access blocks, 19 bytes in all. The blocks count for the
        // length; their content is not compared with anything.
        if (!length_word_fits(p) || p.size() != 3 + 2 * kAccessBlock)
            return false;
        out = with_data(m.slot_of(f).card.information);
        return true;
    }

    static bool des(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        // Both length words must agree with the payload: with 16 data bytes it is 30 bytes long,
        // the first word is 27 and the second 16.
        if (!length_word_fits(p) || p.size() < 14 || word_at(p, 12) != p.size() - 14)
            return false;
        const uint8_t mode = p[11];
        if (mode != kDesEncrypt && mode != kDesDecrypt) {
            out = {kPsamBadMode};
            return true;
        }
        std::vector<uint8_t> result;
        // Data that is not in whole 8-byte blocks fails here and so ends as a bad request. The
        // mode was checked earlier, so a wrong mode is reported first.
        if (!card_des(m.slot_of(f).card.des_key, mode == kDesEncrypt, std::vector<uint8_t>(p.begin() + 14, p.end()),
                      result))
            return false;
        out = with_data(result);
        return true;
    }

    static bool id(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        if (!length_word_fits(p) || p.size() != 3 + kAccessBlock)
            return false;
        out = with_data(m.slot_of(f).card.id);
        return true;
    }

    // Serves both the verify and the change command, told apart by the command byte. The full
    // shape is checked before the password is looked at, so a malformed request never costs a try.
    static bool password(PsamModel &m, const Frame &f, std::vector<uint8_t> &out)
    {
        const auto &p = f.payload;
        if (!length_word_fits(p) || p.size() < 12 || p.size() < 12u + p[11])
            return false;
        Slot &s = m.slot_of(f);
        const CardValues &card = s.card;
        const std::string given(p.begin() + 12, p.begin() + 12 + p[11]);
        std::string fresh;
        if (f.cmd == 0x08) {
            // Index of the new password's length byte, right after the old password. With 4 bytes
            // each, at is 16 and the payload must be 21 bytes long; no trailing bytes are
            // accepted.
            const size_t at = 12 + p[11];
            if (p.size() < at + 1 || p.size() != at + 1 + p[at])
                return false;
            fresh.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 1), p.end());
        } else if (p.size() != 12u + p[11]) {
            return false;
        }
        // Tested before the password, so a locked card refuses the right one too and the decrement
        // below cannot go under 0. With 3 tries, wrong passwords report 2, 1 and 0 left, and the
        // fourth request gets kPsamPinLocked.
        if (s.tries_left == 0) {
            out = status_detail(kPsamPinLocked, 0);
        } else if (given != card.pin) {
            --s.tries_left;
            out = status_detail(kPsamWrongPin, s.tries_left);
        } else {
            // A right password gives back all the tries, for a change as well as a verification.
            s.tries_left = card.pin_tries;
            if (f.cmd == 0x08) {
                s.card.pin = fresh;
                out = status_detail(0x00, 0x00);
            } else {
                out = with_data(card.holder);
            }
        }
        return true;
    }
};

namespace {

// Secrets as the library's log masks them: the ID request's access block, but not the ID.
using P = PsamModel;
// The two password commands share one handler but not their reply text, because only a
// verification returns the holder image.
const std::vector<Command<PsamModel>> kCommands = {
    {0x03, 0x02, "psam-power-up", &P::Rows::power_up, describe_power_up, describe_power_up_data},
    {0x03, 0x03, "psam-power-down", &P::Rows::power_down, describe_slot, describe_status_data},
    {0x03, 0x04, "psam-apdu", &P::Rows::exchange_apdu, describe_apdu, describe_masked, true, true},
    {0x03, 0x05, "psam-information", &P::Rows::information, describe_access, describe_masked, true, true},
    {0x03, 0x06, "psam-des", &P::Rows::des, describe_des, describe_masked, true, true},
    {0x03, 0x07, "psam-id", &P::Rows::id, describe_access, describe_id, true, false},
    {0x03, 0x08, "psam-password-change", &P::Rows::password, describe_password, describe_change, true, true},
    {0x03, 0x09, "psam-password-verify", &P::Rows::password, describe_password, describe_verify, true, true},
};

}  // namespace

// Slots are numbered from 1 in requests and commands but from 0 in slots_. Tries start at the
// number the card itself allows.
PsamModel::PsamModel() : TableModel(kCommands)
{
    for (int i = 0; i < 2; ++i) {
        slots_[i].card = default_card(i + 1);
        slots_[i].tries_left = slots_[i].card.pin_tries;
    }
}

// Plays the card: the class is checked before the instruction, so an unknown instruction in a
// foreign class gets 6E 00. The test for four bytes lets the instructions read the header without
// checking again.
std::vector<uint8_t> PsamModel::apdu(Slot &s, const std::vector<uint8_t> &c) const
{
    if (c.size() < 4)
        return {0x67, 0x00};
    if (c[0] != 0x00)
        return {0x6E, 0x00};
    for (const Instruction &i : kInstructions)
        if (i.ins == c[1])
            return i.run(s.card, c);
    return {0x6D, 0x00};
}

// The order matters: a bad slot number is answered at once, a silenced slot says nothing even when
// it is empty, and only a present card gets to the command table.
Answer PsamModel::reply(const Frame &f, double, std::vector<uint8_t> &out)
{
    const auto &p = f.payload;
    out.clear();
    if (p.empty() || (p[0] != 1 && p[0] != 2)) {
        out = {kPsamBadRequest};
        return Answer::kReply;
    }
    Slot &s = slots_[p[0] - 1];
    if (s.silent)
        return Answer::kSilent;
    if (!s.present) {
        out = {kPsamNoCard};
        return Answer::kReply;
    }
    // Replaces whatever a handler may have left in out when the request is refused.
    if (!answer(f, out))
        out = {kPsamBadRequest};
    return Answer::kReply;
}

// s must be the element of slots_ itself and not a copy, since its address tells which default
// card belongs to the slot.
std::string PsamModel::slot_command(Slot &s, const std::vector<std::string> &a)
{
    const std::string &c = a[1];
    std::vector<uint8_t> hex;
    const bool has_hex = a.size() == 4 && parse_hex(a[3], hex);
    unsigned long n = 0;
    if (c == "insert" && (a.size() == 3 || has_hex)) {
        // Copied before the slot is reset below, which would wipe it. Without HEX the slot keeps
        // its present power-up data, even data set by an earlier swap; the other card values
        // return to their defaults.
        const std::vector<uint8_t> power_up = a.size() == 4 ? hex : s.card.power_up;
        const CardValues fresh = default_card(&s == &slots_[0] ? 1 : 2);
        s = Slot();
        s.card = fresh;
        s.card.power_up = power_up;
        s.tries_left = s.card.pin_tries;
        return ok();
    }
    if (c == "swap" && has_hex) {
        // Silence belongs to the slot here and outlives the change of card, whereas insert does
        // not carry it over.
        const bool silent = s.silent;
        s = Slot();
        s.card = default_card(&s == &slots_[0] ? 1 : 2);
        s.card.power_up = hex;
        s.tries_left = s.card.pin_tries;
        s.silent = silent;
        return ok();
    }
    if (c == "remove" && a.size() == 3) {
        // The card's values stay in the slot, so a later insert without HEX still finds the
        // power-up data.
        s.present = false;
        s.powered = false;
        return ok();
    }
    if (c == "silence" && a.size() == 4 && (a[3] == "on" || a[3] == "off")) {
        s.silent = a[3] == "on";
        return ok();
    }
    if (c == "pin" && (a.size() == 4 || a.size() == 5)) {
        // 255 is the longest password a request can carry, as its length is a single byte there.
        if (a[3].size() > 255 || (a.size() == 5 && !parse_ulong(a[4], 10, 255, n)))
            return err("bad value; usage: psam pin N TEXT [TRIES]");
        s.card.pin = a[3];
        // Leaving out TRIES sets the allowance back to 3, whatever it was before, and the tries
        // left are refilled to match.
        s.card.pin_tries = a.size() == 5 ? static_cast<uint8_t>(n) : 3;
        s.tries_left = s.card.pin_tries;
        return ok();
    }
    if (c == "tries" && a.size() == 4 && parse_ulong(a[3], 10, 255, n)) {
        // Changes the tries left but not the allowance, so it may exceed it: after `psam tries 1
        // 9` values can show 9/3 until a right password sets it back to 3.
        s.tries_left = static_cast<uint8_t>(n);
        return ok();
    }
    if (c == "key" && has_hex && hex.size() == 16) {
        s.card.des_key = hex;
        return ok();
    }
    if (c == "info" && has_hex && hex.size() <= 4000) {
        s.card.information = hex;
        return ok();
    }
    if (c == "holder" && has_hex && hex.size() <= 4000) {
        s.card.holder = hex;
        return ok();
    }
    if (c == "id" && has_hex && hex.size() <= 4000) {
        s.card.id = hex;
        return ok();
    }
    if (c == "app" && has_hex && !hex.empty() && hex.size() <= 16) {
        // Names add up and no command takes one away; insert or swap returns to the default card's
        // list.
        s.card.applications.push_back(hex);
        return ok();
    }
    return err(std::string("bad value; usage: ") + find_form(a, 1, psam_forms())->usage);
}

std::string PsamModel::control(const std::vector<std::string> &a, double, std::vector<Output> &)
{
    const std::string wrong = check_form(a, 1, psam_forms(), "psam command");
    if (!wrong.empty())
        return wrong;
    // a[2] exists because each form asks for at least one word after the command name. This test
    // also keeps the index below at 0 or 1.
    if (a[2] != "1" && a[2] != "2")
        return err("bad slot " + a[2] + ": 1 or 2");
    return slot_command(slots_[a[2][0] - '1'], a);
}

std::string PsamModel::values() const
{
    std::string s;
    for (int i = 0; i < 2; ++i) {
        const Slot &x = slots_[i];
        char buf[160];
        snprintf(buf, sizeof buf, "psam %d %s%s%s tries=%u/%u power-up=", i + 1, x.present ? "card" : "empty",
                 x.powered ? " powered" : "", x.silent ? " silent" : "", x.tries_left, x.card.pin_tries);
        // The power-up data can be of any length, so it is added outside the fixed buffer.
        s += buf + to_hex(x.card.power_up) + "\n";
    }
    return s;
}

std::string PsamModel::help() const
{
    return kHelp;
}

}  // namespace talvosim
