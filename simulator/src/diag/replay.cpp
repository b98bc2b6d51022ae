/*
 * Turns a recorded log or capture into queues of request steps, one queue for each type and
 * command, and answers live requests from them. load() passes the records of either format to one
 * lambda, which opens a step at a usable request and hangs the device's following frames on it.
 * answer() takes the front step off the matching queue, so the recorded order holds within a
 * command but not between commands. Both keep counters that report() reads, so load() has to come
 * first and report() last.
 */
#include "diag/replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/capture.h"
#include "diag/log_reader.h"
#include "diag/record.h"
#include "words.h"

namespace talvosim {
namespace diag {

namespace {

constexpr size_t kDeparturesListed = 50;

// A byte past the end of m counts as not masked, so an empty mask prints plain hex. Bytes 12 34
// with the second one marked give 12**.
std::string masked_hex(const std::vector<uint8_t> &b, const std::vector<bool> &m)
{
    std::string s;
    for (size_t i = 0; i < b.size(); ++i)
        s += i < m.size() && m[i] ? std::string("**") : hex2(b[i]);
    return s;
}

}  // namespace

bool Replay::load(const std::string &path, std::string &err)
{
    source_ = path;
    FILE *in = fopen(path.c_str(), "rbe");
    if (!in) {
        err = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // The step that replies are added to, or null while replies are to be dropped. The pointer
    // stays good because growing a deque at its end does not move its elements.
    Step *cur = nullptr;
    double last_t = -1;
    auto take = [&](const Record &r) {
        if (r.line != Line::kMcu)
            return;
        const FrameView v = view_frame(r);
        if (r.dir == Dir::kToDevice) {
            // Cleared before the checks, so that replies to a damaged request, or to one over the
            // limit, are not added to the step before it.
            cur = nullptr;
            if (!v.frame || !v.has_cmd || !v.length_ok || v.crc == FrameView::Crc::kBad)
                return;  // the firmware would not have answered it either
            if (loaded_ >= kMaxSteps) {
                truncated_ = true;
                return;
            }
            // The key has the type in the high byte: type 06 with command 0B gives 0x060B.
            // answer() must build it the same way.
            auto &q = steps_[static_cast<unsigned>(v.type) << 8 | v.cmd];
            q.push_back(Step{v.payload, v.payload_masked, {}, r.line_no});
            cur = &q.back();
            ++loaded_;
            last_t = r.t_ms;
            return;
        }
        if (!cur)
            return;  // nothing asked for it: an unsolicited frame is not replayed
        Output o;
        // The delay counts from the last request or reply kept, not always from the request: a
        // request at 100 ms with replies at 130.5 and 131 ms gives 30500000 and then 500000 ns.
        if (last_t >= 0 && r.t_ms >= last_t)
            o.delay_ns = static_cast<int64_t>((r.t_ms - last_t) * 1e6);
        last_t = r.t_ms;
        const bool masked = !r.masked.empty();
        if (masked && v.frame && v.has_cmd && v.length_ok && v.crc != FrameView::Crc::kBad) {
            // The log hid some bytes: a stand-in takes their place and the CRC is made anew.
            std::vector<uint8_t> p = v.payload;
            for (size_t i = 0; i < p.size() && v.masked_any(); ++i)
                if (v.payload_masked[i]) {
                    p[i] = kStandIn;
                    ++standins_;
                }
            o.bytes = build_frame(v.type, v.cmd, p);
        } else {
            // As it was on the line, damage included; a log's dump starts at the start byte.
            if (v.frame && v.preamble == 0)
                o.bytes.assign(kPreambleLen, kPreambleByte);
            for (size_t i = 0; i < r.bytes.size(); ++i) {
                const bool hidden = i < r.masked.size() && r.masked[i];
                standins_ += hidden;
                o.bytes.push_back(hidden ? kStandIn : r.bytes[i]);
            }
        }
        cur->replies.push_back(std::move(o));
    };
    uint8_t head[4];
    const size_t got = fread(head, 1, sizeof head, in);
    bool ok = true;
    // The bytes read to tell the formats apart must not be lost: a capture is rewound, while the
    // log reader is fed them first.
    if (looks_like_capture(head, got)) {
        rewind(in);
        CaptureReader cr(in);
        Record r;
        int rc = 0;
        ok = cr.header(err);
        while (ok && (rc = cr.next(r, err)) == 1)
            take(r);
        // A capture cut short still replays what it holds.
        if (ok && rc < 0 && loaded_ > 0)
            fprintf(stderr, "talvo-sim: %s: %s; replaying the %zu requests before it\n", path.c_str(), err.c_str(),
                    loaded_);
        // A read error is forgiven only if a request was loaded before it; a bad header never is.
        ok = ok && (rc == 0 || loaded_ > 0);
    } else {
        LogReader lr([&](const LogEvent &e) {
            if (e.type == LogEvent::Type::kRecord && e.len_only == 0)
                take(e.rec);
        });
        lr.feed(reinterpret_cast<const char *>(head), got);
        char buf[1 << 16];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            lr.feed(buf, n);
        lr.finish();
        // A directory opens but does not read: say so rather than call it a log without requests.
        if (ferror(in)) {
            err = "cannot read " + path + ": " + strerror(errno);
            ok = false;
        }
    }
    fclose(in);
    // Tested only while ok holds, so that an earlier and more exact error text is not overwritten.
    if (ok && loaded_ == 0) {
        err = path + " holds no request to replay (a log written with the log switch off dumps no frame)";
        ok = false;
    }
    return ok;
}

void Replay::answer(const Frame &f, std::vector<Output> &out, std::string &note)
{
    char name[8];
    snprintf(name, sizeof name, "%02X/%02X", f.type, f.cmd);
    auto depart = [&](const std::string &why) {
        // Counted before the list's limit is looked at, so the total stays right once 50
        // departures are listed.
        ++departures_total_;
        if (departures_.size() < kDeparturesListed)
            departures_.push_back(std::string(name) + " request " +
                                  (f.payload.size() > 16 ? to_hex({f.payload.begin(), f.payload.begin() + 16}) + "..."
                                                         : to_hex(f.payload)) +
                                  ": " + why);
        note = std::string("(replay: ") + why + ")";
    };
    if (!f.crc_ok || !f.length_ok) {
        depart("a damaged request, not answered");
        return;
    }
    auto it = steps_.find(static_cast<unsigned>(f.type) << 8 | f.cmd);
    // A queue that runs empty stays in the map, which is how a used-up command is told from one
    // never recorded.
    if (it == steps_.end() || it->second.empty()) {
        depart(it == steps_.end() ? "the recording has no such request; no reply"
                                  : "the recording has no more of these requests; no reply");
        return;
    }
    // The step is used up even if the comparison below fails, so one differing request does not
    // shift the answers to those after it.
    Step s = std::move(it->second.front());
    it->second.pop_front();
    bool same = s.payload.size() == f.payload.size();
    // A masked byte matches any value, since the recording does not know it; the lengths must
    // still agree.
    for (size_t i = 0; same && i < s.payload.size(); ++i)
        same = (i < s.masked.size() && s.masked[i]) || s.payload[i] == f.payload[i];
    if (!same)
        depart("the recording's request at " + std::to_string(s.where) + " had " + masked_hex(s.payload, s.masked) +
               "; answered as it was");
    ++answered_;
    // For a differing request depart() has already written the note, so neither branch touches it.
    if (s.replies.empty() && same)
        note = "(replay: no reply, as recorded)";
    else if (same)
        note = "(replay: as recorded at " + std::to_string(s.where) + ")";
    for (Output &o : s.replies)
        out.push_back(std::move(o));
}

std::string Replay::report() const
{
    std::string s = "talvo-sim: replay of " + source_ + ": " + std::to_string(answered_) + " of " +
                    std::to_string(loaded_) + " recorded requests met";
    // Each answered request removes one step, so after a single load this and answered_ add up to
    // loaded_.
    size_t left = 0;
    for (const auto &q : steps_)
        left += q.second.size();
    s += ", " + std::to_string(left) + " not asked again";
    if (truncated_)
        s += " (the recording was cut at " + std::to_string(kMaxSteps) + " requests)";
    s += "\n";
    if (standins_)
        s += "talvo-sim: " + std::to_string(standins_) + " masked bytes of the recording were replayed as " +
             hex2(kStandIn) + "\n";
    s += "talvo-sim: " + std::to_string(departures_total_) + " departures from the recording" +
         (departures_total_ ? ":" : "") + "\n";
    for (const auto &d : departures_)
        s += "  " + d + "\n";
    if (departures_total_ > departures_.size())
        s += "  ... and " + std::to_string(departures_total_ - departures_.size()) + " more\n";
    return s;
}

}  // namespace diag
}  // namespace talvosim
