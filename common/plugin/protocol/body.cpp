/*
 * Holds request and response bodies in memory and reads streams to their end under a size limit.
 * Both readers keep their bytes in one string and move pos_ forward, never past its size, so the
 * subtraction of the two cannot wrap.
 */
#include "common/plugin/protocol/body.hpp"

#include <algorithm>
#include <cstring>

namespace protocol {

// Ten bytes read through a buffer of four come as 4, 4 and 2; the next call reports the end.
base::IoResult BytesReader::Read(std::span<char> buffer) {
    if (pos_ >= bytes_.size()) return {0, base::endOfStream()};
    size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
}

base::Result<std::string> BytesReader::takeRest(size_t limit) {
    // Checked before anything moves, so a refused call leaves the reader as it was.
    if (bytes_.size() - pos_ > limit) return errBodyTooLarge();
    std::string rest = pos_ == 0 ? std::move(bytes_) : bytes_.substr(pos_);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    bytes_.clear();
    pos_ = 0;
    return rest;
}

base::IoResult Buffer::Read(std::span<char> buffer) {
    if (pos_ >= bytes_.size()) {
        // Everything was read: drop it so the buffer can be reused for writing.
        bytes_.clear();
        pos_ = 0;
        return {0, base::endOfStream()};
    }
    size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
}

base::IoResult Buffer::Write(std::span<const char> buffer) {
    bytes_.append(buffer.data(), buffer.size());
    return {buffer.size(), {}};
}

Body bodyOf(std::string bytes) {
    return std::make_shared<BytesReader>(std::move(bytes));
}

const base::Error& errBodyTooLarge() {
    static const base::Error err = base::newError("body too large");
    return err;
}

base::Result<std::string> readAll(base::Reader& reader, size_t limit) {
    if (auto* bytes = dynamic_cast<BytesReader*>(&reader)) return bytes->takeRest(limit);
    std::string out;
    char chunk[4096];
    // A reader that keeps returning nothing without an error would spin for ever.
    int emptyReads = 0;
    for (;;) {
        base::IoResult r = reader.Read(chunk);
        if (r.count > 0) {
            // out never exceeds the limit, so the subtraction cannot wrap. With a limit of 5000
            // and 4096 bytes held, 904 more pass and 905 fail.
            if (r.count > limit - out.size()) return errBodyTooLarge();
            out.append(chunk, r.count);
            emptyReads = 0;
        }
        // Looked at after the bytes are appended, since a read may return its last data together
        // with the end of stream.
        if (r.err) {
            if (r.err.is(base::endOfStream())) return out;
            return r.err;
        }
        if (r.count == 0 && ++emptyReads >= 100) return base::newError("no progress reading body");
    }
}

}  // namespace protocol
