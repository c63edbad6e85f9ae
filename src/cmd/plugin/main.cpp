#include <cstdio>
#include <string>

#include "common/app/action.hpp"
#include "common/runtime/util/util.hpp"
#include "src/cmd/plugin/run.hpp"

int main(int argc, char** argv) {
    util::setArguments(argc, argv);
    if (base::Error err = app::Create(plugin::run)) {
        const std::string line = "Failed to execute application: " + err.message();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 1;
    }
    return 0;
}
