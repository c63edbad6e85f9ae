/*
 * Keeps each fixed error in a function-local static, made once on first call even when threads
 * race, so later calls return a reference to that same object, while pathError allocates a new
 * error per call and moves its arguments in.
 */
#include "common/namedpipes/iocp/errors.hpp"

#include <memory>

namespace namedpipes::iocp {

const base::Error& errFileClosed() {
    static const base::Error err = base::newError("file has already been closed");
    return err;
}

const base::Error& errPipeListenerClosed() {
    static const base::Error err = base::newError("use of closed network connection");
    return err;
}

const base::Error& errPipeWriteClosed() {
    static const base::Error err = base::newError("pipe has been closed for write");
    return err;
}

const base::Error& errTimeout() {
    static const base::Error err(std::make_shared<timeoutError>());
    return err;
}

base::Error pathError(std::string op, std::string path, base::Error err) {
    return base::Error(std::make_shared<PathError>(std::move(op), std::move(path), std::move(err)));
}

}  // namespace namedpipes::iocp
