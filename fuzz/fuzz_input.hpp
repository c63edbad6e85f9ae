#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/runtime/base/io.hpp"

namespace fuzzing {

// Hands the input out in reads whose sizes come from the input's first byte, so the
// reader is driven through every way a line or a body can be split across reads.
class SplitReader : public base::Reader {
  public:
    SplitReader(const uint8_t* data, size_t size) {
        if (size > 0) {
            step_ = data[0] == 0 ? 4096 : data[0];
            data += 1;
            size -= 1;
        }
        data_ = reinterpret_cast<const char*>(data);
        size_ = size;
    }
    base::IoResult Read(std::span<char> buffer) override {
        if (pos_ >= size_) return {0, base::endOfStream()};
        size_t n = std::min({buffer.size(), step_, size_ - pos_});
        std::copy_n(data_ + pos_, n, buffer.data());
        pos_ += n;
        return {n, {}};
    }

  private:
    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    size_t step_ = 4096;
};

}  // namespace fuzzing
