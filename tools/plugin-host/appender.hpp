#pragma once

#include <string>
#include <thread>

#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/signal.hpp"
#include "tools/plugin-host/agent.hpp"

namespace pluginhost {

// Appends a numbered line to the events file once per period while the plugin runs, the way a
// detector writes its findings, so that a plugin in follow mode shows a live stream.
class Appender {
  public:
    Appender(std::string path, base::Duration every, Console& console);
    ~Appender() { stop(); }

    void start();
    void stop();

  private:
    std::string path_;
    base::Duration every_;
    Console& console_;
    base::Signal stop_;
    std::thread thread_;
};

}  // namespace pluginhost
