#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace protocol::http::detail {

// "unexpected EOF": the stream ended inside a message.
const base::Error& errUnexpectedEOF();
// A reader that keeps returning neither bytes nor an error.
const base::Error& errNoProgress();

// A read-ahead buffer in front of a stream. Lines are read against a byte budget, so a peer
// cannot make it hold more than the budget allows.
class BufferedReader : public base::Reader {
  public:
    static constexpr size_t kSize = 4096;

    // The buffer is left uninitialised: only bytes read into it are ever looked at.
    explicit BufferedReader(base::Reader& source) : source_(source) {}

    // One line without its line end (LF, or CR LF). Counts the line and its end against
    // `budget`; a longer line fails with `tooLong`. The stream ending before any byte of
    // the line gives base::endOfStream(), ending inside it errUnexpectedEOF().
    base::Result<std::string> readLine(size_t& budget, const base::Error& tooLong);
    // The same into `line`, whose storage is reused from one line to the next.
    base::Error readLine(std::string& line, size_t& budget, const base::Error& tooLong);

    // Buffered bytes first, then the stream.
    base::IoResult Read(std::span<char> buffer) override;

    // True once any byte has been taken from the stream.
    bool started() const { return started_; }

  private:
    // Refills an empty buffer; an error (or end of stream) when nothing could be read.
    base::Error fill();

    base::Reader& source_;
    char buf_[kSize];
    size_t r_ = 0, w_ = 0;
    base::Error pending_;  // an error that came together with bytes, reported next
    bool started_ = false;
};

}  // namespace protocol::http::detail
