// The other process of the pipe tests: `[--event] listen NAME` tries to create the pipe,
// `[--event] exchange NAME` dials it, sends "ping" and prints the whole answer. Without --event
// the facade picks the back-end; with it the event back-end serves.
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "common/namedpipes/event/conn.hpp"
#include "common/namedpipes/event/listener.hpp"
#include "common/namedpipes/pipe.hpp"
#ifndef _WIN32
#include "platform/win32/posix/testing.hpp"
#endif

namespace {

// Set by main before listen or dial runs; both read it to choose the back-end.
bool useEventBackEnd = false;

// Both back-ends are brought to one result type, so main handles them alike. The event listener is
// converted to the base interface, and an error is passed on as it came.
base::Result<std::shared_ptr<base::Listener>> listen(const std::string& name) {
    if (!useEventBackEnd) return namedpipes::GetPipeServer()->CreatePipe(name, nullptr);
    auto listener = namedpipes::event::Listen(name);
    if (!listener.ok()) return listener.error();
    return std::shared_ptr<base::Listener>(listener.value());
}

base::Result<std::shared_ptr<base::Conn>> dial(const std::string& name) {
    // One timeout for both branches, so the choice of back-end does not change how long a dial may
    // take.
    const base::Duration timeout(60'000'000'000);
    if (!useEventBackEnd) return namedpipes::GetPipeClient()->DialPipe(name, timeout);
    auto conn = namedpipes::event::DialTimeout(name, timeout);
    if (!conn.ok()) return conn.error();
    return std::shared_ptr<base::Conn>(conn.value());
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    // The flag counts just in first place. For "--event listen p", arg becomes 2 and argc is 4,
    // which leaves the two words that the check below demands.
    if (arg < argc && std::strcmp(argv[arg], "--event") == 0) {
        useEventBackEnd = true;
#ifndef _WIN32
        // As on a system without it: the back-end's cancel falls back to CancelIo.
        win32::posix::testing::failProcedure("CancelIoEx");
#endif
        ++arg;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: %s [--event] listen|exchange NAME\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[arg];
    const std::string name = argv[arg + 1];
    if (mode == "listen") {
        auto listener = listen(name);
        // A failed operation prints its text on stdout and exits with 1; wrong usage goes to
        // stderr and exits with 2.
        if (!listener.ok()) {
            std::printf("%s\n", listener.error().message().c_str());
            return 1;
        }
        std::ignore = listener.value()->Close();
        std::printf("listening\n");
        return 0;
    }
    if (mode == "exchange") {
        auto conn = dial(name);
        if (!conn.ok()) {
            std::printf("dial: %s\n", conn.error().message().c_str());
            return 1;
        }
        const char ping[] = "ping";
        // The array has five bytes with its terminator; the span of 4 keeps the NUL off the wire.
        if (auto w = base::writeAll(*conn.value(), std::span<const char>(ping, 4)); w.err) {
            std::printf("write: %s\n", w.err.message().c_str());
            return 1;
        }
        std::string answer;
        char buf[64];
        for (;;) {
            base::IoResult r = conn.value()->Read(buf);
            // Bytes are taken before the error is looked at, because one read may bring both.
            answer.append(buf, r.count);
            // The end of the stream is the normal finish, so it must be tested before the general
            // error check, which would exit with 1.
            if (r.err.is(base::endOfStream())) break;
            if (r.err) {
                std::printf("read: %s\n", r.err.message().c_str());
                return 1;
            }
        }
        std::ignore = conn.value()->Close();
        std::printf("%s\n", answer.c_str());
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
