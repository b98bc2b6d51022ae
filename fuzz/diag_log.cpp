// `talvo-sim decode`'s log side: the input as a diagnostic log, fed to the log reader in chunks
// whose sizes the input's first byte chooses, each event told by the decoder.
//
// Properties: every line of the input is counted, each event names a line that exists and none
// comes before the previous one's, and no dump keeps more than its bound.
#include <cstdio>

#include "diag/decode.h"
#include "diag/log_reader.h"
#include "properties.h"

using talvosim::diag::LogEvent;
using talvosim::diag::LogReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    static FILE *sink = fopen("/dev/null", "w");
    talvosim::diag::Decoder decoder(sink, data[0] & 0x80);
    decoder.begin_source("fuzz", false);
    size_t last_line = 0, unknown = 0;
    LogReader reader([&](const LogEvent &e) {
        FUZZ_CHECK(e.line_no >= last_line || e.type == LogEvent::Type::kRecord);
        if (e.type != LogEvent::Type::kRecord)
            last_line = e.line_no;
        FUZZ_CHECK(e.rec.bytes.size() <= LogReader::kMaxDump);
        FUZZ_CHECK(e.rec.masked.empty() || e.rec.masked.size() == e.rec.bytes.size());
        unknown += e.type == LogEvent::Type::kUnknown;
        decoder.event(e);
    });
    for (size_t i = 0; i < n; i += chunk)
        reader.feed(text + i, std::min(chunk, n - i));
    reader.finish();
    decoder.end_source();
    size_t lines = 0;
    for (size_t i = 0; i < n; ++i)
        lines += text[i] == '\n';
    if (n > 0 && text[n - 1] != '\n')
        ++lines;
    FUZZ_CHECK(reader.lines() == lines);
    FUZZ_CHECK(decoder.unknown_lines() == unknown);
    FUZZ_CHECK(last_line <= lines);
    return 0;
}
