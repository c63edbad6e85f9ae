// Exchanges per second (dial, write a request, read the answer, close) through the pipe facade,
// next to the same exchange on a plain Unix socket measured in the same run, and their ratio.
//
//   pipes_bench [--event] [--seconds S]
//
// --event makes "CancelIoEx" unavailable first, so the facade selects the event back-end.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "common/namedpipes/pipe.hpp"
#include "platform/win32/posix/testing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Both ends know these sizes in advance, so the exchanges need no framing: each side reads until
// it has the fixed count.
constexpr size_t kRequestSize = 96;
constexpr size_t kAnswerSize = 160;
constexpr int kWarmup = 50;
constexpr int kMaxExchanges = 20000;

const std::string kRequest(kRequestSize, 'q');
const std::string kAnswer(kAnswerSize, 'a');

struct Measure {
    int exchanges = 0;
    double seconds = 0;
    // Zero for an empty measurement, which avoids dividing by a zero time.
    double perSecond() const { return seconds > 0 ? exchanges / seconds : 0; }
};

// Runs `exchange` until the time or the count runs out; false stops early.
Measure run(double seconds, const std::function<bool()>& exchange) {
    // The warm-up runs before the clock starts and is not counted. If it fails, the empty Measure
    // has zero exchanges, which main reports as a failed measurement.
    for (int i = 0; i < kWarmup; ++i) {
        if (!exchange()) return {};
    }
    Measure m;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // The clock is tested only between exchanges, so the last one may end after the deadline. The
    // rate stays right because the real elapsed time is stored: 20000 exchanges that take 0.8 s
    // stop at the count and give 25000 per second.
    while (m.exchanges < kMaxExchanges && Clock::now() < end) {
        if (!exchange()) break;
        ++m.exchanges;
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return m;
}

// ---- the facade ----

bool readFull(base::Conn& c, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        base::IoResult r = c.Read(std::span<char>(buf + got, n - got));
        // The count is added before the error is looked at, because a result can carry both. An
        // error that comes with the last missing bytes still counts as a full read.
        got += r.count;
        if (r.err) return got == n;
    }
    return true;
}

// Runs the server on its own thread and the client on the calling one, through the same facade.
// With keepName, one extra connection is opened first and held on both ends until the measurement
// is over.
Measure benchFacade(double seconds, bool keepName) {
    const std::string name = "\\\\.\\pipe\\mdp-pipes-bench-" + std::to_string(getpid());
    auto listener = namedpipes::GetPipeServer()->CreatePipe(name, nullptr);
    if (!listener.ok()) {
        std::fprintf(stderr, "create pipe: %s\n", listener.error().message().c_str());
        return {};
    }
    std::thread server([l = listener.value(), keepName] {
        char buf[kRequestSize];
        std::shared_ptr<base::Conn> kept;
        if (keepName) {
            // Takes the keeper's connection, which must be the first to arrive: whatever is
            // accepted here is held and never answered.
            base::AcceptResult a = l->Accept();
            if (!a.ok()) return;
            kept = a.value();
        }
        for (;;) {
            // Connections are served one after another. Accept fails once the listener is closed,
            // and that is how this thread ends.
            base::AcceptResult a = l->Accept();
            if (!a.ok()) return;
            if (readFull(*a.value(), buf, kRequestSize)) {
                base::writeAll(*a.value(), std::span<const char>(kAnswer.data(), kAnswer.size()));
            }
            std::ignore = a.value()->Close();
        }
    });
    auto client = namedpipes::GetPipeClient();
    // The event back-end keeps no instance between accepts, so the name lives only while some
    // connection does. An idle client held for the whole run keeps it alive: otherwise, on
    // Linux, a client queued while the last instance closes is dropped with the old socket.
    std::shared_ptr<base::Conn> keeper;
    // Must be dialled before the first exchange, to pair with the server's extra accept.
    if (keepName) {
        auto conn = client->DialPipe(name, base::Duration(std::chrono::seconds(10)));
        if (!conn.ok()) {
            std::fprintf(stderr, "dial: %s\n", conn.error().message().c_str());
            std::ignore = listener.value()->Close();
            server.join();
            return {};
        }
        keeper = conn.value();
    }
    // One exchange covers the dial, the request, the answer and the client's close, so connection
    // setup is part of the measured cost. A failed dial returns false and stops the run.
    Measure m = run(seconds, [&] {
        auto conn = client->DialPipe(name, base::Duration(std::chrono::seconds(10)));
        if (!conn.ok()) {
            std::fprintf(stderr, "dial: %s\n", conn.error().message().c_str());
            return false;
        }
        char buf[kAnswerSize];
        const bool ok =
            !base::writeAll(*conn.value(), std::span<const char>(kRequest.data(), kRequestSize))
                 .err &&
            readFull(*conn.value(), buf, kAnswerSize);
        std::ignore = conn.value()->Close();
        return ok;
    });
    // Closing the listener makes the server's Accept fail; joining before that would wait forever.
    std::ignore = listener.value()->Close();
    server.join();
    return m;
}

