/* Load generator of the echo benchmark: N clients on one epoll loop, each sending a 64-byte
 * message and waiting for its echo before the next, for a number of seconds. Prints the messages
 * per second and the 99th percentile of the round trips in microseconds.
 * Usage: loadgen PORT CLIENTS SECONDS */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Measures an echo server on the loopback address with blocking sockets served by a single thread.
   All clients connect first, then each sends one message; from there every complete echo records a
   round trip and triggers that client's next send, so each client has one message in flight. When
   the time is up the latencies are sorted and the rate and percentile printed. */
enum { kMessage = 64 };

struct client {
    int fd;
    int got;       /* bytes of the echo received */
    double sentat; /* when the message went out */
};

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int CompareDoubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: loadgen PORT CLIENTS SECONDS\n");
        return 2;
    }
    const int port = atoi(argv[1]), n = atoi(argv[2]);
    const double seconds = atof(argv[3]);
    struct client *clients = calloc((size_t)n, sizeof *clients);
    size_t cap = 1 << 20, count = 0;
    double *latencies = malloc(cap * sizeof *latencies);
    const int ep = epoll_create1(0);
    char message[kMessage];
    memset(message, 'm', sizeof message);
    for (int i = 0; i < n; i++) {
        struct sockaddr_in a = {0};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        clients[i].fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        /* Without this, Nagle's algorithm could hold back small messages and distort the round
           trips. */
        setsockopt(clients[i].fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(clients[i].fd, (struct sockaddr *)&a, sizeof a) != 0) {
            perror("connect");
            return 1;
        }
        /* The event carries the client's index, which leads straight back to its entry when data
           arrives. */
        struct epoll_event ev = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
    }
    const double start = Now(), end = start + seconds;
    for (int i = 0; i < n; i++) {
        clients[i].sentat = Now();
        if (send(clients[i].fd, message, kMessage, 0) != kMessage) return 1;
    }
    struct epoll_event events[256];
    while (Now() < end) {
        /* The 100 ms timeout lets the loop notice the end of the run even if no echo arrives. */
        const int k = epoll_wait(ep, events, 256, 100);
        for (int e = 0; e < k; e++) {
            struct client *c = &clients[events[e].data.u32];
            char buffer[4096];
            /* The epoll registration is level-triggered, so bytes left unread are reported again
               by the next wait. */
            const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                fprintf(stderr, "a client lost its connection\n");
                return 1;
            }
            c->got += (int)got;
            /* TCP may split an echo: after pieces of 40 and 24 bytes, got reaches 64 and only then
               is the round trip complete. */
            while (c->got >= kMessage) {
                c->got -= kMessage;
                const double now = Now();
                if (count == cap) latencies = realloc(latencies, (cap *= 2) * sizeof *latencies);
                latencies[count++] = now - c->sentat;
                c->sentat = now;
                if (send(c->fd, message, kMessage, 0) != kMessage) return 1;
            }
        }
    }
    /* The rate uses the time really elapsed, as the last wait can run past the end. */
    const double elapsed = Now() - start;
    qsort(latencies, count, sizeof *latencies, CompareDoubles);
    /* With 1000 samples the index is 999 * 0.99 = 989.01, cut to 989 in the sorted array. */
    const double p99 = count ? latencies[(size_t)((double)(count - 1) * 0.99)] : 0;
    printf("%.0f %.0f\n", (double)count / elapsed, p99 * 1e6);
    return 0;
}
