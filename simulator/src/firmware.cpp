/*
 * Plays the terminal's side of the line: it answers request frames through device models, bends
 * the replies by the active faults and carries out text commands from a control channel.
 * on_frame() journals a request, takes the matching faults, asks the model, applies the edits and
 * queues timed outputs. control() changes the state that on_frame() works from, above all the
 * fault list, and can queue frames of its own. What it cannot do itself, such as waiting or
 * hanging up at once, it hands back as flags in its result. Both write to the transcript only if
 * there is one.
 */
#include "firmware.h"

#include <algorithm>
#include <cstdio>

#include "devices/psam.h"
#include "devices/sim.h"
#include "devices/system.h"

namespace talvosim {

namespace {

// The longest payload an unsolicited frame may have: the protocol's payload maximum.
constexpr size_t kMaxSendPayload = 4096;

// The help text is put together in control(): this head, the fault kinds from their table, kHelp,
// then the lines of each model. That is why this part ends at the kinds and kHelp ends at the
// devices.
const char *const kHelpHead =
    "commands (one per line; replies are one line \"ok [info]\" or \"err reason\",\n"
    "  or several lines ending with a line \".\"):\n"
    "  fault <TTCC|*> [count=N] <kind> [args]   a fault for requests of command TTCC (hex type\n"
    "      and command) or of any command; count=N: the next N matching requests, else until\n"
    "      faults-clear. Kinds:\n";
const char *const kHelp = "  faults                      the active faults\n"
                          "  faults-clear [TTCC|*]       remove every fault; with TTCC only the faults set for\n"
                          "      that command, with * only those set for any command (\"ok N\": N removed)\n"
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

// Null if no model serves the command, or if its model has no name for it; callers must test for
// it.
const char *Firmware::command_name(uint8_t type, uint8_t cmd) const
{
    const DeviceModel *m = model_for(type, cmd);
    return m ? m->command_name(type, cmd) : nullptr;
}

std::vector<uint16_t> Firmware::commands() const
{
    std::vector<uint16_t> all;
    for (const auto &m : models_)
        for (uint16_t c : m->commands())
            all.push_back(c);
    // Each model lists its own commands, so the joined list is sorted to run by type and then by
    // command, whatever the order of the models.
    std::sort(all.begin(), all.end());
    return all;
}

// A null transcript is allowed and turns the transcript lines off. The printer is also reachable
// through printer_, since control() needs a call that is not made through the common model list.
Firmware::Firmware(Transcript *transcript) : transcript_(transcript), printer_(new Printer)
{
    models_.emplace_back(new SystemModel);
    models_.emplace_back(printer_);
    models_.emplace_back(new PsamModel);
    models_.emplace_back(new SimModel);
}

// The first model that serves the command wins, so the order in which the constructor adds them
// decides any overlap.
DeviceModel *Firmware::model_for(uint8_t type, uint8_t cmd) const
{
    for (const auto &m : models_)
        if (m->serves(type, cmd))
            return m.get();
    return nullptr;
}

// A command that no model serves counts as not secret.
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
    // Without a name the payload is described as plain bytes, so an unknown command still gets a
    // full line.
    s += name ? m->describe_request(f) : " " + describe_bytes(f.payload);
    if (!f.length_ok)
        s += " LENGTH BAD (ignored)";
    // A bad length is named alone: the CRC is mentioned only when the length was right.
    if (f.length_ok && !f.crc_ok)
        s += " CRC BAD (ignored)";
    return s;
}

std::string Firmware::describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &p) const
{
    const DeviceModel *m = model_for(type, cmd);
    const char *name = m ? m->command_name(type, cmd) : nullptr;
    std::string s = hex2(type) + "/" + hex2(cmd) + " " + (name ? name : "command") + " reply";
    // Answered here, so a model's describe_reply() is never called from this function with an
    // empty payload.
    if (p.empty())
        return s + " empty";
    return s + (name ? m->describe_reply(type, cmd, p) : " " + describe_bytes(p));
}

std::string Firmware::values() const
{
    std::string s;
    for (const auto &m : models_)
        s += m->values();
    return s;
}