// ---- a plain Unix socket ----

bool readFullFd(int fd, char* buf, size_t n) {
    // Unlike readFull, an end of stream or an error here is reached only while bytes are still
    // missing, so it is always a failure.
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// A write may take only part of the buffer, so it repeats from the first unsent byte.
bool writeFullFd(int fd, const char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, buf + done, n - done);
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Mirrors benchFacade step for step, with the same sizes, a single server thread and a new
// connection per exchange, so that the ratio compares like with like.
Measure benchUnixSocket(double seconds) {
    const std::string path = "/tmp/mdp-pipes-bench-" + std::to_string(getpid()) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(lfd, 128) != 0) {
        std::perror("unix socket");
        return {};
    }
    std::thread server([lfd] {
        char buf[kRequestSize];
        for (;;) {
            const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            // Reached when the listening socket is shut down after the run.
            if (fd < 0) return;
            if (readFullFd(fd, buf, kRequestSize)) writeFullFd(fd, kAnswer.data(), kAnswerSize);
            ::close(fd);
        }
    });
    Measure m = run(seconds, [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            std::perror("connect");
            if (fd >= 0) ::close(fd);
            return false;
        }
        char buf[kAnswerSize];
        const bool ok =
            writeFullFd(fd, kRequest.data(), kRequestSize) && readFullFd(fd, buf, kAnswerSize);
        ::close(fd);
        return ok;
    });
    ::shutdown(lfd, SHUT_RDWR);
    ::close(lfd);
    // The shutdown above makes a blocked accept4 return with an error; on Linux, closing the
    // descriptor alone would not wake it.
    server.join();
    ::unlink(path.c_str());
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    bool event = false;
    double seconds = 2.0;
    // An unknown option, or --seconds as the last argument with no value, prints the usage and
    // exits with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--event") == 0) {
            event = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--event] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    if (event) win32::posix::testing::failProcedure("CancelIoEx");

    // The event flag doubles as keepName, since only that back-end needs the name held. The two
    // measurements run one after the other, so they do not compete for the processor.
    const Measure pipe = benchFacade(seconds, event);
    const Measure plain = benchUnixSocket(seconds);
    // Also protects the ratio below from a zero divisor.
    if (pipe.exchanges == 0 || plain.exchanges == 0) {
        std::fprintf(stderr, "a measurement failed\n");
        return 1;
    }
    const char* backEnd = event ? "event" : "completion-port";
    std::printf("facade (%s back-end): %8.0f exchanges/s (%d in %.2f s)\n", backEnd,
                pipe.perSecond(), pipe.exchanges, pipe.seconds);
    std::printf("plain Unix socket:   %8.0f exchanges/s (%d in %.2f s)\n", plain.perSecond(),
                plain.exchanges, plain.seconds);
    std::printf("ratio facade/unix socket: %.3f\n", pipe.perSecond() / plain.perSecond());
    return 0;
}
