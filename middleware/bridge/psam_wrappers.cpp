/*
 * Carries each Java call to its service: array arguments are checked, their bytes copied into
 * zeroed native buffers, and the service called. A service result of 0 means success and mostly
 * becomes 1 for Java; only then do the output arrays receive their bytes, except for the detail
 * byte of the password calls, which is stored when the service refuses. The card information takes
 * a longer path, where a table drives the copying of a native record into the fields of a Java
 * object. Nothing is kept between calls.
 */
#include "bridge/psam_wrappers.h"

#include <android/log.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <utility>

#include "bridge/jni_helpers.h"
#include "bridge/jni_log.h"
#include "runtime/wipe.h"
#include "services/psam.h"
#include "services/sim.h"

namespace {

// A jbyte is signed, so a length of 200 arrives as -56. Going through unsigned char restores 200
// before the value is compared or widened to an int.
unsigned char ubyte(jbyte b)
{
    return static_cast<unsigned char>(b);
}

// The attribute lets the compiler check the arguments against the format, as it does for printf:
// argument 1 is the format, and the checked ones start at 2.
__attribute__((format(printf, 1, 2))) void log_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_DEBUG, JNI_LOG_TAG, format, args);
    va_end(args);
}

// A zeroed native buffer, wiped when it goes: passwords, DES data, access blocks and card
// information pass through these.
template <size_t N> struct Buffer {
    unsigned char bytes[N] = {};
    // Being in the destructor, the wipe also covers the early returns, so a new failure path needs
    // no cleanup of its own.
    ~Buffer() { secure_wipe(bytes, N); }
    unsigned char *get() { return bytes; }
};

constexpr jsize BLOCK_COPY = 64;
// The longest password, 15 bytes, still leaves the last byte of its 16-byte buffer zero.
constexpr jsize PIN_MIN = 6, PIN_MAX = 15, PIN_BUFFER = 16;
constexpr jsize IMSI_TEXT = 15;
constexpr jsize SMSC_TEXT = 14;
constexpr jsize ID_MIN_ARRAY = 9;
// One more than a length or count byte can express, so a count of 255 still fits.
constexpr jsize SIM_BUFFER = 256;

// Whole array lengths, never cut to a byte: every copy is bounded by the native buffer instead.
jsize length_of(JNIEnv *env, jarray array)
{
    return env->GetArrayLength(array);
}

// An access block: at most `most` bytes of the array, the rest of the buffer zero.
template <size_t N> void copy_block(JNIEnv *env, jbyteArray block, Buffer<N> &buffer, jsize most)
{
    static_assert(N >= 8, "an access block is 8 bytes");
    // The smallest of the array's length, the caller's limit and the buffer's size wins. An 8-byte
    // array copied into 64 bytes with a limit of 63 gives 8 bytes followed by 56 zeros; an empty
    // array leaves the block all zero.
    copy_in(env, block, buffer.get(), smaller(length_of(env, block), smaller(most, static_cast<jsize>(N))));
}

// The power-on password checks shared by verification and change; false after the log line.
template <size_t N> bool copy_pin(JNIEnv *env, jbyteArray pin, jbyte length, Buffer<N> &buffer, const char *error_line)
{
    // The stated length and the array's own length are checked separately, and the smaller one
    // bounds the copy. With a length of 8 and an array of 6, both checks pass, 6 bytes are copied
    // and the other two stay zero, while the callers still pass 8 to the service.
    const jsize n = ubyte(length);
    const jsize have = length_of(env, pin);
    if (have < PIN_MIN || n < PIN_MIN || n > PIN_MAX) {
        log_line("%s", error_line);
        return false;
    }
    copy_in(env, pin, buffer.get(), smaller(have, n));
    return true;
}

// The fields of Psam_information_cls in the order they are set, and where each comes from.
struct InfoField {
    const char *name;
    const char *signature;
    // Distance in bytes from the start of the record, which is why fill_info works from a byte
    // pointer.
    size_t offset;
    jsize java_length;  // arrays: the new array's length
    // With 0 nothing is copied, and the new array keeps the zeros the Java runtime created it
    // with.
    jsize filled;       // arrays: bytes taken from the record
};

