/*
 * Appends numbered lines to a file from a thread of its own until stop is called or a write fails,
 * and reports each line on the console.
 */
#include "tools/plugin-host/appender.hpp"

#include <filesystem>
#include <fstream>

#include "common/runtime/base/format.hpp"
#include "platform/system/stdio.hpp"

namespace pluginhost {

Appender::Appender(std::string path, base::Duration every, Console& console)
    : path_(std::move(path)), every_(every), console_(console) {}

void Appender::start() {
    thread_ = std::thread([this] {
        const std::filesystem::path file = sys::pathFromUTF8(path_);
        for (long n = 1; !stop_.waitFor(every_.chrono()); ++n) {
            // Opened for each line, as a writer that lets its file be rotated does.
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << "appended event " << n << "\n";
            // Flushing brings out errors still hidden by the buffer, and a failed open shows here
            // too.
            if (!out.flush()) {
                console_.line("host | ", base::format("cannot append to %s", path_));
                return;
            }
            console_.line("host | ", base::format("appended event %d to %s", n, path_));
        }
    });
}

void Appender::stop() {
    stop_.close();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pluginhost
