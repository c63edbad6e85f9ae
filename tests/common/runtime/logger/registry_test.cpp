/*
 * Checks the logger registry through its public calls: Create, Update, With and SetWriter, plus
 * the backend settings that GetBackendConfig derives from a Config. Registered names outlive the
 * test that made them, so a test that registers a logger takes its name from uniqueLoggerName; a
 * fixed name would make a second Create fail. Results are read back in three ways: configOf shows
 * the settings the logger holds, recorders put in with SetWriter show the text it emits, and
 * lines() shows what reached a log file. Tests of standard output and error capture the streams
 * around the calls they check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/runtime/logger/detail/logger_impl.hpp"
#include "common/runtime/logger/logger.hpp"
#include "common/runtime/logger/rotating_file.hpp"
#include "common/runtime/util/util.hpp"
#include "tests/support/recording_writer.hpp"
#include "tests/support/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace logger {
namespace {

using detail::loggerImpl;
using detail::loggerSettings;

using testsupport::ClosableRecorder;
using testsupport::Recorder;
using testsupport::TempDir;

// The reference points into a settings snapshot held by a thread-local pointer. The next call on
// the same thread replaces that pointer, so a reference kept from an earlier call may dangle; copy
// the Config if two are needed at once.
const Config& configOf(const std::shared_ptr<Log>& log) {
    auto impl = std::dynamic_pointer_cast<loggerImpl>(log);
    EXPECT_NE(impl, nullptr);
    static thread_local std::shared_ptr<const loggerSettings> keep;
    keep = impl->settings();
    return keep->config;
}

// getline strips the newline, so callers compare line ends without it. A file that cannot be
// opened gives an empty vector, the same as an empty file.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Searches this process's own descriptors for one that links to the path. Outside Linux the answer
// is false without a search, so a check for true has to sit under the same #ifdef.
bool fileIsOpen(const std::string& path) {
#ifdef __linux__
    std::error_code ec;
    // The links under /proc/self/fd hold resolved paths, so a temporary directory reached through
    // a symlink would not match unless it is resolved here as well.
    const auto target = std::filesystem::weakly_canonical(path, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A link that cannot be read yields an empty path, which does not equal the target, and
        // the search goes on to the next descriptor.
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) == target) return true;
    }
#endif
    return false;
}

TEST(RegistryTest, CreateTwiceReturnsTheFirstLoggerAndTheExactError) {
    Config c;
    c.Name = testsupport::uniqueLoggerName("MALWARE-DETECTION-PLUGIN");
    c.Destination = DISCARD;
    auto first = Create(c);
    ASSERT_FALSE(first.err);

    // Differs from the first configuration in its destination alone, so a second Create that
    // applied its argument would show up in the last check of this test.
    Config again = c;
    again.Destination = STDERR;
    auto second = Create(again);
    ASSERT_TRUE(second.err);
    EXPECT_EQ(second.log, first.log);
    Config expected = c;
    EXPECT_EQ(second.err.message(), "LoggerAlreadyInitialized for name :: " + c.Name +
                                        " and File :: " + expected.fileName());
    // Spells the path out by hand, so that a mistake in fileName() cannot hide on both sides. With
    // directory "/d", program "p" and name "n" on a "/" system it is "/d/p-n.log"; a directory of
    // "." adds no prefix.
    EXPECT_EQ(second.err.message(),
              "LoggerAlreadyInitialized for name :: " + c.Name + " and File :: " +
                  (util::programDirectory() == "."
                       ? std::string()
                       : util::programDirectory() + testsupport::kPathSeparator) +
                  util::programName() + "-" + c.Name + ".log");
    // Nothing else changed: the first logger keeps its destination.
    EXPECT_EQ(configOf(first.log).Destination, DISCARD);
}

TEST(RegistryTest, DiscardLoggerIsRegisteredFromTheStart) {
    Config c;
    c.Name = "Discard-Logger";
    // This is the first call the test makes, so the name must have been taken before any Create
    // for it here.
    auto result = Create(c);
    ASSERT_TRUE(result.err);
    EXPECT_TRUE(result.err.message().starts_with(
        "LoggerAlreadyInitialized for name :: Discard-Logger and File :: "));
    ASSERT_NE(result.log, nullptr);
    EXPECT_EQ(configOf(result.log).Destination, DISCARD);
    EXPECT_EQ(configOf(result.log).LogFormat, "Text");
}

TEST(RegistryTest, CreateFillsDefaultsAndAnInvalidDestinationBecomesFile) {
    TempDir dir;
    Config c;
    c.Name = testsupport::uniqueLoggerName("defaults");
    c.FileName = dir.file("sub/dir/defaults.log");
    // A negative size is not kept: the stored value below is 20, the same as a default.
    c.MaxSize = -1;
    auto [log, err] = Create(c);
    ASSERT_FALSE(err);
    // Stays valid to the end of the test because configOf is not called again here.
    const Config& stored = configOf(log);
    EXPECT_EQ(stored.Destination, FILE);
    EXPECT_EQ(stored.LogFormat, "Text");
    EXPECT_EQ(stored.Filler, "-");
    EXPECT_EQ(stored.ServiceName, util::programName());
    EXPECT_EQ(stored.MaxSize, 20);
    EXPECT_EQ(stored.MaxAge, 30);
    EXPECT_EQ(stored.MaxBackups, 5);
    EXPECT_EQ(log->LogLevel(), INFO);
    // The writer is the rotating file itself, not wrapped in a nopCloser as the writers for
    // DISCARD and MEMORY are.
    EXPECT_NE(std::dynamic_pointer_cast<RotatingFile>(log->GetWriter()), nullptr);

    // No file until the first record.
    EXPECT_FALSE(std::filesystem::exists(c.FileName));
    log->Info("tx", "first record");
    const auto written = lines(c.FileName);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].ends_with(" INFO   first record")) << written[0];
}

TEST(RegistryTest, UpdateOfAnUnknownNameCreates) {
    Config c;
    c.Name = testsupport::uniqueLoggerName("update-new");
    c.Destination = DISCARD;
    auto [log, err] = Update(c);
    ASSERT_FALSE(err);
    // An unknown name gets the defaults that Create fills in. Update of a name already registered
    // does not fill them, as the next test shows with an empty LogFormat.
    EXPECT_EQ(configOf(log).LogFormat, "Text");
    EXPECT_EQ(configOf(log).Filler, "-");
    // Create fails now, which proves that Update registered the logger and did not just build one.
    EXPECT_TRUE(Create(c).err);
}

TEST(RegistryTest, UpdateFromFileToStderrClosesTheFileAndChangesTheLoggerInPlace) {
    TempDir dir;
    Config c;
    c.Name = testsupport::uniqueLoggerName("update");
    c.ServiceName = "SVC";
    c.FileName = dir.file("update.log");
    c.LogLevel = INFO;
    auto created = Create(c);
    ASSERT_FALSE(created.err);
    created.log->Info("tx", "to the file");
    ASSERT_TRUE(std::filesystem::exists(c.FileName));
#ifdef __linux__
    EXPECT_TRUE(fileIsOpen(c.FileName));
#endif

    // Built from scratch, not copied from c, so the format and the file name stay unset.
    Config update;
    update.Name = c.Name;
    update.ServiceName = "SVC";
    update.LogLevel = WARN;
    update.Destination = STDERR;
    ::testing::internal::CaptureStderr();
    auto updated = Update(update);
    updated.log->Info("tx", "filtered now");
    updated.log->Warn("tx", "to stderr");
    // Ends the capture before the ASSERT that follows. An early return with it still running would
    // make the next CaptureStderr in this process abort.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(updated.err);
    // The same object comes back, so code that already holds the logger gets the new level and
    // destination without asking the registry again.
    EXPECT_EQ(updated.log, created.log);
    EXPECT_FALSE(fileIsOpen(c.FileName));
    // Still the single record from before the update: neither of the later two went to the file.
    EXPECT_EQ(lines(c.FileName).size(), 1u);
    EXPECT_EQ(created.log->LogLevel(), WARN);
    EXPECT_EQ(configOf(created.log).LogFormat, "");  // Update fills no format
    EXPECT_NE(err.find(" SVC tx "), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(" WARN   to stderr\n")) << err;
    EXPECT_EQ(err.find("filtered now"), std::string::npos);
}

TEST(RegistryTest, SetWriterWrapsNeverClosesAndUpdatePutsADestinationWriterBack) {
    Config c;
    c.Name = testsupport::uniqueLoggerName("setwriter");
    c.Destination = DISCARD;
    auto [log, err] = Create(c);
    ASSERT_FALSE(err);

    auto first = std::make_shared<ClosableRecorder>();
    auto second = std::make_shared<ClosableRecorder>();
    log->SetWriter(first);
    auto wrapper = std::dynamic_pointer_cast<nopCloser>(log->GetWriter());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->wrapped(), first);
    log->Info("t", "one");
    // The wrapper reports success but does not pass the call on, so the caller of SetWriter keeps
    // control of when its writer closes.
    EXPECT_FALSE(wrapper->Close());
    EXPECT_FALSE(first->closed);

    log->SetWriter(second);
    log->Info("t", "two");
    EXPECT_FALSE(first->closed);
    EXPECT_EQ(first->recorder.writes().size(), 1u);
    ASSERT_EQ(second->recorder.writes().size(), 1u);
    EXPECT_TRUE(second->recorder.writes()[0].ends_with(" INFO   two\n"));

    // Runs with the configuration used at creation. Even with nothing changed in it, Update builds
    // a writer from the destination and drops the one set by hand.
    auto updated = Update(c);
    ASSERT_FALSE(updated.err);
    log->Info("t", "three");
    EXPECT_FALSE(second->closed);
    EXPECT_EQ(second->recorder.writes().size(), 1u);
    auto back = std::dynamic_pointer_cast<nopCloser>(log->GetWriter());
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->wrapped(), second);
}

TEST(RegistryTest, WithMakesAnIndependentCopyThatOptionsChange) {
    Config c;
    c.Name = testsupport::uniqueLoggerName("with");
    c.Destination = DISCARD;
    c.LogLevel = DEBUG;
    auto [log, err] = Create(c);
    ASSERT_FALSE(err);
    auto copy = log->With({});
    ASSERT_NE(copy, log);
    // The copy starts out sharing the writer; the two part only when SetWriter is called on one of
    // them.
    EXPECT_EQ(copy->GetWriter(), log->GetWriter());

    Config update = c;
    update.LogLevel = ERROR;
    ASSERT_FALSE(Update(update).err);
    EXPECT_EQ(log->LogLevel(), ERROR);
    // Update reaches the registered logger alone. The copy took its level when it was made and
    // keeps it.
    EXPECT_EQ(copy->LogLevel(), DEBUG);

    auto original = std::make_shared<Recorder>();
    log->SetWriter(original);
    auto mine = std::make_shared<Recorder>();
    copy->SetWriter(mine);
    copy->Debug("t", "from the copy");
    log->Debug("t", "filtered by the original");
    log->Error("t", "e", "from the original");
    ASSERT_EQ(mine->writes().size(), 1u);
    EXPECT_TRUE(mine->writes()[0].ends_with("from the copy\n"));
    ASSERT_EQ(original->writes().size(), 1u);
    EXPECT_TRUE(original->writes()[0].ends_with("from the original\n"));

    // Options run in order on the new logger only.
    struct Tag : Option {
        explicit Tag(std::vector<int>* seen, int id) : seen(seen), id(id) {}
        void apply(Log& l) const override {
            seen->push_back(id);
            setEventData(l, "k", Value(id));
        }
        std::vector<int>* seen;
        int id;
    };
    std::vector<int> seen;
    const std::shared_ptr<Option> options[] = {std::make_shared<Tag>(&seen, 1),
                                               std::make_shared<Tag>(&seen, 2)};
    auto tagged = std::dynamic_pointer_cast<loggerImpl>(log->With(options));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    ASSERT_NE(tagged->data(), nullptr);
    // Both options set the event data, so the value of the one that ran last, 2, remains.
    EXPECT_EQ(tagged->data()->data.String(), "2");
    EXPECT_EQ(std::dynamic_pointer_cast<loggerImpl>(log)->data(), nullptr);
}

TEST(RegistryTest, BackendConfigFollowsLevelFormatAndDestination) {
    struct Row {
        LogLevel level;
        BackendLevel want;
    };
    const Row rows[] = {
        {TRACE, BackendLevel::Debug},
        {DEBUG, BackendLevel::Debug},
        {INFO, BackendLevel::Info},
        {WARN, BackendLevel::Warn},
        {ERROR, BackendLevel::Error},
        {FATAL, BackendLevel::DPanic},
        {OFF, BackendLevel::Info},
        {LogLevel{}, BackendLevel::Info},
        {LogLevel{20, "ERROR ", ""}, BackendLevel::Info},
    };
    // TRACE has no backend level of its own and shares Debug. OFF, an empty level and the
    // hand-made level with value 20 come out as Info.
    for (const Row& r : rows) {
        Config c;
        c.LogLevel = r.level;
        EXPECT_EQ(GetBackendConfig(c).Level, r.want) << r.level.name;
    }

    Config text;
    BackendConfig b = GetBackendConfig(text);
    EXPECT_EQ(text.Destination, FILE);
    EXPECT_TRUE(b.OutputPaths.empty());
    EXPECT_EQ(b.ErrorOutputPaths, std::vector<std::string>{"stderr"});
    EXPECT_EQ(b.Sampling, (SamplingConfig{100, 100}));
    EXPECT_FALSE(b.Development);
    EXPECT_EQ(b.Encoding, "json");
    EXPECT_EQ(b.Encoder.MessageKey, "msg");
    EXPECT_EQ(b.Encoder.LevelKey, "level");
    EXPECT_EQ(b.Encoder.TimeKey, "ts");
    EXPECT_EQ(b.Encoder.NameKey, "logger");
    EXPECT_EQ(b.Encoder.CallerKey, "caller");
    EXPECT_EQ(b.Encoder.FunctionKey, "");
    EXPECT_EQ(b.Encoder.StacktraceKey, "stacktrace");
    EXPECT_EQ(b.Encoder.EncodeTime, TimeEncoding::EpochSeconds);

    Config json;
    json.LogFormat = "JSON";
    json.Destination = STDERR;
    // Equality covers the whole struct, so this also proves that JSON leaves the keys checked
    // above, such as "msg" and "ts", at the EncoderConfig defaults.
    EncoderConfig only;
    only.CallerKey = "Caller";
    only.EncodeTime = TimeEncoding::RFC3339Nano;
    only.EncodeCaller = CallerEncoding::Short;
    EXPECT_EQ(GetBackendConfig(json).Encoder, only);
    EXPECT_EQ(GetBackendConfig(json).OutputPaths, std::vector<std::string>{"stderr"});

    const std::pair<Destination, std::vector<std::string>> outputs[] = {
        {STDOUT, {"stdout"}}, {STDERR, {"stderr"}}, {MEMORY, {"memory://"}},
        {FILE, {}},           {DISCARD, {}},
    };
    for (const auto& [d, paths] : outputs) {
        Config c;
        c.Destination = d;
        EXPECT_EQ(GetBackendConfig(c).OutputPaths, paths) << d.value;
    }
}

TEST(RegistryTest, MemoryDestinationDropsTextAndLeavesJsonAndSyncInert) {
    Config c;
    c.Name = testsupport::uniqueLoggerName("memory");
    c.Destination = MEMORY;
    c.LogFormat = "JSON";
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto [log, err] = Create(c);
    ASSERT_FALSE(err);
    log->Info("t", "nowhere");
    // The logger has no backend here, so the event must be dropped without an error or any output.
    log->LogEvent(base::Context::background(), Event{});
    EXPECT_FALSE(log->Sync());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(configOf(log).Destination, MEMORY);
    // No "memory://" output exists, so there is no structured writer at all.
    EXPECT_EQ(std::dynamic_pointer_cast<loggerImpl>(log)->settings()->backend, nullptr);
    auto wrapper = std::dynamic_pointer_cast<nopCloser>(log->GetWriter());
    ASSERT_NE(wrapper, nullptr);
    const char bytes[] = "dropped";
    // The array includes its terminating zero, so the count is 7 + 1 = 8. A writer that drops its
    // input still reports the full length, and callers see no short write.
    EXPECT_EQ(wrapper->Write(bytes).count, sizeof bytes);
}

TEST(RegistryTest, ConcurrentRecordsReachTheLogFileWhole) {
    TempDir dir;
    Config c;
    c.Name = testsupport::uniqueLoggerName("concurrent");
    c.FileName = dir.file("concurrent.log");
    auto [log, err] = Create(c);
    ASSERT_FALSE(err);
    constexpr int kThreads = 4;
    constexpr int kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The init-capture gives each thread its own shared_ptr to the logger, copied from the
        // structured binding.
        threads.emplace_back([log = log, t] {
            for (int i = 0; i < kRecords; ++i) {
                // The run of 0 to 39 dots varies the record length and the closing bar marks its
                // end, so a cut or interleaved record fails the checks below.
                log->Info("tx", "worker %d record %d %s|", {t, i, std::string(i % 40, '.')});
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> seen;
    // The logger still has the file open here, so each record must have left the program's buffers
    // by the time Info returned.
    for (const std::string& line : lines(c.FileName)) {
        const size_t at = line.find(" INFO   worker ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_TRUE(line.ends_with("|")) << line;
        // Cutting the line at " INFO   worker " removes the varying prefix; a record written twice
        // then gives the same text and the insert fails.
        EXPECT_TRUE(seen.insert(line.substr(at)).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace logger
