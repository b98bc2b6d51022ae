/*
 * Answers open, write and close calls on a simulated GPIO node, records them and lets control
 * lines inject failures. on_open() and on_write() ask take_fault() whether a rule applies, turn
 * the outcome into a result or a negative errno, and pass a line to note(), which puts it in the
 * journal and the transcript. control() edits the same fault list and journal, so a rule added
 * there acts on later calls.
 */
#include "devices/gpio.h"

#include "words.h"

#include <cerrno>
#include <cstdio>

#include <algorithm>

namespace talvosim {

namespace {

constexpr size_t kMaxJournal = 4096;

const char kHelp[] = "  gpio fault [count=N] open [ERRNO]   opening /dev/gpiod11 fails (default ENODEV)\n"
                     "  gpio fault [count=N] short N        a write takes only its first N bytes\n"
                     "  gpio fault [count=N] fail [ERRNO]   a write fails (default EIO)\n"
                     "      count=N: the next N of them, else until gpio faults-clear\n"
                     "  gpio faults-clear           remove every GPIO fault\n"
                     "  gpio journal                each call on the device, in order:\n"
                     "      open #ID flags=0x<hex> result=<0|-errno> | write #ID bytes=<hex> result=<n|-errno>\n"
                     "      | close #ID   (#ID numbers the openings; one write line is one write call);\n"
                     "      in the transcript a write ends with what its record means: (sound switch V),\n"
                     "      (module reset), (battery hand-over: flags 0xFF, value 0xVVVV), (key-hold switch\n"
                     "      V), (unknown command 0xXX), (short record) or (long record)\n"
                     "  gpio journal-clear          forget it\n";

// What a write means as the library's records go: four bytes (command, sub-value, a 16-bit
// value least significant byte first), or the key-hold switch's single byte, its value minus 2.
std::string record_meaning(const std::vector<uint8_t> &b)
{
    char buf[64];
    // Adding 2 modulo 256 undoes the offset: byte 0xFF is switch 1, byte 0xFE is switch 0.
    if (b.size() == 1)
        return "(key-hold switch " + std::to_string((b[0] + 2) & 0xFF) + ")";
    if (b.size() != 4)
        return b.size() < 4 ? "(short record)" : "(long record)";
    // {2, 0xFF, 0x34, 0x12} has the value 0x1234 and reads "(battery hand-over: flags 0xFF, value
    // 0x1234)".
    const unsigned value = b[2] | b[3] << 8;
    switch (b[0]) {
    case 0:
        return "(sound switch " + std::to_string(value) + ")";
    case 1:
        return "(module reset)";
    case 2:
        // The record carries the flags the library made of the battery state, not the state.
        snprintf(buf, sizeof buf, "(battery hand-over: flags 0x%02X, value 0x%04X)", b[1], value);
        return buf;
    default:
        snprintf(buf, sizeof buf, "(unknown command 0x%02X)", b[0]);
        return buf;
    }
}

}  // namespace

const char *GpioDevice::help()
{
    return kHelp;
}

// Takes the oldest rule of this kind and uses up one of its count. A rule without a count has
// remaining at -1, so it stays until the faults are cleared and hides later rules of its kind.
// number is copied before the erase, which invalidates the iterator; with no match it is left
// alone.
bool GpioDevice::take_fault(const std::string &kind, unsigned long &number)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != kind)
            continue;
        number = it->number;
        if (it->remaining > 0 && --it->remaining == 0)
            faults_.erase(it);
        return true;
    }
    return false;
}

void GpioDevice::note(double t_ms, const std::string &text, const std::vector<uint8_t> &bytes,
                      const std::string &meaning)
{
    // At 4096 lines the journal keeps the oldest calls and drops new ones; a transcript still gets
    // them.
    if (journal_.size() < kMaxJournal)
        journal_.push_back(text);
    if (transcript_)
        transcript_->line(t_ms, "-> gpio " + text + (meaning.empty() ? "" : " " + meaning), bytes);
}

