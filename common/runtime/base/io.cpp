/*
 * Supplies the one shared end-of-stream error and a loop that finishes partial writes.
 */
#include "common/runtime/base/io.hpp"

namespace base {

const Error& endOfStream() {
    static const Error eof = newError("EOF");
    return eof;
}

IoResult writeAll(Writer& w, std::span<const char> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        IoResult r = w.Write(buffer.subspan(done));
        done += r.count;
        if (r.err) return {done, r.err};
        // A writer reporting zero bytes and no error would otherwise keep this loop running
        // forever.
        if (r.count == 0) return {done, newError("short write")};
    }
    return {done, {}};
}

}  // namespace base
