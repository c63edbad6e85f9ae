// Overlapped reads and writes, completion ports, events and cancellation on connected pipes.
#include <atomic>
#include <set>
#include <thread>

#include "tests/support/latch.hpp"
#include "tests/support/platform_skips.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

// Keeps both ends of one connected pipe for a test. Each member owns its handle, so resetting it
// closes that end in the middle of a test. Tests that need a server still waiting for its client
// make their own handles instead.
class Win32Io : public PipeTest {
  protected:
    // A connected pair on a fresh name.
    void connectPair(const std::string& base, DWORD pipeMode = PIPE_TYPE_BYTE) {
        const std::wstring name = pipeName(base);
        // With this flag the creation fails if the name already has an instance, so a pipe left
        // over from elsewhere cannot be taken for this one.
        server_.reset(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE, pipeMode));
        ASSERT_TRUE(server_.valid()) << GetLastError();
        client_.reset(openClient(name));
        ASSERT_TRUE(client_.valid()) << GetLastError();
        Overlapped connect(true);
        // The client is already there, so the call reports FALSE with ERROR_PIPE_CONNECTED. That
        // means success, and no operation is left pending on the local record.
        ASSERT_FALSE(ConnectNamedPipe(server_.get(), &connect));
        ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    }

    Handle server_;
    Handle client_;
};

TEST_F(Win32Io, PendingReadCompletesThroughThePort) {
    connectPair("port-read");
    // Makes a port with no file attached. The next call ties the client to it under key 7 and
    // returns the same port.
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF));
    ASSERT_EQ(CreateIoCompletionPort(client_.get(), port.get(), 7, 0xFFFFFFFF), port.get());
    // 3 sets both skip flags. They concern operations that succeed inside the call, so the read
    // below, which goes pending, still posts its packet.
    ASSERT_TRUE(SetFileCompletionNotificationModes(client_.get(), 3));
    Overlapped read;
    char buffer[32];
    DWORD n = 99;
    ASSERT_FALSE(ReadFile(client_.get(), buffer, sizeof(buffer), &n, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&read));
    // Only now can the read finish. Until its packet is taken, the record and the buffer belong to
    // the system and must stay in place.
    writeText(server_.get(), "hello");
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* done = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, INFINITE));
    // The record tells which operation ended, the key which handle it was issued on.
    EXPECT_EQ(done, &read);
    EXPECT_EQ(key, 7u);
    EXPECT_EQ(std::string(buffer, bytes), "hello");
    EXPECT_TRUE(HasOverlappedIoCompleted(&read));
}

TEST_F(Win32Io, ImmediateSuccessPostsAPacketUnlessSkipped) {
    struct Case {
        UCHAR modes;
        bool packet;
    };
    // FILE_SKIP_COMPLETION_PORT_ON_SUCCESS alone decides about the packet; the event flag changes
    // nothing here, alone or in addition.
    for (const Case c : {Case{0, true}, Case{FILE_SKIP_SET_EVENT_ON_HANDLE, true},
                         Case{FILE_SKIP_COMPLETION_PORT_ON_SUCCESS, false}, Case{3, false}}) {
        SCOPED_TRACE(static_cast<int>(c.modes));
        connectPair("immediate-" + std::to_string(c.modes));
        Handle port(CreateIoCompletionPort(client_.get(), nullptr, 1, 0xFFFFFFFF));
        ASSERT_TRUE(port.valid());
        ASSERT_TRUE(SetFileCompletionNotificationModes(client_.get(), c.modes));
        writeText(server_.get(), "ready");
        Overlapped read;
        char buffer[5];
        DWORD n = 0;
        // The data is there, so the read finishes inside the call.
        ASSERT_TRUE(ReadFile(client_.get(), buffer, sizeof(buffer), &n, &read)) << GetLastError();
        EXPECT_EQ(n, 5u);
        Overlapped write;
        // A second operation that ends inside its call, so that one packet for each is checked,
        // and their order.
        ASSERT_TRUE(WriteFile(client_.get(), "x", 1, &n, &write));
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        // Looks without waiting, because in the skipping cases no packet will ever come.
        const BOOL got = GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0);
        EXPECT_EQ(got != FALSE, c.packet);
        if (c.packet) {
            EXPECT_EQ(done, &read);
            EXPECT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0));
            EXPECT_EQ(done, &write);
        } else {
            // A null record means the port was empty. A failed operation also gives FALSE, but
            // with its record.
            EXPECT_EQ(done, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
        }
        server_.reset();
        client_.reset();
    }
}

