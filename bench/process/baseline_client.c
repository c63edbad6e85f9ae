/* The floor the plugin's event delivery is measured against: a process that sends the same
 * request COUNT times, one connection each (connect, write, read the answer, close), and
 * exits. The answer is read up to the end of its head plus the Content-Length it announces.
 *
 *   bench_baseline_client SOCKET_PATH REQUEST_FILE COUNT
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

/* Reads one answer: its head and the body its Content-Length announces. */
static int readAnswer(int fd) {
    char buf[4096];
    size_t got = 0;
    for (;;) {
        ssize_t r = read(fd, buf + got, sizeof(buf) - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        got += (size_t)r;
        buf[got] = '\0';
        char* end = strstr(buf, "\r\n\r\n");
        if (end == NULL) {
            if (got == sizeof(buf) - 1) return -1;
            continue;
        }
        size_t length = 0;
        const char* field = strcasestr(buf, "\r\ncontent-length:");
        if (field != NULL && field < end) length = strtoul(field + 17, NULL, 10);
        size_t have = got - (size_t)(end + 4 - buf);
        while (have < length) {
            r = read(fd, buf, sizeof(buf));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return -1;
            have += (size_t)r;
        }
        return 0;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SOCKET_PATH REQUEST_FILE COUNT\n", argv[0]);
        return 2;
    }
    static char request[65536];
    FILE* in = fopen(argv[2], "rb");
    if (in == NULL) {
        perror("baseline client: request file");
        return 1;
    }
    size_t length = fread(request, 1, sizeof(request), in);
    fclose(in);
    long count = strtol(argv[3], NULL, 10);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
    for (long i = 0; i < count; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0 ||
            writeAll(fd, request, length) != 0 || readAnswer(fd) != 0) {
            perror("baseline client: exchange");
            return 1;
        }
        close(fd);
    }
    return 0;
}
