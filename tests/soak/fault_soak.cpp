// Fault soak: four threads call the device services in a seeded random mix while a fifth sets
// random faults on the simulated terminal. Every call must end with its correct data or one of its
// documented failure codes, within its bound; once the faults stop, every channel answers again.
//
// usage: fault_soak [CALLS [SEED]]   (inside talvo-sim run; CALLS in all, default 300; SEED default 1)
// Exit status 0 when every call kept its contract, 1 otherwise; the summary goes to stdout.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/indicators.h"
#include "services/link.h"
#include "services/printer.h"
#include "services/ps2.h"
#include "services/psam.h"
#include "services/sim.h"
#include "services/spool.h"
#include "services/system.h"
#include "link/proc_ps2.h"
#include "firmware_values.h"
#include "talvosim/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CALLERS = 4;
constexpr unsigned int REPLY_WAIT_MS = 300;
constexpr unsigned long PS2_READ_MS = 100;
// Scheduling slack on a loaded machine (three presets' tests run at once in CI).
constexpr long MARGIN_MS = 1000;
// Power-up or power-down: every attempt may run out.
constexpr long POWER_MS = PSAM_POWER_ATTEMPTS * PSAM_POWER_TIMEOUT_MS;

// What the calls must return: the firmware's own values, as a fresh terminal starts with them.
struct Known {
    std::map<unsigned char, std::string> versions;  // by the kind the service takes
    unsigned short battery_value;
    unsigned char manufacturer_code;
    std::vector<unsigned char> iccid;
    std::string blank_text1, blank_text2;
    unsigned char blank_flag;
    std::vector<unsigned char> psam_id[2];  // 17-byte ID, then 8 extra bytes
};

Known known_values()
{
    const talvosim::FirmwareValues fw;
    const talvosim::SimValues station;
    Known k;
    // Kinds 1-5 ask for the texts of the letters B, D, A, H, P; 0 for the text without a kind.
    const unsigned char letters[] = {0, 'B', 'D', 'A', 'H', 'P'};
    for (unsigned char kind = 0; kind < sizeof letters; ++kind)
        k.versions[kind] = fw.versions.at(letters[kind]);
    k.battery_value = fw.battery_value;
    k.manufacturer_code = fw.mcode;
    k.iccid = station.iccid;
    k.blank_text1 = station.blank_text1;
    k.blank_text2 = station.blank_text2;
    k.blank_flag = station.blank_flag;
    for (int slot = 0; slot < 2; ++slot)
        k.psam_id[slot] = talvosim::default_card(slot + 1).id;
    return k;
}
const Known KNOWN = known_values();
// The battery state the library decodes from the firmware's flags 0x11.
constexpr unsigned char BATTERY_STATE = 1;
unsigned char ACCESS[8] = {1, 2, 3, 4, 5, 6, 7, 8};
unsigned char PIN[] = "123456";
// The scanner's answer to every write; the line noise uses only lower-case letters and 0x0D.
const std::string PS2_ANSWER = "SCAN-4006381133";

// The locks that serialise calls: a call may wait for the other callers' calls of its group.
enum Group { SYSTEM, LED, BUZZER, PSAM, PRINTER, PS2, GROUPS };

struct Outcome {
    int code;
    std::string wrong;  // not empty: the call claimed success with data it was not sent
    bool verified;      // a success whose data was compared and found right
};

struct Caller;

struct Kind {
    const char *name;
    Group group;
    long own_bound_ms;       // the call's own worst case: every wait it may make runs out
    std::set<int> failures;  // the documented codes the faults may bring about
    std::function<Outcome(Caller &)> run;
};

// Results fixed at the start, with no fault set, for replies whose bytes the soak does not model.
struct Baseline {
    unsigned char apdu[PSAM_APDU_RESPONSE_SIZE];
    unsigned short apdu_len;
    // cached_alone: the cache after a verification whose card's information was not read before it
    // (the first half dropped, or never read).
    Psam_information direct, cached, cached_alone;
    unsigned char des[2][8];
    unsigned short temperature;
};
Baseline base;

// What each caller's own SIM item may hold: the last value written with success, and every value
// whose write failed since (the item may have been stored before its reply was lost).
struct Caller {
    int id;
    std::mt19937 rng;
    std::vector<std::vector<unsigned char>> item;
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
};

