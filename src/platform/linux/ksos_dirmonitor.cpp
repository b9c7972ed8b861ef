// Directory monitors over inotify: a watcher thread per monitor reads the kernel's change records
// and posts one message per change (or one plain "changed" message) to the main loop.
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_names.h"

namespace {

// New entries and entries moved in; entries removed or moved out; files written and closed, and
// changed attributes. Plain writes are not watched: a long copy would flood the queue.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

struct osdirmonitorinfo {
    ksidinfo id;
    int all, reportchanges;
    int inotifyfd = -1, stopfd = -1;
    pthread_t thread{};
    // Watch descriptor -> the folder's path relative to the watched one ("" for itself). Filled
    // before the thread starts and afterwards only by the thread.
    std::unordered_map<int, std::string> folders;
    std::string root; // the watched folder in the system's form
};

namespace {

void AddWatch(osdirmonitorinfo *m, const std::string &relative) {
    const std::string path = relative.empty() ? m->root : m->root + "/" + relative;
    const int wd = inotify_add_watch(m->inotifyfd, path.c_str(), kWatchMask);
    if (wd < 0) return;
    m->folders[wd] = relative;
    if (!m->all) return;
    DIR *dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent *entry = readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        const std::string child = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
        struct stat st;
        // Links are not followed: a watch never leaves the tree.
        if (lstat((m->root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddWatch(m, child);
    }
    closedir(dir);
}

uint32_t KindOf(uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return KSOS_DIRMONITOR_ADD;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) return KSOS_DIRMONITOR_REMOVE;
    return KSOS_DIRMONITOR_CHANGE;
}

void PostChange(osdirmonitorinfo *m, uint32_t kind, const std::string &relative) {
    if (!m->reportchanges) {
        ksos_PostMessage(KSOS_MSG_DIRCHANGED, m->id, 1, 0, 0, 1);
        return;
    }
    const std::string name = kslinux::FromSystemName(relative.c_str(), false);
    if (name.size() >= sizeof(osdirchangeinfo::name)) return;
    auto *change = static_cast<osdirchangeinfo *>(ksos_AllocMem(sizeof(osdirchangeinfo), 1));
    if (!change) return;
    change->monitor = m->id;
    change->kind = kind;
    std::memcpy(change->name, name.c_str(), name.size() + 1);
    ksos_PostMessage(KSOS_MSG_DIRENTRY, ksidinfo{0, change}, 1, 0, 0, 1);
}

void HandleEvent(osdirmonitorinfo *m, const inotify_event *event) {
    if (event->mask & IN_Q_OVERFLOW) {
        PostChange(m, KSOS_DIRMONITOR_CHANGE, "");
        return;
    }
    if (event->mask & IN_IGNORED) {
        m->folders.erase(event->wd);
        return;
    }
    auto folder = m->folders.find(event->wd);
    if (folder == m->folders.end() || !event->len) return;
    const std::string relative =
        folder->second.empty() ? std::string(event->name) : folder->second + "/" + event->name;
    if (m->all && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
        AddWatch(m, relative);
    PostChange(m, KindOf(event->mask), relative);
}

void *Watch(void *arg) {
    auto *m = static_cast<osdirmonitorinfo *>(arg);
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{m->inotifyfd, POLLIN, 0}, {m->stopfd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        const ssize_t n = read(m->inotifyfd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            HandleEvent(m, event);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return nullptr;
}

void Close(osdirmonitorinfo *m) {
    if (m->inotifyfd >= 0) close(m->inotifyfd);
    if (m->stopfd >= 0) close(m->stopfd);
    delete m;
}

} // namespace

osdirmonitorinfo *ksos_StartDirMonitor(const char *path, ksidinfo id, int all, int reportchanges) {
    auto *m = new (std::nothrow) osdirmonitorinfo;
    if (!m) return nullptr;
    m->id = id;
    m->all = all;
    m->reportchanges = reportchanges;
    m->root = kslinux::SystemName(path, false);
    while (m->root.size() > 1 && m->root.back() == '/') m->root.pop_back();
    m->inotifyfd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m->stopfd = eventfd(0, EFD_CLOEXEC);
    if (m->inotifyfd >= 0 && m->stopfd >= 0) AddWatch(m, "");
    if (m->folders.empty() || pthread_create(&m->thread, nullptr, Watch, m) != 0) {
        Close(m);
        return nullptr;
    }
    return m;
}

void ksos_EndDirMonitor(osdirmonitorinfo *monitor) {
    if (!monitor) return;
    const uint64_t one = 1;
    while (write(monitor->stopfd, &one, sizeof one) < 0 && errno == EINTR) {}
    pthread_join(monitor->thread, nullptr);
    Close(monitor);
}