void Firmware::on_frame(const Frame &f, double t_ms, std::vector<Output> &out)
{
    // Recorded before any check, so that damaged and unanswered requests are in the journal as
    // well.
    journal_.record(f, t_ms);
    if (transcript_)
        transcript_->line(t_ms, "-> " + describe_request(f), f.raw, secret(f.type, f.cmd, true));
    // Leaves before the faults are taken, so a damaged request does not use up a count.
    if (!f.crc_ok || !f.length_ok)
        return;

    // Every matching fault is counted down here, even one that another overrules: with hangup and
    // a status fault of count=1 both set, the status fault is spent without being seen.
    const std::vector<Fault> hit = faults_.take(f.type, f.cmd);
    auto note = [&](const std::string &s) {
        if (transcript_)
            transcript_->line(t_ms, s);
    };

    // Worked out before the hangup test because a delay postpones the hangup too.
    const FaultTiming timing = fault_timing(hit);
    int64_t delay = timing.delay_ns;
    size_t chunk = timing.chunk;
    if (first_of(hit, FaultStage::kHangup)) {
        note("-- fault hangup: the line is hung up instead of a reply");
        Output o;
        o.hangup = true;
        o.delay_ns = delay;
        out.push_back(o);
        return;
    }
    // As with a hangup, the model is not asked at all, so the request does not reach the device's
    // state.
    if (first_of(hit, FaultStage::kSilent)) {
        note("-- fault silent: no reply to " + hex2(f.type) + "/" + hex2(f.cmd));
        return;
    }

    std::vector<uint8_t> payload;
    DeviceModel *model = model_for(f.type, f.cmd);
    const Answer answer = model ? model->reply(f, t_ms, payload) : Answer::kNotModelled;
    const int64_t busy = model ? model->busy_ns() : 0;
    bool have = answer == Answer::kReply;
    uint8_t cmd = f.cmd;
    std::string faults_named;
    for (const Fault &x : hit) {
        if (x.kind->stage != FaultStage::kReply)
            continue;
        // The edit must stand to the left of the ||. The other way round it would be skipped as
        // soon as have is true, and the reply would go out unchanged.
        have = x.kind->edit(x, payload, cmd) || have;
        faults_named += " " + x.text;
    }
    // Reached with no reply from the model and no edit that makes one; a delay or garbage fault
    // alone sends nothing then.
    if (!have) {
        note("-- " + hex2(f.type) + "/" + hex2(f.cmd) +
             (answer == Answer::kSilent ? " gets no reply from its device" : " is not modelled: no reply"));
        return;
    }

    // The model is told the payload as the faults left it, which may differ from what its reply()
    // gave.
    if (model && cmd == f.cmd)  // a reply of another command answers nothing the library asked
        model->answered(f, payload);
    const std::vector<uint8_t> reply = build_frame(f.type, cmd, payload);
    std::vector<uint8_t> all;
    for (const FaultAhead &ahead : faults_ahead(hit, reply)) {
        if (transcript_)
            transcript_->line(t_ms, "<- " + (ahead.copy ? describe_reply(f.type, cmd, payload) + " " : "") + ahead.note,
                              ahead.bytes, ahead.copy && secret(f.type, cmd, false));
        // The extra bytes and the reply become one stream, so chunks are cut across frame borders
        // and the delay comes before all of it.
        all.insert(all.end(), ahead.bytes.begin(), ahead.bytes.end());
    }
    const std::string extra = faults_named + timing.text();
    if (transcript_)
        transcript_->line(t_ms,
                          "<- " + describe_reply(f.type, cmd, payload) +
                              (extra.empty() ? "" : " (fault" + extra + ")") +
                              (busy ? " after " + std::to_string(busy / 1000000) + " ms of work" : ""),
                          reply, secret(f.type, cmd, false));
    // Added only now, so the transcript can name the fault's delay and the device's working time
    // apart.
    delay += busy;
    all.insert(all.end(), reply.begin(), reply.end());

    // Without a chunk size the whole stream is one piece, which also keeps the step of the loop
    // below above zero.
    if (chunk == 0)
        chunk = all.size();
    // Only the first piece carries the delay; the others follow at the fixed gap. A stream of 20
    // bytes in chunks of 8 goes out as 8, 8 and 4 bytes, the last two each 1 ms after the piece
    // before.
    for (size_t at = 0; at < all.size(); at += chunk) {
        Output o;
        o.bytes.assign(all.begin() + at, all.begin() + std::min(all.size(), at + chunk));
        o.delay_ns = at == 0 ? delay : kFaultChunkGapNs;
        out.push_back(std::move(o));
    }
}

