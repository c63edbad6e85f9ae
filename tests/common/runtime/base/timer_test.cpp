#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/base/channel.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/base/timer.hpp"
#include "common/runtime/base/wait_group.hpp"
#include "tests/support/platform_skips.hpp"

namespace {

using base::Duration;
using base::Signal;
using base::Ticker;
using base::Timer;
using namespace std::chrono_literals;

// Hang guard only: every wait below ends on an event long before this.
constexpr auto kHangGuard = 60s;

// Only to give something the chance to go wrong; no result waits on it.
void pause() {
    std::this_thread::sleep_for(30ms);
}

// One tick, or nothing when none comes before the hang guard.
std::optional<base::Time> nextTick(const Ticker& ticker) {
    const Timer guard = Timer::after(kHangGuard);
    const Signal expired = guard.fired();
    base::Time t;
    const auto s = ticker.receiveOrDone(t, &expired);
    guard.stop();
    if (s != Ticker::Status::Ok) return std::nullopt;
    return t;
}

int drain(const Ticker& ticker) {
    int n = 0;
    base::Time t;
    while (ticker.tryReceive(t) == Ticker::Status::Ok) ++n;
    return n;
}

TEST(BaseTimerTest, AfterFiresOnce) {
    const Timer t = Timer::after(1ms);
    ASSERT_TRUE(t.fired().waitFor(kHangGuard));
    EXPECT_FALSE(t.stop());
    EXPECT_FALSE(t.stop());
}

TEST(BaseTimerTest, ZeroOrNegativeDelayFiresAtOnce) {
    for (const Duration d : {Duration(0), Duration(-5s)}) {
        const Timer t = Timer::after(d);
        ASSERT_TRUE(t.fired().waitFor(kHangGuard)) << d.String();
    }
}

TEST(BaseTimerTest, TheLargestDelayNeverFires) {
    // The expiry must saturate, not wrap round into the past.
    const Duration largest(std::numeric_limits<int64_t>::max());
    const Timer t = Timer::after(largest);
    Ticker ticker(largest);
    const Timer soon = Timer::after(1ms);
    ASSERT_TRUE(soon.fired().waitFor(kHangGuard));
    pause();
    EXPECT_FALSE(t.fired().isClosed());
    base::Time tick;
    EXPECT_EQ(ticker.tryReceive(tick), Ticker::Status::Empty);
    EXPECT_TRUE(t.stop());
}

TEST(BaseTimerTest, AfterFuncRunsItsActionOnce) {
    std::atomic<int> runs{0};
    const Signal ran;
    const Timer t = Timer::afterFunc(1ms, [&] {
        runs.fetch_add(1);
        ran.close();
    });
    ASSERT_TRUE(ran.waitFor(kHangGuard));
    pause();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(t.fired().isClosed());
    EXPECT_FALSE(t.stop());
}

TEST(BaseTimerTest, StopBeforeFiringReturnsTrueAndPreventsIt) {
    std::atomic<bool> ran{false};
    const Timer t = Timer::afterFunc(10min, [&] { ran = true; });
    EXPECT_TRUE(t.stop());
    EXPECT_FALSE(t.stop());
    EXPECT_FALSE(t.fired().isClosed());
    EXPECT_FALSE(ran.load());
    // A timer never started has nothing to stop.
    EXPECT_FALSE(Timer().stop());
}

TEST(BaseTimerTest, StopTellsExactlyWhetherTheActionRuns) {
    // Timers due around the moment they are stopped: whatever stop() says holds. True means
    // the action never runs; false means it has run completely by the time stop() returns.
    constexpr int kTimers = 300;
    std::vector<std::unique_ptr<std::atomic<bool>>> ran;
    std::vector<Timer> timers;
    std::vector<bool> stopped;
    for (int i = 0; i < kTimers; ++i) {
        ran.push_back(std::make_unique<std::atomic<bool>>(false));
        auto* flag = ran.back().get();
        timers.push_back(Timer::afterFunc(Duration(std::chrono::microseconds(i % 7 * 300)), [flag] {
            std::this_thread::sleep_for(50us);  // an action that takes time: part of the case
            flag->store(true);
        }));
        // Spreads the timers' due times around the stops: part of the case, not a wait.
        if (i % 3 == 0) std::this_thread::sleep_for(100us);
    }
    for (int i = 0; i < kTimers; ++i) {
        stopped.push_back(timers[i].stop());
        if (!stopped[i]) {
            EXPECT_TRUE(ran[i]->load()) << i;
            EXPECT_TRUE(timers[i].fired().isClosed()) << i;
        }
    }
    // Everything due earlier has been dealt with once a later timer has fired.
    const Timer last = Timer::after(5ms);
    ASSERT_TRUE(last.fired().waitFor(kHangGuard));
    pause();
    for (int i = 0; i < kTimers; ++i) {
        EXPECT_EQ(ran[i]->load(), !stopped[i]) << i;
        EXPECT_EQ(timers[i].fired().isClosed(), !stopped[i]) << i;
    }
}

TEST(BaseTimerTest, ActionMayStopItsOwnTimer) {
    const Signal assigned;
    const Signal finished;
    Timer self;
    std::atomic<int> result{-1};
    self = Timer::afterFunc(0ms, [&] {
        assigned.wait();
        result = self.stop() ? 1 : 0;
        finished.close();
    });
    assigned.close();
    ASSERT_TRUE(finished.waitFor(kHangGuard));
    EXPECT_EQ(result.load(), 0);
    // The timer thread goes on serving others.
    EXPECT_TRUE(Timer::after(1ms).fired().waitFor(kHangGuard));
}

TEST(BaseTickerTest, TicksRepeatedly) {
    // Ticks carry the wall-clock time, which may step back; only their arrival is checked.
    Ticker ticker(Duration(1ms));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(nextTick(ticker)) << "tick " << i;
}

TEST(BaseTickerTest, KeepsAtMostOnePendingTick) {
    Ticker ticker(Duration(1ms));
    ASSERT_TRUE(nextTick(ticker));
    // Dozens of periods go by with nobody receiving.
    pause();
    ticker.stop();
    EXPECT_LE(drain(ticker), 1);
}

TEST(BaseTickerTest, OneTickIsPendingAfterAHoldUp) {
    constexpr auto kPeriod = 1ms;
    Ticker ticker{Duration(kPeriod)};
    ASSERT_TRUE(nextTick(ticker));
    pause();  // dozens of periods
    const auto start = std::chrono::steady_clock::now();
    const int n = drain(ticker);
    const auto spent = std::chrono::steady_clock::now() - start;
    // The one pending, then only those that fell due while draining: no catch-up.
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 2 + spent / kPeriod);
}

