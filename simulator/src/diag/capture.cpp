/*
 * Cuts the traffic of two lines into packets, writes them as a pcap file and reads such files
 * back. MCU bytes pass through one splitter per direction, which hands frames and stray bytes to
 * the writer; PS2 bytes go to the writer directly. A frame carries the time of its start byte but
 * is written when it ends, so packets can stand in the file out of time order. The tap has to be
 * closed, not just dropped: closing flushes both splitters and gives the file its final name.
 */
#include "diag/capture.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame.h"

namespace talvosim {
namespace diag {

namespace {

// The writer puts out the microsecond magic only; the nanosecond one is accepted on reading, where
// next() scales its times down.
constexpr uint32_t kMagicUs = 0xa1b2c3d4, kMagicNs = 0xa1b23c4d;
// A frame's length field larger than any request buffer holds: its bytes are not awaited.
constexpr size_t kMaxLengthField = 5120;
// What one packet may hold; a frame that never ends is cut there.
constexpr size_t kMaxPacket = 8192;

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);  // the writer's own byte order; the magic tells readers which
}

uint32_t get32(const uint8_t *p, bool swapped)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return swapped ? __builtin_bswap32(v) : v;
}

int64_t wall_us()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

bool looks_like_capture(const uint8_t *head, size_t n)
{
    if (n < 4)
        return false;
    // Tried in both byte orders, since the file may come from a machine of the other endianness.
    const uint32_t m = get32(head, false), s = get32(head, true);
    return m == kMagicUs || m == kMagicNs || s == kMagicUs || s == kMagicNs;
}

// A writer still open here was not closed, so its part file is dropped and nothing appears under
// the final name.
CaptureWriter::~CaptureWriter()
{
    if (file_) {
        fclose(file_);
        unlink(temp_.c_str());
    }
}

bool CaptureWriter::open(const std::string &path, std::string &err)
{
    path_ = path;
    // A name of its own, so that two runs given one path never write into each other's file.
    temp_ = path + ".XXXXXX.part";
    // The 5 is the length of ".part", which mkostemps leaves alone while it fills in the six X
    // before it.
    const int fd = mkostemps(&temp_[0], 5, O_CLOEXEC);
    file_ = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!file_) {
        // errno is read before the close and unlink below can overwrite it. Once fdopen succeeds
        // the descriptor belongs to file_, so only this path closes it by hand.
        err = "cannot write capture " + path + ": " + strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            unlink(temp_.c_str());
        }
        return false;
    }
    uint8_t h[24];
    put32(h, kMagicUs);
    const uint16_t major = 2, minor = 4;
    memcpy(h + 4, &major, 2);
    memcpy(h + 6, &minor, 2);
    put32(h + 8, 0);   // time zone
    put32(h + 12, 0);  // accuracy
    put32(h + 16, kCaptureSnap);
    put32(h + 20, kCaptureLinkType);
    // A failed write is not reported here or in write(): failed_ stays set until close(), which
    // then withholds the final name.
    failed_ = fwrite(h, 1, sizeof h, file_) != sizeof h;
    start_us_ = wall_us();
    return true;
}

void CaptureWriter::write(const Record &r)
{
    if (!file_)
        return;
    // The pseudo-header counts towards the snap length, so at most 65531 bytes are stored. The
    // fourth header field keeps the full length, and from the difference next() sets cut.
    const size_t n = std::min<size_t>(r.bytes.size(), kCaptureSnap - kPseudoHeader);
    // Example: t_ms 1500.25 adds 1500250 us to the time of the open; a negative t_ms counts as 0.
    const int64_t t = start_us_ + static_cast<int64_t>(r.t_ms < 0 ? 0 : r.t_ms * 1000.0);
    uint8_t h[16 + kPseudoHeader];
    put32(h, static_cast<uint32_t>(t / 1000000));
    put32(h + 4, static_cast<uint32_t>(t % 1000000));
    put32(h + 8, static_cast<uint32_t>(n + kPseudoHeader));
    put32(h + 12, static_cast<uint32_t>(r.bytes.size() + kPseudoHeader));
    h[16] = static_cast<uint8_t>(r.line);
    h[17] = static_cast<uint8_t>(r.dir);
    h[18] = static_cast<uint8_t>(r.kind);
    h[19] = 0;
    failed_ = failed_ || fwrite(h, 1, sizeof h, file_) != sizeof h;
    failed_ = failed_ || (n && fwrite(r.bytes.data(), 1, n, file_) != n);
}

bool CaptureWriter::close(std::string &err)
{
    if (!file_)
        return true;
    bool ok = !failed_ && fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    // fclose stands first so that it runs even after a failed flush. The rename follows it, when
    // the data is synced and the stream has reported its last error.
    ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (ok && rename(temp_.c_str(), path_.c_str()) == 0)
        return true;
    err = "cannot write capture " + path_ + ": " + strerror(errno);
    unlink(temp_.c_str());
    return false;
}

