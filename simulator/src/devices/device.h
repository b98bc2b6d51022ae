#pragma once
// The shape every device model behind the simulated microcontroller has. The dispatcher
// (firmware.h) journals each request, hands a well-formed one to the model that serves its
// command, applies the faults over the model's answer and frames it; a model does no I/O.
//
// To add a device: implement DeviceModel in a file of its own under devices/ (a TableModel with
// one Command row per command it answers), and add it to the list in Firmware's constructor
// (firmware.cpp). To add a command to a model: one row in its table. Its control words must not clash with the
// dispatcher's own (fault, faults, faults-clear, send, hangup, journal, journal-clear,
// wait-journal, values, help) nor with another model's.

#include <cstdint>
#include <string>
#include <vector>

#include "../firmware_values.h"
#include "../frame.h"
#include "../transcript.h"

namespace talvosim {

// Bytes to write on the line, scheduled by the terminal.
struct Output {
    std::vector<uint8_t> bytes;
    int64_t delay_ns = 0;  // counted from the moment the previous output is out
    bool hangup = false;
};

// What a model makes of a request.
enum class Answer {
    kReply,        // the payload is the reply
    kSilent,       // the device is there but does not answer (a silenced slot)
    kNotModelled,  // the model has no such command: no reply unless a fault gives one
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // True for the commands this model answers, by frame type and command byte (each command has
    // one model; most models serve whole types).
    virtual bool serves(uint8_t type, uint8_t cmd) const = 0;
    // The answer to a well-formed request of a command it serves; t_ms is the terminal's clock.
    virtual Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) = 0;
    // How long the device worked on the last request before its reply (a printer printing).
    virtual int64_t busy_ns() const { return 0; }
    // The reply that went out to a request it served, as the faults left it: what the library
    // saw, so that state it switches follows the answer and not the model's intent.
    virtual void answered(const Frame & /*request*/, const std::vector<uint8_t> & /*payload*/) {}

    // The first words of the control lines it takes, e.g. {"psam"}.
    virtual std::vector<std::string> control_words() const = 0;
    // One control line (words[0] is one of control_words()); returns complete reply lines ("ok
    // ...\n" or "err ...\n"). Unsolicited frames go into out, built with build_frame.
    virtual std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) = 0;
    // Its current values for `values`, and its commands for `help`: lines ending in '\n'.
    virtual std::string values() const = 0;
    virtual std::string help() const = 0;

    // True for the commands whose payloads are secret (passwords, keys, APDUs, card data) in the
    // request or the reply: the transcript shows their bytes as "**".
    virtual bool secret(uint8_t /*type*/, uint8_t /*cmd*/, bool /*request*/) const { return false; }
    // For the transcript: the command's name (nullptr: unknown to this model), and the text after
    // "TT/CC name request|reply" ("" for nothing more). Secrets are shown as "**".
    virtual const char *command_name(uint8_t type, uint8_t cmd) const = 0;
    // The commands it answers, as TTCC (type << 8 | command), in the order of its table.
    virtual std::vector<uint16_t> commands() const = 0;
    virtual std::string describe_request(const Frame &request) const = 0;
    virtual std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload) const = 0;
};

// The describers many commands share: a request's payload bytes, if any; a reply's status byte
// and the bytes after it.
inline std::string describe_payload(const Frame &request)
{
    return request.payload.empty() ? "" : " " + describe_bytes(request.payload);
}
inline std::string describe_status(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 1 ? " +" + describe_bytes({p.begin() + 1, p.end()}) : "");
}

// One command a model answers: everything the dispatcher, the transcript, the help and the
// guide's page know of it.
template <class Model> struct Command {
    uint8_t type, cmd;
    const char *name;  // as the transcript, the help and the guide name it
    // The reply payload to a well-formed request that reached the model; false when the request is
    // malformed (the model answers that its own way).
    bool (*reply)(Model &model, const Frame &request, std::vector<uint8_t> &payload);
    // The text after "TT/CC name request" and after "TT/CC name reply" (a payload that is not empty).
    std::string (*describe_request)(const Frame &request);
    std::string (*describe_reply)(const std::vector<uint8_t> &payload);
    // Payloads shown as "**", as the library's log masks them.
    bool secret_request = false, secret_reply = false;
    // The reply's status byte that `set status TTCC XX` changes, and its name in the help when
    // that is not "status" (nullptr for none).
    uint8_t FirmwareValues::*status = nullptr;
    const char *status_name = nullptr;
    // What the reply that went out changes in the model (DeviceModel::answered), or nullptr.
    void (*answered)(Model &model, const Frame &request, const std::vector<uint8_t> &payload) = nullptr;
};

// A model whose commands are the rows of its table; it serves exactly those. Its replies are the
// static functions of its nested struct Rows, defined beside the table in the model's file, so
// that a command is added there alone.
template <class Model> class TableModel : public DeviceModel {
public:
    explicit TableModel(const std::vector<Command<Model>> &rows) : rows_(rows) {}

    bool serves(uint8_t type, uint8_t cmd) const override { return row(type, cmd) != nullptr; }
    bool secret(uint8_t type, uint8_t cmd, bool request) const override
    {
        const Command<Model> *r = row(type, cmd);
        return r && (request ? r->secret_request : r->secret_reply);
    }
    const char *command_name(uint8_t type, uint8_t cmd) const override
    {
        const Command<Model> *r = row(type, cmd);
        return r ? r->name : nullptr;
    }
    std::vector<uint16_t> commands() const override
    {
        std::vector<uint16_t> all;
        for (const Command<Model> &r : rows_)
            all.push_back(static_cast<uint16_t>(r.type << 8 | r.cmd));
        return all;
    }
    void answered(const Frame &f, const std::vector<uint8_t> &payload) override
    {
        const Command<Model> *r = row(f.type, f.cmd);
        if (r && r->answered)
            r->answered(*static_cast<Model *>(this), f, payload);
    }
    std::string describe_request(const Frame &f) const override { return row(f.type, f.cmd)->describe_request(f); }
    std::string describe_reply(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload) const override
    {
        return row(type, cmd)->describe_reply(payload);
    }

protected:
    const Command<Model> *row(uint8_t type, uint8_t cmd) const
    {
        for (const Command<Model> &r : rows_)
            if (r.type == type && r.cmd == cmd)
                return &r;
        return nullptr;
    }
    // The row's reply for a request the model took in; false: malformed.
    bool answer(const Frame &f, std::vector<uint8_t> &payload)
    {
        return row(f.type, f.cmd)->reply(*static_cast<Model *>(this), f, payload);
    }
    const std::vector<Command<Model>> &rows() const { return rows_; }

private:
    const std::vector<Command<Model>> &rows_;
};

}  // namespace talvosim
