#include "services/spool.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "protocol/codec_printer.h"
#include "protocol/packet_service.h"
#include "runtime/events.h"
#include "runtime/logout.h"

std::vector<unsigned char> Pro_PrintOrder;
// Recursive, so that a job can use the public steps (Pro_PrintString, Pro_PrintClrbuf ...) that
// take it themselves.
pthread_mutex_t Pro_PrintLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

namespace {

constexpr unsigned char PARAMETER_MARK = 0x11;
constexpr unsigned char TEXT_MARK = 0x12;
constexpr unsigned char LINE_FEED = 0x0D;
// Texts gather in a block until it holds more than this, so short lines cost few exchanges.
constexpr unsigned short BLOCK_SEND_AFTER = 1023;
constexpr unsigned short CHUNK_BYTES_MAX = 3840;
// The longest text whose record fits one block.
constexpr unsigned short TEXT_MAX = PRINTER_BLOCK_ROOM - TEXT_RECORD_OVERHEAD;
constexpr unsigned short IMAGE_HEADER = PRINTER_CHUNK_HEADER;

unsigned long bitmap_bytes(unsigned short width, unsigned short height)
{
    return static_cast<unsigned long>(width) * height / 8;
}

// Bitmaps whose chunks can all carry whole dot lines. The data has no row padding, so a width
// that is not a multiple of 8 would start rows inside a byte and print more lines than its height.
bool bitmap_printable(unsigned short width, unsigned short height)
{
    const unsigned bytes_per_line = width / 8u;
    return width % 8 == 0 && bytes_per_line > 0 && bytes_per_line <= CHUNK_BYTES_MAX && height > 0;
}

unsigned short wordbuf_free()
{
    return static_cast<unsigned short>(wordbuf_size - wordbuf_cnt);
}

thread_local PrintJobEnd last_end = {};

// The emptying of the print rings (print_rings_emptied) that the queue's first entry came after.
// A later one took the bytes of the entries before it, and those queued after it would be read
// in their place, out of call order: the whole queue is lost then.
unsigned long queue_since_emptying = 0;

void queue_entry(unsigned char kind)
{
    if (Pro_PrintOrder.empty())
        queue_since_emptying = print_rings_emptied;
    Pro_PrintOrder.push_back(kind);
}

bool queue_lost()
{
    return !Pro_PrintOrder.empty() && queue_since_emptying != print_rings_emptied;
}

// The print records of a job not yet sent.
class Block {
public:
    // Sends what is pending, if anything; the exchange's result.
    int flush()
    {
        if (pending_ == 0)
            return 0;
        const unsigned short n = pending_;
        pending_ = 0;
        ++sent_;
        return Pro_PrintString(bytes_, n);
    }
    // Blocks this job has handed to the printer, the one in flight included.
    unsigned sent() const { return sent_; }
    unsigned char *bytes() { return bytes_; }
    unsigned short &pending() { return pending_; }

private:
    unsigned char bytes_[PRINTER_BLOCK_ROOM];
    unsigned short pending_ = 0;
    unsigned sent_ = 0;
};

// Sends a printable bitmap's chunks; chunk (from 1) is the one that failed, or the last one.
int send_bitmap(unsigned short width, unsigned short height, unsigned char location, unsigned char top_space,
                unsigned char bottom_space, unsigned char *data, unsigned &chunk)
{
    const unsigned short bytes_per_line = static_cast<unsigned short>(width / 8);
    const unsigned long total = bitmap_bytes(width, height);
    if (PRODLL_DEBUG)
        stdout_printf("\r\n ProDll: image data total=%lu... \r\n", total);
    // Rows are whole bytes, so chunks of whole dot lines carry every byte: height lines in all.
    const unsigned long max_lines = CHUNK_BYTES_MAX / bytes_per_line;
    unsigned long remaining = height;
    unsigned long offset = 0;
    for (chunk = 1;; ++chunk) {
        const unsigned long lines = std::min(remaining, max_lines);
        const bool last = remaining <= max_lines;
        const unsigned short length = static_cast<unsigned short>(lines * bytes_per_line);
        unsigned char *bytes = data + offset;
        const int res = Pro_Service_Exchange(
            0x06, 0x08, Pro_WaitTimeout,
            [&](_protocol_packet_in_ *p) {
                return Pro_0608_Pack(width, static_cast<unsigned short>(lines), location, offset == 0 ? top_space : 0,
                                     last ? bottom_space : 0, length, bytes, p);
            },
            Pro_0608_Unpack);
        if (res != 0 || last)
            return res;
        remaining -= lines;
        offset += length;
        if (PRODLL_DEBUG)
            stdout_printf("\r\n ProDll: image data remain=%lu... \r\n", total - offset);
    }
}

// One job's walk over the queue, and where it stopped.
struct Job {
    Block block;
    _s_0604_in_ record = {};
    PrintJobEnd end = {};

