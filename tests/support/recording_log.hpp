/*
 * Turns log calls into records in memory, so a test can check what a component logged, even from
 * other threads. The methods for the levels pass their arguments to one private function, which
 * formats the text and appends a record under the mutex. It then wakes the waiting tests, which
 * test their condition again on the whole list. Records are not removed, so a count once reached
 * stays reached. The waits have no time limit: a test whose record does not come hangs.
 */
#pragma once

// A Log for tests that keeps every record and lets a test wait for records to arrive.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/base/format.hpp"
#include "common/runtime/logger/log.hpp"

namespace testsupport {

struct Record {
    std::string level;
    std::string transaction;
    std::string errorText;
    std::string message;
};

// Nothing is filtered by level, and a fatal entry is recorded like the others without ending the
// process.
class RecordingLog : public logger::Log {
  public:
    using Record = testsupport::Record;

    // Returns a copy, so the test can walk it without the lock while other threads go on logging.
    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // Waits until at least `n` records are kept and returns them.
    std::vector<Record> waitFor(size_t n) const {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first sleep, so records that arrived earlier count.
        // The result can hold more than `n` records if several arrived before this thread woke.
        cv_.wait(lock, [&] { return records_.size() >= n; });
        return records_;
    }
    // Waits until `ready` holds for the records so far.
    void waitUntil(const std::function<bool(const std::vector<Record>&)>& ready) const {
        // `ready` runs with the mutex held. It must look at the vector it is given and not call
        // back into this log, which would lock the same mutex again.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return ready(records_); });
    }
    // Waits until a record with this message has been written.
    void waitForMessage(std::string_view message) const {
        waitUntil([&](const std::vector<Record>& rs) {
            for (const Record& r : rs) {
                // Compares the whole formatted message, not the format text: a call with "took %d
                // ms" and 5 is found as "took 5 ms".
                if (r.message == message) return true;
            }
            return false;
        });
    }

    void Debug(std::string_view tx, logger::Format f, logger::Args a = {}) override {
        add("DEBUG", tx, "", f, a);
    }
    // The context is not read in the variants that take one, so their records have an empty
    // transaction.
    void DebugC(const base::Context&, logger::Format f, logger::Args a = {}) override {
        add("DEBUG", "", "", f, a);
    }
    // The number is dropped in the variants that take one: `DebugWithLevel("t1", 5, ...)` leaves
    // the same record as `Debug("t1", ...)`.
    void DebugWithLevel(std::string_view tx, int, logger::Format f, logger::Args a = {}) override {
        add("DEBUG", tx, "", f, a);
    }
    void Error(std::string_view tx, std::string_view e, logger::Format f,
               logger::Args a = {}) override {
        add("ERROR", tx, e, f, a);
    }
    void ErrorC(const base::Context&, std::string_view e, logger::Format f,
                logger::Args a = {}) override {
        add("ERROR", "", e, f, a);
    }
    void ErrorWithLevel(std::string_view tx, int, std::string_view e, logger::Format f,
                        logger::Args a = {}) override {
        add("ERROR", tx, e, f, a);
    }
    void Fatal(std::string_view tx, std::string_view e, logger::Format f,
               logger::Args a = {}) override {
        add("FATAL", tx, e, f, a);
    }
    void FatalC(const base::Context&, std::string_view e, logger::Format f,
                logger::Args a = {}) override {
        add("FATAL", "", e, f, a);
    }
    void FatalWithLevel(std::string_view tx, int, std::string_view e, logger::Format f,
                        logger::Args a = {}) override {
        add("FATAL", tx, e, f, a);
    }
    std::shared_ptr<base::WriteCloser> GetWriter() override { return nullptr; }
    void Info(std::string_view tx, logger::Format f, logger::Args a = {}) override {
        add("INFO", tx, "", f, a);
    }
    void InfoC(const base::Context&, logger::Format f, logger::Args a = {}) override {
        add("INFO", "", "", f, a);
    }
    void InfoWithLevel(std::string_view tx, int, logger::Format f, logger::Args a = {}) override {
        add("INFO", tx, "", f, a);
    }
    // Events leave no record, so a test cannot wait for one here.
    void LogEvent(const base::Context&, const logger::Event&, std::source_location) override {}
    logger::LogLevel LogLevel() override { return logger::TRACE; }
    void SetWriter(std::shared_ptr<base::Writer>) override {}
    base::Error Sync() override { return {}; }
    void Trace(std::string_view tx, logger::Format f, logger::Args a = {}) override {
        add("TRACE", tx, "", f, a);
    }
    void TraceC(const base::Context&, logger::Format f, logger::Args a = {}) override {
        add("TRACE", "", "", f, a);
    }
    void TraceWithLevel(std::string_view tx, int, logger::Format f, logger::Args a = {}) override {
        add("TRACE", tx, "", f, a);
    }
    void Warn(std::string_view tx, logger::Format f, logger::Args a = {}) override {
        add("WARN", tx, "", f, a);
    }
    void WarnC(const base::Context&, logger::Format f, logger::Args a = {}) override {
        add("WARN", "", "", f, a);
    }
    void WarnWithLevel(std::string_view tx, int, logger::Format f, logger::Args a = {}) override {
        add("WARN", tx, "", f, a);
    }
    std::shared_ptr<logger::Log> With(std::span<const std::shared_ptr<logger::Option>>) override {
        return nullptr;
    }

  private:
    // The views are copied into strings because the record outlives the call that logged it.
    void add(const char* level, std::string_view tx, std::string_view errorText,
             const logger::Format& f, logger::Args args) {
        // Formatted before the lock is taken, so threads that log at once hold each other up only
        // for the append.
        Record r{level, std::string(tx), std::string(errorText),
                 base::sprintf(f.text, std::span<const base::Arg>(args.begin(), args.size()))};
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(r));
        // Wakes all waiters, not one: each may wait for a different condition, and this record may
        // satisfy any of them.
        cv_.notify_all();
    }

    // Guards `records_`. Mutable, like the condition variable, because the const readers and waits
    // must lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Record> records_;
};

}  // namespace testsupport
