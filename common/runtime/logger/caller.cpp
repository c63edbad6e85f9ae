#include "common/runtime/logger/caller.hpp"

namespace logger {

namespace {
// The innermost frame of this thread; frames link outward.
thread_local const CallerFrame* innermost = nullptr;
}  // namespace

CallerFrame::CallerFrame(std::source_location where) : where_(where), outer_(innermost) {
    innermost = this;
}

CallerFrame::~CallerFrame() {
    if (innermost == this) innermost = outer_;
}

const std::source_location* CallerFrame::recorded(int outward) {
    const CallerFrame* f = innermost;
    for (int i = 1; f && i < outward; ++i) f = f->outer_;
    return (f && outward >= 1) ? &f->where_ : nullptr;
}

}  // namespace logger
