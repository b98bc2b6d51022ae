#include "firmware.h"

#include <cstdio>

#include "devices/psam.h"
#include "devices/sim.h"
#include "devices/system.h"

namespace talvosim {

namespace {

// The longest reply payload a fault may ask for: the protocol's payload maximum.
constexpr size_t kMaxFaultPayload = 4096;
constexpr int64_t kChunkGapNs = 1000000;

const char *const kHelp = "commands (one per line; replies are one line \"ok [info]\" or \"err reason\",\n"
                          "  or several lines ending with a line \".\"):\n"
                          "  fault <TTCC|*> [count=N] <kind> [args]   a fault for requests of command TTCC (hex type\n"
                          "      and command) or of any command; count=N: the next N matching requests, else until\n"
                          "      faults-clear. Kinds:\n"
                          "        silent            no reply\n"
                          "        hangup            hang up the line instead of replying\n"
                          "        empty             the reply has no payload\n"
                          "        payload HEX       the reply payload is HEX\n"
                          "        status XX         byte 0 of the reply payload is XX\n"
                          "        other-cmd CC      the reply carries command CC\n"
                          "        garbage HEX       the raw bytes HEX go out before the reply\n"
                          "        bad-crc           a copy of the reply with a broken CRC goes out before it\n"
                          "        bad-length        a copy with a wrong length field (and a CRC that matches it)\n"
                          "        preamble9         a copy behind nine 0x55 bytes goes out before the reply\n"
                          "        chunks N          everything is written in pieces of N bytes, 1 ms apart\n"
                          "        delay MS          nothing goes out for MS milliseconds\n"
                          "      Faults compose, in the order they were set: hangup wins over everything, then\n"
                          "      silent; empty, payload and status change the payload in turn, other-cmd the command;\n"
                          "      garbage, bad-crc, bad-length and preamble9 each put their bytes ahead of the reply;\n"
                          "      delays add up; the smallest chunk size applies to all that goes out. A payload,\n"
                          "      status or empty fault makes the firmware answer commands it does not model.\n"
                          "  faults                      the active faults\n"
                          "  faults-clear                remove every fault\n"
                          "  send TT CC HEX              an unsolicited frame, now\n"
                          "  hangup [reopen]             hang up the line now (it stays down for the run); reopen:\n"
                          "      the library's reader sees the end of the line, and the node opens again at once\n"
                          "  journal                     every request so far, one line each:\n"
                          "      TT CC crc=ok|bad len=ok|bad t=<ms since start> payload=<hex> [cut=N]\n"
                          "      (the newest 4096 are kept, after a \"dropped N\" line; a damaged request keeps\n"
                          "      64 payload bytes and cut= counts the rest)\n"
                          "  journal-clear               forget the requests so far\n"
                          "  wait-journal N [MS]         reply once the journal holds N requests (\"ok N\"), or\n"
                          "      after MS milliseconds (default 3000) with \"err timeout <count>\"\n"
                          "  values                      the values of every device\n"
                          "  help                        this text\n"
                          "devices:\n";

}  // namespace

const std::vector<CommandForm> &fault_kinds()
{
    static const std::vector<CommandForm> kinds = {
        {"silent", 0, 0, "silent"},       {"empty", 0, 0, "empty"},
        {"bad-crc", 0, 0, "bad-crc"},     {"bad-length", 0, 0, "bad-length"},
        {"preamble9", 0, 0, "preamble9"}, {"hangup", 0, 0, "hangup"},
        {"status", 1, 1, "status XX"},    {"other-cmd", 1, 1, "other-cmd CC"},
        {"payload", 1, 1, "payload HEX"}, {"garbage", 1, 1, "garbage HEX"},
        {"chunks", 1, 1, "chunks N"},     {"delay", 1, 1, "delay MS"},
    };
    return kinds;
}

const char *Firmware::command_name(uint8_t type, uint8_t cmd) const
{
    const DeviceModel *m = model_for(type, cmd);
    return m ? m->command_name(type, cmd) : nullptr;
}

Firmware::Firmware(Transcript *transcript) : transcript_(transcript), printer_(new Printer)
{
    models_.emplace_back(new SystemModel);
    models_.emplace_back(printer_);
    models_.emplace_back(new PsamModel);
    models_.emplace_back(new SimModel);
}

DeviceModel *Firmware::model_for(uint8_t type, uint8_t cmd) const
{
    for (const auto &m : models_)
        if (m->serves(type, cmd))
            return m.get();
    return nullptr;
}

bool Firmware::secret(uint8_t type, uint8_t cmd, bool request) const
{
    const DeviceModel *m = model_for(type, cmd);
    return m && m->secret(type, cmd, request);
}

std::string Firmware::describe_request(const Frame &f) const
{
    const DeviceModel *m = model_for(f.type, f.cmd);
    const char *name = m ? m->command_name(f.type, f.cmd) : nullptr;
    std::string s = hex2(f.type) + "/" + hex2(f.cmd) + " " + (name ? name : "command") + " request";
    s += name ? m->describe_request(f) : " " + describe_bytes(f.payload);
    if (!f.length_ok)
        s += " LENGTH BAD (ignored)";
    if (f.length_ok && !f.crc_ok)
        s += " CRC BAD (ignored)";
    return s;
}

std::string Firmware::describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &p) const
{
    const DeviceModel *m = model_for(type, cmd);
    const char *name = m ? m->command_name(type, cmd) : nullptr;
    std::string s = hex2(type) + "/" + hex2(cmd) + " " + (name ? name : "command") + " reply";
    if (p.empty())
        return s + " empty";
    return s + (name ? m->describe_reply(type, cmd, p) : " " + describe_bytes(p));
}