std::string hex(const unsigned char *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

Outcome check(int code, bool data_ok, const std::string &what)
{
    return {code, code == 0 && !data_ok ? what : "", code == 0 && data_ok};
}

// A call whose success carries no data to compare.
Outcome plain(int code)
{
    return {code, "", false};
}

// A PS2 line is whole scanner answers and noise bytes, closed by its 0x0D.
bool ps2_line_ok(const char *line, unsigned short len)
{
    if (len == 0 || len > PS2_LINE_MAX || line[len - 1] != '\r')
        return false;
    std::string run;
    for (unsigned short i = 0; i + 1 < len; ++i) {
        const char c = line[i];
        if (c >= 'a' && c <= 'z') {
            if (!run.empty() && run != PS2_ANSWER)
                return false;
            run.clear();
        } else {
            run += c;
        }
    }
    return run.empty() || run == PS2_ANSWER;
}

std::vector<Kind> kinds()
{
    const long T = REPLY_WAIT_MS;
    return {
        {"version",
         SYSTEM,
         T,
         {246},
         [](Caller &c) {
             auto it = KNOWN.versions.begin();
             std::advance(it, c.pick(static_cast<int>(KNOWN.versions.size())));
             unsigned char text[VERSION_TEXT_SIZE];
             memset(text, 0xEE, sizeof text);
             const int r = Mini_version_get_mid(it->first, text);
             const std::string got(reinterpret_cast<char *>(text),
                                   strnlen(reinterpret_cast<char *>(text), sizeof text));
             return check(r, got == it->second, std::to_string(it->first) + " gave " + got);
         }},
        {"battery",
         SYSTEM,
         T,
         {246, BATTERY_BUSY},
         [](Caller &) {
             unsigned char state = 0;
             unsigned short value = 0;
             const int r = Mini_battery_detect_mid(&state, &value);
             return check(r, state == BATTERY_STATE && value == KNOWN.battery_value,
                          "state " + std::to_string(state) + " value " + std::to_string(value));
         }},
        {"manufacturer",
         SYSTEM,
         T,
         {-10},
         [](Caller &) {
             unsigned char code = 0;
             const int r = Mini_manufacturers_get_mid(&code);
             return check(r, code == KNOWN.manufacturer_code, "code " + std::to_string(code));
         }},
        {"led",
         LED,
         T,
         {246},
         [](Caller &c) { return plain(Mini_led_switch_mid(static_cast<unsigned char>(c.pick(2)), 0, 0, 0)); }},
        {"buzzer",
         BUZZER,
         T,
         {246},
         [](Caller &c) { return plain(Mini_buzzer_switch_mid(static_cast<unsigned char>(c.pick(2)), 1, 1)); }},
        // Both slots powered up and down: four power operations.
        {"psam-detect",
         PSAM,
         4 * POWER_MS,
         {PSAM_NO_CARD},
         [](Caller &) {
             unsigned char mask = 0;
             const int r = Mini_psam_slotidx_get_mid(&mask);
             // A slot whose power-up replies a fault took away is rightly left out of the mask.
             return check(r, mask >= 1 && mask <= 3, "mask " + std::to_string(mask));
         }},
        {"psam-select",
         PSAM,
         0,
         {PSAM_NO_CARD},
         [](Caller &c) { return plain(Mini_psam_slotidx_sel_mid(static_cast<unsigned char>(1 + c.pick(2)))); }},
        {"psam-apdu",
         PSAM,
         2 * POWER_MS + T,
         {-10, PSAM_NO_CARD},
         [](Caller &c) {
             unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xD1, 0x56, 0x00, 0x00, 0x01, 0x54, 0x4C, 0x56};
             unsigned char response[PSAM_APDU_RESPONSE_SIZE];
             unsigned short n = 0;
             const int r =
                 Mini_psam_apdu_mid(apdu, sizeof apdu, static_cast<unsigned char>(1 + c.pick(2)), response, &n);
             return check(r, n == base.apdu_len && memcmp(response, base.apdu, n) == 0, "response " + hex(response, n));
         }},
        // Cached mode checks the card with a power-up and a power-down first.
        {"psam-info",
         PSAM,
         2 * POWER_MS + T,
         {-10, PSAM_NO_CARD, PSAM_CARD_CHANGED},
         [](Caller &c) {
             Psam_information info;
             memset(&info, 0xEE, sizeof info);
             const int r =
                 Mini_psam_information_get_mid(&info, static_cast<unsigned char>(1 + c.pick(2)), ACCESS, ACCESS);
             return check(r,
                          memcmp(&info, &base.direct, sizeof info) == 0 ||
                              memcmp(&info, &base.cached, sizeof info) == 0 ||
                              memcmp(&info, &base.cached_alone, sizeof info) == 0,
                          "a record of neither mode");
         }},
        {"psam-id",
         PSAM,
         T,
         {-10},
         [](Caller &c) {
             const int slot = c.pick(2);
             unsigned char id[17], extra[8];
             const int r = Mini_psam_id_get_mid(static_cast<unsigned char>(slot + 1), ACCESS, id, extra);
             const auto &want = KNOWN.psam_id[slot];
             return check(r, std::equal(id, id + 17, want.begin()) && std::equal(extra, extra + 8, want.begin() + 17),
                          "id " + hex(id, 17));
         }},
        {"psam-des",
         PSAM,
         T,
         {-10},
         [](Caller &c) {
             const int slot = c.pick(2);
             unsigned char data[8] = {'S', 'O', 'A', 'K', 0, 1, 2, 3}, result[8];
             const int r = Mini_psam_des_encrypt_mid(data, 8, static_cast<unsigned char>(slot + 1), ACCESS, 0, result);
             return check(r, memcmp(result, base.des[slot], 8) == 0, "result " + hex(result, 8));
         }},
        {"psam-password",
         PSAM,
         T,
         {-10},
         [](Caller &c) {
             unsigned char detail = 0xEE;
             const unsigned char slot = static_cast<unsigned char>(1 + c.pick(2));
             const int r = c.pick(2) ? Mini_psam_poweron_password_vef_mid(PIN, 6, &detail, slot, ACCESS)
                                     : Mini_psam_poweron_password_modify_mid(PIN, 6, PIN, 6, &detail, slot, ACCESS);
             return plain(r);
         }},
        {"sim-iccid",
         PSAM,
         T,
         {-10},
         [](Caller &) {
             unsigned char iccid[255], count = 0;
             const int r = Mini_sim_iccid_get_mid(iccid, &count);
             return check(r, count == KNOWN.iccid.size() && std::equal(KNOWN.iccid.begin(), KNOWN.iccid.end(), iccid),
                          "iccid " + hex(iccid, count));
         }},
        {"sim-blank",
         PSAM,
         T,
         {-10},
         [](Caller &) {
             unsigned char flag = 0, t1[SIM_TEXT_SIZE], t2[SIM_TEXT_SIZE], n1 = 0, n2 = 0;
             const int r = Mini_sim_blank_check_mid(0, &flag, t1, &n1, t2, &n2, 0);
             auto is = [](const unsigned char *text, unsigned char n, const std::string &want) {
                 return n == want.size() && memcmp(text, want.c_str(), n + 1) == 0;
             };
             return check(r, flag == KNOWN.blank_flag && is(t1, n1, KNOWN.blank_text1) && is(t2, n2, KNOWN.blank_text2),
                          "flag " + std::to_string(flag));
         }},
        {"sim-write",
         PSAM,
         T,
         {-10},
         [](Caller &c) {
             std::vector<unsigned char> v(static_cast<size_t>(1 + c.pick(16)));
             for (auto &b : v)
                 b = static_cast<unsigned char>(c.pick(256));
             const int r = Mini_sim_info_write_mid(1, static_cast<unsigned char>(c.id + 1),
                                                   static_cast<unsigned char>(v.size()), v.data(), 0);
             if (r == 0)
                 c.item.clear();
             c.item.push_back(v);
             return plain(r);
         }},
        {"sim-read",
         PSAM,
         T,
         {-10},
         [](Caller &c) {
             unsigned char data[255], count = 0;
             const int r = Mini_sim_info_read_mid(1, static_cast<unsigned char>(c.id + 1), &count, data, 0);
             bool known = false;
             for (const auto &v : c.item)
                 known = known || (count == v.size() && std::equal(v.begin(), v.end(), data));
             return check(r, known, "item " + hex(data, count));
         }},
        // A text line and a line feed; other callers' entries may join the job: eight blocks at most.
        {"print-job",
         PRINTER,
         8 * T,
         {246},
         [](Caller &c) {
             std::string text = "SOAK " + std::to_string(c.id) + "\n";
             const int q1 = Mini_printer_font_print_mid(1, reinterpret_cast<unsigned char *>(&text[0]));
             const int q2 = Mini_printer_font_print_mid(0, nullptr);
             const int r = Mini_printer_start_mid();
             if ((q1 != 0 && q1 != PRINT_QUEUE_FULL) || (q2 != 0 && q2 != PRINT_QUEUE_FULL))
                 return plain(q1 != 0 ? q1 : q2);
             return plain(r);
         }},
        {"printer-status", PRINTER, T, {246}, [](Caller &) { return plain(Mini_printer_status_get_mid()); }},
        {"printer-density",
         PRINTER,
         T,
         {246},
         [](Caller &c) { return plain(Mini_printer_density_set_mid(static_cast<unsigned char>(c.pick(3)))); }},
        {"printer-temperature",
         PRINTER,
         T,
         {-10},
         [](Caller &) {
             unsigned short t = 0xEEEE;
             const int r = Mini_printer_TempDet_mid(&t);
             return check(r, t == base.temperature, "temperature " + std::to_string(t));
         }},
        // The port stops taking bytes only after a second.
        {"ps2-write",
         PS2,
         1000,
         {PS2_FAILED},
         [](Caller &) {
             char trigger[] = {0x16, 0x54, 0x0D};
             return plain(Mini_ps2_write_mid(trigger, sizeof trigger));
         }},
        {"ps2-read",
         PS2,
         PS2_READ_MS,
         {PS2_FAILED},
         [](Caller &) {
             char line[PS2_LINE_MAX];
             unsigned short len = 0;
             const int r = Mini_ps2_read_mid(line, &len, PS2_READ_MS);
             return check(r, ps2_line_ok(line, len), "line " + hex(reinterpret_cast<unsigned char *>(line), len));
         }},
    };
}

