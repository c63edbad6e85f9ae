/*
 * Wraps a text as an error value; the path error is built once and shared by reference.
 */
#include "src/server/errors.hpp"

namespace server {

base::Error newServerError(std::string text) {
    return base::Error(std::make_shared<ServerError>(std::move(text)));
}

const base::Error& ErrInvalidPluginPath() {
    static const base::Error err = newServerError("ErrInvalidPluginPath");
    return err;
}

}  // namespace server