TEST(BaseTickerTest, StopEndsTicks) {
    // A period so short that the timer thread is nearly always busy sending: stops keep
    // meeting a tick on its way.
    for (int round = 0; round < 100; ++round) {
        Ticker ticker(Duration(1us));
        ASSERT_TRUE(nextTick(ticker));
        ticker.stop();
        drain(ticker);
        // A negative check with no event to wait on: a tick wrongly sent after the stop is here by
        // now.
        std::this_thread::sleep_for(1ms);
        base::Time t;
        EXPECT_EQ(ticker.tryReceive(t), Ticker::Status::Empty) << round;
        ticker.stop();
    }
}

TEST(BaseTickerTest, AStoppedTickerWaitsForDoneOnly) {
    Ticker ticker(Duration(1us));
    ASSERT_TRUE(nextTick(ticker));
    ticker.stop();
    const Signal done;
    std::thread closer([&] {
        pause();
        done.close();
    });
    base::Time t;
    EXPECT_EQ(ticker.receiveOrDone(t, &done), Ticker::Status::Done);
    closer.join();
}

// Context switches of every thread of this process but the calling one; -1 where /proc is
// absent.
long long otherThreadsSwitches() {
    const std::filesystem::path tasks = "/proc/self/task";
    if (!std::filesystem::exists(tasks)) return -1;
    // "PID/task/TID" of the calling thread.
    const auto self = std::filesystem::read_symlink("/proc/thread-self").filename();
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                if (line.rfind(key, 0) == 0) total += std::stoll(line.substr(std::strlen(key)));
            }
        }
    }
    return total;
}

TEST(BaseTickerTest, WakesNoThreadWhileNobodyWaits) {
    MDP_SKIP_ON_WINDOWS("a thread's wake-ups are counted in Linux's /proc only");
    Ticker ticker(Duration(1us));
    ASSERT_TRUE(nextTick(ticker));
    const long long before = otherThreadsSwitches();
    if (before < 0) GTEST_SKIP() << "no /proc to count wake-ups";
    pause();  // tens of thousands of periods
    // A few for whatever else the process runs; not one per period.
    EXPECT_LT(otherThreadsSwitches() - before, 20);
    base::Time t;
    EXPECT_EQ(ticker.tryReceive(t), Ticker::Status::Ok);
}

TEST(BaseWaitGroupTest, WaitReturnsOnceEveryTaskIsDone) {
    base::WaitGroup empty;
    empty.wait();  // nothing started: returns at once

    base::WaitGroup wg;
    constexpr int kTasks = 3;
    wg.add(kTasks);
    std::atomic<bool> waited{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            wg.wait();
            waited = true;
        });
    }
    std::vector<int> work(kTasks, 0);
    std::vector<std::thread> tasks;
    for (int i = 0; i < kTasks - 1; ++i) {
        tasks.emplace_back([&, i] {
            work[i] = i + 1;
            wg.done();
        });
    }
    for (auto& t : tasks) t.join();
    pause();
    EXPECT_FALSE(waited.load());
    work[kTasks - 1] = kTasks;
    wg.done();
    for (auto& t : waiters) t.join();
    EXPECT_TRUE(waited.load());
    EXPECT_EQ(work, (std::vector<int>{1, 2, 3}));

    // Usable again after reaching zero.
    wg.add();
    std::thread again([&] { wg.done(); });
    wg.wait();
    again.join();
}

}  // namespace
