#include "firmware.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace talvosim {

namespace {

// The longest reply payload a fault may ask for: the protocol's payload maximum.
constexpr size_t kMaxFaultPayload = 4096;
constexpr int64_t kChunkGapNs = 1000000;

bool parse_ulong(const std::string& s, int base, unsigned long max, unsigned long& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = strtoul(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Numbers of `set`: decimal, or hexadecimal with 0x.
bool parse_number(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return parse_ulong(s.substr(2), 16, max, out);
  return parse_ulong(s, 10, max, out);
}

// Bytes and command codes of `fault` and `send`: hexadecimal, 0x allowed.
bool parse_hex_byte(const std::string& s, uint8_t& out) {
  std::string t = s;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  unsigned long v = 0;
  if (t.empty() || t.size() > 2 || !parse_ulong(t, 16, 0xFF, v)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

bool parse_ttcc(const std::string& s, int& type, int& cmd) {
  if (s == "*") {
    type = cmd = -1;
    return true;
  }
  uint8_t t = 0, c = 0;
  if (s.size() != 4 || !parse_hex_byte(s.substr(0, 2), t) || !parse_hex_byte(s.substr(2), c))
    return false;
  type = t;
  cmd = c;
  return true;
}

std::string ok(const std::string& info = "") { return info.empty() ? "ok\n" : "ok " + info + "\n"; }
std::string err(const std::string& why) { return "err " + why + "\n"; }

std::string hex2(unsigned v) {
  char buf[8];
  snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

const char* const kHelp =
    "commands (one per line; replies are one line \"ok [info]\" or \"err reason\",\n"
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
    "  hangup                      hang up the line now (it stays down for the run)\n"
    "  journal                     every request so far, one line each:\n"
    "      TT CC crc=ok|bad len=ok|bad t=<ms since start> payload=<hex> [cut=N]\n"
    "      (the newest 4096 are kept, after a \"dropped N\" line; a damaged request keeps\n"
    "      64 payload bytes and cut= counts the rest)\n"
    "  journal-clear               forget the requests so far\n"
    "  wait-journal N [MS]         reply once the journal holds N requests (\"ok N\"), or\n"
    "      after MS milliseconds (default 3000) with \"err timeout <count>\"\n"
    "  set status TTCC XX          status byte of 0001 (result), 0002, 0005, 0201 or 0202\n"
    "  set version K TEXT          version text of kind letter K (B D A H P ...; - = no kind)\n"
    "  set battery FLAGS VALUE     battery flags byte and 16-bit value\n"
    "  set mcode N                 manufacturer code, 0 to 99\n"
    "  values                      the firmware values\n"
    "  help                        this text\n";

}  // namespace

bool split_words(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) c = line[i++];
        w += c;
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
    }
    words.push_back(w);
  }
  return true;
}

bool parse_hex(const std::string& s, std::vector<uint8_t>& out) {
  out.clear();
  if (s.size() % 2 != 0) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    uint8_t b = 0;
    const std::string two = s.substr(i, 2);
    if (two[0] == 'x' || two[1] == 'x' || two[0] == 'X' || two[1] == 'X' ||
        !parse_hex_byte(two, b))
      return false;
    out.push_back(b);
  }
  return true;
}

std::string to_hex(const std::vector<uint8_t>& bytes, const char* sep) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += sep;
    s += hex2(bytes[i]);
  }
  return s;
}

bool Firmware::model_reply(const Frame& f, std::vector<uint8_t>& p) const {
  const FirmwareValues& v = values_;
  p.clear();
  switch ((f.type << 8) | f.cmd) {
    case 0x0001:
      p.push_back(v.handshake_result);
      return true;
    case 0x0002: {
      if (v.version_status != 0) {
        p.push_back(v.version_status);
        return true;
      }
      const uint8_t kind = f.payload.empty() ? 0 : f.payload[0];
      const auto it = v.versions.find(kind);
      if (it == v.versions.end() || f.payload.size() > 1) {
        p.push_back(v.version_unknown_kind_status);
        return true;
      }
      p.push_back(0);
      p.insert(p.end(), it->second.begin(), it->second.end());
      return true;
    }
    case 0x0004:
      p = {v.battery_flags, static_cast<uint8_t>(v.battery_value & 0xFF),
           static_cast<uint8_t>(v.battery_value >> 8)};
      return true;
    case 0x0005: {
      p.push_back(v.mcode_status);
      if (v.mcode_status != 0) return true;
      const uint8_t challenge = f.payload.empty() ? 0 : f.payload[0];
      const uint8_t digits[2] = {static_cast<uint8_t>('0' + v.mcode / 10 % 10),
                                 static_cast<uint8_t>('0' + v.mcode % 10)};
      p.push_back(0);
      p.push_back(0);
      p.push_back(v.mcode_filler[0]);
      p.push_back(v.mcode_filler[1]);
      for (int i = 0; i < 2; ++i)
        p.push_back(static_cast<uint8_t>(digits[i] + challenge + kMcodeAdjust[i]));
      return true;
    }
    case 0x0201:
      p.push_back(v.buzzer_status);
      return true;
    case 0x0202:
      p.push_back(v.led_status);
      return true;
    default:
      return false;
  }
}