void Firmware::on_frame(const Frame &f, double t_ms, std::vector<Output> &out)
{
    journal_.record(f, t_ms);
    if (transcript_)
        transcript_->line(t_ms, "-> " + describe_request(f), f.raw, secret(f.type, f.cmd, true));
    if (!f.crc_ok || !f.length_ok)
        return;

    std::vector<Fault> hit;
    for (auto it = faults_.begin(); it != faults_.end();) {
        const bool match = (it->type < 0 || (it->type == f.type && it->cmd == f.cmd));
        if (match) {
            hit.push_back(*it);
            if (it->remaining > 0 && --it->remaining == 0) {
                it = faults_.erase(it);
                continue;
            }
        }
        ++it;
    }
    auto note = [&](const std::string &s) {
        if (transcript_)
            transcript_->line(t_ms, s);
    };

    int64_t delay = 0;
    size_t chunk = 0;
    for (const Fault &x : hit) {
        if (x.kind == FaultKind::kDelay)
            delay += static_cast<int64_t>(x.number) * 1000000;
        if (x.kind == FaultKind::kChunks && (chunk == 0 || x.number < chunk))
            chunk = x.number;
    }
    for (const Fault &x : hit) {
        if (x.kind == FaultKind::kHangup) {
            note("-- fault hangup: the line is hung up instead of a reply");
            Output o;
            o.hangup = true;
            o.delay_ns = delay;
            out.push_back(o);
            return;
        }
    }
    for (const Fault &x : hit) {
        if (x.kind == FaultKind::kSilent) {
            note("-- fault silent: no reply to " + hex2(f.type) + "/" + hex2(f.cmd));
            return;
        }
    }

    std::vector<uint8_t> payload;
    DeviceModel *model = model_for(f.type, f.cmd);
    const Answer answer = model ? model->reply(f, t_ms, payload) : Answer::kNotModelled;
    const int64_t busy = model ? model->busy_ns() : 0;
    bool have = answer == Answer::kReply;
    uint8_t cmd = f.cmd;
    std::string faults_named;
    for (const Fault &x : hit) {
        switch (x.kind) {
        case FaultKind::kEmpty:
            payload.clear();
            have = true;
            break;
        case FaultKind::kPayload:
            payload = x.bytes;
            have = true;
            break;
        case FaultKind::kStatus:
            if (payload.empty())
                payload.push_back(static_cast<uint8_t>(x.number));
            else
                payload[0] = static_cast<uint8_t>(x.number);
            have = true;
            break;
        case FaultKind::kOtherCmd: cmd = static_cast<uint8_t>(x.number); break;
        default: continue;
        }
        faults_named += " " + x.text;
    }
    if (!have) {
        note("-- " + hex2(f.type) + "/" + hex2(f.cmd) +
             (answer == Answer::kSilent ? " gets no reply from its device" : " is not modelled: no reply"));
        return;
    }

    const std::vector<uint8_t> reply = build_frame(f.type, cmd, payload);
    std::vector<uint8_t> all;
    for (const Fault &x : hit) {
        std::vector<uint8_t> copy = reply;
        std::string what;
        switch (x.kind) {
        case FaultKind::kGarbage:
            copy = x.bytes;
            what = "<- garbage (fault garbage)";
            break;
        case FaultKind::kBadCrc:
            copy[copy.size() - 3] ^= 0xFF;
            what = "<- " + describe_reply(f.type, cmd, payload) + " (fault bad-crc: CRC broken)";
            break;
        case FaultKind::kBadLength: {
            const size_t len = (copy[9] | (copy[10] << 8)) + 1;
            copy[9] = static_cast<uint8_t>(len & 0xFF);
            copy[10] = static_cast<uint8_t>(len >> 8);
            // The CRC covers the same bytes as before but matches the changed length field.
            const uint16_t crc = crc16_xmodem(copy.data() + 9, len - 1);
            copy[copy.size() - 3] = static_cast<uint8_t>(crc & 0xFF);
            copy[copy.size() - 2] = static_cast<uint8_t>(crc >> 8);
            what = "<- " + describe_reply(f.type, cmd, payload) + " (fault bad-length: length field " +
                   std::to_string(len) + ")";
            break;
        }
        case FaultKind::kPreamble9:
            copy.insert(copy.begin(), kPreambleByte);
            what = "<- " + describe_reply(f.type, cmd, payload) + " (fault preamble9: nine 0x55)";
            break;
        default: continue;
        }
        if (transcript_)
            transcript_->line(t_ms, what, copy, x.kind != FaultKind::kGarbage && secret(f.type, cmd, false));
        all.insert(all.end(), copy.begin(), copy.end());
    }
    std::string extra = faults_named;
    if (delay)
        extra += " delay " + std::to_string(delay / 1000000) + " ms";
    if (chunk)
        extra += " in chunks of " + std::to_string(chunk);
    if (transcript_)
        transcript_->line(t_ms,
                          "<- " + describe_reply(f.type, cmd, payload) +
                              (extra.empty() ? "" : " (fault" + extra + ")") +
                              (busy ? " after " + std::to_string(busy / 1000000) + " ms of work" : ""),
                          reply, secret(f.type, cmd, false));
    delay += busy;
    all.insert(all.end(), reply.begin(), reply.end());

    if (chunk == 0)
        chunk = all.size();
    for (size_t at = 0; at < all.size(); at += chunk) {
        Output o;
        o.bytes.assign(all.begin() + at, all.begin() + std::min(all.size(), at + chunk));
        o.delay_ns = at == 0 ? delay : kChunkGapNs;
        out.push_back(std::move(o));
    }
}