bool CaptureReader::header(std::string &err)
{
    uint8_t h[24];
    if (fread(h, 1, sizeof h, in_) != sizeof h) {
        err = "too short for a capture";
        return false;
    }
    const uint32_t m = get32(h, false);
    // A first word that is neither magic in this machine's order is read again swapped; only if
    // that fails too is the file no pcap.
    swapped_ = m != kMagicUs && m != kMagicNs;
    const uint32_t mm = get32(h, swapped_);
    if (mm != kMagicUs && mm != kMagicNs) {
        err = "not a pcap capture";
        return false;
    }
    nano_ = mm == kMagicNs;
    const uint32_t link = get32(h + 20, swapped_) & 0x0fffffff;
    if (link != kCaptureLinkType) {
        err = "a capture of link type " + std::to_string(link) + ", not " + std::to_string(kCaptureLinkType);
        return false;
    }
    return true;
}

int CaptureReader::next(Record &r, std::string &err)
{
    uint8_t h[16];
    const size_t got = fread(h, 1, sizeof h, in_);
    // No byte at all is the regular end; part of a header is damage.
    if (got == 0)
        return 0;
    if (got != sizeof h) {
        err = "the capture ends inside a packet header";
        return -1;
    }
    const uint32_t incl = get32(h + 8, swapped_);
    // The lower bound keeps the subtraction of kPseudoHeader below from wrapping, the upper one
    // limits the allocation. A length of 4 gives an empty record.
    if (incl > kCaptureSnap + 256 || incl < kPseudoHeader) {
        err = "packet " + std::to_string(packets_ + 1) + " claims " + std::to_string(incl) + " bytes";
        return -1;
    }
    uint8_t ph[kPseudoHeader];
    r = Record{};
    if (fread(ph, 1, sizeof ph, in_) != sizeof ph) {
        err = "the capture ends inside a packet";
        return -1;
    }
    r.bytes.resize(incl - kPseudoHeader);
    if (!r.bytes.empty() && fread(r.bytes.data(), 1, r.bytes.size(), in_) != r.bytes.size()) {
        err = "the capture ends inside a packet";
        return -1;
    }
    // A pseudo-header of no known line, direction or kind: its bytes are told as no frame's.
    const bool known = ph[0] <= 1 && ph[1] <= 1 && ph[2] <= 1;
    r.line = known ? static_cast<Line>(ph[0]) : Line::kMcu;
    r.dir = known ? static_cast<Dir>(ph[1]) : Dir::kFromDevice;
    r.kind = known ? static_cast<Kind>(ph[2]) : Kind::kBytes;
    r.cut = get32(h + 12, swapped_) > incl;
    const int64_t sub = get32(h + 4, swapped_);
    // Widened to 64 bits before multiplying. Example with nanoseconds: 2 s and 1234567 ns give
    // 2001234 us.
    const int64_t us = static_cast<int64_t>(get32(h, swapped_)) * 1000000 + (nano_ ? sub / 1000 : sub);
    if (first_us_ < 0)
        first_us_ = us;
    // Relative to the first packet read, so a later packet with an earlier stamp gets a negative
    // time.
    r.t_ms = static_cast<double>(us - first_us_) / 1000.0;
    ++packets_;
    r.line_no = packets_;
    return 1;
}

void Splitter::out(Kind kind, std::vector<uint8_t> &bytes, double t_ms)
{
    if (bytes.empty())
        return;
    Record r;
    r.t_ms = t_ms;
    r.dir = dir_;
    r.kind = kind;
    // The swap gives the bytes away without a copy and leaves the splitter's buffer empty, which
    // holding() depends on.
    r.bytes.swap(bytes);
    bytes.clear();
    emit_(ctx_, r);
}

void Splitter::feed(const uint8_t *data, size_t n, double t_ms)
{
    for (size_t i = 0; i < n; ++i)
        byte(data[i], t_ms);
}

