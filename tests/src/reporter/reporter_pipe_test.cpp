// The reporter and the whole event pipeline over real named pipes, dialled through the
// process's pipe client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/namedpipes/system_error.hpp"
#include "src/detector/detector.hpp"
#include "src/entity/context.hpp"
#include "src/reporter/reporter.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/recording_log.hpp"

namespace {

using model::EventsChannel;
using model::MalwareDetectionMessage;
using testsupport::AgentOptions;
using testsupport::FakeAgent;
using testsupport::RecordingLog;
using testsupport::uniquePipeName;
using namespace std::chrono_literals;

// The length must match the two bytes of "ok", as it tells the client where the body ends.
constexpr const char* kOK = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The 30 seconds are the dial timeout; the test with an absent pipe shortens it.
reporter::Config configFor(const std::string& pipe) {
    return {"/malware/data", "/malwareDetection", pipe, base::Duration(30s)};
}

// An agent on the client pipe alone that answers every request with `answer`.
AgentOptions agentAnswering(std::string answer) {
    AgentOptions options;
    options.answer = std::move(answer);
    options.withLogger = false;
    return options;
}

// Skips the four bytes of the blank line that ends the headers. A request without one gives an
// empty body, which then fails the caller's comparison instead of throwing.
std::string bodyOf(const std::string& request) {
    const size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

TEST(ReporterOverPipes, DeliversEachEventOnAConnectionOfItsOwn) {
    const std::string name = uniquePipeName("deliver");
    FakeAgent agent(name, "", agentAnswering(kOK));
    const base::Context ctx = entity::ContextWithTransactionID(base::Context::background());
    auto log = std::make_shared<RecordingLog>();

    // Filled and closed before Run starts, so Run can work through the events on this thread and
    // return. With the channel left open it would go on waiting for more.
    EventsChannel events(model::kEventsChannelCapacity);
    std::vector<MalwareDetectionMessage> sent;
    for (const char* text : {"first", "second", "third"}) {
        // The copy in sent keeps the timestamp, without which the expected JSON could not be
        // rebuilt below.
        sent.push_back({"localhost", "Source", text, base::localTimestamp(base::Clock::now())});
        events.trySend(sent.back());
    }
    events.close();
    reporter::MalwareReporter(log, configFor(name)).Run(ctx, events);
    // The agent works on its own side of the pipe, so its requests are read after it reports three
    // as served.
    ASSERT_TRUE(agent.waitForServed(3));

    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string json = model::marshalJSON(sent[i]).value();
        // Compares the whole request byte for byte, so header order, the empty Host value and the
        // absence of extra headers are all fixed here. Content-Length counts the bytes of the JSON
        // text.
        EXPECT_EQ(requests[i],
                  "POST /malware/data HTTP/1.1\r\n"
                  "Host: \r\n"
                  "User-Agent: longRunningPlugin\r\n"
                  "Content-Length: " +
                      std::to_string(json.size()) +
                      "\r\n"
                      "Velmora-Plugin-Broker-Path: /malwareDetection\r\n"
                      "Velmora-Plugin-Persist-Data: true\r\n"
                      "X-Request-Id: " +
                      entity::GetTransactionContextValue(ctx) + "\r\n\r\n" + json);
    }
    // Delivered events leave no record; the single one comes from the end of the run.
    ASSERT_EQ(log->records().size(), 1u);
    EXPECT_EQ(log->records()[0].message,
              "Malware reporter: events chan is closed, terminating controller");
}

TEST(ReporterOverPipes, MissingAgentPipeIsADialErrorPerEvent) {
    auto log = std::make_shared<RecordingLog>();
    EventsChannel events(model::kEventsChannelCapacity);
    events.trySend({"localhost", "Source", "a", base::localTimestamp(base::Clock::now())});
    events.trySend({"localhost", "Source", "b", base::localTimestamp(base::Clock::now())});
    events.close();
    reporter::Config conf = configFor(uniquePipeName("absent"));
    conf.DialTimeout = base::Duration(200ms);  // bounds the retries of a back-end that retries
    reporter::MalwareReporter(log, conf).Run(base::Context::background(), events);

    const auto records = log->records();
    // Two failures and the closing message: the first failed event does not keep the second from
    // being tried.
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].level, "ERROR");
        EXPECT_EQ(records[i].message, "Unable to proccess event");
        EXPECT_EQ(records[i].errorText.rfind("send event: dial client pipe: ", 0), 0u)
            << records[i].errorText;
        // Something must follow the prefix, namely the text of the underlying dial error.
        EXPECT_GT(records[i].errorText.size(),
                  std::string("send event: dial client pipe: ").size());
    }
    // The back-end's error stays in the chain.
    base::Error err = reporter::MalwareReporter(log, conf).proccess(
        base::Context::background(),
        {"localhost", "Source", "c", base::localTimestamp(base::Clock::now())});
    EXPECT_EQ(namedpipes::errorCode(err), static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
        << err.message();
}

