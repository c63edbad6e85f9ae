/*
 * Makes the back-end's error values, each a PipeError holding its finished text and a flag that
 * tells time-outs from other failures.
 */
#include "common/namedpipes/event/errors.hpp"

#include <memory>

#include "common/runtime/base/format.hpp"

namespace namedpipes::event {

namespace {
base::Error pipeError(std::string msg, bool timeout) {
    return base::Error(std::make_shared<PipeError>(std::move(msg), timeout));
}
}  // namespace

base::Error errDialTimeout(const std::string& path) {
    return pipeError(base::format("Timed out waiting for pipe '%s' to come available", path), true);
}

base::Error badAddr(const std::string& path) {
    return pipeError(base::format("Invalid pipe address '%s'.", path), false);
}

base::Error errIoTimeout(const std::string& path) {
    return pipeError(base::format("Pipe IO timed out waiting for '%s'", path), true);
}

const base::Error& errClosed() {
    // Initialised once, even when several threads make the first call, and returned by reference,
    // so callers get the same object.
    static const base::Error err = pipeError("Pipe has been closed.", false);
    return err;
}

}  // namespace namedpipes::event