std::string Firmware::fault_command(const std::vector<std::string> &a)
{
    // fault <TTCC|*> [count=N] <kind> [args]
    Fault x;
    if (!parse_ttcc(a[1], x.type, x.cmd))
        return err("bad command " + a[1] + ": TTCC in hex, or *");
    size_t k = 2;
    if (a[k].compare(0, 6, "count=") == 0) {
        unsigned long n = 0;
        if (!parse_ulong(a[k].substr(6), 10, 1000000000, n) || n == 0)
            return err("bad count");
        x.remaining = static_cast<long>(n);
        ++k;
    }
    const std::string wrong = check_form(a, k, fault_kinds(), "fault kind", "fault <TTCC|*> [count=N] ");
    if (!wrong.empty())
        return wrong;
    const std::string &kind = a[k];
    const size_t nargs = a.size() - k - 1;
    const std::string arg = nargs ? a[k + 1] : "";
    struct Plain {
        const char *name;
        FaultKind kind;
    };
    static const Plain plain[] = {
        {"silent", FaultKind::kSilent},        {"empty", FaultKind::kEmpty},         {"bad-crc", FaultKind::kBadCrc},
        {"bad-length", FaultKind::kBadLength}, {"preamble9", FaultKind::kPreamble9}, {"hangup", FaultKind::kHangup},
    };
    bool known = false;
    for (const Plain &p : plain) {
        if (kind == p.name) {
            x.kind = p.kind;
            known = true;
        }
    }
    if (!known) {
        uint8_t b = 0;
        if (kind == "other-cmd" || kind == "status") {
            if (!parse_hex_byte(arg, b))
                return err("bad byte: " + arg);
            x.kind = kind == "status" ? FaultKind::kStatus : FaultKind::kOtherCmd;
            x.number = b;
        } else if (kind == "payload" || kind == "garbage") {
            if (!parse_hex(arg, x.bytes) || x.bytes.empty() || x.bytes.size() > kMaxFaultPayload)
                return err("bad HEX: " + arg);
            x.kind = kind == "payload" ? FaultKind::kPayload : FaultKind::kGarbage;
        } else if (kind == "chunks") {
            if (!parse_ulong(arg, 10, 65535, x.number) || x.number == 0)
                return err("bad chunk size");
            x.kind = FaultKind::kChunks;
        } else if (kind == "delay") {
            if (!parse_ulong(arg, 10, 600000, x.number))
                return err("bad delay");
            x.kind = FaultKind::kDelay;
        } else {
            return err("unknown fault kind: " + kind);
        }
    }
    x.text = kind + (nargs ? " " + arg : "");
    faults_.push_back(x);
    return ok(std::to_string(faults_.size()));
}

