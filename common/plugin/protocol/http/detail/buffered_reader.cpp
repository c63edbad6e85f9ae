/*
 * Reads a stream ahead in blocks of up to 4,096 bytes and serves lines and raw bytes from the same
 * buffer, so a head and its body can be read in turn without losing bytes. The unread part is buf_
 * from r_ up to w_. fill() replaces it, so Read and readLine call it only when r_ equals w_.
 * pending_ holds an error until the bytes it came with are used up.
 */
#include "common/plugin/protocol/http/detail/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

namespace protocol::http::detail {

namespace {
constexpr int kMaxEmptyReads = 100;
}

const base::Error& errUnexpectedEOF() {
    static const base::Error err = base::newError("unexpected EOF");
    return err;
}

const base::Error& errNoProgress() {
    static const base::Error err = base::newError("multiple Read calls return no data or error");
    return err;
}

base::Error BufferedReader::fill() {
    r_ = w_ = 0;
    if (pending_) {
        base::Error e = pending_;
        // The end of stream stays the answer for every later read.
        if (!e.is(base::endOfStream())) pending_ = {};
        return e;
    }
    // An empty read without an error is tried again, up to 100 times, and then fails instead of
    // looping for ever.
    for (int i = 0; i < kMaxEmptyReads; ++i) {
        base::IoResult res = source_.Read(std::span<char>(buf_, kSize));
        size_t n = std::min(res.count, kSize);
        if (n > 0) {
            w_ = n;
            started_ = true;
            pending_ = res.err;
            return {};
        }
        if (res.err) {
            if (res.err.is(base::endOfStream())) pending_ = res.err;
            return res.err;
        }
    }
    return errNoProgress();
}

base::IoResult BufferedReader::Read(std::span<char> buffer) {
    if (buffer.empty()) return {0, {}};
    if (r_ == w_) {
        // Large reads skip the buffer.
        if (buffer.size() >= kSize && !pending_) {
            // Reached only without a pending error, which fill() must report before the stream is
            // read again.
            for (int i = 0; i < kMaxEmptyReads; ++i) {
                base::IoResult res = source_.Read(buffer);
                if (res.count > 0) started_ = true;
                if (res.count > 0 || res.err) return res;
            }
            return {0, errNoProgress()};
        }
        if (base::Error e = fill()) return {0, e};
    }
    size_t n = std::min(buffer.size(), w_ - r_);
    std::memcpy(buffer.data(), buf_ + r_, n);
    r_ += n;
    return {n, {}};
}

base::Result<std::string> BufferedReader::readLine(size_t& budget, const base::Error& tooLong) {
    std::string line;
    if (base::Error err = readLine(line, budget, tooLong)) return err;
    return line;
}

base::Error BufferedReader::readLine(std::string& line, size_t& budget,
                                     const base::Error& tooLong) {
    line.clear();
    bool any = false;
    for (;;) {
        if (r_ == w_) {
            if (base::Error e = fill()) {
                if (e.is(base::endOfStream())) return any ? errUnexpectedEOF() : e;
                return e;
            }
        }
        any = true;
        const char* start = buf_ + r_;
        size_t avail = w_ - r_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        size_t take = nl ? static_cast<size_t>(nl - start) + 1 : avail;
        // The check comes before the append, so line never grows past the budget. "ab" with CR LF
        // costs 4, although only "ab" is returned.
        if (take > budget) return tooLong;
        budget -= take;
        line.append(start, nl ? take - 1 : take);
        r_ += take;
        if (nl) break;
    }
    // The CR is removed only now because it and the LF can arrive in different fills.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {};
}

}  // namespace protocol::http::detail
