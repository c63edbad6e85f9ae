#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace detector {

// The lines still to emit, in file order. Owned by one thread; unbounded.
class queue {
  public:
    void enqueue(std::string line) { lines_.push_back(std::move(line)); }

    // Removes and returns the first line; nothing (and the queue untouched) when empty.
    std::optional<std::string> get() {
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }

  private:
    std::deque<std::string> lines_;
};

}  // namespace detector