int32_t GpioDevice::on_open(unsigned id, uint32_t flags, double t_ms)
{
    unsigned long number = 0;
    const int32_t result = take_fault("open", number) ? -static_cast<int32_t>(number) : 0;
    char buf[96];
    snprintf(buf, sizeof buf, "open #%u flags=0x%x result=%d", id, flags, result);
    note(t_ms, buf);
    return result;
}

int32_t GpioDevice::on_write(unsigned id, const std::vector<uint8_t> &bytes, double t_ms)
{
    int32_t result = static_cast<int32_t>(bytes.size());
    unsigned long number = 0;
    // "fail" is looked up first, so a failing write leaves the count of a "short" rule untouched.
    // A short rule larger than the write takes all of it, 8 on 4 bytes giving 4, and is still used
    // up once.
    if (take_fault("fail", number))
        result = -static_cast<int32_t>(number);
    else if (take_fault("short", number))
        result = static_cast<int32_t>(std::min<size_t>(number, bytes.size()));
    // The transcript gets the bytes that were taken, none after a failure, while the text and the
    // meaning cover the whole write.
    const std::vector<uint8_t> taken(bytes.begin(), bytes.begin() + (result > 0 ? result : 0));
    char buf[64];
    snprintf(buf, sizeof buf, "write #%u bytes=", id);
    note(t_ms, buf + to_hex(bytes) + " result=" + std::to_string(result), taken, record_meaning(bytes));
    return result;
}

void GpioDevice::on_close(unsigned id, double t_ms)
{
    note(t_ms, "close #" + std::to_string(id));
}

ControlResult GpioDevice::control(const std::vector<std::string> &w)
{
    static const std::vector<CommandForm> forms = {
        {"fault", 1, 3, "gpio fault [count=N] open [ERRNO] | short N | fail [ERRNO]"},
        {"faults-clear", 0, 0, "gpio faults-clear"},
        {"journal", 0, 0, "gpio journal"},
        {"journal-clear", 0, 0, "gpio journal-clear"},
    };
    ControlResult r;
    r.reply = check_form(w, 1, forms, "gpio command");
    if (!r.reply.empty())
        return r;
    const std::string sub = w[1];
    if (sub == "fault") {
        Fault f;
        size_t i = 2;
        unsigned long count = 0;
        // In "gpio fault count=2 short 3" i moves on to 3, so w[3] is the kind and w[4] its
        // number.
        if (w[i].compare(0, 6, "count=") == 0) {
            if (!parse_ulong(w[i].substr(6), 10, 1000000, count) || count == 0) {
                r.reply = "err bad count\n";
                return r;
            }
            f.remaining = static_cast<long>(count);
            ++i;
        }
        f.kind = i < w.size() ? w[i] : "";
        const bool has_arg = i + 1 < w.size();
        // Nothing may follow the kind and its one argument. A count with no kind after it leaves
        // kind empty, which is refused below.
        bool good = i + 2 >= w.size();
        if (f.kind == "open" || f.kind == "fail") {
            f.number = f.kind == "open" ? ENODEV : EIO;
            // A zero errno is refused, as its negative would read as no error.
            good = good && (!has_arg || (parse_ulong(w[i + 1], 10, 4095, f.number) && f.number > 0));
        } else if (f.kind == "short") {
            good = good && has_arg && parse_ulong(w[i + 1], 10, 4096, f.number);
        } else {
            good = false;
        }
        if (!good) {
            r.reply = err("bad fault; usage: gpio fault [count=N] open [ERRNO] | short N | fail [ERRNO]");
            return r;
        }
        faults_.push_back(f);
        r.reply = "ok\n";
    } else if (sub == "faults-clear") {
        faults_.clear();
        r.reply = "ok\n";
    } else if (sub == "journal") {
        for (const std::string &l : journal_)
            r.reply += l + "\n";
        // A lone "." closes the listing, so an empty journal still gives a reply.
        r.reply += ".\n";
    } else {
        journal_.clear();
        r.reply = "ok\n";
    }
    return r;
}

}  // namespace talvosim
