#include "transcript.h"

#include <cinttypes>

#include "firmware.h"

namespace talvosim {

Transcript::~Transcript() {
  if (owned_ && file_) fclose(file_);
}

bool Transcript::open(const std::string& path) {
  if (path.empty()) return true;
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  file_ = fopen(path.c_str(), "we");
  owned_ = file_ != nullptr;
  return file_ != nullptr;
}

void Transcript::line(double t_ms, const std::string& text, const std::vector<uint8_t>& bytes) {
  if (!file_) return;
  fprintf(file_, "[%10.3f] %s\n", t_ms, text.c_str());
  if (!bytes.empty()) fprintf(file_, "             %s\n", to_hex(bytes, " ").c_str());
  fflush(file_);
}

namespace {

std::string head(uint8_t type, uint8_t cmd) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02X/%02X ", type, cmd);
  return buf;
}

const char* command_name(uint8_t type, uint8_t cmd) {
  const unsigned key = (type << 8) | cmd;
  switch (key) {
    case 0x0001: return "handshake";
    case 0x0002: return "version";
    case 0x0004: return "battery";
    case 0x0005: return "manufacturer-code";
    case 0x0201: return "buzzer";
    case 0x0202: return "led";
    default: return nullptr;
  }
}

std::string quoted(const std::vector<uint8_t>& b, size_t from) {
  std::string s = "\"";
  for (size_t i = from; i < b.size(); ++i) {
    const uint8_t c = b[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char e[8];
      snprintf(e, sizeof e, "\\x%02X", c);
      s += e;
    }
  }
  return s + "\"";
}

std::string status_text(uint8_t s) {
  char buf[32];
  snprintf(buf, sizeof buf, "status=%u%s", s, s == 0 ? " (ok)" : "");
  return buf;
}

std::string generic(const std::vector<uint8_t>& p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%zu byte%s", p.size(), p.size() == 1 ? "" : "s");
  return p.empty() ? std::string("empty") : std::string(buf) + " " + to_hex(p, " ");
}

}  // namespace

std::string describe_request(const Frame& f) {
  const char* name = command_name(f.type, f.cmd);
  std::string s = head(f.type, f.cmd) + (name ? name : "command") + " request";
  const auto& p = f.payload;
  char buf[64];
  switch ((f.type << 8) | f.cmd) {
    case 0x0001:
    case 0x0002:
      if (p.empty()) {
        s += f.cmd == 0x02 ? " (no kind)" : " (empty)";
      } else if (p.size() == 1 && p[0] >= 0x20 && p[0] < 0x7F) {
        snprintf(buf, sizeof buf, " '%c'", p[0]);
        s += buf;
      } else {
        s += " " + generic(p);
      }
      break;
    case 0x0005:
      if (p.size() == 1) {
        snprintf(buf, sizeof buf, " challenge=%u", p[0]);
        s += buf;
      } else {
        s += " " + generic(p);
      }
      break;
    case 0x0004:
      if (!p.empty()) s += " " + generic(p);
      break;
    default:
      s += " " + generic(p);
  }
  if (!f.length_ok) s += " LENGTH BAD (ignored)";
  if (f.length_ok && !f.crc_ok) s += " CRC BAD (ignored)";
  return s;
}

std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t>& p) {
  const char* name = command_name(type, cmd);
  std::string s = head(type, cmd) + (name ? name : "command") + " reply";
  if (p.empty()) return s + " empty";
  char buf[96];
  switch ((type << 8) | cmd) {
    case 0x0001:
      snprintf(buf, sizeof buf, " result=%u%s", p[0], p[0] == 0 ? " (ok)" : "");
      s += buf;
      if (p.size() > 1) s += " +" + generic({p.begin() + 1, p.end()});
      break;
    case 0x0002:
      s += " " + status_text(p[0]);
      if (p.size() > 1) s += " text " + quoted(p, 1);
      break;
    case 0x0004:
      if (p.size() >= 3) {
        const unsigned v = p[1] | (p[2] << 8);
        snprintf(buf, sizeof buf, " flags=0x%02X value=0x%04X (%u)", p[0], v, v);
        s += buf;
      } else {
        s += " " + generic(p);
      }
      break;
    case 0x0005:
      s += " " + status_text(p[0]);
      if (p.size() > 3) s += " area " + to_hex({p.begin() + 3, p.end()}, " ");
      break;
    case 0x0201:
    case 0x0202:
      s += " " + status_text(p[0]);
      if (p.size() > 1) s += " +" + generic({p.begin() + 1, p.end()});
      break;
    default:
      s += " " + generic(p);
  }
  return s;
}

}  // namespace talvosim
