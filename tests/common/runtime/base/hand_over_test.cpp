/*
 * Checks a channel without a buffer, through which one thread passes a value to another. A
 * blocking call runs in a second thread, which first publishes its id; the test waits until that
 * thread sleeps, and only then looks at the flags or releases it. This replaces fixed delays, and
 * it relies on the thread having nothing else to sleep on.
 */
#include "common/runtime/base/hand_over.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/runtime/base/signal.hpp"
#include "tests/support/until_asleep.hpp"

namespace {

using base::HandOver;
using base::Signal;

TEST(BaseHandOverTest, ASendReturnsOnlyOnceAReceiverHasTakenTheValue) {
    const HandOver<int> h;
    std::atomic<long> senderThread{0};
    std::atomic<bool> sent{false};
    // The sender works on its own copy while the test receives from h, so this also shows that
    // copies share one slot.
    std::thread sender([&, copy = h] {
        senderThread = testsupport::currentThreadId();
        copy.send(7);
        sent = true;
    });
    testsupport::untilAsleep(senderThread);
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(h.receive(), 7);
    sender.join();
    EXPECT_TRUE(sent.load());
    int more = 0;
    EXPECT_FALSE(h.tryReceive(more));
}

TEST(BaseHandOverTest, AnOfferNobodyTookIsWithdrawnWhenDoneCloses) {
    const HandOver<int> h;
    const Signal done;
    std::atomic<long> senderThread{0};
    // Starts at -1 so that "not returned yet" differs from both outcomes, 1 for handed over and 0
    // for given up.
    std::atomic<int> result{-1};
    std::thread sender([&] {
        senderThread = testsupport::currentThreadId();
        result = h.sendOrDone(1, &done) ? 1 : 0;
    });
    testsupport::untilAsleep(senderThread);
    done.close();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    int out = 0;
    EXPECT_FALSE(h.tryReceive(out)) << "the withdrawn value is not left on offer";
}

TEST(BaseHandOverTest, AReceiveGivesWayToDone) {
    const HandOver<int> h;
    const Signal done;
    std::atomic<long> receiverThread{0};
    std::atomic<int> result{-1};
    std::thread receiver([&] {
        receiverThread = testsupport::currentThreadId();
        int out = 0;
        result = h.receiveOrDone(out, &done) ? 1 : 0;
    });
    testsupport::untilAsleep(receiverThread);
    EXPECT_EQ(result.load(), -1);
    done.close();
    receiver.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(BaseHandOverTest, AValueAndDoneBothReadyGiveTheValue) {
    const HandOver<int> h;
    const Signal done;
    // Both are ready before the call, so the result depends on the order of preference and not on
    // timing.
    h.post(4);
    done.close();
    int out = 0;
    EXPECT_TRUE(h.receiveOrDone(out, &done));
    EXPECT_EQ(out, 4);
}

TEST(BaseHandOverTest, APostWaitsForNoReceiverAndCopiesShareTheSlot) {
    const HandOver<int> h;
    const HandOver<int> copy = h;
    copy.post(5);
    int out = 0;
    EXPECT_TRUE(h.tryReceive(out));
    EXPECT_EQ(out, 5);
    EXPECT_FALSE(h.tryReceive(out));
}

TEST(BaseHandOverTest, SendersQueueBehindTheOfferAndEveryValueArrivesOnce) {
    const HandOver<int> h;
    constexpr int kSenders = 4;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([copy = h, i] { copy.send(i); });
    }
    std::set<int> got;
    // Each receive releases one sender, so the joins must come after the four receives or they
    // would wait for ever. A value delivered twice would leave the set one short.
    for (int i = 0; i < kSenders; ++i) got.insert(h.receive());
    for (auto& t : senders) t.join();
    EXPECT_EQ(got, (std::set<int>{0, 1, 2, 3}));
}

}  // namespace
