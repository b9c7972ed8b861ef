// Records and helpers private to the Linux back end of the operating-system layer.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/os/ksos.h"

struct osmutexinfo {
    pthread_mutex_t mutex; // recursive
};

struct ossignalinfo {
    uint32_t flag; // guarded by the caller's mutex
    pthread_cond_t cond;
};

struct osthreadinfo {
    pthread_t thread;
    pthread_cond_t cond;
    pthread_mutex_t mutex; // recursive; guards started, initresult and the exit permission's wake-up
    void *userdata;
    int32_t initresult; // 0: the thread started well
    uint32_t started;
    std::atomic<uint32_t> stoprequest;
    std::atomic<uint32_t> exitpermission;
};

struct oslockinfo {
    char *path;          // resolved, in the runtime's encoding
    DIR *dir;            // NULL for files
    int fd;              // -1 for directories
    char *nativepath;    // UTF-8, with room for an entry name behind it
    char entryname[512]; // the last entry returned, in the runtime's encoding
    uint32_t nativelength;
};

namespace kslinux {

// The private folder (its system name) that the signal handlers remove before a second terminate
// signal ends the process; NULL: none.
void SetSignalPrivateDir(const char *native);

// Directory flag, size, times and protection of a stat result (record zeroed by the caller).
void StatToFileInfo(const struct stat *st, fileexamineinfo *record);

// A new ksos_AllocMem block holding the UTF-8 form of an ISO-8859-1 text of length bytes
// (0: up to the terminating NUL), or NULL when it cannot be allocated.
char *ConvertLatin1ToUtf8(const char *text, size_t length);

// The number of platform timer nodes now in the timer list (diagnostics and tests).
size_t CountTimerNodes();

// The timer service of a running main chunk: while it is on, the first timer or sleep starts the
// timer thread (timers set before it began start it at once); ending it stops the thread, which
// frees every timer. A run that sets no timer never starts the thread.
int BeginTimerService(); // 0 or ERR_THREAD
void EndTimerService();
bool TimerThreadRunning(); // tests

// Wakes a waiting main loop through the wake-up descriptor only: a write, without locks or
// allocation, for the audio render side. Any thread.
void SignalMainLoop();
// A descriptor that becomes readable when a quit request may have come (the console's interrupt,
// a terminate signal); -1 before the platform is set up. Waits that block the main thread inside a
// command (serial reads and writes) poll it beside their own descriptor.
int QuitRequestFd();
// True when the run must stop now: a terminate signal, the interrupt while CtrlCQuit is on, or the
// runtime's user abort; the descriptor stays readable then. When not, it is emptied (an interrupt
// that does not quit).
bool TakeQuitRequest();

} // namespace kslinux

namespace kslinux {

// A bitmap that is being freed stops being any window's framebuffer (ksos_present.cpp): its own
// pixels are freed, the framebuffer stays the window's. Main thread only.
void ForgetFramebufferBitmap(osbitmapinfo *bitmap);

} // namespace kslinux