// The member's name, made into text by #f, is also the name of the Java field. Renaming only one
// of the two makes the lookup in fill_info fail at run time.
#define TALVO_BYTE(f)                                \
    {                                                \
#f, "B", offsetof(Psam_information, f), 0, 0 \
    }
#define TALVO_SHORT(f)                               \
    {                                                \
#f, "S", offsetof(Psam_information, f), 0, 0 \
    }
// Texts reach Java without their last byte; addresses whole; the unfilled fields all zero.
#define TALVO_TEXT(f)                                                                                       \
    {                                                                                                       \
#f, "[B", offsetof(Psam_information, f), sizeof Psam_information::f, sizeof Psam_information::f - 1 \
    }
#define TALVO_WHOLE(f)                                                                                  \
    {                                                                                                   \
#f, "[B", offsetof(Psam_information, f), sizeof Psam_information::f, sizeof Psam_information::f \
    }
// No byte of the record is read for these rows: n alone sets the length of the Java array,
// whatever the member's size in the record.
#define TALVO_ZERO(f, n)                              \
    {                                                 \
#f, "[B", offsetof(Psam_information, f), n, 0 \
    }
const InfoField INFO_FIELDS[] = {
    TALVO_BYTE(type),
    TALVO_TEXT(FSK_tel),
    TALVO_TEXT(FSK_tel_bak),
    TALVO_TEXT(apn),
    TALVO_TEXT(user),
    TALVO_TEXT(password),
    TALVO_TEXT(SMSC),
    TALVO_TEXT(SMSC_bak),
    TALVO_WHOLE(master_ip),
    TALVO_SHORT(master_sendport),
    TALVO_SHORT(master_recvport),
    TALVO_WHOLE(master_ip_bak),
    TALVO_SHORT(master_sendport_bak),
    TALVO_SHORT(master_recvport_bak),
    TALVO_WHOLE(upgrade_ip),
    TALVO_SHORT(upgrade_sendport),
    TALVO_SHORT(upgrade_recvport),
    TALVO_WHOLE(upgrade_ipbak),
    TALVO_SHORT(upgrade_sendport_bak),
    TALVO_SHORT(upgrade_recvport_bak),
    TALVO_TEXT(binding_no),
    TALVO_TEXT(service_id),
    TALVO_TEXT(service_addr),
    TALVO_TEXT(agent_name),
    TALVO_TEXT(service_name),
    TALVO_TEXT(service_tel),
    TALVO_TEXT(user_tel),
    TALVO_TEXT(user_addr),
    TALVO_ZERO(psam_id, 17),
    TALVO_ZERO(date, 8),
    TALVO_ZERO(modify_date, 8),
    TALVO_ZERO(modify_name, 10),
    TALVO_ZERO(modify_txt, 20),
    TALVO_ZERO(version, 2),
};
#undef TALVO_BYTE
#undef TALVO_SHORT
#undef TALVO_TEXT
#undef TALVO_WHOLE
#undef TALVO_ZERO
// A row added or dropped stops the build until this count is changed with it, a reminder that the
// Java class must have the same fields.
static_assert(sizeof INFO_FIELDS / sizeof INFO_FIELDS[0] == 34, "every field of Psam_information_cls");

// Sets every field; false at the first that cannot be found or made, with its exception pending.
bool fill_info(JNIEnv *env, jobject info, const Psam_information &record)
{
    // The local references here and in the loop are released as they go out of scope, so the
    // arrays made for the rows do not pile up until the native returns.
    LocalRef<jclass> cls(env, env->GetObjectClass(info));
    const unsigned char *base = reinterpret_cast<const unsigned char *>(&record);
    for (const InfoField &f : INFO_FIELDS) {
        // A failed lookup leaves an exception pending, and most JNI calls are not allowed in that
        // state, so the loop ends at once. Fields of earlier rows keep their new values.
        const jfieldID id = env->GetFieldID(cls.get(), f.name, f.signature);
        if (!id)
            return false;
        const unsigned char *at = base + f.offset;
        // The first character of the signature picks the setter: B for a byte, S for a short, and
        // otherwise the [ of a byte array.
        if (f.signature[0] == 'B') {
            env->SetByteField(info, id, static_cast<jbyte>(*at));
        } else if (f.signature[0] == 'S') {
            int16_t v;
            // Copying the two bytes avoids reading a short through a pointer that may not be
            // aligned for one. The value is taken in the processor's own byte order.
            memcpy(&v, at, sizeof v);
            env->SetShortField(info, id, v);
        } else {
            LocalRef<jbyteArray> array(env, env->NewByteArray(f.java_length));
            if (!array)
                return false;
            if (f.filled)
                env->SetByteArrayRegion(array.get(), 0, f.filled, reinterpret_cast<const jbyte *>(at));
            env->SetObjectField(info, id, array.get());
        }
    }
    return true;
}

}  // namespace

