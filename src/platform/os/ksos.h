// The operating-system layer's lowest services: memory, offscreen bitmaps, time, threads, recursive
// mutexes, signals, the string-encoding switch and console output. Every other subsystem reaches the
// system through these `ksos_` functions; the back end (src/platform/linux/) implements them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

struct displayarrayinfo;

// ---- Memory ----

// Returns NULL for size 0 or when the system has no memory; clear != 0 zero-fills the block.
void *ksos_AllocMem(size_t size, uint32_t clear);
void ksos_FreeMem(void *mem);

// ---- Offscreen bitmaps ----

// The display pixel format while no display back end has set one; allocation then uses the 4-byte
// format 11 and the display depth is 32.
#define KSOS_PIXFMT_UNSET 0xFFFFFFFFu

// ksos_AllocBitMap flags.
#define KSOS_BMF_ECHO 1    // echoed back through the first out-parameter
#define KSOS_BMF_HOOK 8    // ask the built-in bitmap hook for pixels first

struct osbitmapinfo {
    uint32_t reserved;
    uint32_t width;
    uint32_t height;
    uint8_t *pixels;
    uint32_t bytesperrow;   // width rounded up to 4 pixels, times bytesperpixel
    uint32_t bytesperpixel;
    uint32_t pixelformat;
    uint32_t foreign;       // pixels belong to someone else and are not freed here
};

// What a lock on a bitmap gives its user.
struct bitmaplockinfo {
    uint8_t *pixels;
    uintptr_t locked;       // non-zero while locked
    uint32_t pixelformat;
    uint32_t bytesperpixel;
    uint32_t rowlength;     // pixels per row, padding included
    uint32_t width;
    uint32_t height;
};

void ksos_SetDisplayPixelFormat(uint32_t format);
uint32_t ksos_GetDisplayPixelFormat(void);  // KSOS_PIXFMT_UNSET until a display back end sets it
int ksos_GetDisplayDepth(void);             // bits per pixel of the display pixel format

// Pixels are not cleared. *echo receives flags & KSOS_BMF_ECHO as 0/1, *foreign the foreign flag;
// either pointer may be NULL. NULL when the size is 0, overflows or cannot be allocated.
osbitmapinfo *ksos_AllocBitMap(uint32_t width, uint32_t height, uint32_t flags, uint32_t *echo,
                               uint32_t *foreign, void *hookarg);
void ksos_FreeBitMap(osbitmapinfo *bitmap);
// 1 and a filled lock record; 0 (lock->locked = 0) for a NULL or foreign bitmap.
int ksos_LockBitMap(osbitmapinfo *bitmap, bitmaplockinfo *lock);
void ksos_UnLockBitMap(osbitmapinfo *bitmap);

// Double buffering and input-state reset need nothing from this layer: all return 0 or do nothing.
int ksos_BeginDoubleBuffer(displayarrayinfo *display);
int ksos_EndDoubleBuffer(displayarrayinfo *display);
int ksos_Flip(displayarrayinfo *display);
void ksos_ResetInputState(displayarrayinfo *display);
void ksos_EnterAudioThread(void);

// ---- Time ----

// Time of day in seconds since the epoch, with microseconds as the fraction.
double ksos_GetTimeSeconds(void);

// ---- Threads ----

struct osthreadinfo;
struct osmutexinfo;
struct ossignalinfo;

// A thread's entry receives its osthreadinfo as the argument (see ksos_GetThreadFromArg).
typedef void *(*osthreadentry)(void *arg);

// Starts a thread and returns once it has called ksos_SignalThreadStarted; when it reports a
// non-zero code through ksos_ReportThreadError instead, it is joined and the result is NULL.
// A non-zero priority asks for the round-robin real-time policy; when the system refuses that,
// the thread runs with default attributes. name, flags and stacksize are not used here.
osthreadinfo *ksos_CreateThread(const char *name, osthreadentry entry, void *userdata, uint32_t flags,
                                size_t stacksize, int32_t priority);

// Thread side.
osthreadinfo *ksos_GetThreadFromArg(void *arg);
void *ksos_GetThreadUserData(osthreadinfo *thread);
void ksos_SignalThreadStarted(osthreadinfo *thread);
void ksos_ReportThreadError(osthreadinfo *thread, int32_t result);
int ksos_ThreadStopRequested(osthreadinfo *thread);
// Returns once the owner's ksos_JoinThread has granted exit.
void ksos_WaitThreadExit(osthreadinfo *thread);

// Owner side. The owner wakes the thread (through whatever it waits on) after the stop request;
// ksos_JoinThread grants exit, joins and frees the record.
void ksos_SignalThreadStop(osthreadinfo *thread);
void ksos_JoinThread(osthreadinfo *thread);

// ---- Recursive mutexes ----

osmutexinfo *ksos_AllocMutex(void);
void ksos_FreeMutex(osmutexinfo *mutex);
void ksos_LockMutex(osmutexinfo *mutex);
void ksos_UnlockMutex(osmutexinfo *mutex);
int ksos_TryLockMutex(osmutexinfo *mutex);  // 1 when acquired

// ---- Signals ----

// A signal is a flag with a condition; its set and its wait both happen under a mutex that the
// caller supplies and holds. A set before the wait is not lost.
ossignalinfo *ksos_AllocSignal(void);
void ksos_FreeSignal(ossignalinfo *signal);
void ksos_SetSignal(ossignalinfo *signal);
// Waits until the flag is set, then clears it; returns 0. The mutex is held once by the caller.
int ksos_WaitSignal(ossignalinfo *signal, osmutexinfo *mutex, osthreadinfo *thread);

// ---- String encoding and console ----

#define KSOS_ENCODING_ISO8859_1 0
#define KSOS_ENCODING_UTF8 1

// The runtime's string encoding, process-wide; UTF-8 at start.
void ksos_SetStringEncoding(int encoding);
int ksos_GetStringEncoding(void);

// With force flush on, standard output is flushed after every console write.
void ksos_SetConsoleForceFlush(int on);

// Formatted text to standard output, converted from ISO-8859-1 to UTF-8 in ISO-8859-1 mode.
void ksos_ConsoleVPrintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
void ksos_ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

int ksos_PrepareConsole(void);  // 0: the console needs no preparation here
void ksos_ConsoleHook(void);    // does nothing here

// The gate for plugin functions of the foreign calling convention: nothing is called, the result is
// 0, as if the function had returned 0 or NULL.
intptr_t ksos_CallForeignFunc(void *func, int argcount, ...);

}  // extern "C"
