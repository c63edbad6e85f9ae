/*
 * Runs MalwareDetector against real files and watches it from outside through its event channel
 * and a recording log. The fixture owns the context, the channel, the log and the worker thread.
 * start() runs a detector on that thread, the test waits for a log message or an event, and stop()
 * cancels the context and joins the thread. Complete log lists are compared only once Run has
 * returned, because the done message is written while it shuts down.
 */
#include "src/detector/detector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/time_zone.hpp"
#include "src/entity/context.hpp"
#include "tests/support/recording_log.hpp"
#include "tests/support/system.hpp"
#include "tests/support/until_asleep.hpp"

namespace {

namespace fs = std::filesystem;
using model::EventsChannel;
using model::MalwareDetectionMessage;
using testsupport::RecordingLog;
using namespace std::chrono_literals;

// These must equal the detector's messages exactly. kStandBy is also the signal the tests wait for
// to know that the file has been dealt with.
constexpr const char* kStandBy = "Malware detector: there are no events, stand by mode";
constexpr const char* kDone = "Malware detector: received done signal, terminating controller";
constexpr const char* kReadFailed = "Malware detector: unable to read events file";

class DetectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The clock count keeps runs at the same time apart, and the test name keeps the tests
        // apart.
        dir_ = fs::temp_directory_path() /
               ("mdp-detector-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The transaction ID goes into the context before the cancellable one is derived from it,
        // so the detector's context carries both.
        auto [ctx, cancel] =
            base::withCancel(entity::ContextWithTransactionID(base::Context::background()));
        ctx_ = ctx;
        cancel_ = cancel;
        // Kept so that tests can compare it with the transaction recorded beside each log message.
        transaction_ = entity::GetTransactionContextValue(ctx_);
    }
    void TearDown() override {
        // A failed ASSERT can leave the test with the worker still running. It has to be cancelled
        // and joined before the directory goes and before worker_ is destroyed, since destroying a
        // joinable std::thread ends the process. After stop() this is a second cancel, and
        // joinable() is then false.
        cancel_();
        if (worker_.joinable()) worker_.join();
        fs::remove_all(dir_);
    }

    std::string writeEvents(const std::string& content) {
        const fs::path path = dir_ / "events.txt";
        // Binary mode keeps "\r\n" and "\n" just as the test wrote them on every platform.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    void start(const std::string& source, base::Duration delay) {
        detector::MalwareDetector d(events_, log_, detector::Config{source, delay});
        // The lambda holds its own copies of the detector and the context, because both locals of
        // this function are gone before Run ends. Call start() once per test: assigning to worker_
        // while it is joinable ends the process.
        worker_ = std::thread([d, ctx = ctx_]() mutable { d.Run(ctx); });
    }
    void stop() {
        cancel_();
        // After the join Run has returned, so the log and the channel no longer change.
        worker_.join();
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        // Gives entries such as "INFO " followed by the text, so level, wording and order can be
        // compared in one step.
        for (const auto& r : log_->records()) out.push_back(r.level + " " + r.message);
        return out;
    }

    fs::path dir_;
    base::Context ctx_;
    base::CancelFunc cancel_;
    std::string transaction_;
    EventsChannel events_{model::kEventsChannelCapacity};
    std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
    std::thread worker_;
};

