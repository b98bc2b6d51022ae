/*
 * Models a thermal printer that draws what it is sent into paper_, one byte of grey per dot and
 * kPaperDots bytes per row. reply() finds the command's row and runs it; the print commands reach
 * paper_ through feed(), which adds a blank row for text_line() or print_chunk() to darken. cut()
 * moves the rows into a Sheet that take_sheets() hands out. control() changes the settings in v_,
 * from which condition() works out whether printing is possible.
 */
#include "devices/printer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

#include "../transcript.h"
#include "../words.h"

namespace talvosim {

namespace {

// A sheet longer than this is cut on its own, so an endless job cannot eat the memory.
constexpr size_t kMaxSheetLines = 40000;
constexpr int kFontPixels = 20;    // DejaVu Sans Mono at 20 px advances 12 dots a column
constexpr int kBaselineDots = 19;  // from the top of a text line
constexpr uint8_t kLineFeed = 0x0D;

bool parse_long(const std::string &s, long max, long &out)
{
    unsigned long v = 0;
    if (!parse_number(s, static_cast<unsigned long>(max), v))
        return false;
    out = static_cast<long>(v);
    return true;
}

// One record of a print data block, as parsed.
struct Record {
    bool parameter = false;
    uint8_t value = 0;  // parameter byte 3
    size_t text_from = 0, text_to = 0;
};

// Splits a block into its records; false at the first malformed one.
bool parse_block(const std::vector<uint8_t> &p, std::vector<Record> &out)
{
    // An empty payload is a valid block of no records. After a false return out holds the records
    // before the bad one.
    out.clear();
    size_t at = 0;
    while (at < p.size()) {
        Record r;
        if (p[at] == 0xAA) {
            // A parameter record is 10 bytes: 0xAA, 0x07, seven parameter bytes and 0xBB.
            // Parameter byte 0 is at offset 2, so byte 3 is at offset 5.
            if (at + 10 > p.size() || p[at + 1] != 0x07 || p[at + 9] != 0xBB)
                return false;
            r.parameter = true;
            r.value = p[at + 5];
            at += 10;
        } else if (p[at] == 0xCC) {
            if (at + 3 > p.size())
                return false;
            // len counts the text and its closing zero. CC 03 00 48 69 00 DD has len 3: the text
            // is at offsets 3 and 4, the zero at 5, 0xDD at 6, and the next record starts 7 bytes
            // on. A len of 0 is refused, since the zero would then be looked for in the length
            // bytes.
            const size_t len = p[at + 1] | (p[at + 2] << 8);
            if (len == 0 || at + 3 + len + 1 > p.size() || p[at + 3 + len - 1] != 0x00 || p[at + 3 + len] != 0xDD)
                return false;
            r.text_from = at + 3;
            r.text_to = at + 3 + len - 1;
            at += 3 + len + 1;
        } else {
            return false;
        }
        out.push_back(r);
    }
    return true;
}

struct Chunk {
    unsigned width = 0, height = 0, location = 0, top = 0, bottom = 0;
    size_t data = 0;  // data bytes after the header
};

bool parse_chunk(const std::vector<uint8_t> &p, Chunk &c)
{
    if (p.size() < 7)
        return false;
    c.width = p[0] | (p[1] << 8);
    c.height = p[2] | (p[3] << 8);
    c.location = p[4];
    c.top = p[5];
    c.bottom = p[6];
    c.data = p.size() - 7;
    return true;
}

std::string condition_text(uint8_t c)
{
    if (c == 0)
        return "condition=0x00 (ok)";
    char buf[32];
    snprintf(buf, sizeof buf, "condition=0x%02X", c);
    std::string s = buf;
    const struct {
        uint8_t bit;
        const char *name;
    } names[] = {
        {kPrinterNoPaper, "no-paper"}, {kPrinterHot, "hot"},     {kPrinterCoverOpen, "cover-open"},
        {kPrinterBadData, "bad-data"}, {kPrinterFault, "fault"},
    };
    for (const auto &n : names)
        if (c & n.bit)
            s += std::string(" ") + n.name;
    return s;
}

std::string describe_density(const Frame &f)
{
    const auto &p = f.payload;
    return p.size() == 1 ? " density=" + std::to_string(p[0]) : " " + describe_bytes(p);
}

std::string describe_text(const Frame &f)
{
    return " " + quoted(f.payload, 0);
}

std::string describe_chunk(const Frame &f)
{
    const auto &p = f.payload;
    Chunk c;
    if (!parse_chunk(p, c))
        return " (short header) " + describe_bytes(p);
    char buf[128];
    snprintf(buf, sizeof buf, " width=%u height=%u location=%u top=%u bottom=%u, %zu data bytes", c.width, c.height,
             c.location, c.top, c.bottom, c.data);
    return buf;
}

std::string describe_block(const Frame &f)
{
    const auto &p = f.payload;
    std::vector<Record> records;
    if (!parse_block(p, records))
        return ", malformed, " + std::to_string(p.size()) + " bytes";
    std::string s = ", " + std::to_string(p.size()) + " bytes, " + std::to_string(records.size()) + " records:";
    for (const Record &r : records) {
        if (r.parameter)
            s += " param=" + hex2(r.value);
        else if (r.text_to - r.text_from == 1 && p[r.text_from] == kLineFeed)
            s += " feed";
        else
            s +=
                " " + quoted({p.begin() + static_cast<long>(r.text_from), p.begin() + static_cast<long>(r.text_to)}, 0);
    }
    return s;
}

std::string describe_status_only(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]);
}

