#pragma once
// Client of a simulated terminal's control socket, for tests and the demo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvosim {

// One request as the firmware received it.
struct Request {
    uint8_t type = 0, cmd = 0;
    std::vector<uint8_t> payload;
    size_t cut = 0;  // payload bytes the journal did not keep (damaged requests keep their first 64)
    bool crc_ok = false, length_ok = false;
    double t_ms = 0;  // milliseconds since the terminal started
};

class Client {
public:
    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client();

    bool connect(const std::string &path = "");  // "" = $TALVO_SIM_CONTROL
    // The raw reply: one line, or the lines of a multi-line reply joined with '\n' without the
    // closing "."; "err ..." when the socket fails.
    std::string call(const std::string &line);
    bool ok(const std::string &line);  // call() and the reply starts with "ok"
    std::vector<Request> journal();
    bool clear_journal();
    bool fault(const std::string &rule);  // fault("0001 silent") sends "fault 0001 silent"
    bool clear_faults();
    bool send(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload);
    bool hangup();

private:
    bool read_line(std::string &line, int timeout_ms);
    int fd_ = -1;
    std::string buf_;
};

// Waits until the journal holds at least n requests or timeout_ms has passed, and returns the
// journal as it is then; the firmware answers the wait itself, so nothing polls.
std::vector<Request> wait_for_journal(Client &c, size_t n, int timeout_ms = 3000);

// Parses one journal line; false when it is not one.
bool parse_journal_line(const std::string &line, Request &out);

}  // namespace talvosim