// The answer to a command is in the result's reply, except for wait-journal, which leaves it empty
// and sets wait for the caller to act on. Frames to send are added to out.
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
    // The numbers are the fewest and the most words allowed after the command.
    static const std::vector<CommandForm> builtins = {
        {"fault", 2, kAnyWords, "fault <TTCC|*> [count=N] <kind> [args]"},
        {"faults", 0, 0, "faults"},
        {"faults-clear", 0, 1, "faults-clear [TTCC|*]"},
        {"send", 2, 3, "send TT CC [HEX]"},
        {"hangup", 0, 1, "hangup [reopen]"},
        {"journal", 0, 0, "journal"},
        {"journal-clear", 0, 0, "journal-clear"},
        {"wait-journal", 1, 2, "wait-journal N [MS]"},
        {"values", 0, 0, "values"},
        {"help", 0, 0, "help"},
    };
    // A word that is not in this table is no error yet: it passes with an empty text and may
    // belong to a device model further down.
    const std::string wrong = find_form(a, 0, builtins) ? check_form(a, 0, builtins, "command") : "";
    if (!wrong.empty()) {
        r.reply = wrong;
    } else if (c == "fault") {
        r.reply = faults_.add(a, 1, true, false, "fault <TTCC|*> [count=N] ");
    } else if (c == "faults" && a.size() == 1) {
        r.reply = faults() + ".\n";
    } else if (c == "faults-clear") {
        // Both stay -1 for a *, which is also how a fault for any command is stored, so clear()
        // then removes just those.
        int type = -1, cmd = -1;
        if (a.size() == 1) {
            faults_.clear();
            r.reply = ok();
        } else if (!parse_ttcc(a[1], type, cmd)) {
            r.reply = err("usage: faults-clear [TTCC|*]");
        } else {
            r.reply = ok(std::to_string(faults_.clear(type, cmd)));
        }
    } else if (c == "send") {
        uint8_t type = 0, cmd = 0;
        std::vector<uint8_t> payload;
        // The payload may be left out, which sends a frame without one; one over the limit gets
        // the usage error.
        if (a.size() < 3 || a.size() > 4 || !parse_hex_byte(a[1], type) || !parse_hex_byte(a[2], cmd) ||
            (a.size() == 4 && !parse_hex(a[3], payload)) || payload.size() > kMaxSendPayload) {
            r.reply = err("usage: send TT CC HEX");
        } else if (!line_up) {
            r.reply = err("the line is hung up");
        } else {
            // Faults are neither applied nor counted down for this frame, and no model is told of
            // it.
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
            // The condition above has already checked the second word, so its presence is enough.
            r.reopen = a.size() == 2;
            if (transcript_)
                transcript_->line(t_ms, r.reopen ? "-- hangup: the line is closed and comes back"
                                                 : "-- hangup: the line is closed");
            // A flag for the caller to act on, unlike the hangup fault, which queues an output
            // that can carry a delay.
            r.hangup_now = true;
            r.reply = ok();
        }
    } else if (c == "journal" && a.size() == 1) {
        r.reply = journal_.text();
    } else if (c == "journal-clear" && a.size() == 1) {
        journal_.clear();
        r.reply = ok();
    } else if (c == "wait-journal" && (a.size() == 2 || a.size() == 3)) {
        // The wait is 3000 ms unless a second number replaces it, up to 600000. Nothing blocks
        // here: the count and the limit go back to the caller.
        unsigned long n = 0, ms = 3000;
        if (!parse_ulong(a[1], 10, 1000000000, n) || (a.size() == 3 && !parse_ulong(a[2], 10, 600000, ms))) {
            r.reply = err("usage: wait-journal N [MS]");
        } else {
            r.wait = true;
            r.wait_count = n;
            r.wait_ms = static_cast<long>(ms);
        }
    } else if (c == "values" && a.size() == 1) {
        r.reply = values() + ".\n";
    } else if (c == "help" && a.size() == 1) {
        r.reply = kHelpHead + fault_help(false) + kHelp;
        for (const auto &m : models_)
            r.reply += m->help();
        r.reply += ".\n";
    } else {
        // The search does not stop at a match, so two models with the same word would both run and
        // the later reply would stand. Control words need to be distinct.
        for (const auto &m : models_) {
            for (const std::string &w : m->control_words())
                if (w == c)
                    r.reply = m->control(a, t_ms, out);
        }
        // An empty reply is read as no taker, so a model must always answer its own words with
        // some text.
        if (r.reply.empty())
            r.reply = err("unknown command: " + c + " (try help)");
    }
    // Asked after the command has run, so that a cut it requested is reported in the same result.
    r.sheet_cut = printer_->take_cut_request();
    return r;
}

}  // namespace talvosim