std::string describe_condition(const std::vector<uint8_t> &p)
{
    return " " + condition_text(p[0]);
}

std::string describe_temperature(const std::vector<uint8_t> &p)
{
    return " " + status_text(p[0]) + (p.size() > 1 ? " temperature=" + std::to_string(p[1]) : "");
}

}  // namespace

// Glyphs of a monospaced outline font, rendered one bit per dot as a thermal head prints them.
class Printer::Font {
public:
    // A failed start leaves face_ null; draw() then sets no dots but still returns an advance, so
    // printing goes on with blank text lines.
    Font()
    {
        if (FT_Init_FreeType(&lib_) != 0)
            return;
        if (FT_New_Face(lib_, TALVO_PRINTER_FONT, 0, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(face_, 0, kFontPixels);
    }
    ~Font()
    {
        // The face goes first: closing the library frees its faces too, which would leave face_
        // dangling.
        if (face_)
            FT_Done_Face(face_);
        if (lib_)
            FT_Done_FreeType(lib_);
    }

    // Draws one character with its cell's top-left at (x, top); returns its advance in dots.
    template <typename Dot> int draw(uint32_t code, int x, int top, Dot &&dot)
    {
        // With no glyph the cell stays blank and the pen moves on one column, 384 / 32 = 12 dots.
        if (!face_ || FT_Load_Char(face_, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
            return kPaperDots / kTextColumns;
        const FT_GlyphSlot g = face_->glyph;
        const FT_Bitmap &b = g->bitmap;
        for (unsigned row = 0; row < b.rows; ++row) {
            const unsigned char *bits = b.buffer + static_cast<long>(row) * b.pitch;
            // Columns run from the highest bit of each byte. bitmap_top is how far the first row
            // lies above the baseline: at 14 that row lands 19 - 14 = 5 dots below the cell's top.
            for (unsigned col = 0; col < b.width; ++col)
                if (bits[col / 8] & (0x80 >> (col % 8)))
                    dot(x + g->bitmap_left + static_cast<int>(col),
                        top + kBaselineDots - g->bitmap_top + static_cast<int>(row));
        }
        // FreeType gives the advance in 1/64 pixel: 768 >> 6 is 12 dots.
        return static_cast<int>(g->advance.x >> 6);
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

// Every function here returns true, since a malformed request is answered through the status or
// condition byte.
struct Printer::Rows {
    static bool status(Printer &m, const Frame &, std::vector<uint8_t> &reply)
    {
        reply = {m.condition()};
        return true;
    }

    static bool parameter(Printer &m, const Frame &f, std::vector<uint8_t> &reply)
    {
        // Byte 3 is the same setting that a parameter record carries inside a block. A wrong
        // length is answered with 1 and keeps the old setting.
        const bool good = f.payload.size() == 7;
        if (good)
            m.parameter_ = f.payload[3];
        reply = {static_cast<uint8_t>(good ? 0 : 1)};
        return true;
    }

    static bool density(Printer &m, const Frame &f, std::vector<uint8_t> &reply)
    {
        const auto &p = f.payload;
        const bool good = p.size() == 1 && p[0] <= 15;
        if (good)
            m.v_.density = p[0];
        reply = {static_cast<uint8_t>(good ? 0 : 1)};
        return true;
    }

    static bool value(Printer &m, const Frame &, std::vector<uint8_t> &reply)
    {
        reply = {0};
        return true;
    }

    static bool temperature(Printer &m, const Frame &, std::vector<uint8_t> &reply)
    {
        reply = {m.v_.temperature_status, m.v_.temperature};
        return true;
    }

    static bool print(Printer &m, const Frame &f, std::vector<uint8_t> &reply)
    {
        const auto &p = f.payload;
        // Any condition bit turns the request away before its payload is looked at, so a malformed
        // one then gets the condition and not bad data.
        uint8_t c = m.condition();
        if (c == 0) {
            if (f.cmd == 0x08) {
                c = m.print_chunk(p);
            } else if (f.cmd == 0x0B) {
                c = m.print_block(p);
            } else {
                bool out = false;
                size_t n = 0;
                while (n < p.size() && p[n] != 0)
                    ++n;
                m.text_line(std::string(p.begin(), p.begin() + static_cast<long>(n)), m.parameter_ & 1, out);
                c = out ? kPrinterNoPaper : 0;
            }
        }
        reply = {c};
        return true;
    }
};

namespace {

// The three print commands share one function, which tells them apart by the command byte.
// TableModel keeps a reference to this vector, so it has to outlive the printers. It stands below
// Rows because it takes the addresses of its functions.
const std::vector<Command<Printer>> kCommands = {
    {kPrinterType, 0x01, "printer-status", &Printer::Rows::status, describe_payload, describe_condition},
    {kPrinterType, 0x04, "print-parameter", &Printer::Rows::parameter, describe_payload, describe_status_only},
    {kPrinterType, 0x05, "printer-density", &Printer::Rows::density, describe_density, describe_status_only},
    {kPrinterType, 0x06, "printer-value", &Printer::Rows::value, describe_payload, describe_status_only},
    {kPrinterType, 0x07, "print-text", &Printer::Rows::print, describe_text, describe_condition},
    {kPrinterType, 0x08, "bitmap-chunk", &Printer::Rows::print, describe_chunk, describe_condition},
    {kPrinterType, 0x09, "printer-temperature", &Printer::Rows::temperature, describe_payload, describe_temperature},
    {kPrinterType, 0x0B, "print-block", &Printer::Rows::print, describe_block, describe_condition},
};

}  // namespace

Printer::Printer() : TableModel(kCommands), font_(new Font) {}
Printer::~Printer() = default;

// The paper and heat bits are worked out at each call and not stored in v_.condition, so they
// vanish once paper is back or the reading falls below the limit.
uint8_t Printer::condition() const
{
    uint8_t c = v_.condition;
    if (v_.paper_left == 0)
        c |= kPrinterNoPaper;
    if (v_.temperature >= v_.temperature_limit)
        c |= kPrinterHot;
    return c;
}

uint8_t Printer::ink() const
{
    // Density 0 gives 120 and 15 gives 0, black; blank paper is 255. Without the clamp a density
    // of 16 would give -8, which wraps to 248, nearly white.
    const unsigned d = v_.density > 15 ? 15 : v_.density;
    return static_cast<uint8_t>(255 - (135 + 8 * d));
}

// Returns false with nothing added when the paper is out; a negative paper_left is an endless
// roll. A successful call can grow paper_ or cut a full sheet off it, so pointers and row numbers
// taken before it may be stale. Blank rows count in lines_ and lines_now_ as drawn ones do.
bool Printer::feed()
{
    if (v_.paper_left == 0)
        return false;
    if (paper_.size() / kPaperDots >= kMaxSheetLines)
        cut();
    if (v_.paper_left > 0)
        --v_.paper_left;
    paper_.insert(paper_.end(), kPaperDots, 255);
    ++lines_now_;
    ++lines_;
    return true;
}

// Breaks text at 32 columns or at a newline, so 40 characters without one take two text lines. The
// loop runs once even for empty text, which is how a bare feed comes out as a blank line. out has
// to be false on entry and turns true when the paper ends.
void Printer::text_line(const std::string &text, bool bold, bool &out)
{
    // Parameter 0x09 is bold with 4 extra dots, so a text line takes 24 + 4 = 28 rows.
    const int spacing = parameter_ >> 1;
    size_t at = 0;
    do {
        // A text line is never split between sheets: the cut a feed would make mid-line would
        // take the rows the line is drawn on.
        if (paper_.size() / kPaperDots + kTextLineDots + spacing > kMaxSheetLines)
            cut();
        const size_t top_row = paper_.size() / kPaperDots;
        for (int i = 0; i < kTextLineDots + spacing && !out; ++i)
            out = !feed();
        // The paper may end within the line; dots are then drawn on the rows that were fed and the
        // rest is clipped.
        const size_t rows = paper_.size() / kPaperDots - top_row;
        auto dot = [&](int x, int y) {
            if (x < 0 || x >= kPaperDots || y < 0 || static_cast<size_t>(y) >= rows)
                return;
            paper_[(top_row + y) * kPaperDots + x] = ink();
            // Bold repeats each dot one to the right; the edge test keeps the copy from landing at
            // the start of the next row.
            if (bold && x + 1 < kPaperDots)
                paper_[(top_row + y) * kPaperDots + x + 1] = ink();
        };
        int x = 0;
        for (int col = 0; col < kTextColumns && at < text.size(); ++col, ++at) {
            const unsigned char c = static_cast<unsigned char>(text[at]);
            if (c == '\n') {
                ++at;
                break;
            }
            x += font_->draw(c, x, 0, dot);  // bytes as Latin-1
        }
    } while (at < text.size() && !out);
}

uint8_t Printer::print_block(const std::vector<uint8_t> &p)
{
    std::vector<Record> records;
    // The whole block is parsed before anything prints, so one bad record leaves the paper, the
    // count and the parameter as they were.
    if (!parse_block(p, records))
        return kPrinterBadData;
    ++blocks_;
    bool out = false;
    for (const Record &r : records) {
        if (out)
            break;
        if (r.parameter) {
            // Holds for the text that follows, in this block and in later requests.
            parameter_ = r.value;
            continue;
        }
        const std::string text(p.begin() + static_cast<long>(r.text_from), p.begin() + static_cast<long>(r.text_to));
        // A lone kLineFeed byte becomes empty text: a blank line of the usual height instead of a
        // glyph.
        text_line(text.size() == 1 && text[0] == kLineFeed ? std::string() : text, parameter_ & 1, out);
    }
    // Using up the last row exactly is still a success; the next condition() reports the paper
    // out.
    return out ? kPrinterNoPaper : 0;
}

uint8_t Printer::print_chunk(const std::vector<uint8_t> &p)
{
    Chunk c;
    if (!parse_chunk(p, c))
        return kPrinterBadData;
    // Width rounds down to whole bytes: 100 gives 12 bytes a row, so 96 dots are drawn.
    const unsigned bytes_per_line = c.width / 8;
    // A chunk of no whole line, wider than the head or short of its lines is not printed.
    if (bytes_per_line == 0 || c.height == 0 || c.width > kPaperDots || c.data < size_t{c.height} * bytes_per_line)
        return kPrinterBadData;
    ++chunks_;
    // A width of 200 starts at 92 when centred and at 184 when right; other locations start at 0.
    // The width is at most kPaperDots, so x0 plus the last column stays inside the row.
    const int x0 = c.location == 1   ? (kPaperDots - static_cast<int>(c.width)) / 2
                   : c.location == 2 ? kPaperDots - static_cast<int>(c.width)
                                     : 0;
    bool fed = true;
    for (unsigned i = 0; i < c.top && fed; ++i)
        fed = feed();
    for (unsigned row = 0; row < c.height && fed; ++row) {
        if (!(fed = feed()))
            break;
        const uint8_t *bits = p.data() + 7 + static_cast<size_t>(row) * bytes_per_line;
        // Taken after feed(), which may have moved paper_; the row just added is the last one.
        uint8_t *line = &paper_[paper_.size() - kPaperDots];
        for (unsigned col = 0; col < bytes_per_line * 8; ++col)
            if (bits[col / 8] & (0x80 >> (col % 8)))
                line[x0 + static_cast<int>(col)] = ink();
    }
    for (unsigned i = 0; i < c.bottom && fed; ++i)
        fed = feed();
    return fed ? 0 : kPrinterNoPaper;
}

// busy_ns_ is cleared first so that a silent or unknown request does not report the time of an
// earlier print. lines_now_ counts the rows this request fed: 28 rows at 1560 microseconds make 28
// * 1560000 = 43680000 ns.
Answer Printer::reply(const Frame &f, double, std::vector<uint8_t> &reply)
{
    busy_ns_ = 0;
    if (v_.silent)
        return Answer::kSilent;
    if (!row(f.type, f.cmd))
        return Answer::kNotModelled;
    lines_now_ = 0;
    answer(f, reply);
    busy_ns_ = lines_now_ * v_.line_ns;
    return Answer::kReply;
}

// Swapping moves the rows into the sheet without a copy and leaves paper_ empty for the next one.
// With nothing fed there is no sheet and the result is false. paper_left is not touched, as a cut
// uses no paper.
bool Printer::cut()
{
    if (paper_.empty())
        return false;
    Sheet s;
    s.number = ++sheets_cut_;
    s.height = static_cast<int>(paper_.size() / kPaperDots);
    s.gray.swap(paper_);
    sheets_.push_back(std::move(s));
    return true;
}

bool Printer::take_cut_request()
{
    const bool r = cut_requested_;
    cut_requested_ = false;
    return r;
}

// The swap empties sheets_, so a sheet is handed out once, in the order of cutting.
std::vector<Sheet> Printer::take_sheets()
{
    std::vector<Sheet> s;
    s.swap(sheets_);
    return s;
}

std::string Printer::help() const
{
    return "  printer paper in|out|LINES  a full roll, no paper, or LINES dot lines of paper left\n"
           "  printer condition XX        condition bits added to every print and status reply (hex):\n"
           "      01 no paper, 02 over-temperature, 04 cover open, 08 bad data, 10 fault; any bit\n"
           "      set stops printing\n"
           "  printer temperature N [XX]  the head's reading in degrees, and 0609's status byte\n"
           "  printer limit N             reading at or above which printing stops (bit 02)\n"
           "  printer silent on|off       the printer answers nothing\n"
           "  printer line-time US        time to print one dot line, in microseconds; 0 (the start)\n"
           "      prints at once; a head of 80 mm/s at 8 dots a mm takes about 1560\n"
           "  printer cut                 cut the paper: \"ok PATH\" of the sheet's PNG, or an err\n"
           "  printer counts              \"ok blocks=N chunks=N lines=N\": what printed so far\n"
           "      Paper: 384 dots wide; text records in DejaVu Sans Mono, 32 columns, 24 dots a\n"
           "      line; parameter byte 3: bit 0 bold, bits 1-7 extra dots between text lines;\n"
           "      density 0-15 is the darkness of the dots; bitmap chunks dot for dot, MSB left,\n"
           "      location 0 left, 1 centre, 2 right, spaces in dot lines. What is left on the\n"
           "      paper is cut when the run ends.\n";
}

std::string Printer::values() const
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "printer paper %s\nprinter condition %02X\nprinter density %u\nprinter temperature %u %02X\n"
             "printer limit %u\nprinter silent %s\nprinter line-time %lld\n",
             v_.paper_left < 0 ? "in" : std::to_string(v_.paper_left).c_str(), v_.condition, v_.density, v_.temperature,
             v_.temperature_status, v_.temperature_limit, v_.silent ? "on" : "off",
             static_cast<long long>(v_.line_ns / 1000));
    return buf;
}

std::string Printer::control(const std::vector<std::string> &a, double, std::vector<Output> &)
{
    static const std::vector<CommandForm> forms = {
        {"paper", 1, 1, "printer paper in|out|LINES"},
        {"condition", 1, 1, "printer condition XX"},
        {"temperature", 1, 2, "printer temperature N [XX]"},
        {"limit", 1, 1, "printer limit N"},
        {"silent", 1, 1, "printer silent on|off"},
        {"line-time", 1, 1, "printer line-time US"},
        {"cut", 0, 0, "printer cut"},
        {"counts", 0, 0, "printer counts"},
    };
    const std::string wrong = check_form(a, 1, forms, "printer command");
    if (!wrong.empty())
        return wrong;
    long n = 0;
    const std::string sub = a.size() > 1 ? a[1] : "";
    if (sub == "paper" && a.size() == 3) {
        // -1 is the endless roll; a LINES of 0 is the same as "out".
        if (a[2] == "in")
            v_.paper_left = -1;
        else if (a[2] == "out")
            v_.paper_left = 0;
        else if (parse_long(a[2], 100000000, n))
            v_.paper_left = n;
        else
            return err("bad value; usage: printer paper in|out|LINES");
        return ok();
    }
    if (sub == "condition" && a.size() == 3) {
        uint8_t b = 0;
        if (!parse_hex_byte(a[2], b))
            return err("bad value; usage: printer condition XX");
        v_.condition = b;
        return ok();
    }
    if (sub == "temperature" && (a.size() == 3 || a.size() == 4)) {
        // Starts from the present status, so leaving XX out keeps it. Both values are parsed
        // before either is stored.
        uint8_t status = v_.temperature_status;
        if (!parse_long(a[2], 255, n) || (a.size() == 4 && !parse_hex_byte(a[3], status)))
            return err("bad value; usage: printer temperature N [XX]");
        v_.temperature = static_cast<uint8_t>(n);
        v_.temperature_status = status;
        return ok();
    }
    if (sub == "limit" && a.size() == 3) {
        if (!parse_long(a[2], 255, n))
            return err("bad value; usage: printer limit N");
        v_.temperature_limit = static_cast<uint8_t>(n);
        return ok();
    }
    if (sub == "silent" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
        v_.silent = a[2] == "on";
        return ok();
    }
    if (sub == "line-time" && a.size() == 3) {
        if (!parse_long(a[2], 1000000, n))
            return err("bad value; usage: printer line-time US");
        v_.line_ns = n * 1000;
        return ok();
    }
    if (sub == "cut" && a.size() == 2) {
        // Sheets that feed() or text_line() cut on their own do not set this flag.
        cut_requested_ = cut();
        return cut_requested_ ? ok() : err("nothing printed since the last cut");
    }
    if (sub == "counts" && a.size() == 2)
        return ok("blocks=" + std::to_string(blocks_) + " chunks=" + std::to_string(chunks_) +
                  " lines=" + std::to_string(lines_));
    // Reached by a known word whose value was not taken above, such as "printer silent maybe".
    // check_form() has already accepted the word, so find_form() is asked for a form that is in
    // the list.
    return err(std::string("bad value; usage: ") + find_form(a, 1, forms)->usage);
}

}  // namespace talvosim
