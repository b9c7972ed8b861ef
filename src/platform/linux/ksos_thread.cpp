// Threads with a start handshake, recursive mutexes and signals, on POSIX threads.
#include <sched.h>

#include <new>

#include "platform/linux/ksos_linux.h"

namespace {

bool InitRecursiveMutex(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Tries round-robin scheduling for a nonzero priority and falls back to default attributes if any
// step fails, so a refused priority alone does not fail the start.
bool StartThread(osthreadinfo *thread, osthreadentry entry, int32_t priority) {
    if (priority != 0) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            sched_param param{};
            int max = sched_get_priority_max(SCHED_RR);
            // Only the upper end is capped: with the Linux maximum of 99, a request for 100
            // becomes 99.
            param.sched_priority = priority > max ? max : priority;
            // Without explicit scheduling the new thread would inherit its creator's policy and
            // ignore the two settings that follow.
            bool ok = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                      pthread_attr_setschedpolicy(&attr, SCHED_RR) == 0 &&
                      pthread_attr_setschedparam(&attr, &param) == 0 &&
                      pthread_create(&thread->thread, &attr, entry, thread) == 0;
            pthread_attr_destroy(&attr);
            if (ok) return true;
        }
        // Real-time scheduling is refused to ordinary users (EPERM): run with default attributes.
    }
    return pthread_create(&thread->thread, nullptr, entry, thread) == 0;
}

// Lets a thread that waits in ksos_WaitThreadExit end.
void GrantExit(osthreadinfo *thread) {
    pthread_mutex_lock(&thread->mutex);
    thread->exitpermission = 1;
    pthread_cond_broadcast(&thread->cond);
    pthread_mutex_unlock(&thread->mutex);
}

void FreeThreadRecord(osthreadinfo *thread) {
    pthread_cond_destroy(&thread->cond);
    pthread_mutex_destroy(&thread->mutex);
    // The record was built by placement new in ksos_AllocMem memory, so it is destroyed by hand
    // and returned with ksos_FreeMem, not delete.
    thread->~osthreadinfo();
    ksos_FreeMem(thread);
}

} // namespace

// Blocks until the new thread calls ksos_SignalThreadStarted or reports a nonzero result through
// ksos_ReportThreadError; an entry that does neither leaves the creator waiting forever. On
// success the record lives until ksos_JoinThread frees it; on failure everything is released here
// and NULL is returned.
osthreadinfo *ksos_CreateThread(const char *, osthreadentry entry, void *userdata, uint32_t, size_t,
                                int32_t priority) {
    void *mem = ksos_AllocMem(sizeof(osthreadinfo), 1);
    if (!mem) return nullptr;
    auto *thread = new (mem) osthreadinfo{};
    thread->userdata = userdata;
    if (!InitRecursiveMutex(&thread->mutex)) {
        ksos_FreeMem(mem);
        return nullptr;
    }
    if (pthread_cond_init(&thread->cond, nullptr) != 0) {
        pthread_mutex_destroy(&thread->mutex);
        ksos_FreeMem(mem);
        return nullptr;
    }
    if (!StartThread(thread, entry, priority)) {
        FreeThreadRecord(thread);
        return nullptr;
    }

    // Testing started under the mutex covers a thread that signalled before this point as well as
    // spurious wake-ups.
    pthread_mutex_lock(&thread->mutex);
    while (!thread->started) pthread_cond_wait(&thread->cond, &thread->mutex);
    int32_t result = thread->initresult;
    pthread_mutex_unlock(&thread->mutex);

    if (result != 0) {
        // Granted in case the failing thread waits for exit anyway.
        GrantExit(thread);
        // The join must come before the free, since the ending thread may still be using the
        // record's mutex and condition variable.
        pthread_join(thread->thread, nullptr);
        FreeThreadRecord(thread);
        return nullptr;
    }
    return thread;
}

osthreadinfo *ksos_GetThreadFromArg(void *arg) { return static_cast<osthreadinfo *>(arg); }

void *ksos_GetThreadUserData(osthreadinfo *thread) { return thread->userdata; }

