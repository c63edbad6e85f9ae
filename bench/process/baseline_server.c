/* The floor the plugin is measured against: a process that binds and listens on a Unix socket,
 * then answers one request per connection with fixed bytes (accept, read, write, close). A
 * request for the shutdown path is answered and ends the process; a connection closed before
 * any byte is dropped.
 *
 *   bench_baseline_server SOCKET_PATH
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char kNotFound[] =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
static const char kStopped[] =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 8\r\n\r\nSTOP NOW";

static int writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
        return 2;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
    unlink(argv[1]);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || bind(lfd, (struct sockaddr*)&addr, sizeof(addr)) != 0 || listen(lfd, 128) != 0) {
        perror("baseline: listen");
        return 1;
    }
    char buf[4096];
    for (;;) {
        int fd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            perror("baseline: accept");
            return 1;
        }
        /* The head ends with an empty line; the requests measured carry no body. */
        size_t got = 0;
        while (got < sizeof(buf) - 1) {
            ssize_t r = read(fd, buf + got, sizeof(buf) - 1 - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (size_t)r;
            buf[got] = '\0';
            if (strstr(buf, "\r\n\r\n") != NULL) break;
        }
        if (got == 0) {
            close(fd);
            continue;
        }
        buf[got] = '\0';
        int stop = strstr(buf, " /malware/shutdown ") != NULL;
        writeAll(fd, stop ? kStopped : kNotFound,
                 stop ? sizeof(kStopped) - 1 : sizeof(kNotFound) - 1);
        close(fd);
        if (stop) {
            unlink(argv[1]);
            return 0;
        }
    }
}