TEST_F(DetectorTest, EmitsLinesInOrderUpToTheEmptyLineThenStandsBy) {
    sys::setTimeZone("XXX-1");  // one hour east of UTC, no daylight saving
    // Measured after the zone is set and before the detector starts, so the events must carry the
    // same offset. In this notation the minus sign means east, hence +3600 seconds.
    const int32_t offset = base::localTimestamp(base::Clock::now()).offsetSeconds;
    const base::Time before = base::Clock::now();
    // The file covers four rules: the carriage return goes with the line end, blanks around a text
    // stay, lines keep their order, and the empty line ends the reading, so "four" must not
    // appear.
    start(writeEvents("one\r\n two \nthree\n\nfour\n"), base::Duration(1ms));

    std::vector<MalwareDetectionMessage> got;
    for (int i = 0; i < 3; ++i) {
        // Waits for the next event; an empty result would mean that the channel was closed early.
        auto m = events_.receive();
        ASSERT_TRUE(m.has_value());
        got.push_back(*m);
    }
    // Stand-by comes after the last event, so the time taken next is an upper bound for each
    // CreatedAt.
    log_->waitForMessage(kStandBy);
    const base::Time after = base::Clock::now();

    ASSERT_EQ(got.size(), 3u);
    const std::vector<std::string> want = {"one", " two ", "three"};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Hostname, "localhost");
        EXPECT_EQ(got[i].Source, "Source");
        EXPECT_EQ(got[i].Message, want[i]);
        EXPECT_EQ(got[i].CreatedAt.offsetSeconds, offset) << "local time";
        // The bounds are whole seconds and inclusive, since the whole run may fall within one
        // second.
        EXPECT_GE(got[i].CreatedAt.unixSeconds, base::utcTimestamp(before).unixSeconds);
        EXPECT_LE(got[i].CreatedAt.unixSeconds, base::utcTimestamp(after).unixSeconds);
    }
    EXPECT_EQ(events_.size(), 0u) << "nothing after the empty line";
    sys::setTimeZone(nullptr);
    EXPECT_EQ(offset, 3600) << "the zone of the test took effect";

    stop();
    EXPECT_EQ(messages(), (std::vector<std::string>{std::string("INFO ") + kStandBy,
                                                    std::string("INFO ") + kDone}));
    for (const auto& r : log_->records()) EXPECT_EQ(r.transaction, transaction_);
    EXPECT_EQ(transaction_.size(), 36u);
    EXPECT_FALSE(events_.receive().has_value()) << "the channel is closed";
    // close() returns false because it was not this call that closed the channel.
    EXPECT_FALSE(events_.close()) << "the detector has already closed it";
}

TEST_F(DetectorTest, MissingFileLogsOneErrorThenStandsBy) {
    const std::string path = (dir_ / "absent.txt").string();
    start(path, base::Duration(1ms));
    log_->waitForMessage(kStandBy);
    stop();

    auto records = log_->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].message, kReadFailed);
    // The system's reason follows this prefix and differs between platforms, so it is not
    // compared.
    EXPECT_EQ(records[0].errorText.rfind("open data file: open " + path + ": ", 0), 0u)
        << records[0].errorText;
    EXPECT_EQ(records[0].transaction, transaction_);
    EXPECT_EQ(messages()[1], std::string("INFO ") + kStandBy);
    EXPECT_EQ(messages()[2], std::string("INFO ") + kDone);
    EXPECT_FALSE(events_.receive().has_value());
}

TEST_F(DetectorTest, EmptyFileStandsByWithoutError) {
    start(writeEvents(""), base::Duration(1ms));
    log_->waitForMessage(kStandBy);
    stop();
    // An empty file counts as having no events: no ERROR record comes before stand-by.
    EXPECT_EQ(messages(), (std::vector<std::string>{std::string("INFO ") + kStandBy,
                                                    std::string("INFO ") + kDone}));
    EXPECT_FALSE(events_.receive().has_value());
}

