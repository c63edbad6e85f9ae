// The logger's writer on a real pipe whose reader stops reading and later catches up.
#include "src/cmd/plugin/logger_pipe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/namedpipes/pipe.hpp"
#include "common/runtime/logger/logger.hpp"
#include "tests/support/pipe_name.hpp"
#include "tests/support/platform_skips.hpp"
#include "tests/support/scarce_threads.hpp"

namespace plugin {
namespace {

constexpr base::Duration kBound{200 * base::Duration::Millisecond};
constexpr base::Duration kHangGuard{60 * base::Duration::Second};
constexpr size_t kMostRecords = 100000;

// Both ends of a fresh pipe: the plugin's (dialled) and the agent's (accepted).
struct PipePair {
    std::shared_ptr<base::Listener> listener;
    std::shared_ptr<base::Conn> plugin, agent;
};

PipePair openPipe(const std::string& tag) {
    const std::string name = testsupport::uniquePipeName("logger-pipe-" + tag);
    PipePair p;
    p.listener = namedpipes::GetPipeServer()->CreatePipe(name, nullptr).value();
    // A dial waits for an instance, and the listener makes one for each Accept.
    auto accepted = std::async(std::launch::async, [&] {
        auto a = p.listener->Accept();
        return a.ok() ? a.value() : nullptr;
    });
    p.plugin = namedpipes::GetPipeClient()->DialPipe(name, kHangGuard).value();
    p.agent = accepted.get();
    return p;
}

std::string record(size_t i) {
    return "record " + std::to_string(i) + " " + std::string(1000, 'x') + "\n";
}

// Writes records from `first` on until one runs out of its bound; its index, or kMostRecords.
size_t fillUntilStalled(LoggerPipeWriter& writer, size_t first = 0) {
    for (size_t i = first; i < kMostRecords; ++i) {
        base::IoResult r = writer.Write(record(i));
        if (r.err) return r.err.timeout() ? i : kMostRecords;
    }
    return kMostRecords;
}

// Reads from the agent's end until `text` ends with `end`.
bool readUntil(base::Conn& conn, std::string& text, const std::string& end) {
    (void)conn.SetReadDeadline(
        base::Clock::now() +
        std::chrono::duration_cast<base::Clock::duration>(kHangGuard.chrono()));
    char buf[65536];
    while (!text.ends_with(end)) {
        base::IoResult r = conn.Read(buf);
        text.append(buf, r.count);
        if (r.err) return false;
    }
    return true;
}

TEST(LoggerPipeWriter, ARecordWithinTheBoundIsWrittenWhole) {
    PipePair pipe = openPipe("within");
    LoggerPipeWriter writer(pipe.plugin, kBound, nullptr);
    // The agent is reading: a pipe may hold nothing until it is read (under Wine none does).
    auto read = std::async(std::launch::async, [&] {
        std::string text;
        return readUntil(*pipe.agent, text, "first\n") ? text : "(not read) " + text;
    });
    base::IoResult first = writer.Write(std::string("first\n"));
    EXPECT_FALSE(first.err) << first.err.message();
    EXPECT_EQ(first.count, 6u);
    EXPECT_EQ(read.get(), "first\n");
}

// The agent reads again, and goes on reading; the writer is tried until it takes "after\n"
// (each try before that is one more record dropped). Every record whole and in order, then
// one note for the records dropped meanwhile, then "after\n".
void expectCaughtUp(LoggerPipeWriter& writer, PipePair& pipe, size_t stalled,
                    size_t droppedBefore) {
    // A pipe may hold nothing until it is read (under Wine none does).
    auto read = std::async(std::launch::async, [&] {
        std::string text;
        return readUntil(*pipe.agent, text, "after\n") ? text : "(not read) " + text;
    });
    size_t accepted = 0;
    const auto guard = std::chrono::steady_clock::now() + kHangGuard.chrono();
    for (size_t tries = 1; !accepted && std::chrono::steady_clock::now() < guard; ++tries) {
        if (!writer.Write(std::string("after\n")).err) {
            accepted = tries;
        } else {
            // Nothing outside the writer tells that its background write has ended: try again
            // shortly, each try one more record dropped and counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_GT(accepted, 0u);
    const std::string text = read.get();

    std::string expected;
    for (size_t i = 0; i <= stalled; ++i) expected += record(i);
    expected += "dropped " + std::to_string(droppedBefore + accepted - 1) + "\nafter\n";
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

LoggerPipeWriter::DroppedNote countingNote() {
    return [](uint64_t n) { return "dropped " + std::to_string(n) + "\n"; };
}

TEST(LoggerPipeWriter, AfterOneTimedOutRecordTheRestAreDroppedAndCountedOnceThePipeCatchesUp) {
    PipePair pipe = openPipe("catch-up");
    LoggerPipeWriter writer(pipe.plugin, kBound, countingNote());
    const size_t stalled = fillUntilStalled(writer);
    ASSERT_LT(stalled, kMostRecords);

    // Dropped without waiting for the pipe: the pipe is still full.
    for (int i = 0; i < 5; ++i) {
        base::IoResult r = writer.Write(std::string("lost\n"));
        EXPECT_TRUE(r.err && !r.err.timeout()) << i;
        EXPECT_EQ(r.count, 0u);
    }
    expectCaughtUp(writer, pipe, stalled, 5);
}

#ifndef _WIN32  // threads are taken away through the Linux address-space limit
TEST(LoggerPipeWriter, ARecordCutShortWhenNoThreadCanFinishItIsFinishedByALaterOne) {
    MDP_SKIP_UNDER_SANITIZERS("the sanitizer's shadow memory needs room the limit leaves out");
    PipePair pipe = openPipe("no-thread");
    LoggerPipeWriter writer(pipe.plugin, kBound, countingNote());
    // The first record starts what every write needs (the timer of its bound).
    ASSERT_FALSE(writer.Write(record(0)).err);
    size_t stalled = kMostRecords;
    {
        testsupport::ScarceThreads noThreads;
        stalled = fillUntilStalled(writer, 1);
    }
    ASSERT_LT(stalled, kMostRecords);
    expectCaughtUp(writer, pipe, stalled, 0);
}
#endif

TEST(LoggerPipeWriter, EndsWithinOneBoundWhileThePipeIsStillFull) {
    PipePair pipe = openPipe("end");
    auto writer = std::make_unique<LoggerPipeWriter>(pipe.plugin, kBound, nullptr);
    ASSERT_LT(fillUntilStalled(*writer), kMostRecords);
    writer.reset();  // a hang here is the fault
    (void)pipe.agent->Close();
}

TEST(LoggerPipeWriter, TheNoteIsAnErrorRecordInTheLoggersOwnLayout) {
    logger::Config c;
    c.Name = "logger-pipe-note";
    c.Destination = logger::MEMORY;
    logger::LogResult created = logger::Create(c);
    ASSERT_FALSE(created.err);
    const std::string note = droppedRecordNote(created.log, "tx-1")(42);
    EXPECT_NE(note.find(" tx-1 "), std::string::npos) << note;
    EXPECT_NE(note.find(" ERROR "), std::string::npos) << note;
    EXPECT_TRUE(
        note.ends_with(" logger pipe stalled: 42 records dropped Unable to write log records\n"))
        << note;
}

}  // namespace
}  // namespace plugin
