#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/app/action.hpp"
#include "common/runtime/util/util.hpp"
#include "src/cmd/plugin/run.hpp"

namespace {

// Ends the process at once. Workers that missed the shutdown time-out may still be running,
// so static objects are not destroyed under them.
[[noreturn]] void exitNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    util::setArguments(argc, argv);
    if (base::Error err = app::Create(plugin::run)) {
        const std::string line = "Failed to execute application: " + err.message();
        std::fwrite(line.data(), 1, line.size(), stdout);
        exitNow(1);
    }
    exitNow(0);
}
