// Sends one request to a server pipe and prints what came back, or why nothing did: a client
// that the fault tests run as another user.
// Usage: pipe_probe PIPE REQUEST
#include <cstdio>
#include <string>

#include "common/namedpipes/pipe.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipe_probe PIPE REQUEST\n");
        return 2;
    }
    // One attempt: the pipe exists when this runs, and a refusal must not turn into a wait.
    auto conn =
        namedpipes::GetPipeClient()->DialPipe(argv[1], base::Duration(10 * base::Duration::Second));
    if (!conn) {
        std::printf("dial failed: %s", conn.error().message().c_str());
        return 1;
    }
    base::Conn& c = **conn;
    (void)c.SetDeadline(base::Clock::now() + std::chrono::seconds(30));
    (void)base::writeAll(c, std::string(argv[2]));
    std::string answer;
    char buf[4096];
    for (;;) {
        base::IoResult r = c.Read(buf);
        answer.append(buf, r.count);
        if (r.err) {
            if (!r.err.is(base::endOfStream())) answer += "<" + r.err.message() + ">";
            break;
        }
    }
    (void)c.Close();
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
}