ControlResult Firmware::control(const std::string &line, double t_ms, bool line_up, std::vector<Output> &out)
{
    ControlResult r;
    std::vector<std::string> a;
    if (!split_words(line, a)) {
        r.reply = err("unbalanced quote");
        return r;
    }
    if (a.empty()) {
        r.reply = err("empty line");
        return r;
    }
    const std::string &c = a[0];
    static const std::vector<CommandForm> builtins = {
        {"fault", 2, kAnyWords, "fault <TTCC|*> [count=N] <kind> [args]"},
        {"faults", 0, 0, "faults"},
        {"faults-clear", 0, 0, "faults-clear"},
        {"send", 2, 3, "send TT CC [HEX]"},
        {"hangup", 0, 1, "hangup [reopen]"},
        {"journal", 0, 0, "journal"},
        {"journal-clear", 0, 0, "journal-clear"},
        {"wait-journal", 1, 2, "wait-journal N [MS]"},
        {"values", 0, 0, "values"},
        {"help", 0, 0, "help"},
    };
    const std::string wrong = find_form(a, 0, builtins) ? check_form(a, 0, builtins, "command") : "";
    if (!wrong.empty()) {
        r.reply = wrong;
    } else if (c == "fault") {
        r.reply = fault_command(a);
    } else if (c == "faults" && a.size() == 1) {
        for (const Fault &x : faults_) {
            std::string who = x.type < 0 ? "*" : hex2(x.type) + hex2(x.cmd);
            std::string count = x.remaining < 0 ? "" : " count=" + std::to_string(x.remaining);
            r.reply += who + count + " " + x.text + "\n";
        }
        r.reply += ".\n";
    } else if (c == "faults-clear" && a.size() == 1) {
        faults_.clear();
        r.reply = ok();
    } else if (c == "send") {
        uint8_t type = 0, cmd = 0;
        std::vector<uint8_t> payload;
        if (a.size() < 3 || a.size() > 4 || !parse_hex_byte(a[1], type) || !parse_hex_byte(a[2], cmd) ||
            (a.size() == 4 && !parse_hex(a[3], payload)) || payload.size() > kMaxFaultPayload) {
            r.reply = err("usage: send TT CC HEX");
        } else if (!line_up) {
            r.reply = err("the line is hung up");
        } else {
            Output o;
            o.bytes = build_frame(type, cmd, payload);
            if (transcript_)
                transcript_->line(t_ms, "<- " + describe_reply(type, cmd, payload) + " (unsolicited)", o.bytes,
                                  secret(type, cmd, false));
            out.push_back(std::move(o));
            r.reply = ok();
        }
    } else if (c == "hangup" && (a.size() == 1 || a[1] == "reopen")) {
        if (!line_up) {
            r.reply = err("the line is hung up");
        } else {
            r.reopen = a.size() == 2;
            if (transcript_)
                transcript_->line(t_ms, r.reopen ? "-- hangup: the line is closed and comes back"
                                                 : "-- hangup: the line is closed");
            r.hangup_now = true;
            r.reply = ok();
        }
    } else if (c == "journal" && a.size() == 1) {
        r.reply = journal_.text();
    } else if (c == "journal-clear" && a.size() == 1) {
        journal_.clear();
        r.reply = ok();
    } else if (c == "wait-journal" && (a.size() == 2 || a.size() == 3)) {
        unsigned long n = 0, ms = 3000;
        if (!parse_ulong(a[1], 10, 1000000000, n) || (a.size() == 3 && !parse_ulong(a[2], 10, 600000, ms))) {
            r.reply = err("usage: wait-journal N [MS]");
        } else {
            r.wait = true;
            r.wait_count = n;
            r.wait_ms = static_cast<long>(ms);
        }
    } else if (c == "values" && a.size() == 1) {
        for (const auto &m : models_)
            r.reply += m->values();
        r.reply += ".\n";
    } else if (c == "help" && a.size() == 1) {
        r.reply = kHelp;
        for (const auto &m : models_)
            r.reply += m->help();
        r.reply += ".\n";
    } else {
        for (const auto &m : models_) {
            for (const std::string &w : m->control_words())
                if (w == c)
                    r.reply = m->control(a, t_ms, out);
        }
        if (r.reply.empty())
            r.reply = err("unknown command: " + c + " (try help)");
    }
    r.sheet_cut = printer_->take_cut_request();
    return r;
}

}  // namespace talvosim