void Firmware::on_frame(const Frame& f, double t_ms, std::vector<Output>& out) {
  journal_.record(f, t_ms);
  if (transcript_) transcript_->line(t_ms, "-> " + describe_request(f), f.raw);
  if (!f.crc_ok || !f.length_ok) return;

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
  auto note = [&](const std::string& s) {
    if (transcript_) transcript_->line(t_ms, s);
  };

  int64_t delay = 0;
  size_t chunk = 0;
  for (const Fault& x : hit) {
    if (x.kind == FaultKind::kDelay) delay += static_cast<int64_t>(x.number) * 1000000;
    if (x.kind == FaultKind::kChunks && (chunk == 0 || x.number < chunk)) chunk = x.number;
  }
  for (const Fault& x : hit) {
    if (x.kind == FaultKind::kHangup) {
      note("-- fault hangup: the line is hung up instead of a reply");
      Output o;
      o.hangup = true;
      o.delay_ns = delay;
      out.push_back(o);
      return;
    }
  }
  for (const Fault& x : hit) {
    if (x.kind == FaultKind::kSilent) {
      note("-- fault silent: no reply to " + hex2(f.type) + "/" + hex2(f.cmd));
      return;
    }
  }

  std::vector<uint8_t> payload;
  bool have = model_reply(f, payload);
  uint8_t cmd = f.cmd;
  std::string faults_named;
  for (const Fault& x : hit) {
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
      case FaultKind::kOtherCmd:
        cmd = static_cast<uint8_t>(x.number);
        break;
      default:
        continue;
    }
    faults_named += " " + x.text;
  }
  if (!have) {
    note("-- " + hex2(f.type) + "/" + hex2(f.cmd) + " is not modelled: no reply");
    return;
  }

  const std::vector<uint8_t> reply = build_frame(f.type, cmd, payload);
  std::vector<uint8_t> all;
  for (const Fault& x : hit) {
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
      default:
        continue;
    }
    if (transcript_) transcript_->line(t_ms, what, copy);
    all.insert(all.end(), copy.begin(), copy.end());
  }
  std::string extra = faults_named;
  if (delay) extra += " delay " + std::to_string(delay / 1000000) + " ms";
  if (chunk) extra += " in chunks of " + std::to_string(chunk);
  if (transcript_)
    transcript_->line(t_ms, "<- " + describe_reply(f.type, cmd, payload) +
                                (extra.empty() ? "" : " (fault" + extra + ")"),
                      reply);
  all.insert(all.end(), reply.begin(), reply.end());

  if (chunk == 0) chunk = all.size();
  for (size_t at = 0; at < all.size(); at += chunk) {
    Output o;
    o.bytes.assign(all.begin() + at, all.begin() + std::min(all.size(), at + chunk));
    o.delay_ns = at == 0 ? delay : kChunkGapNs;
    out.push_back(std::move(o));
  }
}

std::string Firmware::fault_command(const std::vector<std::string>& a) {
  // fault <TTCC|*> [count=N] <kind> [args]
  Fault x;
  if (a.size() < 3 || !parse_ttcc(a[1], x.type, x.cmd)) return err("usage: fault <TTCC|*> [count=N] <kind> [args]");
  size_t k = 2;
  if (a[k].compare(0, 6, "count=") == 0) {
    unsigned long n = 0;
    if (!parse_ulong(a[k].substr(6), 10, 1000000000, n) || n == 0) return err("bad count");
    x.remaining = static_cast<long>(n);
    ++k;
  }
  if (k >= a.size()) return err("missing fault kind");
  const std::string& kind = a[k];
  const size_t nargs = a.size() - k - 1;
  const std::string arg = nargs ? a[k + 1] : "";
  struct Plain { const char* name; FaultKind kind; };
  static const Plain plain[] = {
      {"silent", FaultKind::kSilent},     {"empty", FaultKind::kEmpty},
      {"bad-crc", FaultKind::kBadCrc},    {"bad-length", FaultKind::kBadLength},
      {"preamble9", FaultKind::kPreamble9}, {"hangup", FaultKind::kHangup},
  };
  bool known = false;
  for (const Plain& p : plain) {
    if (kind == p.name) {
      if (nargs != 0) return err(kind + " takes no argument");
      x.kind = p.kind;
      known = true;
    }
  }
  if (!known) {
    if (nargs != 1) return err(kind == "payload" ? "payload needs HEX (use empty for none)"
                                                 : "unknown fault kind or wrong arguments: " + kind);
    uint8_t b = 0;
    if (kind == "other-cmd" || kind == "status") {
      if (!parse_hex_byte(arg, b)) return err("bad byte: " + arg);
      x.kind = kind == "status" ? FaultKind::kStatus : FaultKind::kOtherCmd;
      x.number = b;
    } else if (kind == "payload" || kind == "garbage") {
      if (!parse_hex(arg, x.bytes) || x.bytes.empty() || x.bytes.size() > kMaxFaultPayload)
        return err("bad HEX: " + arg);
      x.kind = kind == "payload" ? FaultKind::kPayload : FaultKind::kGarbage;
    } else if (kind == "chunks") {
      if (!parse_ulong(arg, 10, 65535, x.number) || x.number == 0) return err("bad chunk size");
      x.kind = FaultKind::kChunks;
    } else if (kind == "delay") {
      if (!parse_ulong(arg, 10, 600000, x.number)) return err("bad delay");
      x.kind = FaultKind::kDelay;
    } else {
      return err("unknown fault kind: " + kind);
    }
  }
  x.text = kind + (nargs ? " " + arg : "");
  faults_.push_back(x);
  return ok(std::to_string(faults_.size()));
}

