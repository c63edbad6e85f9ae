// A completion port with several threads waiting on it, watched through the kernel's view of
// those threads: every packet of a burst reaches a thread that waits.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/thread_states.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

class Win32PosixCompletionPort : public PipeTest {};

constexpr int kThreads = 8;

struct BurstCase {
    const char* name;
    bool reads;  // reads that one write completes together; else packets posted one by one
};

// Eight threads wait without a time-out, then eight completions come at once: each thread gets
// one. One waiter serves the reactor while the others sleep; whoever a packet wakes passes the
// wake-up on while packets remain.
TEST_F(Win32PosixCompletionPort, EveryWaitingThreadGetsAPacketOfABurst) {
    for (const BurstCase c : {BurstCase{"posted", false}, BurstCase{"reads", true}}) {
        SCOPED_TRACE(c.name);
        Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0));
        ASSERT_TRUE(port.valid());
        Handle server, client;
        std::vector<std::unique_ptr<Overlapped>> reads;
        char bytes[kThreads] = {};
        if (c.reads) {
            const std::wstring name = pipeName("burst");
            server.reset(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
            client.reset(openClient(name));
            ASSERT_EQ(waitForClient(server.get()), 0u);
            ASSERT_EQ(CreateIoCompletionPort(client.get(), port.get(), 7, 0), port.get());
            for (char& byte : bytes) {
                reads.push_back(std::make_unique<Overlapped>());
                ASSERT_FALSE(ReadFile(client.get(), &byte, 1, nullptr, reads.back().get()));
                ASSERT_EQ(GetLastError(), DWORD{ERROR_IO_PENDING});
            }
        }
        // A port's first waiter asks the reactor's thread to share its turn; once every other
        // thread sleeps, it has, and the next waiter serves the reactor while it waits.
        DWORD n = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* o = nullptr;
        EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &n, &key, &o, 1));
        ASSERT_TRUE(waitUntilAllAsleep(otherThreads()));

        std::vector<std::atomic<pid_t>> ids(kThreads);
        std::vector<std::atomic<bool>> returned(kThreads);
        std::vector<std::thread> waiters;
        for (int i = 0; i < kThreads; ++i) {
            waiters.emplace_back([&, i] {
                ids[i] = gettid();
                DWORD bytesMoved = 0;
                ULONG_PTR packetKey = 0;
                OVERLAPPED* done = nullptr;
                if (GetQueuedCompletionStatus(port.get(), &bytesMoved, &packetKey, &done,
                                              INFINITE)) {
                    returned[i] = true;
                }
            });
        }
        for (auto& id : ids) {
            while (id == 0) std::this_thread::yield();
        }
        ASSERT_TRUE(waitUntilAllAsleep(otherThreads())) << "the waiters never slept";

        if (c.reads) {
            writeText(server.get(), std::string(kThreads, 'x'));
        } else {
            for (int i = 0; i < kThreads; ++i) {
                ASSERT_TRUE(PostQueuedCompletionStatus(port.get(), 1, 7, nullptr));
            }
        }
        // Until each has its packet, or those still waiting sleep with nobody left to wake them.
        for (;;) {
            std::vector<pid_t> waiting;
            for (int i = 0; i < kThreads; ++i) {
                if (!returned[i]) waiting.push_back(ids[i]);
            }
            if (waiting.empty() || allAsleepNow(waiting)) break;
            std::this_thread::yield();
        }
        int got = 0;
        for (const auto& r : returned) got += r ? 1 : 0;
        EXPECT_EQ(got, kThreads) << "waiters left asleep with packets queued";
        port.reset();  // ends the waits of those left
        for (auto& t : waiters) t.join();
    }
}

}  // namespace
}  // namespace win32_test