struct Record {
    const Kind *kind;
    Clock::time_point start, end;
    long own_ms;  // from its first request on the wire (its locks held) to its end
    Outcome outcome;
};

struct Stats {
    std::mutex m;
    std::map<std::string, long> calls, faults, longest, own_longest, late;
    std::map<std::string, std::map<int, long>> failures;
    std::vector<std::string> violations;
    std::vector<Record> records;

    void violation(const std::string &s)
    {
        if (violations.size() < 50)
            violations.push_back(s);
        else if (violations.size() == 50)
            violations.push_back("(more left out)");
    }
};
Stats stats;

long ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// When this thread's call wrote its first request: every exchange passes the library's hook
// between writing and waiting, with its locks held, so what came before was waiting for others.
thread_local bool wrote;
thread_local Clock::time_point first_write;
void on_request_written()
{
    if (!wrote)
        first_write = Clock::now();
    wrote = true;
}

void call(const Kind &k, Caller &c)
{
    wrote = false;
    const auto start = Clock::now();
    const Outcome o = k.run(c);
    const auto end = Clock::now();
    // A call that sends nothing through the exchange (PSAM selection, the PS2 port) has no wait
    // of its own, or holds no lock another caller takes.
    const long own = wrote ? ms_between(first_write, end) : k.group == PS2 ? ms_between(start, end) : 0;
    std::lock_guard<std::mutex> lock(stats.m);
    stats.records.push_back({&k, start, end, own, o});
    ++stats.calls[k.name];
    stats.longest[k.name] = std::max(stats.longest[k.name], ms_between(start, end));
    if (o.code != 0)
        ++stats.failures[k.name][o.code];
    if (o.code != 0 && !k.failures.count(o.code))
        stats.violation(std::string(k.name) + ": undocumented result " + std::to_string(o.code));
}

