// The PS2 channel's line assembly: a CProcPS2 of this target's own fed the input in chunks whose
// sizes the input chooses, its processing pass run after some chunks, and lines read with
// ReadData (0 ms) after some; no port, no threads.
//
// Properties: the receive ring counts exactly the bytes it took; the lines read are exactly the
// lines of those bytes, each ending in 0x0D and at most PS2_LINE_MAX bytes, a longer run without
// 0x0D discarded in PS2_LINE_MAX-byte pieces, a line the full line ring cannot hold dropped whole,
// and a line that lost bytes to the full receive ring dropped whole (a lost 0x0D ends it there);
// a read writes nothing past the caller's PS2_LINE_MAX bytes, and without a line nothing at all.
#include <algorithm>
#include <deque>

#include "link/proc_ps2.h"
#include "properties.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The lines that should come out, as the channel is documented to cut them.
class LineModel {
public:
    void byte(uint8_t b)
    {
        pending_.push_back(b);
        if (b == PS2_LINE_END) {
            if (!damaged_ && queued_ + pending_.size() <= sizeof(CProcPS2::cmdbuf)) {
                queued_ += pending_.size();
                lines_.push_back(pending_);
            }
            pending_.clear();
            damaged_ = false;
        } else if (pending_.size() == PS2_LINE_MAX) {
            pending_.clear();
            damaged_ = false;
        }
    }
    // A byte the receive ring had no room for: the line it belonged to is damaged, and a lost
    // 0x0D ends that line unseen.
    void lost(uint8_t b)
    {
        if (b == PS2_LINE_END) {
            pending_.clear();
            damaged_ = false;
        } else {
            damaged_ = true;
        }
    }
    bool next(Bytes &line)
    {
        if (lines_.empty())
            return false;
        line = lines_.front();
        lines_.pop_front();
        queued_ -= line.size();
        return true;
    }

private:
    Bytes pending_;
    bool damaged_ = false;
    std::deque<Bytes> lines_;
    size_t queued_ = 0;
};

// Returns whether a line was there to read.
bool read_line(CProcPS2 &ps2, LineModel &model)
{
    Guarded line(PS2_LINE_MAX), len(sizeof(unsigned short));
    const int got =
        ps2.ReadData(reinterpret_cast<char *>(line.data()), reinterpret_cast<unsigned short *>(len.data()), 0);
    FUZZ_CHECK(line.guards_intact() && len.guards_intact());
    Bytes expected;
    if (!model.next(expected)) {
        FUZZ_CHECK(got == 0 && line.untouched() && len.untouched());
        return false;
    }
    unsigned short n;
    memcpy(&n, len.data(), sizeof n);
    FUZZ_CHECK(got == 1 && n == expected.size() && std::equal(expected.begin(), expected.end(), line.data()));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    without_timer_slack();
    CProcPS2 ps2;
    ps2.opened = 1;  // what ReadData asks of an open channel; the port itself is never used
    LineModel model;
    // Received, not yet seen by a processing pass: each byte, and whether the ring took it.
    std::vector<std::pair<uint8_t, bool>> unprocessed;
    auto process = [&] {
        ps2.rxbuf_proc();
        for (const auto &b : unprocessed) {
            if (b.second)
                model.byte(b.first);
            else
                model.lost(b.first);
        }
        unprocessed.clear();
    };
    InputReader in(data, size);
    while (in.left()) {
        // Bit 7: run the processing pass after this chunk; bit 6: then read a line; bits 0-5:
        // the chunk's length less one.
        const uint8_t control = in.byte();
        size_t got = 0;
        const uint8_t *chunk = in.take((control & 0x3f) + 1u, &got);
        const size_t before = ps2.rxbuf_cnt, took = std::min(got, sizeof ps2.rxbuf - before);
        CProcPS2::OnDataRecv(&ps2, reinterpret_cast<char *>(const_cast<uint8_t *>(chunk)),
                             static_cast<unsigned short>(got));
        FUZZ_CHECK(ps2.rxbuf_cnt == before + took);
        for (size_t i = 0; i < got; ++i)
            unprocessed.emplace_back(chunk[i], i < took);
        if (control & 0x80)
            process();
        if (control & 0x40)
            read_line(ps2, model);
    }
    process();
    // Every line that is left, then nothing.
    while (read_line(ps2, model)) {
    }
    return 0;
}