TEST_F(Win32Io, PendingConnectCompletesThroughThePort) {
    const std::wstring name = pipeName("port-connect");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    // Tied to the port before the connect is issued, so that its completion is queued there.
    Handle port(CreateIoCompletionPort(server.get(), nullptr, 3, 0xFFFFFFFF));
    ASSERT_TRUE(SetFileCompletionNotificationModes(server.get(), 3));
    Overlapped connect;
    // No client exists yet, so the connect goes pending, unlike in connectPair, where the client
    // comes first. Opening the client below completes it.
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Handle client(openClient(name));
    DWORD bytes = 1;
    ULONG_PTR key = 0;
    OVERLAPPED* done = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, INFINITE));
    EXPECT_EQ(done, &connect);
    EXPECT_EQ(key, 3u);
}

TEST_F(Win32Io, PendingReadCompletesThroughItsEvent) {
    connectPair("event-read");
    // No port is attached to this end, so the completion is seen through the event in the record.
    Overlapped read(true);
    char buffer[8];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(server_.get(), buffer, sizeof(buffer), &n, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(read.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "issuing the read resets its event";
    // FALSE asks for the state without waiting, and an unfinished read is reported as
    // ERROR_IO_INCOMPLETE rather than as a failure of the read.
    EXPECT_FALSE(GetOverlappedResult(server_.get(), &read, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    writeText(client_.get(), "abc");
    EXPECT_EQ(WaitForSingleObject(read.hEvent, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(server_.get(), &read, &n, TRUE));
    EXPECT_EQ(std::string(buffer, n), "abc");
}

TEST_F(Win32Io, CancelIoExCancelsOneOperation) {
    connectPair("cancel-one");
    Overlapped first(true), second(true);
    char a[4], b[4];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(client_.get(), a, sizeof(a), &n, &first));
    ASSERT_FALSE(ReadFile(client_.get(), b, sizeof(b), &n, &second));
    // Naming the record limits the cancel to that one read, though both wait on the same handle.
    ASSERT_TRUE(CancelIoEx(client_.get(), &first));
    // The cancel is only a request. Waiting with TRUE gives the final outcome, after which the
    // system no longer uses the record or the buffer.
    EXPECT_FALSE(GetOverlappedResult(client_.get(), &first, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(GetOverlappedResult(client_.get(), &second, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // Nothing is pending under this record any more, and ERROR_NOT_FOUND is how a caller learns
    // that.
    EXPECT_FALSE(CancelIoEx(client_.get(), &first));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    // The bytes have to reach the second read; the cancelled one, though issued first, must not
    // swallow them.
    writeText(server_.get(), "data");
    ASSERT_TRUE(GetOverlappedResult(client_.get(), &second, &n, TRUE));
    EXPECT_EQ(std::string(b, n), "data");
}

TEST_F(Win32Io, CancelIoExWithoutRecordCancelsAllAndCompletesThroughThePort) {
    connectPair("cancel-all");
    Handle port(CreateIoCompletionPort(client_.get(), nullptr, 0, 0xFFFFFFFF));
    Overlapped first, second;
    char a[4], b[4];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(client_.get(), a, sizeof(a), &n, &first));
    ASSERT_FALSE(ReadFile(client_.get(), b, sizeof(b), &n, &second));
    ASSERT_TRUE(CancelIoEx(client_.get(), nullptr));
    // One packet each, in no particular order.
    std::set<OVERLAPPED*> aborted;
    for (int i = 0; i < 2; ++i) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        // FALSE with a record filled in: a packet was taken, and the error is that of the
        // operation it stands for.
        EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, INFINITE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        aborted.insert(done);
    }
    // Two packets for the same record would leave one entry in the set and fail here.
    EXPECT_EQ(aborted, (std::set<OVERLAPPED*>{&first, &second}));
}

TEST_F(Win32Io, CancelIoReachesOnlyTheCallingThreadsOperations) {
    connectPair("cancel-thread");
    Overlapped mine(true), theirs(true);
    char a[4], b[4];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(client_.get(), a, sizeof(a), &n, &mine));
    // The other thread stays alive: Windows cancels a thread's operations when it ends.
    testsupport::Latch issued(1), checked(1);
    std::thread other([&] {
        DWORD m = 0;
        ReadFile(client_.get(), b, sizeof(b), &m, &theirs);
        issued.count_down();
        checked.wait();
    });
    // The other read has to be issued before the cancel, or its survival would prove nothing.
    issued.wait();
    ASSERT_TRUE(CancelIo(client_.get()));
    EXPECT_FALSE(GetOverlappedResult(client_.get(), &mine, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(GetOverlappedResult(client_.get(), &theirs, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // Unlike CancelIo, this call is not bound to the thread that issued the operation.
    EXPECT_TRUE(CancelIoEx(client_.get(), &theirs));
    // Has to come before the join, since the other thread waits on this latch.
    checked.count_down();
    other.join();
}

TEST_F(Win32Io, ClosingAHandleAbortsItsPendingOperations) {
    MDP_SKIP_UNDER_WINE("closing ends pending operations with 109 (a connect with 676), not 995");
    const std::wstring name = pipeName("close-pending");
    Handle server(createServer(name, FILE_FLAG_FIRST_PIPE_INSTANCE));
    Handle client(openClient(name));
    // A second instance of the same name, hence without the first-instance flag. The client has
    // already taken the first, so a connect here has to wait.
    Handle idle(createServer(name));
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF));
    // Both handles report to one port, so a single loop can collect all three outcomes.
    ASSERT_TRUE(CreateIoCompletionPort(client.get(), port.get(), 1, 0xFFFFFFFF));
    ASSERT_TRUE(CreateIoCompletionPort(idle.get(), port.get(), 2, 0xFFFFFFFF));
    Overlapped read, write, connect;
    char buffer[4];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &n, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // A write larger than the socket buffers stays pending while nobody reads.
    std::string big(8 << 20, 'w');
    ASSERT_FALSE(WriteFile(client.get(), big.data(), static_cast<DWORD>(big.size()), &n, &write));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_FALSE(ConnectNamedPipe(idle.get(), &connect));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Closing the handles is what ends the three operations. Their records, the small buffer and
    // the big string still have to live until the packets are in.
    client.reset();
    idle.reset();
    std::set<OVERLAPPED*> aborted;
    for (int i = 0; i < 3; ++i) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, INFINITE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        aborted.insert(done);
    }
    EXPECT_EQ(aborted, (std::set<OVERLAPPED*>{&read, &write, &connect}));
}

TEST_F(Win32Io, LargeWritesFromSeveralThreadsArriveWholeAndInOnePiece) {
    connectPair("large");
    constexpr int kWriters = 4;
    // 3 MiB a record, 3,145,728 bytes, so the four writers send 12 MiB together.
    constexpr std::size_t kRecord = 3 << 20;
    std::vector<std::thread> writers;
    // Counted by the threads and checked once after the joins.
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string record(kRecord, static_cast<char>('A' + w));
            Overlapped write(true);
            DWORD n = 0;
            // FALSE with ERROR_IO_PENDING is a normal start; any other error is a failure, and
            // then there is nothing to wait for.
            if (!WriteFile(server_.get(), record.data(), kRecord, &n, &write) &&
                GetLastError() != ERROR_IO_PENDING) {
                ++failures;
                return;
            }
            // Waits for the write to end, since record and write go away with the thread. A count
            // below the full size is a failure too.
            if (!GetOverlappedResult(server_.get(), &write, &n, TRUE) || n != kRecord) ++failures;
        });
    }
    // Read before the joins: a writer may be unable to finish until its bytes are taken, and
    // joining first could then wait forever.
    const std::string all = readText(client_.get(), kWriters * kRecord);
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<char> seen;
    for (int r = 0; r < kWriters; ++r) {
        // Record r begins at r times 3 MiB, so the third, r = 2, starts at byte 6,291,456. The
        // writers may arrive in any order, but each slice has to hold one letter only.
        const std::string_view record(all.data() + r * kRecord, kRecord);
        const char owner = record.front();
        EXPECT_EQ(record.find_first_not_of(owner), std::string_view::npos)
            << "record " << r << " is interleaved";
        seen.insert(owner);
    }
    // Four different letters in four slices: no record is missing and none came twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters));
}

TEST_F(Win32Io, MessagePipesKeepBoundariesAndEmptyMessages) {
    connectPair("message", PIPE_TYPE_MESSAGE);
    DWORD flags = 0;
    ASSERT_TRUE(GetNamedPipeInfo(client_.get(), &flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, static_cast<DWORD>(PIPE_TYPE_MESSAGE));
    // The client end has no bit of its own; it shows by the absence of the server bit.
    EXPECT_EQ(flags & PIPE_SERVER_END, 0u);
    ASSERT_TRUE(GetNamedPipeInfo(server_.get(), &flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(flags & PIPE_SERVER_END, static_cast<DWORD>(PIPE_SERVER_END));
    DWORD state = 0xFF;
    ASSERT_TRUE(
        GetNamedPipeHandleStateW(client_.get(), &state, nullptr, nullptr, nullptr, nullptr, 0));
    // The type of the pipe and the way an end reads are separate: this client reads bytes although
    // the pipe carries messages. The reads in pieces below depend on that.
    EXPECT_EQ(state & PIPE_READMODE_MESSAGE, 0u);

    // Each message is read before the next is written: reads in byte mode may join messages
    // that wait together, and pass over an empty one among them.
    char buffer[16];
    for (const std::string m : {"abc", "", "defgh"}) {
        SCOPED_TRACE(m);
        writeText(server_.get(), m);
        // Starts at a value no message here has, so the read of the empty message has to set it to
        // 0 itself.
        DWORD n = 99;
        ASSERT_TRUE(ReadFile(client_.get(), buffer, sizeof(buffer), &n, nullptr)) << GetLastError();
        EXPECT_EQ(std::string(buffer, n), m);
    }
    DWORD n = 0;

    // A message larger than the buffer is read in pieces, never cut short.
    writeText(server_.get(), "0123456789");
    std::string pieces;
    // Ten bytes through a limit of 4 come as 4, 4 and 2. In byte mode each read succeeds, with no
    // sign that more is waiting.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadFile(client_.get(), buffer, 4, &n, nullptr)) << GetLastError();
        pieces.append(buffer, n);
    }
    EXPECT_EQ(pieces, "0123456789");

    server_.reset();
    EXPECT_FALSE(ReadFile(client_.get(), buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE) << "end of stream is not an empty message";
}

TEST_F(Win32Io, MessageReadModeReportsMoreData) {
    // The mode is given to the server's creation and applies to that end, so here the client
    // writes and the server reads.
    connectPair("readmode", PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE);
    writeText(client_.get(), "0123456789");
    char buffer[4];
    DWORD n = 0;
    std::string got;
    // FALSE, yet the buffer is filled and n is set: ERROR_MORE_DATA marks a partial message, and
    // dropping these 4 bytes would lose them.
    EXPECT_FALSE(ReadFile(server_.get(), buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    got.append(buffer, n);
    EXPECT_FALSE(ReadFile(server_.get(), buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    got.append(buffer, n);
    // The last 2 bytes finish the message, which is what turns the result to TRUE.
    EXPECT_TRUE(ReadFile(server_.get(), buffer, 4, &n, nullptr));
    got.append(buffer, n);
    EXPECT_EQ(got, "0123456789");
}

TEST_F(Win32Io, FlushReturnsOnceThePeerHasReadEverything) {
    connectPair("flush");
    const std::string data(256 << 10, 'f');
    Overlapped write(true);
    DWORD n = 0;
    // The write may end inside the call or go pending; the test holds either way. Its record and
    // data stay in use until the result is fetched at the end.
    if (!WriteFile(server_.get(), data.data(), static_cast<DWORD>(data.size()), &n, &write)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    std::atomic<bool> flushed{false};
    BOOL result = FALSE;
    // The flush blocks, so it gets a thread of its own and this one stays free to read.
    std::thread flusher([&] {
        result = FlushFileBuffers(server_.get());
        flushed = true;
    });
    // Give the flush the chance to return early, which it must not.
    Sleep(50);
    EXPECT_FALSE(flushed.load());
    // Taking all the bytes is what lets the flush return, so it has to come before the join.
    EXPECT_EQ(readText(client_.get(), data.size()).size(), data.size());
    flusher.join();
    // A plain variable, read only after the join, which orders it after the write in the other
    // thread.
    EXPECT_TRUE(result);
    EXPECT_TRUE(GetOverlappedResult(server_.get(), &write, &n, TRUE));
}

TEST(Win32Events, ManualAndAutoReset) {
    // The second argument chooses manual reset, the third the starting state: the manual event
    // starts unset, the automatic one set.
    Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle automatic(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    // Asked twice on purpose: a wait does not use up a manual event, whereas the automatic one
    // below is spent by the first wait.
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(ResetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The automatic event is unset by now, so the wait without limit can end only through this
    // thread.
    std::thread setter([&] { SetEvent(automatic.get()); });
    EXPECT_EQ(WaitForSingleObject(automatic.get(), INFINITE), WAIT_OBJECT_0);
    setter.join();
    // Released from its owner first, or the destructor would close the same handle again.
    HANDLE stale = manual.release();
    ASSERT_TRUE(CloseHandle(stale));
    // No handle may be created between the two closes: Windows can give out the same value again,
    // and the second close would then hit the new one.
    EXPECT_FALSE(CloseHandle(stale));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
}

}  // namespace
}  // namespace win32_test
