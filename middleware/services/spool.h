// The print spooler: a receipt is queued entry by entry inside the library (nothing reaches the
// printer), then printed as one job in call order, in print data blocks and bitmap chunks.
#pragma once

#include <pthread.h>

#include <vector>

// Results beyond the exchange's (0, 98-102, 111 printer condition, 246 no reply, 247 not written):
constexpr int PRINT_QUEUE_FULL = 104;     // no room in the queue for the entry
constexpr int PRINT_QUEUE_BROKEN = 105;   // the rings no longer hold what the order list says
constexpr int PRINT_INPUT_REFUSED = 106;  // an input that would print wrongly: nothing queued

// Kinds of the order list's entries.
constexpr unsigned char PRINT_ORDER_PARAMETER = 0;
constexpr unsigned char PRINT_ORDER_TEXT = 1;
constexpr unsigned char PRINT_ORDER_IMAGE = 2;

// One byte per queued entry, in call order; emptied (keeping its storage) only by Pro_PrintClrbuf.
extern std::vector<unsigned char> Pro_PrintOrder;

// A print job is one unit: every printer service holds this for its whole run, so a job is never
// interleaved with a query, a queueing call or a stop from another thread; the link's opening
// holds it while it empties the print rings. Taken before any channel lock of the exchange or of
// the channels' set-up, never inside one.
extern pthread_mutex_t Pro_PrintLock;
class PrintLock {
public:
    PrintLock() { pthread_mutex_lock(&Pro_PrintLock); }
    ~PrintLock() { pthread_mutex_unlock(&Pro_PrintLock); }
    PrintLock(const PrintLock &) = delete;
    PrintLock &operator=(const PrintLock &) = delete;
};

// Queues parameter byte 3 of the 7 given (the others are never sent). 0 queued; 104, nothing
// queued, when the word ring lacks room for the entry's 3 bytes.
int Mini_printer_parameter_set_mid(unsigned char *parameters);
// Mode 0 queues a line feed (text not read), mode 1 the text up to its 0 byte. 0 queued; 104 no
// room (the bytes already put stay behind, no entry is added); 106, nothing queued, for another
// mode, a text holding the byte 0x12 or a text longer than 4091 bytes (no block could carry it).
int Mini_printer_font_print_mid(unsigned char mode, unsigned char *text);
// Queues a bitmap of height rows of width/8 bytes (data: width * height / 8 bytes), which prints
// exactly height dot lines. 0 queued; 104 when the entry does not fit the image ring with a byte
// to spare; 106, nothing queued, for a width that is not a multiple of 8 (rows carry no padding,
// so they would not start on a byte), narrower than 8 or wider than 30720 dots, or of no rows.
int Mini_printer_bmp_print_mid(unsigned short width, unsigned short height, unsigned char *data, unsigned char location,
                               unsigned char top_space, unsigned char bottom_space);
// Prints the queue and empties it, whatever the outcome. 0 printed (also for an empty queue,
// with nothing sent); 105 with nothing sent when the link was closed and opened again since the
// queue's first entry (the rings lost their bytes, and entries queued since would be read in the
// place of the lost ones), and 105 when an entry's bytes are otherwise missing from the rings,
// ending the job before any byte of that entry is sent; else the first failing exchange's result. Blocks for up to the reply wait per block or chunk. The link's
// reopening empties the rings under the print lock, so it never falls inside a job.
int Pro_PrintStart();

// Where a job stopped, so that a failed start can tell why (the Java bridge logs it).
enum class PrintStep : unsigned char {
    NONE,   // the job printed
    READ,   // taking an entry back from the rings (105), or no memory for a bitmap (104)
    BLOCK,  // a print data block exchange
    CHUNK,  // a bitmap chunk exchange
};
struct PrintJobEnd {
    int result;        // Pro_PrintStart's result
    PrintStep step;    // the step that failed
    unsigned entry;    // the order list's entry at fault (from 1); 0 for the job's closing block
    unsigned entries;  // entries the job held
    unsigned number;   // the job's block, or the bitmap's chunk, that failed (from 1)
};
// The end of the calling thread's latest Pro_PrintStart (all zero before its first).
const PrintJobEnd &Pro_PrintLastEnd();
// One print data block exchange: the exchange's result.
int Pro_PrintString(unsigned char *block, unsigned short length);
// A bitmap in chunks of whole dot lines, at most 3840 bytes each, one in flight: height lines in
// all. 0, the first failing chunk's result, or 106 (nothing sent) for a bitmap that
// Mini_printer_bmp_print_mid refuses.
int Pro_Printbitmap(unsigned short width, unsigned short height, unsigned char location, unsigned char top_space,
                    unsigned char bottom_space, unsigned char *data);
// Discards everything queued; sends nothing.
void Pro_PrintClrbuf();
