#pragma once

#include <cstdint>
#include <memory>

#include "common/plugin/protocol/http/detail/buffered_reader.hpp"

namespace protocol::http::detail {

// Exactly `length` bytes of the stream; the stream ending sooner is errUnexpectedEOF().
class LengthBody : public base::Reader {
  public:
    LengthBody(std::shared_ptr<BufferedReader> in, uint64_t length)
        : in_(std::move(in)), remaining_(length) {}
    base::IoResult Read(std::span<char> buffer) override;

  private:
    std::shared_ptr<BufferedReader> in_;
    uint64_t remaining_;
};

// A chunked body: chunk sizes in hexadecimal, each chunk followed by a line end, then a
// zero-size chunk and trailer fields, which are checked and dropped.
class ChunkedBody : public base::Reader {
  public:
    ChunkedBody(std::shared_ptr<BufferedReader> in, size_t maxTrailer)
        : in_(std::move(in)), maxTrailer_(maxTrailer) {}
    base::IoResult Read(std::span<char> buffer) override;

  private:
    base::Error nextChunk();

    std::shared_ptr<BufferedReader> in_;
    size_t maxTrailer_;
    uint64_t remaining_ = 0;
    bool needLineEnd_ = false;
    bool done_ = false;
    base::Error err_;
};

// Everything up to the end of the stream.
class UntilCloseBody : public base::Reader {
  public:
    explicit UntilCloseBody(std::shared_ptr<BufferedReader> in) : in_(std::move(in)) {}
    base::IoResult Read(std::span<char> buffer) override { return in_->Read(buffer); }

  private:
    std::shared_ptr<BufferedReader> in_;
};

}  // namespace protocol::http::detail