void ksos_SignalThreadStarted(osthreadinfo *thread) {
    pthread_mutex_lock(&thread->mutex);
    thread->started = 1;
    pthread_cond_signal(&thread->cond);
    pthread_mutex_unlock(&thread->mutex);
}

// A nonzero result also sets started and so releases the creator. Zero is only stored, so the
// thread must still call ksos_SignalThreadStarted.
void ksos_ReportThreadError(osthreadinfo *thread, int32_t result) {
    pthread_mutex_lock(&thread->mutex);
    thread->initresult = result;
    if (result != 0) {
        thread->started = 1;
        pthread_cond_signal(&thread->cond);
    }
    pthread_mutex_unlock(&thread->mutex);
}

int ksos_ThreadStopRequested(osthreadinfo *thread) { return thread->stoprequest != 0; }

// The thread sleeps on its record's condition variable until ksos_JoinThread grants the exit: a
// waiting thread costs nothing, and the join does not wait for a polling interval to pass.
void ksos_WaitThreadExit(osthreadinfo *thread) {
    pthread_mutex_lock(&thread->mutex);
    while (!thread->exitpermission) pthread_cond_wait(&thread->cond, &thread->mutex);
    pthread_mutex_unlock(&thread->mutex);
}

// Sets the flag and wakes nobody: a thread that sleeps on a condition of its own must be woken by
// the caller, as ksos_StopTimerThread does.
void ksos_SignalThreadStop(osthreadinfo *thread) { thread->stoprequest = 1; }

// Grants the exit but requests no stop, so a thread that loops until told otherwise needs
// ksos_SignalThreadStop first. The record is invalid afterwards.
void ksos_JoinThread(osthreadinfo *thread) {
    if (!thread) return;
    GrantExit(thread);
    pthread_join(thread->thread, nullptr);
    FreeThreadRecord(thread);
}

osmutexinfo *ksos_AllocMutex(void) {
    auto *mutex = static_cast<osmutexinfo *>(ksos_AllocMem(sizeof(osmutexinfo), 1));
    if (mutex && !InitRecursiveMutex(&mutex->mutex)) {
        ksos_FreeMem(mutex);
        return nullptr;
    }
    return mutex;
}

void ksos_FreeMutex(osmutexinfo *mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    ksos_FreeMem(mutex);
}

void ksos_LockMutex(osmutexinfo *mutex) { pthread_mutex_lock(&mutex->mutex); }

void ksos_UnlockMutex(osmutexinfo *mutex) { pthread_mutex_unlock(&mutex->mutex); }

// Returns 1 also when the calling thread already holds the mutex, because it is recursive; each
// success needs its own unlock.
int ksos_TryLockMutex(osmutexinfo *mutex) { return pthread_mutex_trylock(&mutex->mutex) == 0; }

ossignalinfo *ksos_AllocSignal(void) {
    auto *signal = static_cast<ossignalinfo *>(ksos_AllocMem(sizeof(ossignalinfo), 1));
    if (signal && pthread_cond_init(&signal->cond, nullptr) != 0) {
        ksos_FreeMem(signal);
        return nullptr;
    }
    return signal;
}

void ksos_FreeSignal(ossignalinfo *signal) {
    if (!signal) return;
    pthread_cond_destroy(&signal->cond);
    ksos_FreeMem(signal);
}

// The flag outlives the wake-up, so a later wait returns at once. Callers should hold the mutex
// the waiter passes, or the signal can fall between its test and its sleep.
void ksos_SetSignal(ossignalinfo *signal) {
    signal->flag = 1;
    pthread_cond_signal(&signal->cond);
}

// The caller must hold the mutex, locked just once: a deeper recursive lock would not be fully
// released during the wait, shutting out the signalling thread.
int ksos_WaitSignal(ossignalinfo *signal, osmutexinfo *mutex, osthreadinfo *) {
    while (!signal->flag) pthread_cond_wait(&signal->cond, &mutex->mutex);
    // Consumes the signal, so two ksos_SetSignal calls before a wait satisfy only one wait.
    signal->flag = 0;
    return 0;
}