// Judged in the order the calls ended. Each call's own time must stay within its own bound, and
// its whole time (waits for the other callers on its lock included) within its bound plus the
// others' worst on that lock.
//
// A reply names no request, so one that comes after its call gave up is taken by the channel's
// next call. The faults keep every reply inside its wait, so that happens only when the machine
// stalls the terminal, and then only between a failed call of the group and the next verified
// success (the line keeps replies in order). Such a wrong success is counted as a late reply; any
// other is a fault.
void judge_records(const std::vector<Kind> &table)
{
    long group_worst[GROUPS] = {};
    for (const Kind &k : table)
        group_worst[k.group] = std::max(group_worst[k.group], k.own_bound_ms);
    auto &records = stats.records;
    std::sort(records.begin(), records.end(), [](const Record &a, const Record &b) { return a.end < b.end; });
    bool late_possible[GROUPS] = {};
    for (const Record &r : records) {
        const Group g = r.kind->group;
        const std::string name = r.kind->name;
        const long total = ms_between(r.start, r.end);
        const long total_bound = r.kind->own_bound_ms + (g == PS2 ? 0 : (CALLERS - 1) * group_worst[g]);
        stats.own_longest[name] = std::max(stats.own_longest[name], r.own_ms);
        if (r.own_ms > r.kind->own_bound_ms + MARGIN_MS || total > total_bound + MARGIN_MS)
            stats.violation(name + ": took " + std::to_string(total) + " ms, " + std::to_string(r.own_ms) +
                            " of its own; bounds " + std::to_string(total_bound) + " and " +
                            std::to_string(r.kind->own_bound_ms) + " ms");
        if (!r.outcome.wrong.empty() && late_possible[g])
            ++stats.late[name];
        else if (!r.outcome.wrong.empty())
            stats.violation(name + ": success with data it was not sent: " + r.outcome.wrong);
        if (r.outcome.code != 0)
            late_possible[g] = true;
        else if (r.outcome.verified)
            late_possible[g] = false;
    }
}

