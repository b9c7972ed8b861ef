// Time values and the timer service: a timer thread of our own keeps a schedule sorted by due time
// on the monotonic clock and sleeps on a condition variable until the earliest timer is due or the
// schedule changes. A due timer only marks its node fired and wakes the main loop; the main thread
// collects fired timers with ksos_NextFiredTimer. The thread starts with the first timer or sleep of
// a running main chunk, so that a run without timers never starts it. Also the poll timer and the
// event-handling sleep.
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <new>
#include <thread>
#include <vector>

#include "platform/linux/ksos_linux.h"
#include "platform/os/ksos_present.h"
#include "vm/vm_errcodes.h"

namespace {

using Clock = std::chrono::steady_clock;

// A place in the timer thread's schedule (what a run-loop timer is elsewhere).
struct kstimerentry {
    Clock::time_point due;
    Clock::duration period; // zero: fires once
    ostimerinfo *node;      // the node it fires; NULL for the sleep timer
    bool scheduled;
};

} // namespace

struct ostimerinfo {
    ostimerinfo *next;
    uint32_t kind; // KSOS_TIMER_INTERVAL or KSOS_TIMER_TIMEOUT
    ksidinfo owner;
    uint32_t fired;
    kstimerentry *timer;
};

namespace {

// The timer-list mutex guards the node list, every node, the schedule and the running state; the
// condition variable (monotonic clock) wakes the timer thread when the schedule changes.
osmutexinfo *g_mutex = nullptr;
pthread_cond_t g_cond;
ostimerinfo *g_head = nullptr;
std::vector<kstimerentry *> g_schedule; // earliest first; equal due times in scheduling order
osthreadinfo *g_thread = nullptr;       // main thread only
bool g_onDemand = false;                // main thread only: the timer service of a main chunk is on

std::atomic<uint8_t> g_sleepDone{0};

// Main thread only.
uint32_t g_pollClients[2];
ksidinfo g_pollId;
ksos_eventlooplinks g_links;

bool SameId(const ksidinfo &a, const ksidinfo &b) { return a.number == b.number && a.handle == b.handle; }

// ---- Schedule (mutex held) ----

bool Schedule(kstimerentry *timer) {
    auto at = std::upper_bound(g_schedule.begin(), g_schedule.end(), timer,
                               [](const kstimerentry *a, const kstimerentry *b) { return a->due < b->due; });
    try {
        g_schedule.insert(at, timer);
    } catch (const std::bad_alloc &) {
        return false;
    }
    timer->scheduled = true;
    pthread_cond_signal(&g_cond);
    return true;
}

void Unschedule(kstimerentry *timer) {
    if (!timer->scheduled) return;
    auto at = std::find(g_schedule.begin(), g_schedule.end(), timer);
    if (at != g_schedule.end()) g_schedule.erase(at);
    timer->scheduled = false;
    pthread_cond_signal(&g_cond);
}

// A scheduled timer first due milliseconds from now; NULL when out of memory.
kstimerentry *StartTimer(uint32_t milliseconds, bool repeating, ostimerinfo *node) {
    auto *timer = new (std::nothrow) kstimerentry{};
    if (!timer) return nullptr;
    auto span = std::chrono::milliseconds(milliseconds);
    timer->due = Clock::now() + span;
    timer->period = repeating ? Clock::duration(span) : Clock::duration::zero();
    timer->node = node;
    if (!Schedule(timer)) {
        delete timer;
        return nullptr;
    }
    return timer;
}

void EndTimer(kstimerentry *timer) {
    if (!timer) return;
    Unschedule(timer);
    delete timer;
}

void UnlinkNode(ostimerinfo *node) {
    for (ostimerinfo **link = &g_head; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

ostimerinfo *FindNode(uint32_t kind, const ksidinfo &id) {
    for (ostimerinfo *node = g_head; node; node = node->next)
        if (node->kind == kind && SameId(node->owner, id)) return node;
    return nullptr;
}

void FreeAllNodes() {
    while (ostimerinfo *node = g_head) {
        g_head = node->next;
        EndTimer(node->timer);
        ksos_FreeMem(node);
    }
    // What is left belongs to a sleep in progress, which frees it itself.
    for (kstimerentry *timer : g_schedule) timer->scheduled = false;
    g_schedule.clear();
}

// ---- Timer thread ----

timespec ToTimespec(Clock::time_point at) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    if (ns < 0) ns = 0;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Takes the due head of the schedule, puts a repeating timer back at its next due time after now
// (firings that were missed are not made up) and marks what it fires. True when the main loop
// must be woken.
bool FireHead(Clock::time_point now) {
    kstimerentry *timer = g_schedule.front();
    g_schedule.erase(g_schedule.begin());
    timer->scheduled = false;
    if (timer->period > Clock::duration::zero()) {
        timer->due += timer->period;
        if (timer->due <= now) timer->due += ((now - timer->due) / timer->period + 1) * timer->period;
        // Without memory to reschedule, the interval stops here.
        Schedule(timer);
    }
    if (!timer->node) {
        g_sleepDone = 1;
        return true;
    }
    timer->node->fired = 1;
    return true;
}

void *TimerThreadMain(void *arg) {
    osthreadinfo *thread = ksos_GetThreadFromArg(arg);
    ksos_SignalThreadStarted(thread);

    ksos_LockMutex(g_mutex);
    while (!ksos_ThreadStopRequested(thread)) {
        if (g_schedule.empty()) {
            pthread_cond_wait(&g_cond, &g_mutex->mutex);
            continue;
        }
        Clock::time_point now = Clock::now();
        if (g_schedule.front()->due > now) {
            timespec until = ToTimespec(g_schedule.front()->due);
            pthread_cond_timedwait(&g_cond, &g_mutex->mutex, &until);
            continue;
        }
        if (FireHead(now)) {
            // The wake-up runs unlocked, so that it never waits on the main thread's locks.
            ksos_UnlockMutex(g_mutex);
            ksos_WakeMainLoop();
            ksos_LockMutex(g_mutex);
        }
    }
    FreeAllNodes();
    ksos_UnlockMutex(g_mutex);

    ksos_WaitThreadExit(thread);
    return nullptr;
}

// Starts the timer thread for a timer or a sleep while the timer service is on. False when no
// thread runs afterwards.
bool StartThreadOnDemand() {
    if (!g_thread && g_onDemand) ksos_StartTimerThread();
    return g_thread != nullptr;
}

} // namespace

// ---- Timer service ----

int kslinux::BeginTimerService() {
    g_onDemand = true;
    if (!g_mutex) return 0;
    ksos_LockMutex(g_mutex);
    const bool pending = g_head != nullptr;
    ksos_UnlockMutex(g_mutex);
    return pending ? ksos_StartTimerThread() : 0;
}

void kslinux::EndTimerService() {
    g_onDemand = false;
    ksos_StopTimerThread();
}

bool kslinux::TimerThreadRunning() { return g_thread != nullptr; }

// ---- Time values ----

void ksos_GetSysTime(int64_t *seconds, int64_t *microseconds) {
    timeval now;
    gettimeofday(&now, nullptr);
    *seconds = now.tv_sec;
    *microseconds = now.tv_usec;
}

void ksos_GetTime(ksos_timeval *tv) {
    timeval now;
    gettimeofday(&now, nullptr);
    tv->seconds = static_cast<uint32_t>(now.tv_sec);
    tv->microseconds = static_cast<uint32_t>(now.tv_usec);
}

int64_t ksos_GetMonotonicTime(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void ksos_SubTime(ksos_timeval *a, const ksos_timeval *b) {
    if (a->microseconds < b->microseconds) {
        a->seconds = a->seconds - b->seconds - 1;
        a->microseconds = a->microseconds + 1000000 - b->microseconds;
    } else {
        a->seconds -= b->seconds;
        a->microseconds -= b->microseconds;
    }
}

void ksos_AddTime(ksos_timeval *a, const ksos_timeval *b) {
    a->seconds += b->seconds;
    a->microseconds += b->microseconds;
    if (a->microseconds >= 1000000) {
        a->seconds++;
        a->microseconds -= 1000000;
    }
}

int ksos_CmpTime(const ksos_timeval *a, const ksos_timeval *b) {
    if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
    if (a->microseconds != b->microseconds) return a->microseconds < b->microseconds ? -1 : 1;
    return 0;
}

void ksos_Delay(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    if (milliseconds >= 1000) std::this_thread::sleep_for(std::chrono::seconds(milliseconds / 1000));
    if (int32_t rest = milliseconds % 1000)
        std::this_thread::sleep_for(std::chrono::microseconds(rest * 1000));
}

// ---- Links ----

void ksos_SetEventLoopLinks(const ksos_eventlooplinks *links) {
    g_links = links ? *links : ksos_eventlooplinks{};
}

// ---- Timers ----

int ksos_InitTimers(void) {
    if (g_mutex) return 0;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return ERR_SEMAPHORE;
    bool ok =
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&g_cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) return ERR_SEMAPHORE;
    g_mutex = ksos_AllocMutex();
    if (!g_mutex) {
        pthread_cond_destroy(&g_cond);
        return ERR_SEMAPHORE;
    }
    return 0;
}

int ksos_StartTimerThread(void) {
    if (!g_mutex) return ERR_THREAD;
    if (g_thread) return 0;
    // A real-time priority is asked for; where the system refuses it the thread runs as usual.
    g_thread = ksos_CreateThread("timer", TimerThreadMain, nullptr, 0, 0, 100);
    return g_thread ? 0 : ERR_THREAD;
}

void ksos_StopTimerThread(void) {
    if (!g_thread) return;
    ksos_LockMutex(g_mutex);
    ksos_SignalThreadStop(g_thread);
    pthread_cond_signal(&g_cond);
    ksos_UnlockMutex(g_mutex);
    // Returns once the thread has freed every timer and ended.
    ksos_JoinThread(g_thread);
    g_thread = nullptr;
}

int ksos_ControlTimer(int operation, ksidinfo id, uint32_t milliseconds) {
    if (operation < KSOS_TIMEROP_ADDINTERVAL || operation > KSOS_TIMEROP_CHANGEINTERVAL) return 0;
    if (!g_mutex) return ERR_TIMER;

    switch (operation) {
    case KSOS_TIMEROP_ADDINTERVAL:
    case KSOS_TIMEROP_ADDTIMEOUT: {
        if (g_onDemand && !StartThreadOnDemand()) return ERR_TIMER;
        auto *node = static_cast<ostimerinfo *>(ksos_AllocMem(sizeof(ostimerinfo), 1));
        if (!node) return ERR_MEM;
        node->kind = operation == KSOS_TIMEROP_ADDINTERVAL ? KSOS_TIMER_INTERVAL : KSOS_TIMER_TIMEOUT;
        node->owner = id;
        ksos_LockMutex(g_mutex);
        // An interval of 0 ms fires once, as a zero period means everywhere else.
        node->timer = StartTimer(milliseconds, node->kind == KSOS_TIMER_INTERVAL && milliseconds > 0, node);
        if (!node->timer) {
            ksos_UnlockMutex(g_mutex);
            ksos_FreeMem(node);
            return ERR_TIMER;
        }
        ostimerinfo **link = &g_head;
        while (*link) link = &(*link)->next;
        *link = node;
        ksos_UnlockMutex(g_mutex);
        return 0;
    }
    case KSOS_TIMEROP_REMOVEINTERVAL:
    case KSOS_TIMEROP_REMOVETIMEOUT: {
        uint32_t kind = operation == KSOS_TIMEROP_REMOVEINTERVAL ? KSOS_TIMER_INTERVAL : KSOS_TIMER_TIMEOUT;
        ksos_LockMutex(g_mutex);
        if (ostimerinfo *node = FindNode(kind, id)) {
            UnlinkNode(node);
            EndTimer(node->timer);
            ksos_FreeMem(node);
        }
        ksos_UnlockMutex(g_mutex);
        return 0;
    }
    default: { // change an interval's period
        int result = 0;
        ksos_LockMutex(g_mutex);
        if (ostimerinfo *node = FindNode(KSOS_TIMER_INTERVAL, id)) {
            kstimerentry *timer = StartTimer(milliseconds, milliseconds > 0, node);
            if (timer) {
                EndTimer(node->timer);
                node->timer = timer;
            } else {
                result = ERR_TIMER;
            }
        }
        ksos_UnlockMutex(g_mutex);
        return result;
    }
    }
}

ostimerinfo *ksos_NextFiredTimer(ostimerinfo *cursor, uint32_t *kind, ksidinfo *id) {
    *kind = KSOS_TIMER_NONE;
    if (!g_mutex) return nullptr;
    ksos_LockMutex(g_mutex);
    ostimerinfo *node = cursor ? cursor : g_head;
    ostimerinfo *next = nullptr;
    if (node) {
        next = node->next;
        if (node->fired) {
            *kind = node->kind;
            *id = node->owner;
            if (node->kind == KSOS_TIMER_INTERVAL) {
                node->fired = 0;
            } else {
                UnlinkNode(node);
                EndTimer(node->timer);
                ksos_FreeMem(node);
            }
        }
    }
    ksos_UnlockMutex(g_mutex);
    return next;
}

void ksos_CleanupTimers(void) {
    ksos_StopTimerThread();
    if (!g_mutex) return;
    ksos_LockMutex(g_mutex);
    FreeAllNodes();
    ksos_UnlockMutex(g_mutex);
    std::vector<kstimerentry *>().swap(g_schedule);
    ksos_FreeMutex(g_mutex);
    g_mutex = nullptr;
    pthread_cond_destroy(&g_cond);
    g_pollClients[0] = g_pollClients[1] = 0;
}

size_t kslinux::CountTimerNodes() {
    if (!g_mutex) return 0;
    size_t count = 0;
    ksos_LockMutex(g_mutex);
    for (ostimerinfo *node = g_head; node; node = node->next) count++;
    ksos_UnlockMutex(g_mutex);
    return count;
}

// ---- Poll timer ----

int ksos_StartPollTimer(vmstateinfo *L, int client) {
    if (client != KSOS_POLL_SOUND && client != KSOS_POLL_EVENTHANDLERS) return 0;
    if (!g_pollClients[0] && !g_pollClients[1]) {
        int result;
        if (g_links.createpollinterval) {
            result = g_links.createpollinterval(L, 20, &g_pollId);
        } else {
            // Without interval objects a bare platform interval under an id of its own does the same.
            g_pollId = ksidinfo{0, &g_pollId};
            result = ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, g_pollId, 20);
        }
        if (result != 0) return result;
    }
    g_pollClients[client] = 1;
    return 0;
}

void ksos_StopPollTimer(vmstateinfo *L, int client) {
    if ((client != KSOS_POLL_SOUND && client != KSOS_POLL_EVENTHANDLERS) || !g_pollClients[client]) return;
    g_pollClients[client] = 0;
    if (g_pollClients[0] || g_pollClients[1]) return;
    if (g_links.createpollinterval) {
        if (g_links.freepollinterval) g_links.freepollinterval(L, g_pollId);
    } else {
        ksos_ControlTimer(KSOS_TIMEROP_REMOVEINTERVAL, g_pollId, 0);
    }
}

// ---- Sleep ----

int ksos_Sleep(vmstateinfo *L, uint32_t milliseconds) {
    ksos_PresentPendingDisplays(0); // a script that waits shows everything it drew
    if (milliseconds == 0) return 0;
    if (!g_links.waitforevents || !g_links.pollevents || !StartThreadOnDemand()) {
        // Nothing would wake a waiting main loop: sleep without handling events.
        ksos_Delay(static_cast<int32_t>(std::min<uint32_t>(milliseconds, INT32_MAX)));
        return 0;
    }

    g_sleepDone = 0;
    ksos_LockMutex(g_mutex);
    kstimerentry *timer = StartTimer(milliseconds, false, nullptr);
    ksos_UnlockMutex(g_mutex);
    if (!timer) return ERR_TIMER;

    int result = g_links.waitforevents(L, 1);
    while (result == 0 && !g_sleepDone) {
        int code = 0;
        if (g_links.pollevents(L, 2, &code)) {
            result = code != 0 ? code : ERR_USERABORT;
            break;
        }
        if (g_sleepDone) break;
        result = g_links.waitforevents(L, 1);
    }

    ksos_LockMutex(g_mutex);
    EndTimer(timer);
    ksos_UnlockMutex(g_mutex);
    return result;
}