jbyte Mini_psam_Detect(JNIEnv *, jobject)
{
    unsigned char mask = 0;
    // The mask itself is the result here, so success does not become 1 as it does in the other
    // calls.
    if (Mini_psam_slotidx_get_mid(&mask) != 0)
        return -1;
    return static_cast<jbyte>(mask);
}

jint Mini_psam_slotidx_sel(JNIEnv *, jobject, jbyte selector)
{
    return java_result(Mini_psam_slotidx_sel_mid(ubyte(selector)));
}

jbyte Mini_psam_apdu(JNIEnv *env, jobject, jbyteArray apdu, jchar length, jbyte slot, jbyteArray response,
                     jcharArray response_length)
{
    if (!apdu || !response || !response_length)
        return -1;
    // Two bounds in one test: the array must really hold the stated length, and the length must
    // fit the command buffer that is filled next.
    if (length_of(env, apdu) < length || length > PSAM_APDU_MAX) {
        log_line("DEBUG: Apdu Buffer length error");
        return -1;
    }
    Buffer<PSAM_APDU_MAX> command;
    copy_in(env, apdu, command.get(), length);
    Buffer<PSAM_APDU_RESPONSE_SIZE> answer;
    unsigned short n = 0;
    const int r = Mini_psam_apdu_mid(command.get(), length, ubyte(slot), answer.get(), &n);
    if (r != 0) {
        log_line("DEBUG: Get Psam Apdu Fail:%d", r);
        return -1;
    }
    // The size of the answer is known only after the exchange. A -1 from here or from the next
    // check therefore means that the command was already carried out, and calling again sends it
    // again.
    if (n > length_of(env, response)) {
        log_line("DEBUG: Psam Apdu Ack Buffer length Error");
        return -1;
    }
    if (length_of(env, response_length) == 0) {
        log_line("DEBUG: Psam Apdu Ack Length Buffer length Error");
        return -1;
    }
    copy_out(env, response, answer.get(), n);
    ArrayElements<jcharArray> length_out(env, response_length);
    // The length goes out in a char array because a Java char is an unsigned 16-bit value, which
    // holds the whole range of n.
    if (length_out)
        length_out[0] = n;
    return 1;
}

jbyte Mini_psam_information_get(JNIEnv *env, jobject, jobject info, jbyte slot, jbyteArray block, jbyteArray block2)
{
    if (!info || !block || !block2)
        return -1;
    Buffer<BLOCK_COPY> first, second;
    // The limit of 63 keeps the last byte of each 64-byte buffer zero, even when the array is
    // longer.
    copy_block(env, block, first, BLOCK_COPY - 1);
    copy_block(env, block2, second, BLOCK_COPY - 1);
    // The record lives in a Buffer instead of a plain struct so that the password and the other
    // texts in it are wiped on return.
    Buffer<sizeof(Psam_information)> record;
    Psam_information *rec = reinterpret_cast<Psam_information *>(record.get());
    if (Mini_psam_information_get_mid(rec, ubyte(slot), first.get(), second.get()) != 0) {
        log_line("DEBUG: Get Psam infor fail");
        return -1;
    }
    // The service has succeeded by now; a -1 here comes from the Java side, with the exception
    // still pending.
    return fill_info(env, info, *rec) ? 1 : -1;
}