// The requests the services send; faults go to these.
const char *const COMMANDS[] = {"0002", "0004", "0005", "0201", "0202", "0302", "0303", "0304", "0305", "0306", "0307",
                                "0308", "0309", "030A", "030D", "030E", "030F", "0601", "0605", "0609", "060B"};
// Frames the firmware may send unprompted: commands no service waits for, and types nobody reads.
const char *const UNSOLICITED[] = {"00 7E", "02 7E", "03 7E", "06 7E", "01 01", "07 02"};

std::string random_hex(std::mt19937 &rng, int max_bytes)
{
    std::uniform_int_distribution<int> n(1, max_bytes), byte(0, 255);
    unsigned char b[64];
    const int len = n(rng);
    for (int i = 0; i < len; ++i)
        b[i] = static_cast<unsigned char>(byte(rng));
    return hex(b, static_cast<size_t>(len));
}

// One random fault, for the next request of one random command (count=1), or a frame now.
void inject(talvosim::Client &sim, std::mt19937 &rng)
{
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const char *const KINDS[] = {"silent",    "garbage", "bad-crc", "bad-length", "preamble9",
                                        "other-cmd", "chunks",  "delay",   "send",       "ps2-noise"};
    const std::string kind = KINDS[pick(sizeof KINDS / sizeof *KINDS)];
    std::string cmd = COMMANDS[pick(sizeof COMMANDS / sizeof *COMMANDS)];
    // A silent power-up or power-down costs a whole 3000 ms attempt under the PSAM lock: rare.
    if (kind == "silent" && (cmd == "0302" || cmd == "0303") && pick(10) != 0)
        cmd = "0304";
    std::string line;
    if (kind == "send")
        line = "send " + std::string(UNSOLICITED[pick(sizeof UNSOLICITED / sizeof *UNSOLICITED)]) + " " +
               random_hex(rng, 20);
    else if (kind == "ps2-noise") {
        std::string noise;
        for (int i = pick(8); i >= 0; --i)
            noise += static_cast<char>('a' + pick(26));
        if (pick(3) == 0)
            noise += '\r';
        line = "ps2 send " + hex(reinterpret_cast<const unsigned char *>(noise.data()), noise.size()) +
               (pick(2) ? " chunks=" + std::to_string(1 + pick(4)) : "");
    } else {
        line = "fault " + cmd + " count=1 " + kind;
        if (kind == "garbage")
            line += " " + random_hex(rng, 16);
        else if (kind == "other-cmd")
            line += " " + std::string(COMMANDS[pick(sizeof COMMANDS / sizeof *COMMANDS)] + 2);
        // Replies stay inside the reply wait even when several delays and chunking meet on one
        // request: a reply later than its wait would be taken by the channel's next exchange (a
        // reply names no request), which no receiver can tell from its own.
        else if (kind == "chunks")
            line += " " + std::to_string(16 + pick(49));
        else if (kind == "delay")
            line += " " + std::to_string(pick(REPLY_WAIT_MS / 4));
    }
    const std::string reply = sim.call(line);
    std::lock_guard<std::mutex> lock(stats.m);
    if (reply.compare(0, 2, "ok") != 0)
        stats.violation("fault refused: " + line + ": " + reply);
    else
        ++stats.faults[kind];
}

