#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common/app/action.hpp"
#include "common/runtime/logger/logger.hpp"
#include "common/runtime/util/util.hpp"
#include "platform/system/memory.hpp"
#include "platform/system/stdio.hpp"
#include "src/cmd/plugin/run.hpp"

namespace {

// How long the end of the process waits for a rotated log file to be compressed.
constexpr base::Duration kFileWorkBound{10 * base::Duration::Second};

// Ends the process at once. Workers that missed the shutdown time-out may still be running,
// so static objects are not destroyed under them. A log file rotated by this run is
// compressed first (bounded): the process ending halfway would leave it half done.
[[noreturn]] void exitNow(int status) {
    logger::FinishFileWork(kFileWorkBound);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // The texts on standard output and error are exact bytes.
    sys::setBinaryStandardStreams();
    // Under a limit on the address space, a thread starts or not by the limit alone.
    sys::shareOneHeapAcrossThreads();
    util::setArguments(argc, argv);
    base::Error err;
    // The run function turns a refused allocation into its error; one that comes before it is
    // a failure like any other, never an abort.
    try {
        err = app::Create(plugin::run);
    } catch (const std::bad_alloc&) {
        err = base::newError("not enough memory to run");
    }
    if (err) {
        const std::string line = "Failed to execute application: " + err.message();
        std::fwrite(line.data(), 1, line.size(), stdout);
        exitNow(1);
    }
    exitNow(0);
}