// While hunting, bytes gather in noise_; once a start byte follows enough preamble bytes, cur_
// gathers the frame. run_ counts the preamble bytes just before the current one, need_ the bytes
// the state still waits for.
void Splitter::byte(uint8_t b, double t_ms)
{
    if (state_ == State::kHunt) {
        if (noise_.empty())
            noise_t_ = t_ms;
        noise_.push_back(b);
        if (b == kStartByte && run_ >= kPreambleLen) {
            // Two stray bytes, a run of six and the start byte make a size of 9, so from is 2: the
            // stray bytes go out first, and the whole run goes with the frame.
            const size_t from = noise_.size() - 1 - run_;
            cur_.assign(noise_.begin() + static_cast<std::ptrdiff_t>(from), noise_.end());
            noise_.resize(from);
            out(Kind::kBytes, noise_, noise_t_);
            cur_t_ = t_ms;
            state_ = State::kLength;
            need_ = 2;
            run_ = 0;
            return;
        }
        run_ = b == kPreambleByte ? run_ + 1 : 0;
        if (noise_.size() >= kMaxPacket && run_ < noise_.size())
            out(Kind::kBytes, noise_, noise_t_);  // a long stretch of noise, in pieces
        return;
    }
    cur_.push_back(b);
    const size_t start = cur_.size() - 1 - run_;  // where a preamble at the tail would begin
    const bool restart = b == kStartByte && run_ >= kPreambleLen;
    run_ = b == kPreambleByte ? run_ + 1 : 0;
    switch (state_) {
    case State::kLength:
        if (--need_ > 0)
            return;
        {
            size_t at = 0;
            while (at < cur_.size() && cur_[at] == kPreambleByte)
                ++at;
            // Low byte first: 05 00 is 5, the least accepted.
            const size_t len = cur_[at + 1] | (cur_[at + 2] << 8);
            if (len < 5 || len > kMaxLengthField) {
                out(Kind::kFrame, cur_, cur_t_);
                state_ = State::kHunt;
                run_ = 0;
                return;
            }
            // One more for the end byte: a length of 5 awaits six bytes.
            need_ = len + 1;
            state_ = State::kBody;
        }
        return;
    case State::kBody:
    case State::kOverrun:
        // A frame that does not end where its length field says ends where the next begins. The
        // library restarts at a preamble inside a frame it receives; the firmware goes by length.
        if (restart && (state_ == State::kOverrun || dir_ == Dir::kFromDevice)) {
            // The preamble and start byte already received open the next frame, so only its length
            // is awaited.
            std::vector<uint8_t> next(cur_.begin() + static_cast<std::ptrdiff_t>(start), cur_.end());
            cur_.resize(start);
            out(Kind::kFrame, cur_, cur_t_);
            cur_.swap(next);
            cur_t_ = t_ms;
            state_ = State::kLength;
            need_ = 2;
            run_ = 0;
            return;
        }
        // The count runs in kBody alone; in kOverrun need_ stays 0 and does not wrap.
        if (state_ == State::kBody && --need_ == 0) {
            if (b == kEndByte) {
                out(Kind::kFrame, cur_, cur_t_);
                state_ = State::kHunt;
                run_ = 0;
            } else {
                state_ = State::kOverrun;
            }
            return;
        }
        if (cur_.size() >= kMaxPacket) {
            out(Kind::kFrame, cur_, cur_t_);
            state_ = State::kHunt;
            run_ = 0;
        }
        return;
    case State::kHunt: return;
    }
}

// At most one of the two buffers holds bytes, as entering a frame empties noise_ and leaving one
// empties cur_.
void Splitter::flush()
{
    out(Kind::kBytes, noise_, noise_t_);
    out(Kind::kFrame, cur_, cur_t_);
    state_ = State::kHunt;
    run_ = 0;
}

}  // namespace diag
}  // namespace talvosim

namespace talvosim {
namespace diag {

namespace {
constexpr double kQuietMs = 50;
}

bool CaptureTap::open(const std::string &path, std::string &err)
{
    return writer_.open(path, err);
}

void CaptureTap::put(void *ctx, const Record &r)
{
    static_cast<CaptureTap *>(ctx)->writer_.write(r);
}

void CaptureTap::mcu(Dir dir, const uint8_t *data, size_t n, double t_ms)
{
    (dir == Dir::kToDevice ? last_to_ : last_from_) = t_ms;
    (dir == Dir::kToDevice ? to_ : from_).feed(data, n, t_ms);
}

void CaptureTap::ps2(Dir dir, const uint8_t *data, size_t n, double t_ms)
{
    Record r;
    r.t_ms = t_ms;
    r.line = Line::kPs2;
    r.dir = dir;
    r.kind = Kind::kBytes;
    r.bytes.assign(data, data + n);
    writer_.write(r);
}

// Each direction has its own clock. A half-received frame is written as well, and bytes that still
// follow are then hunted through as noise.
void CaptureTap::idle(double t_ms)
{
    if (to_.holding() && t_ms - last_to_ > kQuietMs)
        to_.flush();
    if (from_.holding() && t_ms - last_from_ > kQuietMs)
        from_.flush();
}

bool CaptureTap::close(std::string &err)
{
    // Both flushes must come before the writer closes, since write() drops records once the file
    // is gone.
    to_.flush();
    from_.flush();
    return writer_.close(err);
}

}  // namespace diag
}  // namespace talvosim