jbyte Mini_psam_des_encrypt(JNIEnv *env, jobject, jbyteArray data, jbyte length, jbyte slot, jbyteArray block,
                            jbyte mode, jbyteArray result)
{
    if (!data || !block || !result)
        return -1;
    const jsize have = length_of(env, data);
    // Clearing the low three bits rounds down to whole 8-byte DES blocks: 20 becomes 16, and the
    // largest length byte, 255, becomes 248. A length below 8 becomes 0.
    jsize n = ubyte(length) & ~7;
    // The array may be shorter than the stated length. With a length of 24 and an array of 20, n
    // is first 24 and then 16, so no partial block is read.
    if (n >= have)
        n = have & ~7;  // within the length byte's 248 either way
    Buffer<256> input, output;
    copy_in(env, data, input.get(), n);
    // The extra byte stays zero behind a full 64-byte block.
    Buffer<BLOCK_COPY + 1> access;
    copy_block(env, block, access, BLOCK_COPY);
    if (Mini_psam_des_encrypt_mid(input.get(), static_cast<unsigned char>(n), ubyte(slot), access.get(), ubyte(mode),
                                  output.get()) != 0) {
        log_line("DEBUG: psam des encrypt fail");
        return -1;
    }
    // The result array is measured against the rounded n, not the length that was passed in: for a
    // length of 20, 16 elements are enough.
    if (length_of(env, result) < n) {
        log_line("DEBUG: data out length error");
        return -1;
    }
    copy_out(env, result, output.get(), n);
    return 1;
}

jbyte Mini_psam_id_get(JNIEnv *env, jobject, jbyte slot, jbyteArray block, jbyteArray id, jbyteArray extra)
{
    if (!block || !id || !extra)
        return -1;
    Buffer<BLOCK_COPY> access, id_buffer, extra_buffer;
    copy_block(env, block, access, BLOCK_COPY);
    const int r = Mini_psam_id_get_mid(ubyte(slot), access.get(), id_buffer.get(), extra_buffer.get());
    if (r != 0) {
        log_line("DEBUG: Get PSAM ID fail:%d", r);
        return -1;
    }
    // Checked after the card was read, so a short array costs a full query and leaves both outputs
    // untouched.
    if (length_of(env, id) < ID_MIN_ARRAY) {
        log_line("DEBUG: PSAM ID length < 9");
        return -1;
    }
    copy_out(env, id, id_buffer.get(), BLOCK_COPY);
    copy_out(env, extra, extra_buffer.get(), BLOCK_COPY);
    return 1;
}

jbyte Mini_psam_poweron_password_vef(JNIEnv *env, jobject, jbyteArray password, jbyte length, jbyteArray detail,
                                     jbyte slot, jbyteArray block)
{
    if (!password || !detail || !block)
        return -1;
    Buffer<PIN_BUFFER> pin;
    if (!copy_pin(env, password, length, pin, "DEBUG: pin length error"))
        return -1;
    Buffer<BLOCK_COPY + 1> access;
    copy_block(env, block, access, BLOCK_COPY);
    // Starts at 0, which is what Java sees if the service fails without setting it. A password
    // refused by copy_pin never gets this far, and then the detail array is unchanged.
    unsigned char d = 0;
    if (Mini_psam_poweron_password_vef_mid(pin.get(), ubyte(length), &d, ubyte(slot), access.get()) == 0)
        return 1;
    store_first(env, detail, d);
    return -1;
}

jbyte Mini_psam_poweron_password_modify(JNIEnv *env, jobject, jbyteArray old_password, jbyte old_length,
                                        jbyteArray new_password, jbyte new_length, jbyteArray detail, jbyte slot,
                                        jbyteArray block)
{
    if (!old_password || !new_password || !detail || !block)
        return -1;
    Buffer<PIN_BUFFER> old_pin, new_pin;
    // The old password is checked first and the test stops at the first failure, so one error line
    // at most is logged and the service is not called.
    if (!copy_pin(env, old_password, old_length, old_pin, "DEBUG: old pin length error") ||
        !copy_pin(env, new_password, new_length, new_pin, "DEBUG: new pin length error"))
        return -1;
    Buffer<BLOCK_COPY + 1> access;
    copy_block(env, block, access, BLOCK_COPY);
    unsigned char d = 0;
    if (Mini_psam_poweron_password_modify_mid(old_pin.get(), ubyte(old_length), new_pin.get(), ubyte(new_length), &d,
                                              ubyte(slot), access.get()) == 0)
        return 1;
    store_first(env, detail, d);
    return -1;
}

