#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/util/path.hpp"
#include "common/runtime/util/util.hpp"
#include "platform/system/arguments.hpp"

namespace util {
namespace {

std::mutex argsMutex;
bool argsSet = false;
std::vector<std::string> args;

// Argument zero is always there, if only empty.
std::vector<std::string> withProgram(std::vector<std::string> list) {
    if (list.empty()) list.emplace_back();
    return list;
}

}  // namespace

void setArguments(int argc, char** argv) {
    std::lock_guard lock(argsMutex);
    args = withProgram(sys::mainArguments(argc, argv));
    argsSet = true;
}

const std::vector<std::string>& arguments() {
    std::lock_guard lock(argsMutex);
    if (!argsSet) {
        // `main` handed none: the list as the system keeps it.
        args = withProgram(sys::systemArguments());
        argsSet = true;
    }
    return args;
}

std::string programName() {
    return baseName(arguments().front());
}

std::string programDirectory() {
    return dirName(arguments().front());
}

}  // namespace util
