/*
 * Tests the closable signal and the bounded channel under real threads. Most blocking tests follow
 * one pattern: start the threads, give them time to block, trigger the event that should release
 * them, then join and check the outcome. The short sleep only makes blocking likely, and the
 * expected results hold even if a thread arrives late. Plain variables written by a thread are
 * read only after its join, while those read earlier are atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/runtime/base/channel.hpp"
#include "common/runtime/base/signal.hpp"
#include "tests/support/latch.hpp"

namespace {

using base::Channel;
using base::Signal;
using Status = Channel<int>::Status;
using namespace std::chrono_literals;

// Only to let a thread reach its blocking call before the test goes on; correctness never
// depends on it.
void letThreadsBlock() {
    std::this_thread::sleep_for(20ms);
}

TEST(BaseSignalTest, ClosesOnceAndWakesEveryWaiter) {
    const Signal s;
    EXPECT_FALSE(s.isClosed());
    EXPECT_FALSE(s.waitFor(1ms));
    constexpr int kWaiters = 4;
    // Counts the waiters plus this thread, so the pause below starts only once all of them are
    // running.
    testsupport::Latch ready(kWaiters + 1);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        // Each thread waits on its own copy, and closing the original must still wake it, so
        // copies have to share one state.
        threads.emplace_back([&, copy = s] {
            ready.arrive_and_wait();
            copy.wait();
            woken.fetch_add(1);
        });
    }
    ready.arrive_and_wait();
    letThreadsBlock();
    EXPECT_EQ(woken.load(), 0);
    EXPECT_TRUE(s.close());
    // Only the first close reports true, which tells a caller whether it was the one that closed
    // the signal.
    EXPECT_FALSE(s.close());
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_TRUE(s.isClosed());
    EXPECT_TRUE(s.waitFor(0ms));
}

TEST(BaseSignalTest, TheLargestTimeOutWaitsForTheClose) {
    // A time-out past what the clock can hold must not wrap round into an instant expiry.
    const Signal s;
    // -1 means the wait has not returned, 0 that it timed out and 1 that it saw the close.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = s.waitFor(std::chrono::nanoseconds::max()) ? 1 : 0; });
    letThreadsBlock();
    EXPECT_EQ(result.load(), -1);
    s.close();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(BaseSignalTest, WaitAnyReportsAClosedSignal) {
    const Signal a, b, c;
    b.close();
    // The result is the position in the list, not an identity: b is second, hence 1.
    EXPECT_EQ(base::waitAny({a, b, c}), 1u);

    const Signal d;
    a.close();
    EXPECT_EQ(base::waitAny({d, a}), 1u);
    // Several closed: any of them.
    c.close();
    const size_t any = base::waitAny({d, a, c});
    EXPECT_TRUE(any == 1u || any == 2u) << any;

    // Blocked until one closes.
    const Signal e, f;
    // 99 is no valid position in a list of two, so it marks a wait that is still blocked.
    std::atomic<size_t> got{99};
    std::thread waiter([&] { got = base::waitAny({e, f}); });
    letThreadsBlock();
    EXPECT_EQ(got.load(), 99u);
    f.close();
    waiter.join();
    EXPECT_EQ(got.load(), 1u);
}

TEST(BaseChannelTest, FirstInFirstOut) {
    const Channel<int> ch(5);
    EXPECT_EQ(ch.capacity(), 5u);
    // Exactly as many sends as there are slots; a sixth blocking send would hang the test, which
    // is why the full case uses trySend.
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(ch.send(i), Status::Ok);
    EXPECT_EQ(ch.size(), 5u);
    EXPECT_EQ(ch.trySend(6), Status::Full);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(ch.receive(), i);
    int out = 0;
    EXPECT_EQ(ch.tryReceive(out), Status::Empty);
    // Copies share the queue.
    const Channel<int> copy = ch;
    ASSERT_EQ(copy.trySend(7), Status::Ok);
    EXPECT_EQ(ch.receive(), 7);
    // Zero capacity still holds one value.
    EXPECT_EQ(Channel<int>(0).capacity(), 1u);
}

TEST(BaseChannelTest, CarriesMoveOnlyValues) {
    const Channel<std::unique_ptr<int>> ch(2);
    ASSERT_EQ(ch.send(std::make_unique<int>(5)), Channel<std::unique_ptr<int>>::Status::Ok);
    std::optional<std::unique_ptr<int>> got = ch.receive();
    // Both the optional and the pointer inside it must be set before the double dereference below.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, 5);
}

TEST(BaseChannelTest, SendBlocksWhileFull) {
    const Channel<int> ch(2);
    ASSERT_EQ(ch.send(1), Status::Ok);
    ASSERT_EQ(ch.send(2), Status::Ok);
    // Atomic because it is read while the sender may still be running; status needs no such care,
    // as it is read after the join.
    std::atomic<bool> returned{false};
    Status status = Status::Empty;
    std::thread sender([&] {
        status = ch.send(3);
        returned = true;
    });
    letThreadsBlock();
    EXPECT_FALSE(returned.load());
    // Taking 1 frees a slot, which lets the blocked send of 3 finish. The later receives show that
    // 3 was queued behind 2.
    EXPECT_EQ(ch.receive(), 1);
    sender.join();
    EXPECT_EQ(status, Status::Ok);
    EXPECT_EQ(ch.receive(), 2);
    EXPECT_EQ(ch.receive(), 3);
}

TEST(BaseChannelTest, CloseWakesBlockedReceivers) {
    const Channel<int> ch(1);
    constexpr int kReceivers = 3;
    testsupport::Latch ready(kReceivers + 1);
    std::atomic<int> nothing{0};
    std::vector<std::thread> receivers;
    for (int i = 0; i < kReceivers; ++i) {
        receivers.emplace_back([&] {
            ready.arrive_and_wait();
            // An empty result means closed and drained, so each receiver must come back with
            // nothing.
            if (!ch.receive()) nothing.fetch_add(1);
        });
    }
    ready.arrive_and_wait();
    letThreadsBlock();
    EXPECT_TRUE(ch.close());
    EXPECT_FALSE(ch.close());
    for (auto& t : receivers) t.join();
    EXPECT_EQ(nothing.load(), kReceivers);
}

TEST(BaseChannelTest, CloseWakesBlockedSenders) {
    const Channel<int> ch(1);
    // Fills the only slot, so no sender below can succeed before the close.
    ASSERT_EQ(ch.send(1), Status::Ok);
    constexpr int kSenders = 3;
    testsupport::Latch ready(kSenders + 1);
    std::atomic<int> closed{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&, i] {
            ready.arrive_and_wait();
            // A sender that gets here after the close is refused as well, so the count does not
            // depend on timing.
            if (ch.send(10 + i) == Status::Closed) closed.fetch_add(1);
        });
    }
    ready.arrive_and_wait();
    letThreadsBlock();
    ch.close();
    for (auto& t : senders) t.join();
    EXPECT_EQ(closed.load(), kSenders);
    // The value that was in before the close is still there, and nothing else.
    EXPECT_EQ(ch.receive(), 1);
    EXPECT_EQ(ch.receive(), std::nullopt);
}

TEST(BaseChannelTest, ValuesSentBeforeCloseAreStillReceived) {
    const Channel<int> ch(4);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(ch.send(i), Status::Ok);
    ch.close();
    // Three of the four slots are taken, so the refusal comes from the close and not from lack of
    // room.
    EXPECT_EQ(ch.send(4), Status::Closed);
    EXPECT_EQ(ch.trySend(4), Status::Closed);
    const Signal done;
    EXPECT_EQ(ch.sendOrDone(4, &done), Status::Closed);
    int out = 0;
    EXPECT_EQ(ch.receive(), 1);
    EXPECT_EQ(ch.tryReceive(out), Status::Ok);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(ch.receiveOrDone(out, &done), Status::Ok);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(ch.receive(), std::nullopt);
    // Once the last value is gone, an empty closed channel reports Closed, where an open one
    // reports Empty.
    EXPECT_EQ(ch.tryReceive(out), Status::Closed);
    EXPECT_EQ(ch.receiveOrDone(out, &done), Status::Closed);
}

TEST(BaseChannelTest, ReceiveOrDone) {
    const Channel<int> ch(2);
    int out = 0;

    // Done already, nothing to take.
    const Signal closed;
    closed.close();
    EXPECT_EQ(ch.receiveOrDone(out, &closed), Status::Done);

    // A value and an open signal.
    const Signal open;
    ASSERT_EQ(ch.send(1), Status::Ok);
    EXPECT_EQ(ch.receiveOrDone(out, &open), Status::Ok);
    EXPECT_EQ(out, 1);

    // Both ready: either may win, and whichever does leaves the other side consistent.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(ch.send(7), Status::Ok);
        // Cleared each round so that a 7 left from an earlier one can't pass for a fresh receive.
        out = 0;
        const Status s = ch.receiveOrDone(out, &closed);
        ASSERT_TRUE(s == Status::Ok || s == Status::Done);
        if (s == Status::Ok) {
            EXPECT_EQ(out, 7);
            EXPECT_EQ(ch.size(), 0u);
        } else {
            EXPECT_EQ(ch.size(), 1u);
            // When the signal wins, the value must still be queued. Taking it out also empties the
            // channel for the next round; otherwise the values would pile up and block the send.
            EXPECT_EQ(ch.receive(), 7);
        }
    }

    // A blocked receiver gives way to the signal.
    const Signal stop;
    Status status = Status::Empty;
    std::thread receiver([&] {
        int v = 0;
        status = ch.receiveOrDone(v, &stop);
    });
    letThreadsBlock();
    stop.close();
    receiver.join();
    EXPECT_EQ(status, Status::Done);

    // And to a value.
    int got = 0;
    // This signal stays open, so only the arrival of a value can end the wait.
    std::thread taker([&] { status = ch.receiveOrDone(got, &open); });
    letThreadsBlock();
    ASSERT_EQ(ch.send(9), Status::Ok);
    taker.join();
    EXPECT_EQ(status, Status::Ok);
    EXPECT_EQ(got, 9);
}

TEST(BaseChannelTest, SendOrDone) {
    const Channel<int> ch(1);
    const Signal closed;
    closed.close();
    const Signal open;

    EXPECT_EQ(ch.sendOrDone(1, &open), Status::Ok);
    // Full and done: the value is not queued.
    EXPECT_EQ(ch.sendOrDone(2, &closed), Status::Done);
    EXPECT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch.receive(), 1);

    // Room and done both ready: either may win, consistently.
    const Status s = ch.sendOrDone(3, &closed);
    ASSERT_TRUE(s == Status::Ok || s == Status::Done);
    EXPECT_EQ(ch.size(), s == Status::Ok ? 1u : 0u);
    // The slot must be empty again before 4 is sent below, or that blocking send would never
    // return.
    if (s == Status::Ok) {
        EXPECT_EQ(ch.receive(), 3);
    }

    // A blocked sender gives way to the signal...
    ASSERT_EQ(ch.send(4), Status::Ok);
    const Signal stop;
    Status status = Status::Empty;
    std::thread sender([&] { status = ch.sendOrDone(5, &stop); });
    letThreadsBlock();
    stop.close();
    sender.join();
    EXPECT_EQ(status, Status::Done);
    // Still one value: 4 is there, and the abandoned 5 was not slipped in.
    EXPECT_EQ(ch.size(), 1u);

    // ...and to room.
    std::thread second([&] { status = ch.sendOrDone(6, &open); });
    letThreadsBlock();
    // Makes room for 6. The next receive then yields 6, which confirms once more that 5 never
    // entered the queue.
    EXPECT_EQ(ch.receive(), 4);
    second.join();
    EXPECT_EQ(status, Status::Ok);
    EXPECT_EQ(ch.receive(), 6);
}

TEST(BaseChannelTest, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 3000;
    // Four slots for 12,000 values keep the queue running full or empty, so both sides are likely
    // to block often.
    const Channel<int> ch(4);
    // Stays open throughout, so the calls that take it can end only through a value, room or the
    // channel's close.
    const Signal never;
    testsupport::Latch start(kProducers + kConsumers);
    std::vector<std::vector<int>> received(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            start.arrive_and_wait();
            int v = 0;
            for (;;) {
                // One consumer uses the plain receive and the others the variant with a signal, so
                // both forms compete for the same queue.
                if (c == 0) {
                    const auto got = ch.receive();
                    if (!got) break;
                    // Each consumer appends to its own list, and the outer vector is sized
                    // beforehand, so no lock is needed.
                    received[c].push_back(*got);
                } else {
                    const Status s = ch.receiveOrDone(v, &never);
                    if (s != Status::Ok) break;
                    received[c].push_back(v);
                }
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < kPerProducer; ++i) {
                // Gives each producer its own range, so a value reveals its sender: producer 2
                // with i = 5 sends 6005, and 6005 / 3000 gives 2 again below.
                const int v = p * kPerProducer + i;
                const Status s = p % 2 ? ch.send(v) : ch.sendOrDone(v, &never);
                ASSERT_EQ(s, Status::Ok);
            }
        });
    }
    // Every producer must be done before the close, or its remaining sends would be refused. The
    // close then ends the consumers' loops, but only after they have drained the queue.
    for (auto& t : producers) t.join();
    ch.close();
    for (auto& t : consumers) t.join();

    std::vector<int> seen(kProducers * kPerProducer, 0);
    for (const auto& list : received) {
        // Each consumer sees each producer's values in the order they were sent.
        std::vector<int> last(kProducers, -1);
        for (const int v : list) {
            ASSERT_GE(v, 0);
            ASSERT_LT(v, kProducers * kPerProducer);
            ++seen[v];
            const int p = v / kPerProducer;
            // Starting at -1 lets producer 0's first value, 0, pass the strict comparison.
            EXPECT_GT(v, last[p]);
            last[p] = v;
        }
    }
    // 0 would mean a lost value and 2 a duplicated one.
    for (int v = 0; v < kProducers * kPerProducer; ++v) ASSERT_EQ(seen[v], 1) << v;
}

}  // namespace
