#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/runtime/base/io.hpp"
#include "platform/base/result.hpp"

namespace protocol {

// The content of a request or response: a stream read once from its start, or none
// (nullptr).
using Body = std::shared_ptr<base::Reader>;

// A reader over given bytes, positioned at their start.
class BytesReader : public base::Reader {
  public:
    explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
    base::IoResult Read(std::span<char> buffer) override;
    // Everything not read yet, at once (moved out when nothing was read): the reader is then at
    // its end. More than `limit` bytes is errBodyTooLarge.
    base::Result<std::string> takeRest(size_t limit);

  private:
    std::string bytes_;
    size_t pos_ = 0;
};

// A growable byte buffer: written at its end, read from its front.
class Buffer : public base::Reader, public base::Writer {
  public:
    Buffer() = default;
    explicit Buffer(std::string bytes) : bytes_(std::move(bytes)) {}
    base::IoResult Read(std::span<char> buffer) override;
    base::IoResult Write(std::span<const char> buffer) override;
    void append(std::string_view text) { bytes_.append(text); }
    // The bytes not read yet.
    std::string_view unread() const { return std::string_view(bytes_).substr(pos_); }

  private:
    std::string bytes_;
    size_t pos_ = 0;
};

Body bodyOf(std::string bytes);

// Reads `reader` to its end. With a limit, more than `limit` bytes is an error. Bytes already
// in memory (a BytesReader) are taken whole rather than copied through a buffer.
base::Result<std::string> readAll(base::Reader& reader, size_t limit = SIZE_MAX);

// The error of a body longer than the reader accepts.
const base::Error& errBodyTooLarge();

}  // namespace protocol
