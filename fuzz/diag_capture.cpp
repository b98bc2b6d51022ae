// `talvo-sim decode`'s capture side and the capture's splitter: the input read as a capture, and
// cut into frames and bytes of no frame in chunks whose sizes its first byte chooses.
//
// Properties: the reader ends (at the end or at a damaged packet) with packets within the
// snapshot length; the splitter's records, one after the other, are exactly the input's bytes.
#include <cstdio>

#include "diag/capture.h"
#include "diag/decode.h"
#include "properties.h"

using talvosim::diag::CaptureReader;
using talvosim::diag::Record;
using talvosim::diag::Splitter;

namespace {

void collect(void *ctx, const Record &r)
{
    FUZZ_CHECK(!r.bytes.empty());
    auto *all = static_cast<std::vector<uint8_t> *>(ctx);
    all->insert(all->end(), r.bytes.begin(), r.bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *in = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "rb");
    if (in) {
        static FILE *sink = fopen("/dev/null", "w");
        talvosim::diag::Decoder decoder(sink, data[0] & 1);
        decoder.begin_source("fuzz", true);
        CaptureReader reader(in);
        std::string err;
        if (reader.header(err)) {
            Record r;
            int rc;
            while ((rc = reader.next(r, err)) == 1) {
                FUZZ_CHECK(r.bytes.size() <= talvosim::diag::kCaptureSnap + 256);
                decoder.record(r);
            }
            FUZZ_CHECK(rc == 0 || !err.empty());
            FUZZ_CHECK(reader.packets() <= size / 20);
        }
        decoder.end_source();
        fclose(in);
    }
    const size_t chunk = 1 + data[0] % 32;
    std::vector<uint8_t> out;
    Splitter split(data[0] & 0x40 ? talvosim::diag::Dir::kFromDevice : talvosim::diag::Dir::kToDevice, collect, &out);
    for (size_t i = 1; i < size; i += chunk)
        split.feed(data + i, std::min(chunk, size - i), 0);
    split.flush();
    FUZZ_CHECK(out.size() == size - 1 && std::equal(out.begin(), out.end(), data + 1));
    return 0;
}
