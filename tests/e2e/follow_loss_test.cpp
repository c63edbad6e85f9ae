// Follow mode loses no line: a table of the ways a file changes under a follower that is behind
// (its pace is slower than the writer), with the real plugin, real files and a real agent. Each
// case counts the lines lost, the lines sent twice and the fragments (text that is no line the
// writer wrote).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/platform_skips.hpp"

namespace e2e {
using testsupport::AgentOptions;
using testsupport::askPlugin;
using testsupport::FakeAgent;
namespace {

namespace fs = std::filesystem;

// One plugin following `source`, an agent for its events and one for its log (so the agent
// can go away while the log is still read), and a writer of numbered lines.
class Scenario {
  public:
    explicit Scenario(const std::string& source)
        : run_(R"({"detector": {"malwareSource": ")" + source +
                   R"(", "eventsDelay": "2ms", "follow": true, "stateFile": "events.state"},)"
                   R"( "pipeDialTimeout": "100ms"})",
               "") {
        fs::remove(run_.dir() / "events.txt");
        logs_ = std::make_unique<FakeAgent>(testsupport::uniquePipeName("unused"), run_.loggerPipe);
        agentBack();
    }
    ~Scenario() {
        if (running_) stop();
    }

    fs::path path(const std::string& relative) const { return run_.dir() / relative; }
    // Appends the next `n` numbered lines to `file`, one write each, as a logging program does.
    void write(const fs::path& file, int n) {
        for (int i = 0; i < n; ++i) {
            std::ofstream(file, std::ios::binary | std::ios::app) << "line " << ++written_ << "\n";
        }
    }
    // The same through a handle kept open, as a writer that has not reopened the path yet.
    void write(std::ofstream& out, int n) {
        for (int i = 0; i < n; ++i) out << "line " << ++written_ << "\n" << std::flush;
    }
    int written() const { return written_; }

    void start() {
        run_.start(run_.defaultArgs());
        running_ = true;
    }
    void stop() {
        askPlugin(run_.serverPipe, kShutdown);
        EXPECT_EQ(run_.wait(), 0) << run_.stdoutText();
        afterRun();
    }
    void kill() {
        run_.kill();
        afterRun();
    }
    long pid() const { return run_.pid(); }
    std::string outputs() const {
        return run_.stdoutText() + run_.stderrText() + "\nstate: " + readFile(path("events.state"));
    }

    void agentAway() {
        auto gone = agent_->requests();
        earlier_.insert(earlier_.end(), gone.begin(), gone.end());
        agent_.reset();
    }
    void agentBack() {
        agent_ =
            std::make_unique<FakeAgent>(run_.clientPipe, "", AgentOptions{.withLogger = false});
    }
    FakeAgent& agent() { return *agent_; }
    // The log of the first run (a restarted plugin logs nowhere).
    FakeAgent& logs() { return *logs_; }

    bool waitForLine(int n) const {
        return agent_->waitForRequestWith("\"message\":\"line " + std::to_string(n) + "\"");
    }
    // The "message" of every event request any agent received, in arrival order.
    std::vector<std::string> messages() const {
        std::vector<std::string> raw = earlier_;
        for (const std::string& r : agent_->requests()) raw.push_back(r);
        std::vector<std::string> out;
        for (const std::string& r : raw) {
            const std::string from = "\"message\":\"";
            const size_t at = r.find(from);
            const size_t end = r.find("\",\"createdAt\"", at);
            out.push_back(at == std::string::npos || end == std::string::npos
                              ? "<no message>"
                              : r.substr(at + from.size(), end - at - from.size()));
        }
        return out;
    }

  private:
    void afterRun() {
        running_ = false;
        run_.loggerPipe = "none";
    }

    PluginRun run_;
    std::unique_ptr<FakeAgent> logs_;
    std::unique_ptr<FakeAgent> agent_;
    std::vector<std::string> earlier_;
    int written_ = 0;
    bool running_ = false;
};

struct Counts {
    int lost = 0;
    int twice = 0;
    int fragments = 0;
};

Counts countOf(const std::vector<std::string>& got, int written) {
    std::map<int, int> seen;
    Counts c;
    for (const std::string& m : got) {
        int n = 0;
        size_t used = 0;
        if (m.rfind("line ", 0) == 0) {
            try {
                n = std::stoi(m.substr(5), &used);
            } catch (...) {
                n = 0;
            }
        }
        if (n < 1 || n > written || used + 5 != m.size()) {
            ++c.fragments;
            continue;
        }
        if (++seen[n] > 1) ++c.twice;
    }
    for (int i = 1; i <= written; ++i) c.lost += seen.count(i) ? 0 : 1;
    return c;
}

// Waits for the plugin to have read the first `n` lines: they have been delivered.
void delivered(Scenario& s, int n) {
    ASSERT_TRUE(s.agent().waitForRequests(static_cast<size_t>(n)));
}

struct Case {
    const char* name;
    // The events path in the configuration, relative to the run's folder.
    const char* source;
    // Makes the folders and the first content before the plugin starts.
    std::function<void(Scenario&)> prepare;
    // What happens to the file while (or between) the plugin runs; leaves it running.
    std::function<void(Scenario&)> act;
    // Lines that may be sent twice: those in flight at a kill.
    int twiceAllowed = 0;
    // Why Windows cannot show the case, when it cannot.
    const char* notOnWindows = nullptr;
};

void firstLines(Scenario& s, int n) {
    s.write(s.path("events.txt"), n);
}

