/*
 * Talks to a simulator terminal over a Unix stream socket, one text line out and one reply back.
 * Requests go through call(), which sends the line and collects the reply with read_line(); the
 * other request methods build a line for it and judge or parse what it returns. Bytes received
 * past the current line wait in buf_ for the next read. connect() has to succeed first, or call()
 * answers with an "err" text of its own.
 */
#include "talvosim/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvosim {

namespace {

// A reply slower than this means the terminal is gone; waits add their own time on top.
constexpr int kReplyTimeoutMs = 10000;

bool starts_with_word(const std::string &s, const char *w)
{
    const size_t n = strlen(w);
    return s.compare(0, n, w) == 0 && (s.size() == n || s[n] == ' ');
}

// sscanf's %x skips blanks and takes a sign, so " 5" or "+5" would pass as one byte; the isxdigit
// tests refuse them. The even length makes s[i + 1] readable. An empty string is valid and gives
// no bytes; on failure out may hold the bytes before the bad pair.
bool hex_bytes(const std::string &s, std::vector<uint8_t> &out)
{
    out.clear();
    if (s.size() % 2)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        if (sscanf(s.c_str() + i, "%2x", &v) != 1 || !isxdigit(static_cast<unsigned char>(s[i])) ||
            !isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

}  // namespace

Client::~Client()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Client::connect(const std::string &path)
{
    std::string p = path;
    if (p.empty()) {
        const char *env = getenv("TALVO_SIM_CONTROL");
        if (!env || !*env)
            return false;
        p = env;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed, so a path shorter than sun_path keeps its closing NUL. A path refused here
    // leaves an existing connection open.
    if (p.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, p.c_str(), p.size());
    if (fd_ >= 0)
        close(fd_);
    // Leftovers of the old connection would be taken for the first reply on the new one.
    buf_.clear();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool Client::read_line(std::string &line, int timeout_ms)
{
    for (;;) {
        const size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return true;
        }
        // The timeout starts anew with each poll, so it bounds the silence between pieces, not the
        // time for a whole line.
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char tmp[4096];
        const ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        buf_.append(tmp, static_cast<size_t>(n));
    }
}

std::string Client::call(const std::string &line)
{
    if (fd_ < 0)
        return "err not connected";
    if (line.find('\n') != std::string::npos)
        return "err line holds a line break";
    int timeout = kReplyTimeoutMs;
    unsigned long wait_ms = 0;
    // "wait-journal 3 5000" gets 10000 + 5000 = 15000 ms.
    if (sscanf(line.c_str(), "wait-journal %*u %lu", &wait_ms) == 1 && wait_ms < 600000)
        timeout += static_cast<int>(wait_ms);
    const std::string out = line + "\n";
    size_t off = 0;
    while (off < out.size()) {
        const ssize_t n = ::send(fd_, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "err control socket write failed";
        off += static_cast<size_t>(n);
    }
    std::string first;
    if (!read_line(first, timeout))
        return "err no reply from the terminal";
    // Single-line replies start with "ok" or "err"; anything else runs to a line ".".
    if (starts_with_word(first, "ok") || starts_with_word(first, "err"))
        return first;
    std::string all;
    std::string l = first;
    bool firstl = true;
    while (l != ".") {
        if (!firstl)
            all += "\n";
        all += l;
        firstl = false;
        if (!read_line(l, timeout))
            return "err reply cut short";
    }
    return all;
}

bool Client::ok(const std::string &line)
{
    return starts_with_word(call(line), "ok");
}

// "03 07 crc=ok len=bad t=12.5 payload=01FF cut=40" gives type 3, command 7, crc_ok true,
// length_ok false, two payload bytes and cut 40. %n is not counted in sscanf's result, so a pos
// still 0 tells that the text stopped matching before the payload. r may be partly filled when
// this returns false.
bool parse_journal_line(const std::string &line, Request &r)
{
    unsigned type = 0, cmd = 0;
    char crc[4] = {0}, len[4] = {0};
    double t = 0;
    int pos = 0;
    if (sscanf(line.c_str(), "%2x %2x crc=%3[a-z] len=%3[a-z] t=%lf payload=%n", &type, &cmd, crc, len, &t, &pos) !=
            5 ||
        pos == 0)
        return false;
    r.type = static_cast<uint8_t>(type);
    r.cmd = static_cast<uint8_t>(cmd);
    r.crc_ok = strcmp(crc, "ok") == 0;
    r.length_ok = strcmp(len, "ok") == 0;
    r.t_ms = t;
    std::string rest = line.substr(static_cast<size_t>(pos));
    r.cut = 0;
    const size_t space = rest.find(' ');
    if (space != std::string::npos) {
        unsigned long cut = 0;
        if (sscanf(rest.c_str() + space, " cut=%lu", &cut) != 1)
            return false;
        r.cut = cut;
        rest.resize(space);
    }
    return hex_bytes(rest, r.payload);
}

// An error reply and an empty journal both give an empty vector, and lines that do not parse are
// left out.
std::vector<Request> Client::journal()
{
    std::vector<Request> out;
    const std::string text = call("journal");
    if (starts_with_word(text, "err"))
        return out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        Request r;
        if (parse_journal_line(text.substr(at, nl - at), r))
            out.push_back(std::move(r));
        at = nl + 1;
    }
    return out;
}

bool Client::clear_journal()
{
    return ok("journal-clear");
}
bool Client::fault(const std::string &rule)
{
    return ok("fault " + rule);
}
bool Client::clear_faults()
{
    return ok("faults-clear");
}
bool Client::hangup()
{
    return ok("hangup");
}

bool Client::send(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload)
{
    char head[16];
    snprintf(head, sizeof head, "send %02X %02X ", type, cmd);
    std::string line = head;
    for (uint8_t b : payload) {
        char h[4];
        snprintf(h, sizeof h, "%02X", b);
        line += h;
    }
    return ok(line);
}

// The wait's own reply is ignored: after a timeout the journal comes back as it stands, perhaps
// with fewer than n requests, so the caller has to check the size.
std::vector<Request> wait_for_journal(Client &c, size_t n, int timeout_ms)
{
    c.call("wait-journal " + std::to_string(n) + " " + std::to_string(timeout_ms < 0 ? 0 : timeout_ms));
    return c.journal();
}

}  // namespace talvosim
