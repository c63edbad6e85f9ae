#pragma once

#include <memory>

#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/json_backend_config.hpp"

namespace logger::detail {

// Standard output and standard error as writers. Each write is handed to the stream whole
// and flushed, under a lock shared by everything in the process that writes through these.
class StdStream : public base::Writer, public Syncer {
  public:
    base::IoResult Write(std::span<const char> buffer) override;
    base::Error Sync() override;

    static const std::shared_ptr<StdStream>& output();
    static const std::shared_ptr<StdStream>& error();

    explicit StdStream(int which) : which_(which) {}

  private:
    int which_;
};

// Accepts and drops every byte.
class DiscardWriter : public base::Writer {
  public:
    base::IoResult Write(std::span<const char> buffer) override { return {buffer.size(), {}}; }
};

}  // namespace logger::detail
