/* A network adapter that moves the bytes of its connections over its own TCP sockets. It joins the
 * network-adapter chain when it loads and writes one line for each call it gets to the file that
 * KSPTEST_LOG names: "open HOST PORT tags T=V ..." (texts are shown as "s", pointers as "p"),
 * "url URL", "close", "info CODE".
 *
 * It refuses hosts that begin with "refuse", every connection that must be encrypted, and all
 * connections while KSPNET_REFUSE is set. For a
 * transfer whose URL begins with "kspnet://host:port/path" it speaks that protocol itself: it
 * sets the status word, connects to host:port, sends "path\n" and the upload body, and the peer's
 * answer up to its close is the body of the transfer. GetConnectionInfo answers the addresses of
 * its socket and, for download totals, the number in KSPNET_TOTAL (when set). */
#include "core/plugins/pluginnet.h"
#include "ksptest.h"
#include "vm/vm_errcodes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* One connection: its socket. */
struct kspnet_conn {
    int fd;
};

/* The longest wait inside one call: the runtime keeps the time-out and lets events run between. */
#define KSPNET_WAIT_MS 20

static void kspnet_log(const char *line) {
    const char *path = getenv("KSPTEST_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_NETWORKADAPTER;
    d->modulename = "kspnet";
    return api->sysbase->AddLoaderPlugin(d, PLUGINCAPS_NETWORKADAPTER) == 0;
}

KSP_EXPORT void ClosePlugin(void) {}

static int kspnet_connect(const char *host, int port) {
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints, *list = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
    int fd = -1;
    for (struct addrinfo *a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

static int kspnet_send_all(int fd, const char *data, size_t n) {
    while (n) {
        ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
        if (k <= 0) return -1;
        data += k;
        n -= (size_t)k;
    }
    return 0;
}

KSP_EXPORT void *OpenConnection(const char *host, int32_t port, const plugintaginfo *tags) {
    char line[4096];
    int at = snprintf(line, sizeof line, "open %s %d tags", host, (int)port);
    const char *url = NULL;
    uint32_t *status = NULL;
    int ssl = 0;
    for (const plugintaginfo *t = tags; t->tag && at < (int)sizeof line - 32; t++) {
        switch (t->tag) {
        case NETADAPTERTAG_URL:
        case NETADAPTERTAG_USER:
        case NETADAPTERTAG_PASSWORD:
        case NETADAPTERTAG_PROXY:
        case NETADAPTERTAG_USERAGENT:
        case NETADAPTERTAG_HEADERS:
        case NETADAPTERTAG_POSTDATA:
        case NETADAPTERTAG_POSTTYPE:
            at += snprintf(line + at, sizeof line - (size_t)at, " %u=s", t->tag);
            break;
        case NETADAPTERTAG_STATUS:
        case NETADAPTERTAG_UPLOADSIZE:
        case NETADAPTERTAG_POSTLENGTH:
        case NETADAPTERTAG_FORMITEMS:
            at += snprintf(line + at, sizeof line - (size_t)at, " %u=p", t->tag);
            break;
        default:
            at += snprintf(line + at, sizeof line - (size_t)at, " %u=%llu", t->tag,
                           (unsigned long long)t->value);
        }
        if (t->tag == NETADAPTERTAG_URL) url = (const char *)(uintptr_t)t->value;
        if (t->tag == NETADAPTERTAG_STATUS) status = (uint32_t *)(uintptr_t)t->value;
        if (t->tag == NETADAPTERTAG_SSL) ssl = t->value != 0;
    }
    kspnet_log(line);
    if (url) {
        snprintf(line, sizeof line, "url %s", url);
        kspnet_log(line);
    }
    if (ssl || strncmp(host, "refuse", 6) == 0 || getenv("KSPNET_REFUSE")) return NULL;
    const char *path = "/";
    int own = url && strncmp(url, "kspnet://", 9) == 0;
    if (own) {
        const char *slash = strchr(url + 9, '/');
        if (slash) path = slash;
    }
    struct kspnet_conn *c = calloc(1, sizeof *c);
    if (!c) return NULL;
    c->fd = kspnet_connect(host, port);
    if (c->fd < 0 ||
        (own && (kspnet_send_all(c->fd, path, strlen(path)) || kspnet_send_all(c->fd, "\n", 1)))) {
        if (c->fd >= 0) close(c->fd);
        free(c);
        return NULL;
    }
    if (own && status) *status = 1;
    return c;
}

KSP_EXPORT void CloseConnection(void *handle) {
    struct kspnet_conn *c = handle;
    kspnet_log("close");
    close(c->fd);
    free(c);
}

static int kspnet_address(int fd, int peer, char *ip, uint32_t *port) {
    struct sockaddr_storage a;
    socklen_t n = sizeof a;
    if ((peer ? getpeername(fd, (struct sockaddr *)&a, &n) : getsockname(fd, (struct sockaddr *)&a, &n)) != 0)
        return ERR_SOCKET;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo((struct sockaddr *)&a, n, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return ERR_SOCKET;
    if (ip) snprintf(ip, 256, "%.255s", host);
    if (port) *port = (uint32_t)atoi(service);
    return 0;
}

KSP_EXPORT int32_t GetConnectionInfo(void *handle, plugintaginfo *request, int32_t code, void *connection) {
    struct kspnet_conn *c = handle;
    (void)code;
    (void)connection;
    for (plugintaginfo *t = request; t->tag; t++) {
        char line[64];
        snprintf(line, sizeof line, "info %u", t->tag);
        kspnet_log(line);
        void *answer = (void *)(uintptr_t)t->value;
        int err = 0;
        switch (t->tag) {
        case NETINFOTAG_LOCALIP: err = kspnet_address(c->fd, 0, answer, NULL); break;
        case NETINFOTAG_LOCALPORT: err = kspnet_address(c->fd, 0, NULL, answer); break;
        case NETINFOTAG_PEERIP: err = kspnet_address(c->fd, 1, answer, NULL); break;
        case NETINFOTAG_PEERPORT: err = kspnet_address(c->fd, 1, NULL, answer); break;
        case NETINFOTAG_DOWNLOADTOTAL: {
            const char *total = getenv("KSPNET_TOTAL");
            *(uint64_t *)answer = total ? strtoull(total, NULL, 10) : 0;
            break;
        }
        default: break;
        }
        if (err) return err;
    }
    return 0;
}

/* Waits a moment for the socket: 0 ready, the time-out code, or ERR_SOCKET. */
static int32_t kspnet_wait(int fd, short events, int32_t timeoutcode) {
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, KSPNET_WAIT_MS);
    return r == 0 ? timeoutcode : r < 0 ? ERR_SOCKET : 0;
}

KSP_EXPORT int32_t ReceiveData(void *handle, void *buffer, uint64_t size, uint64_t *received, uint32_t zero) {
    struct kspnet_conn *c = handle;
    (void)zero;
    *received = 0;
    int32_t wait = kspnet_wait(c->fd, POLLIN, ERR_RECVTIMEOUT);
    if (wait) return wait;
    ssize_t n = recv(c->fd, buffer, size, 0);
    if (n == 0) return ERR_RECVCLOSED;
    if (n < 0) return ERR_SOCKET;
    *received = (uint64_t)n;
    return 0;
}

KSP_EXPORT int32_t SendData(void *handle, const void *data, uint64_t size, uint64_t *sent, uint32_t zero) {
    struct kspnet_conn *c = handle;
    (void)zero;
    *sent = 0;
    int32_t wait = kspnet_wait(c->fd, POLLOUT, ERR_SENDTIMEOUT);
    if (wait) return wait;
    ssize_t n = send(c->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return ERR_SOCKET;
    *sent = (uint64_t)n;
    return 0;
}
