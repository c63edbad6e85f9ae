// Reads an events file as the detector does and compares the lines with a plain reading of
// the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_file.hpp"
#include "src/detector/events_file.hpp"

namespace {

struct Expected {
    std::vector<std::string> lines;
    bool tooLong = false;
};

// One line per line feed, a carriage return before it dropped, up to the first empty line; a
// line that does not fit the buffer with its line feed ends the reading.
Expected plainReading(std::string_view bytes) {
    Expected e;
    while (!bytes.empty()) {
        const size_t lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        const size_t needed = lf == std::string_view::npos ? line.size() + 1 : lf + 1;
        if (needed > detector::kMaxLineBuffer) {
            e.tooLong = true;
            return e;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return e;
        e.lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        bytes.remove_prefix(lf + 1);
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string& path = file.fill(data, size);
    detector::ReadEventsResult got = detector::readEvents(path);
    const Expected want = plainReading(std::string_view(reinterpret_cast<const char*>(data), size));
    if (want.tooLong != static_cast<bool>(got.err)) std::abort();
    if (got.err && got.err.message() != "file scan: token too long") std::abort();
    if (got.events.size() != want.lines.size()) std::abort();
    for (const std::string& line : want.lines) {
        if (got.events.get() != line) std::abort();
    }
    return 0;
}