const Case kCases[] = {
    {"copytruncate with the writer still writing", "events.txt",
     [](Scenario& s) { firstLines(s, 1000); },
     [](Scenario& s) {
         delivered(s, 10);
         // The follower has read far ahead of what it has sent; the copy takes the lines, the
         // truncation leaves room for more than the follower had read.
         fs::copy_file(s.path("events.txt"), s.path("events.txt.1"));
         fs::resize_file(s.path("events.txt"), 0);
         s.write(s.path("events.txt"), 1500);
     }},
    {"two renames while the first rotated file is still read", "events.txt",
     [](Scenario& s) { firstLines(s, 400); },
     [](Scenario& s) {
         delivered(s, 10);
         fs::rename(s.path("events.txt"), s.path("events.txt.1"));
         s.write(s.path("events.txt"), 100);
         // Once the follower has seen the second file, the rotation turns again.
         ASSERT_TRUE(s.logs().waitForLog("Malware detector: events file rotated"));
         ASSERT_LT(s.agent().requests().size(), 400u) << "no longer behind";
         fs::rename(s.path("events.txt.1"), s.path("events.txt.2"));
         fs::rename(s.path("events.txt"), s.path("events.txt.1"));
         s.write(s.path("events.txt"), 100);
     }},
    {"stop after a rename with lines unsent", "events.txt", [](Scenario& s) { firstLines(s, 300); },
     [](Scenario& s) {
         delivered(s, 10);
         fs::rename(s.path("events.txt"), s.path("events.txt.1"));
         s.write(s.path("events.txt"), 100);
         delivered(s, 50);
         s.stop();
         s.start();
     }},
    {"kill -9 after a rename with lines unsent", "events.txt",
     [](Scenario& s) { firstLines(s, 300); },
     [](Scenario& s) {
         delivered(s, 10);
         fs::rename(s.path("events.txt"), s.path("events.txt.1"));
         s.write(s.path("events.txt"), 100);
         delivered(s, 50);
         s.kill();
         s.start();
     },
     65},
    {"deleted and created again while down", "events.txt", [](Scenario& s) { firstLines(s, 20); },
     [](Scenario& s) {
         delivered(s, 20);
         s.stop();
         fs::remove(s.path("events.txt"));
         s.write(s.path("events.txt"), 30);
         s.start();
     }},
    {"truncated and written again while down", "events.txt", [](Scenario& s) { firstLines(s, 20); },
     [](Scenario& s) {
         delivered(s, 20);
         s.stop();
         fs::resize_file(s.path("events.txt"), 0);
         s.write(s.path("events.txt"), 30);
         s.start();
     }},
    {"a writer still writing to the renamed file", "events.txt",
     [](Scenario& s) { firstLines(s, 100); },
     [](Scenario& s) {
         delivered(s, 10);
         std::ofstream late(s.path("events.txt"), std::ios::binary | std::ios::app);
         fs::rename(s.path("events.txt"), s.path("events.txt.1"));
         fs::path fresh = s.path("events.txt");
         std::ofstream(fresh, std::ios::binary);  // reopened by another writer, empty yet
         delivered(s, 100);
         s.write(late, 50);  // written after the follower read the old file to its end
         s.write(fresh, 50);
     },
     0, "a file a stream holds open cannot be renamed"},
    {"a symbolic link whose target rotates", "events.txt",
     [](Scenario& s) {
         fs::create_directory(s.path("logs"));
         fs::create_symlink("logs/real.log", s.path("events.txt"));
         s.write(s.path("logs/real.log"), 50);
     },
     [](Scenario& s) {
         delivered(s, 50);
         fs::rename(s.path("logs/real.log"), s.path("logs/real.log.1"));
         ASSERT_TRUE(s.logs().waitForLog("waiting for the events file to appear"));
         s.write(s.path("logs/real.log"), 50);
     },
     0, "making a symbolic link needs a privilege tests do not have"},
    {"the folder removed and created again", "logs/events.txt",
     [](Scenario& s) {
         fs::create_directory(s.path("logs"));
         s.write(s.path("logs/events.txt"), 50);
     },
     [](Scenario& s) {
         delivered(s, 50);
         fs::remove_all(s.path("logs"));
         ASSERT_TRUE(s.logs().waitForLog("waiting for the events file to appear"));
         fs::create_directory(s.path("logs"));
         s.write(s.path("logs/events.txt"), 50);
     },
     0, "a folder with a file open in it is not removed"},
    {"a folder missing at start", "logs/events.txt", [](Scenario&) {},
     [](Scenario& s) {
         ASSERT_TRUE(s.logs().waitForLog("waiting for the events file to appear"));
         fs::create_directory(s.path("logs"));
         s.write(s.path("logs/events.txt"), 50);
     }},
    {"the agent away for a while, then back", "events.txt", [](Scenario& s) { firstLines(s, 50); },
     [](Scenario& s) {
         delivered(s, 10);
         s.agentAway();
         s.write(s.path("events.txt"), 50);
         ASSERT_TRUE(s.logs().waitForLog("Unable to proccess event"));
         s.agentBack();
     }},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FollowLoss : public ::testing::TestWithParam<Case> {};

TEST_P(FollowLoss, NoLineIsLostNoneIsCutAndOnlyLinesInFlightAreSentTwice) {
    const Case& c = GetParam();
    if (c.notOnWindows) MDP_SKIP_ON_WINDOWS(c.notOnWindows);
    Scenario s(c.source);
    c.prepare(s);
    s.start();
    c.act(s);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.waitForLine(s.written())) << "the last line never arrived";
    s.stop();
    const Counts counts = countOf(s.messages(), s.written());
    EXPECT_EQ(counts.lost, 0) << s.outputs();
    EXPECT_EQ(counts.fragments, 0);
    EXPECT_LE(counts.twice, c.twiceAllowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, FollowLoss, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace e2e