TEST_F(DetectorTest, LinesBeforeALineTooLongAreStillEmitted) {
    // A line of 65536 characters is over the reader's limit. The scan fails there, so "a" and "b"
    // are sent but "c", which comes after it, is not.
    start(writeEvents("a\nb\n" + std::string(65536, 'x') + "\nc\n"), base::Duration(1ms));
    log_->waitForMessage(kStandBy);
    stop();

    auto records = log_->records();
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].errorText, "file scan: token too long");
    EXPECT_EQ(records[0].message, kReadFailed);
    std::vector<std::string> lines;
    while (auto m = events_.receive()) lines.push_back(m->Message);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST_F(DetectorTest, DoneBeforeTheFirstTickClosesTheChannelWithNothingSent) {
    const std::string path = writeEvents("a\nb\n");
    // Cancelled before Run starts, and cancelled while Run waits for its first tick.
    {
        // Run is called on the test's own thread with an hour's delay. It can return promptly only
        // if it notices the earlier cancel instead of waiting for the first tick.
        cancel_();
        detector::MalwareDetector d(events_, log_, detector::Config{path, base::Duration(1h)});
        d.Run(ctx_);
        EXPECT_EQ(messages(), (std::vector<std::string>{std::string("INFO ") + kDone}));
        EXPECT_FALSE(events_.receive().has_value());
    }
    {
        // The fixture's context is cancelled and its channel closed by now, so this half needs its
        // own context, channel and log.
        auto [ctx, cancel] = base::withCancel(entity::ContextWithTransactionID({}));
        EventsChannel events(model::kEventsChannelCapacity);
        auto log = std::make_shared<RecordingLog>();
        detector::MalwareDetector d(events, log, detector::Config{path, base::Duration(1h)});
        std::atomic<long> runner{0};
        std::thread t([&] {
            // Publishes the thread's id so that untilAsleep can watch this thread from outside;
            // runner holds 0 until then.
            runner = testsupport::currentThreadId();
            d.Run(ctx);
        });
        // The cancel comes once Run waits for its first tick (on Windows most likely; either
        // order ends it as asserted).
        testsupport::untilAsleep(runner);
        cancel();
        t.join();
        ASSERT_EQ(log->records().size(), 1u);
        EXPECT_EQ(log->records()[0].message, kDone);
        EXPECT_FALSE(events.receive().has_value());
    }
}

TEST_F(DetectorTest, SendIntoAFullChannelGivesWayToDone) {
    // Fills the channel to its capacity, so the detector's first send has to wait.
    for (size_t i = 0; i < model::kEventsChannelCapacity; ++i) {
        ASSERT_EQ(events_.trySend(MalwareDetectionMessage{"", "", "queued", {}}),
                  EventsChannel::Status::Ok);
    }
    start(writeEvents("a\nb\n"), base::Duration(1ms));
    // The stop comes once the detector waits on the full channel.
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (events_.waiting() == 0 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(1ms);
    }
    // If the loop above ran into its 60 second guard, the test fails here instead of hanging.
    ASSERT_EQ(events_.waiting(), 1u);
    stop();

    // There is no stand-by message, because the detector never got past its first line.
    EXPECT_EQ(messages(), (std::vector<std::string>{std::string("INFO ") + kDone}));
    // Closing keeps what was already queued; the blocked message was never added.
    size_t received = 0;
    while (auto m = events_.receive()) {
        EXPECT_EQ(m->Message, "queued");
        ++received;
    }
    // A count equal to the capacity shows that nothing queued was lost and that "a" was not added.
    EXPECT_EQ(received, model::kEventsChannelCapacity);
}

TEST_F(DetectorTest, NonPositiveDelayEmitsNothingAndStillStopsCleanly) {
    const std::string path = writeEvents("a\nb\n");
    for (base::Duration delay : {base::Duration(0), base::Duration(-1s)}) {
        // Derived from ctx_, so cancelling this round leaves the parent usable for the next delay.
        // The channel and the log are new as well, since each run closes its channel.
        auto [ctx, cancel] = base::withCancel(ctx_);
        EventsChannel events(model::kEventsChannelCapacity);
        auto log = std::make_shared<RecordingLog>();
        detector::MalwareDetector d(events, log, detector::Config{path, delay});
        std::thread t([&] { d.Run(ctx); });
        // Waits for the first record, the complaint about the delay, so that the pause below
        // measures a detector already at work.
        log->waitUntil([](const auto& rs) { return !rs.empty(); });
        std::this_thread::sleep_for(20ms);  // a broken pace would emit something by now
        EXPECT_EQ(events.size(), 0u);
        cancel();
        t.join();

        auto records = log->records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, "ERROR");
        // The message carries the delay as text, which ties each record to its own round.
        EXPECT_EQ(records[0].errorText, "events delay must be positive: " + delay.String());
        EXPECT_EQ(records[1].message, kDone);
        EXPECT_FALSE(events.receive().has_value());
    }
}

}  // namespace