std::string Firmware::set_command(const std::vector<std::string>& a) {
  FirmwareValues& v = values_;
  unsigned long n = 0, m = 0;
  if (a.size() == 4 && a[1] == "status") {
    int type = 0, cmd = 0;
    uint8_t s = 0;
    if (!parse_ttcc(a[2], type, cmd) || type < 0 || !parse_hex_byte(a[3], s))
      return err("usage: set status TTCC XX");
    switch ((type << 8) | cmd) {
      case 0x0001: v.handshake_result = s; break;
      case 0x0002: v.version_status = s; break;
      case 0x0005: v.mcode_status = s; break;
      case 0x0201: v.buzzer_status = s; break;
      case 0x0202: v.led_status = s; break;
      default: return err("no status for " + a[2]);
    }
    return ok();
  }
  if (a.size() == 4 && a[1] == "version") {
    if (a[2].size() != 1) return err("kind is one letter, or - for no kind");
    if (a[3].size() > kMaxVersionText)
      return err("text longer than " + std::to_string(kMaxVersionText) +
                 " bytes (use a payload fault for over-long replies)");
    v.versions[a[2] == "-" ? 0 : static_cast<uint8_t>(a[2][0])] = a[3];
    return ok();
  }
  if (a.size() == 4 && a[1] == "battery") {
    if (!parse_number(a[2], 0xFF, n) || !parse_number(a[3], 0xFFFF, m))
      return err("usage: set battery FLAGS VALUE");
    v.battery_flags = static_cast<uint8_t>(n);
    v.battery_value = static_cast<uint16_t>(m);
    return ok();
  }
  if (a.size() == 3 && a[1] == "mcode") {
    if (!parse_number(a[2], 99, n)) return err("the code is 0 to 99");
    v.mcode = static_cast<uint8_t>(n);
    return ok();
  }
  return err("usage: set status TTCC XX | set version K TEXT | set battery FLAGS VALUE | set mcode N");
}

std::string Firmware::values_text() const {
  const FirmwareValues& v = values_;
  char buf[128];
  std::string s;
  snprintf(buf, sizeof buf, "status 0001 %02X\nstatus 0002 %02X\nstatus 0005 %02X\n",
           v.handshake_result, v.version_status, v.mcode_status);
  s += buf;
  snprintf(buf, sizeof buf, "status 0201 %02X\nstatus 0202 %02X\n", v.buzzer_status, v.led_status);
  s += buf;
  for (const auto& kv : v.versions) {
    std::string k = kv.first ? std::string(1, static_cast<char>(kv.first)) : "-";
    std::string t;
    for (char c : kv.second) t += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    s += "version " + k + " \"" + t + "\"\n";
  }
  snprintf(buf, sizeof buf, "battery 0x%02X 0x%04X\nmcode %u\n.\n", v.battery_flags,
           v.battery_value, v.mcode);
  return s + buf;
}

ControlResult Firmware::control(const std::string& line, double t_ms, bool line_up,
                                std::vector<Output>& out) {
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
  const std::string& c = a[0];
  if (c == "fault") {
    r.reply = fault_command(a);
  } else if (c == "faults" && a.size() == 1) {
    for (const Fault& x : faults_) {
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
        transcript_->line(t_ms, "<- " + describe_reply(type, cmd, payload) + " (unsolicited)",
                          o.bytes);
      out.push_back(std::move(o));
      r.reply = ok();
    }
  } else if (c == "hangup" && a.size() == 1) {
    if (!line_up) {
      r.reply = err("the line is hung up");
    } else {
      if (transcript_) transcript_->line(t_ms, "-- hangup: the line is closed");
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
  } else if (c == "set") {
    r.reply = set_command(a);
  } else if (c == "values" && a.size() == 1) {
    r.reply = values_text();
  } else if (c == "help" && a.size() == 1) {
    r.reply = std::string(kHelp) + ".\n";
  } else {
    r.reply = err("unknown command: " + c + " (try help)");
  }
  return r;
}

}  // namespace talvosim