    // Records where a failure happened; passes the result on.
    int failed(int res, PrintStep step, unsigned number)
    {
        if (res != 0 && end.step == PrintStep::NONE) {
            end.step = step;
            end.number = number;
        }
        return res;
    }
    int flush()
    {
        const int res = block.flush();
        return failed(res, PrintStep::BLOCK, block.sent());
    }
    // Makes room for a record of the given size by sending the block first when it would not fit.
    int make_room(unsigned long record) { return block.pending() + record > PRINTER_BLOCK_ROOM ? flush() : 0; }
};

int queue_parameter(Job &job)
{
    Block &block = job.block;
    unsigned char mark = 0, value = 0, close = 0;
    // The closing marker's value means nothing, but an entry without it is not whole.
    if (!wordbuf_getchar(&mark) || mark != PARAMETER_MARK || !wordbuf_getchar(&value) || !wordbuf_getchar(&close))
        return job.failed(PRINT_QUEUE_BROKEN, PrintStep::READ, 0);
    _s_0604_in_ &record = job.record;
    record.parameter[3] = value;
    if (const int res = job.make_room(PARAMETER_RECORD_SIZE))
        return res;
    pack_0604(&record, 1, block.bytes(), block.pending());
    return 0;
}

int queue_text(Job &job)
{
    Block &block = job.block;
    unsigned char text[wordbuf_size + 1];
    unsigned char b = 0;
    if (!wordbuf_getchar(&b) || b != TEXT_MARK)
        return job.failed(PRINT_QUEUE_BROKEN, PrintStep::READ, 0);
    unsigned short n = 0;
    for (;;) {
        // A ring that runs empty before the closing marker holds no whole text.
        if (!wordbuf_getchar(&b))
            return job.failed(PRINT_QUEUE_BROKEN, PrintStep::READ, 0);
        if (b == TEXT_MARK)
            break;
        text[n++] = b;  // the ring never holds more than the buffer
    }
    text[n] = 0;
    if (n > TEXT_MAX)
        return job.failed(PRINT_QUEUE_BROKEN, PrintStep::READ, 0);
    if (const int res = job.make_room(n + TEXT_RECORD_OVERHEAD))
        return res;
    pack_0607(text, 1, block.bytes(), block.pending());
    return block.pending() > BLOCK_SEND_AFTER ? job.flush() : 0;
}

int queue_image(Job &job)
{
    unsigned char h[IMAGE_HEADER];
    for (unsigned char &b : h) {
        if (!imgbuf_getchar(&b))
            return job.failed(PRINT_QUEUE_BROKEN, PrintStep::READ, 0);
    }
    const unsigned short width = static_cast<unsigned short>(h[0] | h[1] << 8);
    const unsigned short height = static_cast<unsigned short>(h[2] | h[3] << 8);
    const unsigned char location = h[4], top_space = h[5], bottom_space = h[6];
    if (PRODLL_DEBUG) {
        stdout_printf("\r\n ProDll: width=%d, height=%d... \r\n", width, height);
        stdout_printf("\r\n ProDll: location=%d, top_space=%d, bottom_space=%d... \r\n", location, top_space,
                      bottom_space);
    }
    // Only an image whose every byte is still queued may print: never stale or foreign bytes,
    // and nothing of it before all of it has been taken.
    const unsigned long length = bitmap_bytes(width, height);
    std::unique_ptr<unsigned char[]> pixels;
    bool whole = bitmap_printable(width, height) && length <= imgbuf_cnt;
    if (whole) {
        pixels.reset(new (std::nothrow) unsigned char[length]());
        if (!pixels)
            return job.failed(PRINT_QUEUE_FULL, PrintStep::READ, 0);
        for (unsigned long i = 0; i < length && whole; ++i)
            whole = imgbuf_getchar(&pixels[i]) == 1;
    }
    if (!whole) {
        if (PRODLL_DEBUG)
            stdout_printf("\r\n ProDll: get bitmap data fail... \r");
        return job.failed(PRINT_QUEUE_BROKEN, PrintStep::READ, 0);
    }
    if (PRODLL_DEBUG)
        stdout_printf("\r\n ProDll: get bitmap data ok... \r");
    if (const int res = job.flush())
        return res;
    unsigned chunk = 0;
    const int res = send_bitmap(width, height, location, top_space, bottom_space, pixels.get(), chunk);
    return job.failed(res, PrintStep::CHUNK, chunk);
}

int print_queue(PrintJobEnd &end)
{
    Job job;
    job.end.entries = static_cast<unsigned>(Pro_PrintOrder.size());
    int res = 0;
    for (unsigned char kind : Pro_PrintOrder) {
        ++job.end.entry;
        switch (kind) {
        case PRINT_ORDER_PARAMETER: res = queue_parameter(job); break;
        case PRINT_ORDER_TEXT: res = queue_text(job); break;
        case PRINT_ORDER_IMAGE: res = queue_image(job); break;
        default: break;
        }
        if (res != 0)
            break;
    }
    if (res == 0) {
        job.end.entry = 0;  // the closing block belongs to no single entry
        res = job.flush();
    }
    end = job.end;
    end.result = res;
    return res;
}

}  // namespace

