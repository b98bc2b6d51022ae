#pragma once
// The thermal printer behind the microcontroller (frame type 0x06), 384 dots wide: it takes
// print data blocks and bitmap chunks, answers each with a condition byte and renders what it
// printed onto paper, which a cut hands out as a sheet. A pure model: frames in, reply payloads
// and sheets out; the terminal does the writing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device.h"

namespace talvosim {

constexpr uint8_t kPrinterType = 0x06;
constexpr int kPaperDots = 384;

// This firmware's condition bits (byte 0 of a print or status reply).
constexpr uint8_t kPrinterNoPaper = 0x01;
constexpr uint8_t kPrinterHot = 0x02;  // print head at or above its limit: nothing prints
constexpr uint8_t kPrinterCoverOpen = 0x04;
constexpr uint8_t kPrinterBadData = 0x08;  // a malformed block or chunk: nothing of it prints
constexpr uint8_t kPrinterFault = 0x10;

// The printer's own values, as a terminal starts with them; `printer ...` commands change them.
struct PrinterValues {
    uint8_t density = 8;             // 0 to 15, the darkness of a dot; 0605 with more is refused
    uint8_t temperature = 32;        // the head's reading in degrees, reported by 0609
    uint8_t temperature_status = 0;  // status byte of 0609
    uint8_t temperature_limit = 65;  // at or above it, print requests get kPrinterHot
    uint8_t condition = 0;           // bits added to every print and status reply
    long paper_left = -1;            // dot lines of paper still on the roll; -1 endless
    int64_t line_ns = 0;             // time to print one dot line; the reply waits for the printing
    bool silent = false;             // the printer never answers
};
// Parameter byte 3 of a parameter record: bit 0 bold text, bits 1 to 7 extra dots between lines.
constexpr int kTextLineDots = 24;  // one text line: 32 columns of 12 dots
constexpr int kTextColumns = kPaperDots / 12;

// A cut piece of paper: gray levels, 255 white, row after row.
struct Sheet {
    int number = 0;
    int height = 0;
    std::vector<uint8_t> gray;
};

// Control: `printer ...`.
class Printer : public TableModel<Printer> {
public:
    Printer();
    ~Printer() override;
    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;

    // The whole type: a silenced printer answers nothing, not even what it does not know.
    bool serves(uint8_t type, uint8_t) const override { return type == kPrinterType; }
    Answer reply(const Frame &request, double t_ms, std::vector<uint8_t> &payload) override;
    int64_t busy_ns() const override { return busy_ns_; }
    std::vector<std::string> control_words() const override { return {"printer"}; }
    std::string control(const std::vector<std::string> &words, double t_ms, std::vector<Output> &out) override;
    std::string values() const override;
    std::string help() const override;

    // Cuts the paper when something is printed on it; true when a sheet was finished.
    bool cut();
    // Finished sheets, oldest first (the terminal writes them), and whether the last control line
    // asked for a cut that produced one (its reply then names the file).
    std::vector<Sheet> take_sheets();
    bool take_cut_request();
    const PrinterValues &state() const { return v_; }
    const std::vector<uint8_t> &paper() const { return paper_; }  // not yet cut, kPaperDots a row

    struct Rows;  // its commands' replies, beside its table

private:
    class Font;
    uint8_t condition() const;
    uint8_t print_block(const std::vector<uint8_t> &p);
    uint8_t print_chunk(const std::vector<uint8_t> &p);
    // Adds a dot line to the paper; false when the paper ran out.
    bool feed();
    uint8_t ink() const;
    void text_line(const std::string &text, bool bold, bool &out);

    PrinterValues v_;
    std::unique_ptr<Font> font_;
    uint8_t parameter_ = 0;
    std::vector<uint8_t> paper_;  // kPaperDots gray bytes per dot line
    int sheets_cut_ = 0;
    std::vector<Sheet> sheets_;
    bool cut_requested_ = false;
    int64_t lines_now_ = 0, busy_ns_ = 0;
    unsigned long blocks_ = 0, chunks_ = 0, lines_ = 0;
};

}  // namespace talvosim