jbyte Mini_sim_iccid_get(JNIEnv *env, jobject, jbyteArray iccid, jbyteArray count)
{
    if (!iccid || !count)
        return -1;
    Buffer<SIM_BUFFER> buffer;
    unsigned char c = 0;
    if (Mini_sim_iccid_get_mid(buffer.get(), &c) != 0) {
        log_line("DEBUG: Get ICCID Fail");
        return -1;
    }
    // The whole buffer is offered, including the zeros behind the digits, so the caller needs the
    // count to find the end.
    copy_out(env, iccid, buffer.get(), SIM_BUFFER);
    store_first(env, count, c);
    return 1;
}

jbyte Mini_sim_blank_check(JNIEnv *env, jobject, jbyte check, jbyteArray flag, jbyteArray text1, jbyteArray length1,
                           jbyteArray text2, jbyteArray length2)
{
    if (!flag || !text1 || !length1 || !text2 || !length2)
        return -1;
    Buffer<SIM_TEXT_SIZE> first, second;
    unsigned char f = 0, c1 = 0, c2 = 0;
    if (Mini_sim_blank_check_mid(ubyte(check), &f, first.get(), &c1, second.get(), &c2, 0) != 0) {
        log_line("DEBUG: SIM Blank Check Fail");
        return -1;
    }
    // The last byte of each text buffer is held back from Java.
    constexpr jsize TEXT_MAX = SIM_TEXT_SIZE - 1;
    store_first(env, flag, f);
    copy_out(env, text1, first.get(), TEXT_MAX);
    store_first(env, length1, c1);
    copy_out(env, text2, second.get(), TEXT_MAX);
    store_first(env, length2, c2);
    return 1;
}

jbyte Mini_sim_imsi_write(JNIEnv *env, jobject, jbyteArray imsi1, jbyteArray imsi2)
{
    Buffer<IMSI_TEXT + 1> first, second;
    // Both arrays are checked and copied before the write, so a bad second one cannot leave only
    // the first IMSI written. The pairs hold pointers to the buffers above, which the loop fills
    // directly.
    for (auto [array, buffer] : {std::make_pair(imsi1, first.get()), std::make_pair(imsi2, second.get())}) {
        // Null and too short both give -2, which tells a bad argument from a failed write. A
        // longer array is accepted and only its first 15 bytes are used.
        if (!array || length_of(env, array) < IMSI_TEXT) {
            log_line("DEBUG: SIM ISMI Length Error");
            return -2;
        }
        copy_in(env, array, buffer, IMSI_TEXT);
    }
    return static_cast<jbyte>(java_result(Mini_sim_imsi_write_mid(first.get(), second.get(), 0)));
}

jint Mini_sim_smsc_write(JNIEnv *env, jobject, jbyteArray smsc, jbyte selector)
{
    if (!smsc)
        return -1;
    Buffer<SMSC_TEXT + 1> text;
    // At most 14 bytes are taken, so the fifteenth stays zero and ends the text. A shorter array
    // is padded with zeros.
    copy_in(env, smsc, text.get(), smaller(length_of(env, smsc), SMSC_TEXT));
    return java_result(Mini_sim_smsc_write_mid(text.get(), ubyte(selector)));
}

jint Mini_sim_info_write(JNIEnv *env, jobject, jbyte area, jbyte index, jbyte length, jbyteArray data, jbyte selector)
{
    if (!data)
        return -1;
    Buffer<SIM_BUFFER> buffer;
    // A short array is not refused: with a length of 10 and 3 elements, the service is given 10
    // bytes, the last seven of them zero.
    copy_in(env, data, buffer.get(), smaller(length_of(env, data), ubyte(length)));
    const int r = Mini_sim_info_write_mid(ubyte(area), ubyte(index), ubyte(length), buffer.get(), ubyte(selector));
    if (r != 0) {
        log_line("DEBUG: Mini_sim_info_write res = %d", r);
        return -1;
    }
    return 1;
}

jint Mini_sim_info_read(JNIEnv *env, jobject, jbyte area, jbyte index, jbyteArray count, jbyteArray data,
                        jbyte selector)
{
    if (!count || !data)
        return -1;
    Buffer<SIM_BUFFER> buffer;
    unsigned char c = 0;
    if (Mini_sim_info_read_mid(ubyte(area), ubyte(index), &c, buffer.get(), ubyte(selector)) != 0)
        return -1;
    // Only the c bytes reported are copied, so the rest of the caller's array keeps its old
    // content, unlike in the ICCID call.
    copy_out(env, data, buffer.get(), c);
    store_first(env, count, c);
    return 1;
}
