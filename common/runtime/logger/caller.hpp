#pragma once

#include <source_location>

namespace logger {

// Records, for the length of a logging wrapper's call, the line that called the wrapper.
// Records written from inside with depth (or RelativeCallDepth) 1 name that line; 2 names
// the line recorded by the next enclosing frame, and so on. A depth with no recorded frame
// to stand for it gives "????" and line 0.
//
//     void report(Log& log, std::string_view tx, std::string_view what,
//                 logger::CallerFrame frame = {}) {
//         log.InfoWithLevel(tx, 1, "report: %s", {what});
//     }
//
// A wrapper that takes a Format from its caller needs none of this: the Format already
// carries its caller's line, so it passes depth 0.
class CallerFrame {
  public:
    CallerFrame(std::source_location where = std::source_location::current());
    ~CallerFrame();
    CallerFrame(const CallerFrame&) = delete;
    CallerFrame& operator=(const CallerFrame&) = delete;

    // The line recorded `outward` frames out from the innermost (1 = innermost), or nullptr.
    static const std::source_location* recorded(int outward);

  private:
    std::source_location where_;
    const CallerFrame* outer_;
};

}  // namespace logger
