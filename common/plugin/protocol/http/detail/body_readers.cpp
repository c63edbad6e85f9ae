/*
 * Cuts one message body out of a shared BufferedReader and leaves the bytes after it in that
 * reader. LengthBody counts its length down, while ChunkedBody switches between nextChunk, which
 * parses the framing, and plain copying of chunk data. Both report end of stream only at the
 * body's own end and turn an earlier end of the connection into errUnexpectedEOF().
 */
#include "common/plugin/protocol/http/detail/body_readers.hpp"

#include <algorithm>

#include "common/plugin/protocol/http/detail/message_reader.hpp"
#include "common/plugin/protocol/http/detail/syntax.hpp"
#include "common/runtime/base/format.hpp"

namespace protocol::http::detail {

namespace {

// A chunk-size line with its extensions; far more than any sender needs.
constexpr size_t kMaxChunkLine = 4096;

const base::Error& errChunkLineTooLong() {
    static const base::Error err = base::newError("chunk size line too long");
    return err;
}

const base::Error& errMalformedChunk() {
    static const base::Error err = base::newError("malformed chunked encoding");
    return err;
}

// A stream that ends inside a body ends it unexpectedly.
base::Error unexpected(const base::Error& e) {
    return e.is(base::endOfStream()) ? errUnexpectedEOF() : e;
}

}  // namespace

base::IoResult LengthBody::Read(std::span<char> buffer) {
    if (remaining_ == 0) return {0, base::endOfStream()};
    if (buffer.empty()) return {0, {}};
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining_));
    base::IoResult r = in_->Read(buffer.first(want));
    r.count = std::min(r.count, want);
    remaining_ -= r.count;
    if (r.err) {
        r.err = unexpected(r.err);
    } else if (r.count == 0) {
        r.err = errNoProgress();
    }
    // An error that came with the last bytes no longer matters: the body is complete, and the next
    // Read reports its end.
    if (remaining_ == 0 && r.count > 0) r.err = {};
    return r;
}

base::Error ChunkedBody::nextChunk() {
    // The line end after a chunk's data is read only when the next chunk is wanted. A budget of 2
    // fits CR LF or a bare LF; anything longer fails as malformed.
    if (needLineEnd_) {
        size_t budget = 2;
        auto line = in_->readLine(budget, errMalformedChunk());
        if (!line.ok()) return unexpected(line.error());
        if (!line->empty()) return errMalformedChunk();
        needLineEnd_ = false;
    }
    size_t budget = kMaxChunkLine;
    auto line = in_->readLine(budget, errChunkLineTooLong());
    if (!line.ok()) return unexpected(line.error());
    std::string_view text = *line;
    size_t i = 0;
    uint64_t size = 0;
    for (; i < text.size() && isHex(static_cast<unsigned char>(text[i])); ++i) {
        // A bit set in the top four would be lost by the multiplication by 16. "1a" gives 1, then
        // 1 * 16 + 10 = 26.
        if (size >> 60) return base::errorf("chunk size too large: %s", quotePeer(text));
        size = size * 16 + static_cast<uint64_t>(hexValue(static_cast<unsigned char>(text[i])));
    }
    if (i == 0) return base::errorf("malformed chunk size line: %s", quotePeer(text));
    std::string_view rest = trimOWS(text.substr(i));
    if (!rest.empty() && (rest.front() != ';' || !isFieldValue(rest))) {
        return base::errorf("malformed chunk size line: %s", quotePeer(text));
    }
    remaining_ = size;
    // done_ is set only after the trailer has been read, so a broken trailer is an error and not a
    // clean end.
    if (size == 0) {
        size_t trailerBudget = maxTrailer_;
        auto trailer = readFields(*in_, trailerBudget);
        if (!trailer.ok()) return unexpected(trailer.error());
        done_ = true;
    }
    return {};
}

base::IoResult ChunkedBody::Read(std::span<char> buffer) {
    // The first error stays, since the position in the framing is unknown after it.
    if (err_) return {0, err_};
    if (done_) return {0, base::endOfStream()};
    if (buffer.empty()) return {0, {}};
    if (remaining_ == 0) {
        if (base::Error e = nextChunk()) {
            err_ = e;
            return {0, e};
        }
        if (done_) return {0, base::endOfStream()};
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining_));
    base::IoResult r = in_->Read(buffer.first(want));
    r.count = std::min(r.count, want);
    remaining_ -= r.count;
    if (remaining_ == 0) needLineEnd_ = true;
    if (r.err) {
        err_ = unexpected(r.err);
        // Bytes that arrived with an error are handed out first; err_ brings the error on the next
        // call.
        if (r.count > 0) return {r.count, {}};
        return {0, err_};
    }
    if (r.count == 0) {
        err_ = errNoProgress();
        return {0, err_};
    }
    return r;
}

}  // namespace protocol::http::detail