int Mini_printer_parameter_set_mid(unsigned char *parameters)
{
    PrintLock job;
    const unsigned char entry[] = {PARAMETER_MARK, parameters[3], PARAMETER_MARK};
    // Room is checked first: an entry without its bytes would end the job with 105, after a
    // success that told the caller the receipt was whole.
    if (sizeof entry > wordbuf_free())
        return PRINT_QUEUE_FULL;
    for (unsigned char b : entry)
        wordbuf_putchar(b);
    queue_entry(PRINT_ORDER_PARAMETER);
    return 0;
}

int Mini_printer_font_print_mid(unsigned char mode, unsigned char *text)
{
    PrintLock job;
    if (mode > 1 || (mode == 1 && !text))
        return PRINT_INPUT_REFUSED;
    const unsigned char line_feed[] = {LINE_FEED};
    const unsigned char *bytes = mode == 0 ? line_feed : text;
    const size_t n = mode == 0 ? 1 : strlen(reinterpret_cast<const char *>(text));
    // A 0x12 inside would end the text early and shift every later entry.
    if (n > TEXT_MAX || memchr(bytes, TEXT_MARK, n))
        return PRINT_INPUT_REFUSED;
    // Room is checked first, so a refused text leaves nothing behind to poison the queue.
    if (n + 2 > wordbuf_free())
        return PRINT_QUEUE_FULL;
    wordbuf_putchar(TEXT_MARK);
    for (size_t i = 0; i < n; ++i)
        wordbuf_putchar(bytes[i]);
    wordbuf_putchar(TEXT_MARK);
    queue_entry(PRINT_ORDER_TEXT);
    return 0;
}

int Mini_printer_bmp_print_mid(unsigned short width, unsigned short height, unsigned char *data, unsigned char location,
                               unsigned char top_space, unsigned char bottom_space)
{
    PrintLock job;
    logout_put(PRODLL_DEBUG, "\r\n ProDll: Mini_printer_bmp_print_mid called... \r\n");
    if (!bitmap_printable(width, height) || !data)
        return PRINT_INPUT_REFUSED;
    const unsigned long length = bitmap_bytes(width, height);
    if (imgbuf_available() <= length + IMAGE_HEADER)
        return PRINT_QUEUE_FULL;
    logout_put(PRODLL_DEBUG, "\r\n ProDll: put image data... \r\n");
    const unsigned char header[IMAGE_HEADER] = {
        static_cast<unsigned char>(width & 0xFF),
        static_cast<unsigned char>(width >> 8),
        static_cast<unsigned char>(height & 0xFF),
        static_cast<unsigned char>(height >> 8),
        location,
        top_space,
        bottom_space,
    };
    for (unsigned char b : header)
        imgbuf_putchar(b);
    for (unsigned long i = 0; i < length; ++i)
        imgbuf_putchar(data[i]);
    queue_entry(PRINT_ORDER_IMAGE);
    return 0;
}

int Pro_PrintStart()
{
    PrintLock job;
    last_end = {};
    int res = 0;
    if (queue_lost()) {
        res = PRINT_QUEUE_BROKEN;
        last_end = {res, PrintStep::READ, 1, static_cast<unsigned>(Pro_PrintOrder.size()), 0};
    } else if (!Pro_PrintOrder.empty()) {
        res = print_queue(last_end);
    }
    Pro_PrintClrbuf();
    return res;
}

const PrintJobEnd &Pro_PrintLastEnd()
{
    return last_end;
}

int Pro_PrintString(unsigned char *block, unsigned short length)
{
    PrintLock job;
    Pro_060B_Dump(block, length);
    return Pro_Service_Exchange(
        0x06, 0x0B, Pro_WaitTimeout, [&](_protocol_packet_in_ *p) { return Pro_060B_Frame(block, length, p); },
        Pro_060B_Unpack);
}

int Pro_Printbitmap(unsigned short width, unsigned short height, unsigned char location, unsigned char top_space,
                    unsigned char bottom_space, unsigned char *data)
{
    PrintLock job;
    if (!bitmap_printable(width, height))
        return PRINT_INPUT_REFUSED;
    unsigned chunk = 0;
    return send_bitmap(width, height, location, top_space, bottom_space, data, chunk);
}

void Pro_PrintClrbuf()
{
    PrintLock job;
    wordbuf_clr();
    imgbuf_clr();
    Pro_PrintOrder.clear();
}
