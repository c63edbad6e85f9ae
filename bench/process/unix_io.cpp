/*
 * Opens Unix stream sockets and moves whole requests and answers over them with blocking calls.
 * The path through the code is exchange: it connects, sends the request with writeAll, reads with
 * readToEnd or readHttpMessage, and closes. Functions that return a descriptor hand it to the
 * caller to close, while those that take one leave it open. A send, read or sleep interrupted by a
 * signal is resumed, so a signal alone does not fail a measurement.
 */
#include "bench/process/unix_io.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace benchproc {
namespace {

// The struct starts zeroed and the copy leaves the last byte alone, so sun_path ends in a null.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// The body length a head announces; 0 without the header.
size_t contentLength(std::string_view head) {
    constexpr std::string_view kName = "content-length:";
    for (size_t start = 0; start < head.size();) {
        size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        // Longer than the name, so line[i] stays in bounds. kName is lower case, hence only the
        // line's side is folded. strtoul skips the blank: "Content-Length: 12" gives 12.
        if (line.size() > kName.size()) {
            bool same = true;
            for (size_t i = 0; i < kName.size() && same; ++i) {
                same = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
            }
            if (same)
                return std::strtoul(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
        }
        start = end + 2;
    }
    return 0;
}

}  // namespace

int listenUnix(const std::string& path) {
    // bind fails when the path already exists, so the old file goes first.
    const sockaddr_un addr = addressOf(path);
    ::unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectUnix(const std::string& path) {
    const sockaddr_un addr = addressOf(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    // A hang guard: a server that never answers fails the measurement instead.
    timeval guard{30, 0};
    // The limit covers reads only. When it expires, read returns an error: readHttpMessage then
    // gives false, and readToEnd gives what has arrived so far.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    return fd;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // process. send may take only part of the bytes, so the loop continues with the remainder.
        const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

bool readHttpMessage(int fd, std::string& message) {
    message.clear();
    char buf[4096];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
        // The search covers the whole message after each read, so an empty line split between two
        // reads is still found. A 40-byte head announcing 5 bytes makes want 45.
        if (headEnd == std::string::npos) {
            headEnd = message.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                headEnd += 4;
                want = headEnd + contentLength(std::string_view(message).substr(0, headEnd));
            }
        }
        // Tested before reading, so a message without a body returns at once and does not block
        // for more bytes.
        if (headEnd != std::string::npos && message.size() >= want) return true;
        const ssize_t r = ::read(fd, buf, sizeof(buf));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        message.append(buf, static_cast<size_t>(r));
    }
}

std::string readToEnd(int fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof(buf));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return all;
        all.append(buf, static_cast<size_t>(r));
    }
}

std::string exchange(const std::string& path, std::string_view request, bool toEnd) {
    const int fd = connectUnix(path);
    if (fd < 0) return {};
    std::string answer;
    if (writeAll(fd, request)) {
        if (toEnd) {
            answer = readToEnd(fd);
        } else if (!readHttpMessage(fd, answer)) {
            // A partial message is dropped, so that a failed read shows up as an empty answer.
            answer.clear();
        }
    }
    ::close(fd);
    return answer;
}

void sleepFor(std::chrono::nanoseconds d) {
    // nanosleep needs the nanoseconds below one billion: 1.5 s becomes 1 and 500000000. On a
    // signal it writes the time left back into ts, so the retry does not lengthen the sleep.
    timespec ts{static_cast<time_t>(d.count() / 1000000000),
                static_cast<long>(d.count() % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace benchproc