// Builds a chunked answer out of full chunks, so the body is total rounded up to a multiple of
// chunk: a total of 5 with chunks of 4 gives 8 bytes. Chunk must be above zero, or the loop would
// not end.
std::string chunked(size_t total, size_t chunk) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    // Chunk sizes are written in hexadecimal: 1 MiB becomes 100000. Even a 64-bit size needs 16
    // digits, two line-end bytes and the terminator, well within 32.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk);
    for (size_t sent = 0; sent < total; sent += chunk) {
        out.append(size).append(chunk, 'c').append("\r\n");
    }
    return out + "0\r\n\r\n";
}

TEST(ReporterOverPipes, AnAnswerWithStatus200IsADeliveredEventWhateverTheSizeOfItsBody) {
    // One byte more than 16 MiB, or 16777217. The answers cover three ways of ending a body: a
    // stated length, a last chunk of size zero, and the closing of the connection. The chunked one
    // comes to 18 chunks of 1 MiB.
    constexpr size_t kBig = (16u << 20) + 1;
    const std::pair<const char*, std::string> answers[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBig) + "\r\n\r\n" +
                       std::string(kBig, 'l')},
        {"chunked", chunked(kBig + (1u << 20), 1u << 20)},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(kBig, 'u')},
    };
    for (const auto& [kind, answer] : answers) {
        // A new name per round keeps an agent from meeting the pipe of the round before.
        const std::string name = uniquePipeName("big");
        FakeAgent agent(name, "", agentAnswering(answer));
        auto log = std::make_shared<RecordingLog>();
        base::Error err =
            reporter::MalwareReporter(log, configFor(name))
                .proccess(base::Context::background(), {"localhost", "Source", "big answer",
                                                        base::localTimestamp(base::Clock::now())});
        // The event counts as delivered on the strength of the status, so a huge body must not
        // turn into an error.
        EXPECT_FALSE(err) << kind << ": " << err.message();
        ASSERT_TRUE(agent.waitForServed(1));
    }
}

TEST(PipelineOverPipes, EveryLineReachesTheAgentOnceInFileOrder) {
    const std::string name = uniquePipeName("pipeline");
    // The texts hold backslashes, quotes, markup characters and outer spaces, which must come
    // through JSON encoding unharmed.
    const std::vector<std::string> lines = {"Trojan.Win32.Generic found in C:\\tmp\\a.exe",
                                            "<script>alert(1)</script> & \"quoted\"", "  spaced  "};
    FakeAgent agent(name, "", agentAnswering(kOK));

    const auto dir = std::filesystem::temp_directory_path() /
                     ("mdp-pipeline-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    const auto source = dir / "events.txt";
    {
        std::ofstream out(source, std::ios::binary);
        for (const auto& l : lines) out << l << "\r\n";
        // The empty line ends the batch. If "not sent" were delivered after all, the request count
        // checked below would be too high.
        out << "\r\nnot sent\r\n";
    }

    auto [ctx, cancel] =
        base::withCancel(entity::ContextWithTransactionID(base::Context::background()));
    const std::string transaction = entity::GetTransactionContextValue(ctx);
    auto log = std::make_shared<RecordingLog>();
    // Shared by reference between the detector, which fills it, and the reporter, which empties
    // it, so it has to outlive both threads.
    EventsChannel events(model::kEventsChannelCapacity);
    detector::MalwareDetector d(events, log, {source.string(), base::Duration(1ms)});
    reporter::MalwareReporter r(log, configFor(name));
    std::thread detectorThread([&, ctx = ctx] { d.Run(ctx); });
    std::thread reporterThread([&, ctx = ctx] { r.Run(ctx, events); });

    // The order matters: first the agent has served all lines, then the detector has reported that
    // it is idle, and only then is the context cancelled. An earlier cancel could stop a thread
    // with lines still on their way.
    ASSERT_TRUE(agent.waitForServed(lines.size()));
    log->waitForMessage("Malware detector: there are no events, stand by mode");
    cancel();
    // Both joins come before the folder is removed and the log is examined, so no thread is still
    // reading the file or adding records.
    detectorThread.join();
    reporterThread.join();
    std::filesystem::remove_all(dir);

    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        MalwareDetectionMessage m{"localhost", "Source", lines[i], {}};
        std::string json = model::marshalJSON(m).value();
        // Everything up to the time, which the detector took when it sent the line.
        const std::string fixedPart = json.substr(0, json.find("\"createdAt\":\"") + 13);
        EXPECT_EQ(bodyOf(requests[i]).rfind(fixedPart, 0), 0u) << bodyOf(requests[i]);
        // The line ends on both sides make this match a complete header, not part of a longer one.
        EXPECT_NE(requests[i].find("\r\nX-Request-Id: " + transaction + "\r\n"), std::string::npos);
    }
    for (const auto& rec : log->records()) {
        EXPECT_NE(rec.level, "ERROR") << rec.errorText;
        // Detector and reporter were given the same context, so their records must share one
        // identifier.
        EXPECT_EQ(rec.transaction, transaction);
    }
    // The reporter ends on whichever it notices first: the done signal or the closed channel.
    const auto records = log->records();
    ASSERT_FALSE(records.empty());
    int reporterStops = 0;
    for (const auto& rec : records) {
        if (rec.message.rfind("Malware reporter: ", 0) == 0) ++reporterStops;
    }
    // Whichever reason ends it, the reporter must log its stop once, not once per reason.
    EXPECT_EQ(reporterStops, 1);
}

}  // namespace