bool setup(talvosim::Client &sim)
{
    if (!sim.connect()) {
        fprintf(stderr, "fault_soak: no control socket (run it under talvo-sim run)\n");
        return false;
    }
    if (Mini_handshake_mid() != 0 || Mini_ps2_init_mid(115200, 8, 1, 0) != 0 || !sim.ok("ps2 answer " + PS2_ANSWER)) {
        fprintf(stderr, "fault_soak: the link or the PS2 port did not open\n");
        return false;
    }
    Mini_wait_timeout_set_mid(REPLY_WAIT_MS);
    Mini_log_switch_mid(0);  // the diagnostic lines of ten thousand calls would drown the summary
    unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xD1, 0x56, 0x00, 0x00, 0x01, 0x54, 0x4C, 0x56};
    unsigned char data[8] = {'S', 'O', 'A', 'K', 0, 1, 2, 3}, detail = 0, mask = 0;
    memset(&base.direct, 0xEE, sizeof base.direct);
    memset(&base.cached, 0xEE, sizeof base.cached);
    const bool ok = Mini_psam_slotidx_get_mid(&mask) == 0 &&
                    Mini_psam_apdu_mid(apdu, sizeof apdu, 1, base.apdu, &base.apdu_len) == 0 &&
                    Mini_psam_information_get_mid(&base.direct, 1, ACCESS, ACCESS) == 0 &&
                    Mini_psam_des_encrypt_mid(data, 8, 1, ACCESS, 0, base.des[0]) == 0 &&
                    Mini_psam_des_encrypt_mid(data, 8, 2, ACCESS, 0, base.des[1]) == 0 &&
                    Mini_psam_poweron_password_vef_mid(PIN, 6, &detail, 1, ACCESS) == 0 &&
                    Mini_psam_information_get_mid(&base.cached, 1, ACCESS, ACCESS) == 0 &&
                    Mini_printer_TempDet_mid(&base.temperature) == 0;
    base.cached_alone = base.cached;
    memset(&base.cached_alone, 0, PSAM_COMMUNICATE_FIELDS);
    for (unsigned char index = 1; index <= CALLERS; ++index)
        if (Mini_sim_info_write_mid(1, index, 1, &index, 0) != 0)
            return false;
    // The card's status words close every response.
    if (!ok || base.apdu_len < 2 || base.apdu[base.apdu_len - 2] != 0x90) {
        fprintf(stderr, "fault_soak: the terminal does not answer as it should with no fault set\n");
        return false;
    }
    return true;
}

