#pragma once

#include "common/runtime/base/io.hpp"

namespace app::detail {

// The process's standard output as a stream. Close flushes and closes the descriptor, so
// whoever reads the other end sees its end; later writes fail.
class StdoutWriter : public base::WriteCloser {
  public:
    base::IoResult Write(std::span<const char> buffer) override;
    base::Error Close() override;
};

}  // namespace app::detail