// Once the faults stop (and late replies have landed), one call on every channel succeeds.
bool recovered()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * REPLY_WAIT_MS));
    unsigned char text[VERSION_TEXT_SIZE],
        apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xD1, 0x56, 0x00, 0x00, 0x01, 0x54, 0x4C, 0x56};
    unsigned char response[PSAM_APDU_RESPONSE_SIZE];
    unsigned short n = 0;
    char trigger[] = {0x16, 0x54, 0x0D}, line[PS2_LINE_MAX];
    unsigned short len = 0;
    // Lines written earlier may still wait in the ring: the answer to this write closes the last.
    bool answered = false;
    if (Mini_ps2_write_mid(trigger, sizeof trigger) == 0)
        while (Mini_ps2_read_mid(line, &len, 1000) == 0)
            answered = ps2_line_ok(line, len) && len > PS2_ANSWER.size() &&
                       memcmp(line + len - 1 - PS2_ANSWER.size(), PS2_ANSWER.data(), PS2_ANSWER.size()) == 0;
    const struct {
        const char *channel;
        bool ok;
    } checks[] = {
        {"system", Mini_version_get_mid(3, text) == 0 && KNOWN.versions.at(3) == reinterpret_cast<char *>(text)},
        {"buzzer", Mini_buzzer_switch_mid(0, 1, 1) == 0},
        {"led", Mini_led_switch_mid(0, 0, 0, 0) == 0},
        {"psam", Mini_psam_apdu_mid(apdu, sizeof apdu, 2, response, &n) == 0 && n == base.apdu_len &&
                     memcmp(response, base.apdu, n) == 0},
        {"printer", Mini_printer_status_get_mid() == 0},
        {"ps2", answered},
    };
    bool all = true;
    for (const auto &c : checks) {
        printf("after faults-clear: %-8s %s\n", c.channel, c.ok ? "ok" : "FAILED");
        all = all && c.ok;
    }
    return all;
}

void summary(long calls, double seconds)
{
    printf("fault soak: %ld calls in %.1f s, %d callers, reply wait %u ms\n", calls, seconds, CALLERS, REPLY_WAIT_MS);
    printf("%-20s %7s %9s %9s  failures by code\n", "call", "calls", "longest", "its own");
    for (const auto &c : stats.calls) {
        std::string codes;
        for (const auto &f : stats.failures[c.first])
            codes += " " + std::to_string(f.first) + "x" + std::to_string(f.second);
        printf("%-20s %7ld %6ld ms %6ld ms %s\n", c.first.c_str(), c.second, stats.longest[c.first],
               stats.own_longest[c.first], codes.empty() ? " -" : codes.c_str());
    }
    long total = 0;
    std::string faults;
    for (const auto &f : stats.faults) {
        faults += " " + f.first + "=" + std::to_string(f.second);
        total += f.second;
    }
    printf("faults injected: %ld:%s\n", total, faults.c_str());
    std::string late;
    for (const auto &l : stats.late)
        late += " " + l.first + "=" + std::to_string(l.second);
    printf("late replies taken by the next call (a stalled terminal):%s\n", late.empty() ? " none" : late.c_str());
    for (const auto &v : stats.violations)
        printf("VIOLATION %s\n", v.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    const long calls = argc > 1 ? strtol(argv[1], nullptr, 10) : 300;
    const unsigned long seed = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1;
    if (calls <= 0) {
        fprintf(stderr, "usage: fault_soak [CALLS [SEED]]\n");
        return 2;
    }
    talvosim::Client sim;
    if (!setup(sim))
        return 1;
    printf("seed %lu\n", seed);
    fflush(stdout);

    const std::vector<Kind> table = kinds();
    exchange_pause_hook = on_request_written;
    std::atomic<long> next{0};
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < CALLERS; ++t)
        threads.emplace_back([&, t] {
            const unsigned char first = static_cast<unsigned char>(t + 1);
            Caller c{t, std::mt19937(static_cast<unsigned>(seed * 7919 + t)), {{first}}};
            while (next++ < calls)
                call(table[static_cast<size_t>(c.pick(static_cast<int>(table.size())))], c);
        });
    std::thread injector([&] {
        talvosim::Client control;
        std::mt19937 rng(static_cast<unsigned>(seed));
        if (!control.connect()) {
            std::lock_guard<std::mutex> lock(stats.m);
            stats.violation("the fault injector has no control socket");
            return;
        }
        for (int n = 1; !done; ++n) {
            inject(control, rng);
            // Faults for commands nobody calls for a while must not pile up.
            if (n % 25 == 0)
                control.clear_faults();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 10)(rng)));
        }
        control.clear_faults();
    });
    for (auto &t : threads)
        t.join();
    done = true;
    injector.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    exchange_pause_hook = nullptr;
    const bool back = recovered();
    judge_records(table);
    summary(calls, seconds);
    Mini_ps2_deinit_mid();
    Mini_handshake_release_mid();
    return back && stats.violations.empty() ? 0 : 1;
}
