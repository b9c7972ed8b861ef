// The operating-system layer: memory, offscreen bitmaps, time, threads, recursive mutexes, signals,
// the string-encoding switch, console output, lists, files, paths, locks and directories, dates,
// environment, locale tables, temporary names and random bytes, time values and timers, the message
// queue between threads and the main-loop wake-up. Every other subsystem reaches the
// system through these `ksos_` functions; the back end (src/platform/linux/) implements them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

struct displayarrayinfo;

// ---- Memory ----

// Returns NULL for size 0 or when the system has no memory; clear != 0 zero-fills the block.
void *ksos_AllocMem(size_t size, uint32_t clear);
void ksos_FreeMem(void *mem);
// Gives the memory of the whole pages inside length bytes from start back to the system, for a
// part of a block that will not be read again: those bytes read as zero from then on, and the block
// stays allocated.
void ksos_DiscardMemory(void *start, size_t length);
// Copies rows of bytes whose destination is not read again soon (a window's picture, which the screen
// takes next): the stores of long rows go past the cache, so the destination is not read in first and
// does not push out what the caller still works on. Short rows are copied as memcpy copies them.
void ksos_StreamRows(void *dest, size_t destpitch, const void *source, size_t sourcepitch, size_t rowbytes,
                     size_t rows);

// ---- Offscreen bitmaps ----

// The display pixel format while no display back end has set one; allocation then uses the 4-byte
// format 10 (ARGB32) of the Linux back end and the display depth is 32.
#define KSOS_PIXFMT_UNSET 0xFFFFFFFFu

// ksos_AllocBitMap flags.
#define KSOS_BMF_ECHO 1 // echoed back through the first out-parameter
#define KSOS_BMF_HOOK 8 // ask the built-in bitmap hook for pixels first

struct osbitmapinfo {
    uint32_t reserved;
    uint32_t width;
    uint32_t height;
    uint8_t *pixels;
    uint32_t bytesperrow; // width rounded up to 4 pixels, times bytesperpixel
    uint32_t bytesperpixel;
    uint32_t pixelformat;
    uint32_t foreign; // pixels belong to someone else and are not freed here
    // A solid fill not written yet (ksos_DeferBitMapFill): every pixel reads fillpixel. The pixels are
    // reached through ksos_BitMapPixels or a lock, which write the fill first.
    uint32_t fillpending;
    uint32_t fillpixel;
    // A band bitmap (ksos_AllocBandBitMap): the length of the mapping its pixels lie in, else 0.
    size_t bandmapping;
    // While a window shows the bitmap through its framebuffer and the bitmap's pixels are that
    // framebuffer's memory (the back end's presenter), the pixels it owns; else NULL. The presenter
    // gives them back before the framebuffer can go away, and when the bitmap is freed.
    uint8_t *ownpixels;
};

// What a lock on a bitmap gives its user.
struct bitmaplockinfo {
    uint8_t *pixels;
    uintptr_t locked; // non-zero while locked
    uint32_t pixelformat;
    uint32_t bytesperpixel;
    uint32_t rowlength; // pixels per row, padding included
    uint32_t width;
    uint32_t height;
    uint32_t direct;  // a software raster: nothing to release
    uint32_t foreign; // the caller's own pixels (format 10, rows of the width)
};

void ksos_SetDisplayPixelFormat(uint32_t format);
uint32_t ksos_GetDisplayPixelFormat(void); // KSOS_PIXFMT_UNSET until a display back end sets it
int ksos_GetDisplayDepth(void);            // bits per pixel of the display pixel format

// Pixels are not cleared. *echo receives flags & KSOS_BMF_ECHO as 0/1, *foreign the foreign flag;
// either pointer may be NULL. NULL when the size is 0, overflows or cannot be allocated.
osbitmapinfo *ksos_AllocBitMap(uint32_t width, uint32_t height, uint32_t flags, uint32_t *echo,
                               uint32_t *foreign, void *hookarg);
void ksos_FreeBitMap(osbitmapinfo *bitmap);
// A bitmap of width x height pixels in the display pixel format whose rows repeat every *bandrows
// rows: every band of that many rows, wherever it starts, lies in the same few pages of memory. A
// band composed into it stays in the processor's cache, and its rows are unlike those of any other
// band. *bandrows is the most rows (at least minrows, fewer than height) of at most bandbytes bytes
// whose bytes are whole pages; NULL when there is no such number or no memory (the caller composes
// elsewhere).
osbitmapinfo *ksos_AllocBandBitMap(uint32_t width, uint32_t height, size_t bandbytes, uint32_t minrows,
                                   uint32_t *bandrows);
// Makes every pixel of a 4-byte bitmap the word pixel, written when the pixels are first reached, so
// that a picture nobody draws into or reads costs no memory. 1, or 0 (nothing done) for a NULL or
// foreign bitmap or another pixel size.
int ksos_DeferBitMapFill(osbitmapinfo *bitmap, uint32_t pixel);
// The pixels, with a deferred fill written first; every reader and writer of the pixels of a bitmap
// that may carry one goes through this or ksos_LockBitMap.
uint8_t *ksos_BitMapPixels(osbitmapinfo *bitmap);
// 1 and a filled lock record; 0 (lock->locked = 0) for a NULL or foreign bitmap.
int ksos_LockBitMap(osbitmapinfo *bitmap, bitmaplockinfo *lock);
void ksos_UnLockBitMap(osbitmapinfo *bitmap);

// Double buffering and input-state reset need nothing from this layer: all return 0 or do nothing.
int ksos_BeginDoubleBuffer(displayarrayinfo *display);
int ksos_EndDoubleBuffer(displayarrayinfo *display);
int ksos_Flip(displayarrayinfo *display);
void ksos_ResetInputState(displayarrayinfo *display);
void ksos_EnterAudioThread(void);

// ---- Image decoding (the "native" picture loader) ----

// What ksos_DecodeImage hands out: width x height 0xAARRGGBB words, rows without padding (the alpha
// byte is 0 for pictures without alpha); no pixels in header-only mode.
struct ksos_decodedimage {
    uint32_t *pixels;
    uint32_t width, height;
    uint32_t depth; // 32 with alpha, else 24
    uint32_t alpha;
};
// Decodes a whole picture file held in memory with the platform's decoders. flags 0x80: header only;
// 0x04 (pens) is refused with ERR_NOPALETTE. 0, ERR_LOADPICTURE2 (not a picture this decoder reads),
// ERR_NOPALETTE or ERR_MEM.
int ksos_DecodeImage(const uint8_t *data, size_t size, uint32_t flags, ksos_decodedimage *out);
void ksos_FreeDecodedImage(uint32_t *pixels);
uint32_t *ksos_GetDecodedPixels(uint32_t *pixels);

// The desktop's rectangle and a copy of its pixels (width x height 0x00RRGGBB words into the
// caller's buffer), read from the X server on X11. 0, or ERR_UNSUPPORTEDFEAT on Wayland and without
// a display server (ERR_MEM when the server gives no pixels).
int ksos_GetDesktopRect(int32_t *x, int32_t *y, int32_t *width, int32_t *height);
int ksos_GrabDesktop(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels);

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
int ksos_TryLockMutex(osmutexinfo *mutex); // 1 when acquired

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
#define KSOS_ENCODING_UTF8      1

// The runtime's string encoding, process-wide; UTF-8 at start.
void ksos_SetStringEncoding(int encoding);
int ksos_GetStringEncoding(void);

// Compares two texts (UTF-8 in UTF-8 mode, else ISO-8859-1) in the order of the user's locale,
// ignoring letter case when casesensitive is 0: -1, 0 or 1.
int ksos_CompareLocale(const char *a, const char *b, int casesensitive);

// With force flush on, standard output is flushed after every console write.
void ksos_SetConsoleForceFlush(int on);

// Formatted text to standard output, converted from ISO-8859-1 to UTF-8 in ISO-8859-1 mode.
// 1, or 0 once standard output has refused a write (its reader went away, the disk is full).
int ksos_ConsoleVPrintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
int ksos_ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

int ksos_PrepareConsole(void); // 0: the console needs no preparation here
void ksos_ConsoleHook(void);   // does nothing here

// The gate for plugin functions of the foreign calling convention: nothing is called, the result is
// 0, as if the function had returned 0 or NULL.
intptr_t ksos_CallForeignFunc(void *func, int argcount, ...);

// ==== Files, paths, locks, directories, locale, temporary names and random bytes ====
//
// Names handed to these functions are in the runtime's string encoding: with UTF-8 mode off they
// are ISO-8859-1 and are converted to UTF-8 before every system call, and names that the system
// returns are converted back. A raw flag (KSOS_FILE_RAW, or an explicit argument) says that a name
// is already UTF-8. Backslashes in names become slashes. Path buffers of this layer hold 1024 bytes.

#define KSOS_PATH_MAX 1024

// ---- Lists ----

// A doubly linked list whose header is its own head and tail sentinel: head is the first node (or
// the address of tail when empty), tail is always NULL, tailpred is the last node (or the list).
struct ksos_Node {
    ksos_Node *succ;
    ksos_Node *pred;
};
struct ksos_List {
    ksos_Node *head;
    ksos_Node *tail;
    ksos_Node *tailpred;
};

// None of these checks its arguments. Walking: from head until the node whose succ is NULL.
void ksos_InitList(ksos_List *list);
void ksos_AddListHead(ksos_List *list, ksos_Node *node);
void ksos_AddListTail(ksos_List *list, ksos_Node *node);
ksos_Node *ksos_RemListHead(ksos_List *list); // NULL when empty
ksos_Node *ksos_RemListTail(ksos_List *list); // NULL when empty
void ksos_RemoveNode(ksos_Node *node);        // the node's own pointers are left as they were
// Links node behind after; after NULL makes it the first node, the tail sentinel the last.
void ksos_InsertNode(ksos_List *list, ksos_Node *node, ksos_Node *after);

// ---- Error argument ----

// The layer reports the "%s" argument of the codes it returns (ERR_NOTADIR, ERR_CHANGEDIR) through
// this handler; the runtime core installs its own error-argument setter. NULL: nothing is reported.
typedef void (*ksos_errorargfunc)(const char *text);
void ksos_SetErrorArgumentHandler(ksos_errorargfunc handler);

// ---- Names and paths ----

// A ":::chunk" name copied unchanged; any other name copied with '\' made '/' and, when convert is
// set and UTF-8 mode is off, converted from ISO-8859-1. NULL when the result does not fit.
char *ksos_NativePath(const char *name, char *buffer, size_t size, int convert);
// An allocated UTF-8 copy when conversion applies (not raw, UTF-8 mode off), else NULL.
char *ksos_NativeNameCopy(const char *name, int raw);
// realpath of the native form into resolved (KSOS_PATH_MAX bytes), in the runtime's encoding
// unless raw; NULL when the path cannot be resolved or does not fit.
char *ksos_RealPath(const char *path, char *resolved, int raw);
// Absolute form of a name, resolved where it exists; 1.
int ksos_GetFullPath(const char *name, char *buffer, size_t size);
// The program's resource folder ("PROGDIR:"): the folder set by start-up (the applet's folder when
// it runs from disk), else the executable's folder.
void ksos_GetResourcesDir(char *buffer, size_t size, int raw);
void ksos_SetResourcesDir(const char *nativepath); // UTF-8; NULL or "" resets to the default
void ksos_GetExecutablePath(char *buffer, size_t size, int raw);
// Names from the file system are kept as they are (bounded copy, cut at a character boundary).
void ksos_PrecomposeUTF8(const char *name, char *buffer, size_t size);
FILE *ksos_FOpen(const char *path, const char *mode, int raw);
// Opens a file for reading only when it is a regular file, and never waits doing so: a FIFO, a
// device or a folder is refused at once. NULL otherwise; errno is ENOENT only when nothing of that
// name exists. Start-up reads the applet, its configuration, catalogues and plugins this way.
FILE *ksos_FOpenRegular(const char *path, int raw);

// The parts of a linked-file name: ":::chunk" offset ":" length "*" display "?" container, or
// ":::chunkS" ref ":" length "*" display "?" container. The texts point into the name.
struct oschunknameinfo {
    uint32_t memory; // the ":::chunkS" form: offset holds the registry reference
    uint64_t offset;
    uint64_t length;
    const char *display;
    size_t displaylength;
    const char *container;
    size_t containerlength;
};
// 1 when the name follows the grammar, 0 otherwise (no number, a number too large, no '*').
int ksos_SplitChunkName(const char *name, oschunknameinfo *parts);

// ---- Files ----

#define KSOS_FILE_READ    1
#define KSOS_FILE_WRITE   2  // create or truncate
#define KSOS_FILE_UPDATE  4  // read and write, created when missing
#define KSOS_FILE_RAW     32 // the name is already UTF-8
#define KSOS_FILE_REGULAR 64 // reading: only a regular file, opened as ksos_FOpenRegular does

// One open file (zero-filled).
struct osfilehandleinfo {
    FILE *stream;       // NULL for a chunk without container
    uint32_t linked;    // the file lies inside a container
    int64_t base;       // offset of the file inside its container
    int64_t size;       // chunk length, or the size at open grown by writes
    int64_t position;   // relative to base
    uint32_t lastwrite; // the last operation was a write
    uint32_t mode;
    uint32_t stdstream; // stdin, stdout or stderr: never closed
    char path[KSOS_PATH_MAX];
    uint32_t writefailed; // buffered data failed to reach the file (close and flush report it)
};

// Plain files, "PROGDIR:" names, "::stdin"/"::stdout"/"::stderr" and ":::chunk" names (read only).
osfilehandleinfo *ksos_OpenFile(const char *name, uint32_t mode);
int ksos_CloseFile(osfilehandleinfo *file);
// Mode 0 from the position, 1 from the beginning, 2 from the end, other: absolute in the container.
// Returns the old position. The position never goes below 0; linked files and files opened for
// writing or update never go past their size.
int64_t ksos_SeekFile(osfilehandleinfo *file, int64_t offset, int mode);
int64_t ksos_ReadFile(osfilehandleinfo *file, void *buffer, int64_t count);
int64_t ksos_ReadFileRaw(osfilehandleinfo *file, void *buffer, int64_t count);
int64_t ksos_WriteFile(osfilehandleinfo *file, const void *buffer, int64_t count);
int64_t ksos_WriteFileRaw(osfilehandleinfo *file, const void *buffer, int64_t count);
int ksos_ReadFileByte(osfilehandleinfo *file);            // 0..255 or -1
int ksos_WriteFileByte(osfilehandleinfo *file, int byte); // 1, or 0 when not written
int ksos_FlushFile(osfilehandleinfo *file);
int ksos_IsFileEOF(osfilehandleinfo *file);
int64_t ksos_GetFileSize(osfilehandleinfo *file);

// Protection bits of fileexamineinfo.
#define KSOS_PROT_OWNER_READ  0x1
#define KSOS_PROT_OWNER_WRITE 0x2
#define KSOS_PROT_OWNER_EXEC  0x8
#define KSOS_PROT_GROUP_READ  0x200
#define KSOS_PROT_GROUP_WRITE 0x400
#define KSOS_PROT_GROUP_EXEC  0x800
#define KSOS_PROT_OTHER_READ  0x1000
#define KSOS_PROT_OTHER_WRITE 0x2000
#define KSOS_PROT_OTHER_EXEC  0x4000
#define KSOS_PROT_DEFAULT     0x10000 // ksos_SetProtection: plain 0644

struct fileexamineinfo {
    uint32_t directory;
    int64_t size;
    uint32_t protection;
    char comment[256]; // always empty for operating-system files
    int64_t times[3];  // access, modification, status change (seconds)
    uint32_t extra32;  // filled only by adapter records
    uint64_t extra64;
    const char *path; // owned by the examined object
};

// fstat of the open file; a file inside a container reports its chunk length. 1.
int ksos_ExamineFile(osfilehandleinfo *file, fileexamineinfo *record);
// The same for a name in the system's form (UTF-8) and for an open descriptor (path NULL): 0, or -1
// with the system's error number set.
int ksos_ExamineName(const char *nativepath, fileexamineinfo *record);
int ksos_ExamineDescriptor(int fd, fileexamineinfo *record);

// ---- Locks and directories ----

#define KSOS_LOCK_READ  1
#define KSOS_LOCK_WRITE 2

// A lock on a file or directory; private to the back end.
struct oslockinfo;

// Only KSOS_LOCK_READ is supported. NULL when the name does not resolve to a file or directory.
oslockinfo *ksos_Lock(const char *name, uint32_t mode);
void ksos_UnLock(oslockinfo *lock);
int ksos_IsLockDirectory(oslockinfo *lock); // 1 for a directory, 0 for a file
int ksos_GetLockName(oslockinfo *lock, char *buffer, size_t size);
int ksos_ExamineLock(oslockinfo *lock, fileexamineinfo *record); // 0
// 0 and a scan handle for a directory; ERR_NOTADIR (argument: the lock's path) otherwise.
int ksos_AllocDirScan(oslockinfo *lock, void **scan);
void ksos_FreeDirScan(void *scan);
int ksos_RewindDir(oslockinfo *lock);
// 1 for an entry ("." and ".." are skipped), 0 at the end. *name points into the lock until the
// next call. isdirectory and record may be NULL.
int ksos_NextDirEntry(oslockinfo *lock, void *unused, const char **name, uint32_t *isdirectory,
                      fileexamineinfo *record);

// ---- File operations ----

int ksos_DeleteFile(const char *name);                     // file or empty directory; 1 when removed
int ksos_Rename(const char *oldname, const char *newname); // 1 on success
// 0, ERR_WRONGUSAGE across devices (the caller copies), ERR_MOVEFILE otherwise.
int ksos_MoveFile(const char *source, const char *destination);
int ksos_IsVolumeRoot(const char *path);
// Examines the name itself: a symbolic link is described, not followed (*islink is set for one).
// 1, or 0 when nothing has that name.
int ksos_ExamineLink(const char *name, fileexamineinfo *record, uint32_t *islink);
// Makes destination a symbolic link with the same target as the link source; 1 on success.
int ksos_CopyLink(const char *source, const char *destination);
int ksos_MakeDir(const char *name); // 0 or ERR_CREATEDIR; mode 0755
// 0 or ERR_CHANGEDIR / ERR_MEM. With olddir, the previous current directory is returned first in
// an allocation that the caller frees.
int ksos_ChangeDir(const char *name, char **olddir);
int ksos_SetProtection(const char *name, uint32_t bits);        // 1 on success
int ksos_SetFileDate(const char *name, const int64_t times[2]); // access, modification; 1 on success
// The current directory in the system's form (UTF-8), allocated (freed with ksos_FreeMem); NULL when
// it is unknown.
char *ksos_GetCurrentDir(void);
int ksos_SetComment(const char *name, const char *comment);           // 0: comments are not kept
int ksos_GetVolumeName(const char *volume, char *buffer);             // 0, "unimplemented" (14 bytes)
int ksos_GetVolumeInfo(const char *volume, uint64_t *a, uint64_t *b); // 0, both 0

// ---- Dynamic libraries ----

// A library loaded into this process (the dynamic loader's handle).
struct oslibraryinfo;

// Whether the library file at nativepath (UTF-8) is safe to load into this process: 1, or 0 with
// *reason set to a static text that completes "<path> ..." ("is writable by other users"). This is
// the one place that decides; every check a library must pass before it is loaded lives here. A
// file that does not exist passes, so that ksos_OpenLibrary reports it.
int ksos_IsSafeToLoad(const char *nativepath, const char **reason);
// Loads the library at nativepath (UTF-8) without checking it (callers ask ksos_IsSafeToLoad
// first). NULL on failure with *error set to the loader's text (valid until the next call) or NULL.
oslibraryinfo *ksos_OpenLibrary(const char *nativepath, const char **error);
void *ksos_GetLibrarySymbol(oslibraryinfo *library, const char *name); // NULL when missing
void ksos_CloseLibrary(oslibraryinfo *library);                        // NULL does nothing

// ---- Dates ----

// A broken-down local date.
struct ksdateinfo {
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    int32_t day;   // 1..31
    int32_t month; // 0..11
    int32_t year;  // full
};

void ksos_LocalTime(const int64_t *times, ksdateinfo *date, int index);
// 1 and times[index] = the time stamp of the local date; 0 when it cannot be represented.
int ksos_MakeTime(const ksdateinfo *date, int64_t *times, int index);

// ---- Environment ----

char *ksos_GetEnv(const char *name);                  // allocated copy or NULL
int ksos_SetEnv(const char *name, const char *value); // 0 or ERR_SETENV
int ksos_UnsetEnv(const char *name);                  // 0

// ---- Language and country ----

#define KSOS_LANGUAGE_UNKNOWN 18
#define KSOS_COUNTRY_UNKNOWN  38

// The user's first preferred language as the system writes it ("de_DE", "en"): the first entry of
// LANGUAGE, else LC_ALL, LC_MESSAGES or LANG, without codeset and modifier.
void ksos_GetPreferredLanguage(char *buffer, size_t size);
uint32_t ksos_GetSystemLanguage(void);
uint32_t ksos_GetSystemCountry(void);
uint32_t ksos_LanguageFromCode(const char *code); // exact comparison
uint32_t ksos_CountryFromCode(const char *code);  // 2 letters, else 3 letters; exact
int ksos_GetCountryCodes(uint32_t number, const char **code2, const char **code3);
int ksos_GetLanguageCodes(uint32_t number, const char **code, const char **englishname);
const char *ksos_GetLanguageNativeName(uint32_t number);
const char *ksos_GetLanguageEnglishName(uint32_t number);

// ---- Temporary names, requester buttons, random bytes, directory monitor ----

// The temporary folder ("/tmp" until TEMPDIR replaces it), in the runtime's encoding.
void ksos_SetTempDir(const char *path);
void ksos_GetTempDir(char *buffer, size_t size);
// A new empty file "kestrelle.XXXXXX" in the temporary folder, created exclusively; its name goes
// into the buffer. 1, or 0 (buffer empty) when none could be made.
int ksos_GetTempFileName(char *buffer, size_t size);
// The same with a suffix (an extension such as ".png") behind the unique part; a suffix holding a
// path separator is refused (0).
int ksos_GetTempFileNameSuffix(char *buffer, size_t size, const char *suffix);
// A new private folder in the temporary folder, created exclusively with mode 0700. 1 or 0.
int ksos_MakeTempDir(char *buffer, size_t size);
// The run's private folder: a new folder as above that holds a marker file naming this process
// (KSOS_PRIVATE_MARKER: its id and start time), and that the signal handlers remove when a second
// terminate signal ends the process. 1 or 0. ksos_ForgetPrivateDir: the runtime deletes it now.
#define KSOS_PRIVATE_MARKER "kestrelle.run"
int ksos_MakePrivateDir(char *buffer, size_t size);
void ksos_ForgetPrivateDir(void);
// Removes the private folders in the temporary folder that runs left behind whose process no longer
// exists (SIGKILL, power loss): only folders of the private folders' naming, owned by this user, that
// hold the marker file.
void ksos_RemoveStalePrivateDirs(void);

// "OK" 3, "OK|Cancel" 0, "Yes|No" 1, "Yes|No|Cancel" 2 (case-insensitive): *buttons becomes NULL
// and *kind is set; any other text is left as it is.
void ksos_MapRequesterButtons(const char **buttons, int *kind);

// 1 when count bytes of system randomness were written, else 0.
int ksos_GetRandomBytes(void *buffer, size_t count);

// ==== Time values, timers, the message queue and the main-loop wake-up ====

struct vmstateinfo;

// ---- Time values ----

// Seconds and microseconds; the microseconds are 0..999999 after every operation below.
struct ksos_timeval {
    uint32_t seconds;
    uint32_t microseconds;
};

// The system's own time of day: seconds since the epoch and microseconds.
void ksos_GetSysTime(int64_t *seconds, int64_t *microseconds);
void ksos_GetTime(ksos_timeval *tv); // time of day, each field truncated to 32 bits
int64_t ksos_GetMonotonicTime(void); // microseconds of a clock that never jumps (stopwatches)
void ksos_SubTime(ksos_timeval *a, const ksos_timeval *b);      // a = a - b, borrowing one second
void ksos_AddTime(ksos_timeval *a, const ksos_timeval *b);      // a = a + b, carrying one second
int ksos_CmpTime(const ksos_timeval *a, const ksos_timeval *b); // -1, 0 or 1
// Sleeps the calling thread without handling events: whole seconds first, then the rest in
// microseconds. Negative values sleep not at all.
void ksos_Delay(int32_t milliseconds);

// ---- Object identities ----

// An object's identity (also of the object a timer or a message belongs to): a script-chosen number
// (handle NULL), or for an object created with Nil the record's own address as handle (number 0).
// Two identities are equal only when both fields are.
struct ksidinfo {
    int32_t number;
    void *handle;
};

// ---- Running programs ----

#define KSOS_RUN_ASYNC    1 // ksos_Execute returns once the program has started
#define KSOS_RUN_FORCEEXE 2 // never open the name as a document

// Splits an argument text into words: spaces separate them, a word that starts with '"' runs to the
// next '"'. A word ">" makes the next word the output file, a word ">name" names it itself; neither
// is an argument. 0, or ERR_WRONGUSAGE for an open quote, more than 127 words or an output name of
// 256 bytes or more. Exposed for tests.
int ksos_SplitArguments(const char *text, char ***words, int *count, char *outputfile, size_t outputsize);
void ksos_FreeArguments(char **words, int count);

// Starts the program and waits for it (with KSOS_RUN_ASYNC only starts it); no shell is involved. A name with a dot in its file part is
// opened with the desktop's handler (unless flags has KSOS_RUN_FORCEEXE or the file is
// executable). 0, ERR_WRONGUSAGE, ERR_EXECUTE or ERR_MEM.
int ksos_Execute(const char *program, const char *arguments, const char *directory, uint32_t flags);

// A started program that a watcher thread follows. The watcher posts KSOS_MSG_RUNOUTPUT with an
// osrunoutputinfo block (capture only) whenever output is waiting, and KSOS_MSG_RUNFINISHED with
// {0, owner} once the program has ended.
struct osrunwatchinfo;

struct osrunoutputinfo {
    void *owner;
    size_t length;
    char text[1]; // length bytes and a zero byte
};

// 0 and the watch, or ERR_WRONGUSAGE, ERR_EXECUTE, ERR_PIPE, ERR_MEM or ERR_THREAD.
int ksos_StartRunThread(const char *program, const char *arguments, const char *directory, uint32_t flags,
                        int capture, void *owner, osrunwatchinfo **watch);
// The exit status once KSOS_MSG_RUNFINISHED has arrived: 0..255, or 128 + the signal's number for
// a program that a signal ended.
uint32_t ksos_GetRunExitCode(osrunwatchinfo *watch);
// Stops and joins the watcher without waiting for the program. NULL does nothing.
void ksos_EndRunThread(osrunwatchinfo *watch);

// ---- Directory monitors ----

#define KSOS_DIRMONITOR_ADD    0
#define KSOS_DIRMONITOR_REMOVE 1
#define KSOS_DIRMONITOR_CHANGE 2

// A watch on a folder whose changes arrive in the message queue: with reportchanges, one
// KSOS_MSG_DIRENTRY per change carrying an osdirchangeinfo block; without, KSOS_MSG_DIRCHANGED
// with the monitor's id. With all, the folders below it are watched as well (names are then
// relative to the watched folder). Private to the back end.
struct osdirmonitorinfo;

struct osdirchangeinfo {
    ksidinfo monitor;
    uint32_t kind;   // KSOS_DIRMONITOR_
    char name[1024]; // the entry, in the runtime's encoding
};

// NULL when the folder cannot be watched.
osdirmonitorinfo *ksos_StartDirMonitor(const char *path, ksidinfo id, int all, int reportchanges);
// Stops the watch; no message of it is posted afterwards. NULL does nothing.
void ksos_EndDirMonitor(osdirmonitorinfo *monitor);

// ---- Main-loop wake-up ----

// Wakes a main thread that blocks waiting for events. Any thread may call it. The user-interface
// back end installs the wake-up of its event pump; until one is installed nothing is woken.
typedef void (*ksos_wakefunc)(void);
void ksos_SetWakeMainLoopHandler(ksos_wakefunc handler); // NULL: no wake-up
// While a display adapter is active the wake-up only asks it for one turn of its own event loop:
// the display code installs this link with the adapter and removes it before the adapter goes. The
// link returns 1 when an adapter took the wake-up, 0 to wake the event pump as without one. It runs
// on the waking thread and must touch no runtime state; setting it waits for a call in progress.
typedef int (*ksos_adapterwakefunc)(void);
void ksos_SetAdapterWakeLink(ksos_adapterwakefunc link); // NULL: the event pump is woken
void ksos_WakeMainLoop(void);

// ---- Links to the event loop ----

// What the timer service needs from the runtime's event loop and interval objects; the runtime
// installs them at start-up. A NULL function is not called (see each user).
struct ksos_eventlooplinks {
    // Blocks until the main loop is woken; 0 or an error code.
    int (*waitforevents)(vmstateinfo *L, int reason);
    // Handles pending events; non-zero when the caller must stop (an error, if any, in *code).
    int (*pollevents)(vmstateinfo *L, int reason, int *code);
    // An interval object without a function and with an automatic id; its identity goes to *id.
    int (*createpollinterval)(vmstateinfo *L, uint32_t milliseconds, ksidinfo *id);
    void (*freepollinterval)(vmstateinfo *L, ksidinfo id);
};
void ksos_SetEventLoopLinks(const ksos_eventlooplinks *links); // copied; NULL clears them

// ---- Timers ----

// Timer kinds and ksos_ControlTimer operations.
#define KSOS_TIMER_INTERVAL 0
#define KSOS_TIMER_TIMEOUT  1
#define KSOS_TIMER_NONE     9 // ksos_NextFiredTimer: the node has not fired

#define KSOS_TIMEROP_ADDINTERVAL    0
#define KSOS_TIMEROP_ADDTIMEOUT     1
#define KSOS_TIMEROP_REMOVEINTERVAL 2
#define KSOS_TIMEROP_REMOVETIMEOUT  3
#define KSOS_TIMEROP_CHANGEINTERVAL 4

// Poll-timer clients.
#define KSOS_POLL_SOUND         0
#define KSOS_POLL_EVENTHANDLERS 1

// One running platform timer; private to the back end.
struct ostimerinfo;

int ksos_InitTimers(void);       // 0 or ERR_SEMAPHORE
int ksos_StartTimerThread(void); // 0 or ERR_THREAD
// Stops the timer thread; every platform timer is freed when it has ended.
void ksos_StopTimerThread(void);
// 0, ERR_MEM or ERR_TIMER. Removing or changing a timer that does not exist gives 0; so does an
// unknown operation. An interval of 0 milliseconds fires once.
int ksos_ControlTimer(int operation, ksidinfo id, uint32_t milliseconds);
// Reports the fired state of one node and returns the next cursor (start with NULL, stop at NULL).
// *kind is KSOS_TIMER_NONE, or the kind of a fired timer with its id; a fired timeout is removed.
ostimerinfo *ksos_NextFiredTimer(ostimerinfo *cursor, uint32_t *kind, ksidinfo *id);
// Frees every timer and the timer-list mutex (after the timer thread has stopped).
void ksos_CleanupTimers(void);
// A 20-ms interval that keeps a waiting main loop waking while any client needs it.
int ksos_StartPollTimer(vmstateinfo *L, int client);
void ksos_StopPollTimer(vmstateinfo *L, int client);
// Waits while the main loop keeps handling events: 0, ERR_USERABORT, ERR_TIMER or the error of
// the event handling. Without event-loop links it only delays.
int ksos_Sleep(vmstateinfo *L, uint32_t milliseconds);

// ---- Application object and event pump ----

// Platform set-up at start (the timers and the event pump); 0 or an error code. ksos_InitCocoa is
// the first call of start-up and returns what ksos_InitPlatform returns.
int ksos_InitCocoa(void);
int ksos_InitPlatform(void);
// The signal policy of a run (see ksos_pump.cpp): installed first thing at start, so that a signal
// is never met by its default action while the run starts; ksos_InitPlatform installs it as well.
void ksos_InstallSignalPolicy(void);
// The last call of shutdown: releases the application object, the pump and the timers.
void ksos_CleanupCocoa(void);
void ksos_CleanupPlatform(void);
void ksos_ReleaseAppDelegate(void);
// Sets up the application object once (the video back end, or the dummy video driver when no
// display is available): 0 or ERR_SCREEN. Display windows and requesters call it first.
int ksos_InitApplication(vmstateinfo *L);

// What the pump needs from the runtime; installed at start-up. A NULL function is not called.
struct ksos_pumplinks {
    void (*setuserabort)(void);   // sets the runtime's user-abort flag
    int (*userabort)(void);       // non-zero while it is set
    int (*postquitrequest)(void); // sets the flag and queues a quit request
};
void ksos_SetPumpLinks(const ksos_pumplinks *links); // copied; NULL clears them

// Runs the script's main chunk through runmain with the timer service on: the timer thread starts
// with the first timer or sleep (at once when timers were set before) and stops when runmain
// returns. ERR_THREAD when the thread is due at once and cannot start, else the main chunk's result.
int ksos_RunMainLoop(vmstateinfo *L, int (*runmain)(vmstateinfo *L));
// Pumps pending platform events at most once every 10 ms and acts on quit requests: 1 when the
// runtime must stop (user abort, or an error stored in *error), else 0.
int ksos_HandleEvents(vmstateinfo *L, int *error);
// Dispatches every pending platform event without waiting.
void ksos_PumpEvents(vmstateinfo *L);
// Blocks until the next platform event or wake-up arrives and dispatches that one event; 0.
int ksos_WaitEvents(vmstateinfo *L);
int ksos_ForceIteration(void); // 0: the pump is never forced
// A quit request that arrived while nothing pumps (start-up, loading): 1 after the console's
// interrupt with CtrlCQuit on or after a terminate signal (SIGTERM, SIGHUP, SIGQUIT), else 0. The
// request stays pending for the pump.
int ksos_CheckBreak(void);

// The quit keys, 1 on / 0 off: CtrlCQuit (on at start; also the console's interrupt), LeftMouseQuit
// and EscapeQuit (off at start).
#define KSOS_QUIT_CTRLC     4
#define KSOS_QUIT_LEFTMOUSE 5
#define KSOS_QUIT_ESCAPE    6
void ksos_SetQuitFlag(vmstateinfo *L, int which, int value); // other values of which are ignored
int ksos_GetQuitFlag(int which);                             // 0 for other values

// ---- Message queue from other threads to the main thread ----

// Message types.
#define KSOS_MSG_SAMPLEEND   5
#define KSOS_MSG_SAMPLELOOP  6
#define KSOS_MSG_MUSICEND    7
#define KSOS_MSG_VIDEOEND    8
#define KSOS_MSG_RUNFINISHED 10 // handle: the program record (not owned)
#define KSOS_MSG_DIRCHANGED  11
#define KSOS_MSG_RUNOUTPUT   12 // handle: the output record (owned)
#define KSOS_MSG_RUNCALLBACK 13 // handle: 8-byte block {handler ref, userdata ref} (owned)
#define KSOS_MSG_USERMESSAGE 14 // handle: "x", a zero byte, the message text (owned)
#define KSOS_MSG_DIRENTRY    15 // handle: the change record (owned)

struct osmessageinfo {
    osmessageinfo *next;
    uint32_t type;
    ksidinfo id;
    uint32_t value1;
    uint32_t value2;
};

int ksos_InitMessageQueue(void); // 0 or ERR_SEMAPHORE
// Any thread. value1 = (b - 1) * a, plus c for KSOS_MSG_SAMPLEEND; value2 = b (32-bit unsigned
// arithmetic). With wake set the main loop is woken after the queue is unlocked. A message that
// cannot be allocated is dropped.
void ksos_PostMessage(uint32_t type, ksidinfo id, uint32_t a, uint32_t b, uint32_t c, int wake);
// 1 and the oldest message, or 0 (out-parameters untouched) when the queue is empty. Main thread.
int ksos_GetMessage(uint32_t *type, ksidinfo *id, uint32_t *value1, uint32_t *value2);
// Frees every message (with the owned blocks of types 12 to 15) and the mutex; the posting threads
// have been stopped before.
void ksos_FreeMessageQueue(void);

// ==== Serial ports ====
//
// One record per port (opaque: the back end keeps the descriptor, the settings saved at open and the
// settings as codes). Every function answers one of the result codes below; the serial library turns
// them into its error codes. Main thread only.
struct serialportinfo;
struct termios;

// Result codes (ksos_SerialErrorText gives their texts).
#define KSOS_SERIAL_OK          0
#define KSOS_SERIAL_UNKNOWN     1 // also: a setting code outside its table
#define KSOS_SERIAL_OPEN        2
#define KSOS_SERIAL_CLOSE       3
#define KSOS_SERIAL_FLUSH       4
#define KSOS_SERIAL_SETTINGS    5 // the terminal settings cannot be read or written
#define KSOS_SERIAL_READ        6
#define KSOS_SERIAL_WRITE       7
#define KSOS_SERIAL_SELECT      8 // waiting failed
#define KSOS_SERIAL_TIMEOUT     9
#define KSOS_SERIAL_IOCTL       10  // a modem-control or queue request failed
#define KSOS_SERIAL_PORTCLOSED  11  // the operation needs an open port
#define KSOS_SERIAL_INTERRUPTED 100 // a wait ended by a quit request (Ctrl-C, SIGTERM); no text

// The longest device path in bytes (longer paths are refused, never cut).
#define KSOS_SERIAL_DEVICE_MAX 4095

// A new closed record: device "/dev/cua00", 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
// control, DTR and RTS off (not applied unless set). NULL when out of memory.
serialportinfo *ksos_SerialAlloc(void);
// Closes an open port as ksos_SerialClose does, then frees the record. NULL is ignored.
void ksos_SerialFree(serialportinfo *port);
// 0, or 1 for a path longer than KSOS_SERIAL_DEVICE_MAX (the record keeps its device).
int ksos_SerialSetDevice(serialportinfo *port, const char *name);
// Opens the device (no controlling terminal, closed on exec), saves its settings, sets raw mode
// with VMIN 1 and VTIME 0 and applies the recorded settings (their failures ignored): 0, 2 or 5.
int ksos_SerialOpen(serialportinfo *port);
// Drains the written output (within the time the queued bytes need plus 500 ms), discards pending
// input, restores the saved settings and closes: 0, 3 or 11.
int ksos_SerialClose(serialportinfo *port);
int ksos_SerialFlush(serialportinfo *port); // discards pending input and output: 0, 4 or 11
// The number of bytes waiting: 0, 10 (count 0) or 11.
int ksos_SerialPoll(serialportinfo *port, uint32_t *count);
int ksos_SerialClearQueue(serialportinfo *port); // drops the bytes waiting: 0, 6, 10 or 11
// One read of up to length bytes once data are there: 0, 6 (count 0), 8, 11 or the interruption.
int ksos_SerialRead(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count);
// As ksos_SerialRead, waiting at most milliseconds for data: also 9 (count 0).
int ksos_SerialReadTimeout(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count,
                           uint32_t milliseconds);
// Waits until length bytes are queued or the milliseconds have passed (0: no limit), then one read
// of what is there: 0, 9 (nothing came), 8, 6, 11 or the interruption.
int ksos_SerialReadFull(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count,
                        uint32_t milliseconds);
// One write of what fits once the port takes data: 0, 7 (count 0), 8, 11 or the interruption.
int ksos_SerialWrite(serialportinfo *port, const void *data, uint32_t length, uint32_t *count);
int ksos_SerialWriteTimeout(serialportinfo *port, const void *data, uint32_t length, uint32_t *count,
                            uint32_t milliseconds); // also 9 (count 0)
// Setters: 1 for a code outside the table (nothing changes); on a closed port the code is kept for
// the next open and the answer is 11; on an open one the setting is applied at once: 0 (code kept)
// or 5 (10 for the modem lines).
int ksos_SerialSetBaud(serialportinfo *port, uint32_t code);
int ksos_SerialSetDataBits(serialportinfo *port, uint32_t code);
int ksos_SerialSetParity(serialportinfo *port, uint32_t code);
int ksos_SerialSetStopBits(serialportinfo *port, uint32_t code);
int ksos_SerialSetFlowControl(serialportinfo *port, uint32_t code);
int ksos_SerialSetDTR(serialportinfo *port, uint32_t code);
int ksos_SerialSetRTS(serialportinfo *port, uint32_t code);
// Getters of the stored fields (the descriptor: -1 while closed).
const char *ksos_SerialGetDevice(const serialportinfo *port);
uint32_t ksos_SerialGetBaud(const serialportinfo *port);
uint32_t ksos_SerialGetDataBits(const serialportinfo *port);
uint32_t ksos_SerialGetParity(const serialportinfo *port);
uint32_t ksos_SerialGetStopBits(const serialportinfo *port);
uint32_t ksos_SerialGetFlowControl(const serialportinfo *port);
uint32_t ksos_SerialGetDTR(const serialportinfo *port);
uint32_t ksos_SerialGetRTS(const serialportinfo *port);
uint32_t ksos_SerialIsOpen(const serialportinfo *port);
int ksos_SerialGetFD(const serialportinfo *port);
// Texts of the codes; NULL outside the tables.
const char *ksos_SerialErrorText(int code);
const char *ksos_SerialBaudText(uint32_t code);
const char *ksos_SerialDataBitsText(uint32_t code);
const char *ksos_SerialParityText(uint32_t code);
const char *ksos_SerialStopBitsText(uint32_t code);
const char *ksos_SerialFlowText(uint32_t code);
const char *ksos_SerialDTRText(uint32_t code);
const char *ksos_SerialRTSText(uint32_t code);
// "device: ..., baud: ..., data bits: ..., parity: ..., stop bits: ..., flow control: ..." in one
// static buffer of 512 bytes (a long device path is shortened there); NULL for a NULL port.
const char *ksos_SerialDescribe(const serialportinfo *port);
// The one function through which the modem lines change: request is TIOCMBIS (set) or TIOCMBIC
// (clear), lines TIOCM_DTR or TIOCM_RTS; 0, or -1 with errno. NULL installs the ioctl again (tests
// put a recorder in its place, since pseudo-terminals have no modem lines).
typedef int (*ksos_serialmodemfunc)(int fd, unsigned long request, int lines);
void ksos_SetSerialModemControl(ksos_serialmodemfunc control);
// The one function through which the line settings are written (tcsetattr, TCSANOW): 0, or -1 with
// errno. NULL installs tcsetattr again (tests put a recorder in its place that passes the settings
// on, since pseudo-terminals keep neither the character size nor the parity).
typedef int (*ksos_serialsettingsfunc)(int fd, const struct termios *settings);
void ksos_SetSerialSettingsWriter(ksos_serialsettingsfunc write);

// ==== Display windows, input, presenting, pointers and screens ====
//
// One platform window record per display that the built-in back end shows. The display code owns
// the display record and fills the first block of the window record before it opens, places or
// presents the window; this layer writes the second block. Display units are device pixels, or
// points with KSOS_WF_NATIVEUNITS; x and y are the top-left corner of the window's outer frame on
// the desktop (origin top left), mouse, drop and letterbox values are relative to the top-left
// corner of the window's content area.

struct osbitmapinfo;
struct oswindowinfo; // the back end's own part of a window record

// Style flags of a display (its flag word).
#define KSOS_WF_BORDERLESS      (1u << 0)
#define KSOS_WF_SIZEABLE        (1u << 1)
#define KSOS_WF_FIXED           (1u << 2)
#define KSOS_WF_NOMODESWITCH    (1u << 3)
#define KSOS_WF_NOHIDE          (1u << 5)
#define KSOS_WF_NOCLOSE         (1u << 14)
#define KSOS_WF_KEEPPROPORTIONS (1u << 15)
#define KSOS_WF_NOLIVERESIZE    (1u << 17)
#define KSOS_WF_ALWAYSONTOP     (1u << 22)
#define KSOS_WF_DISABLEBLANKER  (1u << 24)
#define KSOS_WF_NATIVEUNITS     (1u << 31)

// A drag region of a borderless display (display units, relative to the view).
struct ksos_region {
    int32_t type;
    int32_t x, y, width, height;
};
#define KSOS_MAX_REGIONS 64

// Display states.
#define KSOS_DISPSTATE_CLOSED    0
#define KSOS_DISPSTATE_OPEN      1
#define KSOS_DISPSTATE_MINIMISED 2

struct displaywindowinfo {
    // ---- Set by the display code ----
    displayarrayinfo *display; // handed back to the window links
    vmstateinfo *L;            // given at allocation
    int32_t x, y, width, height;
    uint32_t flags;       // KSOS_WF_
    const char *title;    // runtime encoding; owned by the display code
    osbitmapinfo *bitmap; // the display bitmap (pixel format 10 or 11)
    uint32_t fullscreen;  // the display is in full-screen mode
    uint32_t monitor;     // index of the display's monitor
    uint32_t scaling;     // the display is shown at scaledwidth x scaledheight
    int32_t scaledwidth, scaledheight;
    uint32_t smoothscale;   // interpolate when the bitmap is shown at another size
    uint32_t requesteropen; // a requester of the display is open
    uint32_t canswitchmode; // the display may switch between window and full screen
    uint32_t applyingattrs; // the display code is applying attributes
    ksos_region dragregions[KSOS_MAX_REGIONS];
    uint32_t numdragregions;
    // The menu strip drawn inside the window: a band of menuband display units above the picture
    // (0: no strip; the window is that much taller than the display), and the strip's layer over
    // the whole content area, band and picture (0xAARRGGBB, menuwidth x menuheight; NULL: none).
    // menuchanged asks for the layer to be shown again.
    int32_t menuband;
    const uint32_t *menupixels;
    int32_t menuwidth, menuheight;
    uint32_t menuchanged;

    // ---- Written by this layer ----
    double backingscale; // device pixels per point
    double coordscale;   // display units per point: 1.0 with KSOS_WF_NATIVEUNITS, else backingscale
    int32_t borderleft, bordertop, borderwidth, borderheight; // frame around the content
    int32_t letterbox[4];    // left, top, right, bottom borders of a scaled display
    uint32_t state;          // KSOS_DISPSTATE_
    uint32_t active;         // the window has the keyboard focus
    uint32_t buttons;        // 1 left, 2 right, 4 middle: held
    uint32_t qualifiers;     // KSQUAL masks of the modifier keys held
    uint32_t closerequested; // consumed by ksos_HandleEvents
    uint32_t resizepending;  // the user changed the size; consumed by ksos_HandleEvents
    uint32_t ctrlcpressed, escapepressed;
    int32_t fullscreenrequest; // -1 none, 1 to full screen, 0 to a window
    uint32_t hiddenbyapp;
    uint32_t acceptsdrops; // the display has an "ondropfile" handler
    uint32_t pointerhidden;
    void *cursor;      // the display's pointer (a ksos_CreatePointer cursor), NULL: the arrow
    uint32_t shaped;   // opened with a shape
    oswindowinfo *sys; // the back end's part, from allocation to ksos_FreeWindowRecord
};

// The menu strip's input: the window layer hands mouse and key input of a window with a strip to
// these first. Positions are display units from the top-left of the content area (band included);
// action 0 moved, 1 pressed, 2 released. key: a KEY code of the key table (F10 270, arrows 256-259,
// Return 274, Escape 275) or the key's lower-case character; control: a Control key is held.
// Non-zero: the input was the strip's and goes nowhere else.
struct ksos_menulinks {
    int (*mouse)(displaywindowinfo *record, int32_t x, int32_t y, int action);
    int (*key)(displaywindowinfo *record, uint32_t key, int control, int pressed);
};
void ksos_SetMenuLinks(const ksos_menulinks *links); // copied; NULL clears them

// What the window layer needs from the event system: the platform event queue and the display's
// input state. Installed at start-up; a NULL function is not called.
struct ksos_inputlinks {
    // 1 queued, 0 refused, -1 no memory (the payload, a ksos_AllocMem block, stays with the caller).
    int (*postevent)(displayarrayinfo *display, uint32_t type, uint32_t value1, uint32_t value2,
                     uint32_t value3, void *payload);
    // button 1 left, 2 right, 3 middle; key index 0-313 key events, 314-627 raw key events.
    void (*setbutton)(displayarrayinfo *display, int button, int held);
    void (*setkey)(displayarrayinfo *display, uint32_t index, int pressed);
    void (*pointermoved)(displayarrayinfo *display, const ksos_timeval *when);
    // An inactive window has every key released.
    void (*setactive)(displayarrayinfo *display, int active);
    int (*hasclosehandler)(displayarrayinfo *display);
};
void ksos_SetInputLinks(const ksos_inputlinks *links); // copied; NULL clears them

// What the window layer needs from the display code. 0 or an error code where a result is given.
struct ksos_displaylinks {
    // Reopens the display in full-screen (1) or window mode (0).
    int (*switchmode)(vmstateinfo *L, displayarrayinfo *display, int fullscreen);
    // Takes over a size that the user gave the window.
    int (*resize)(vmstateinfo *L, displayarrayinfo *display, int32_t width, int32_t height);
    void (*redraw)(vmstateinfo *L, displayarrayinfo *display);
    void (*layoutvideos)(displayarrayinfo *display, int32_t width, int32_t height);
    // Draws the video frames queued for the displays; every ksos_HandleEvents calls it.
    void (*drawvideoframes)(vmstateinfo *L);
};
void ksos_SetDisplayLinks(const ksos_displaylinks *links); // copied; NULL clears them

// Application: ksos_InitApplication, then the built-in pointers; 0 or ERR_SCREEN.
int ksos_OpenApplication(vmstateinfo *L);

// ---- Window records and windows ----

// A zeroed record with the state, no switch request, scales 1.0: 0 or ERR_MEM.
int ksos_AllocWindowRecord(vmstateinfo *L, displayarrayinfo *display, displaywindowinfo **record);
void ksos_FreeWindowRecord(displaywindowinfo *record); // closes the window first
int ksos_PrepareDisplays(vmstateinfo *L);              // 0
int ksos_CheckDisplaySize(displaywindowinfo *record);  // 1: every size is accepted
void ksos_DisplayResizedHook(displaywindowinfo *record);
int ksos_DetermineBorderSizes(displaywindowinfo *record); // 0
// Opens the window at the record's geometry: 0, ERR_WINDOW, ERR_ALLOCALPHA or ERR_BITMAP. A mask
// (1 bit per pixel, most significant first, rows padded to 16 bits) or an 8-bit alpha plane of the
// display's size (rows padded to 4 bytes) gives the window its shape where the system has shaped
// windows; elsewhere the open fails with ERR_WINDOW.
int ksos_OpenDisplay(displaywindowinfo *record, int activate, const uint8_t *mask, const uint8_t *alpha);
void ksos_CloseDisplay(displaywindowinfo *record);
void ksos_SizeMoveDisplay(displaywindowinfo *record);
void ksos_PlaceDisplayWindow(displaywindowinfo *record);
void ksos_ReadWindowGeometry(displaywindowinfo *record);
void ksos_SetDisplayTitle(displaywindowinfo *record);
int ksos_ShowHideDisplay(displaywindowinfo *record, int hide); // 0
void ksos_ActivateDisplay(displaywindowinfo *record, int flag);
void ksos_RelayoutDisplay(displaywindowinfo *record);
// 0 normal, 1 and 2 hide system bars: this desktop keeps its panels, the mode is only recorded.
void ksos_SetPresentationMode(int mode);
void ksos_UpdateScaleFactor(displaywindowinfo *record);
void ksos_GetBackingScale(double *scale);
void ksos_GetScreenDPI(int32_t *x, int32_t *y);
int32_t ksos_GetMouseCoord(int which, displaywindowinfo *record); // which 2: x, else y
// The height of the desktop's panel above the usable area of the first screen, in display units.
int32_t ksos_GetMenuBarHeight(displaywindowinfo *record);
int ksos_IsMainWindow(displaywindowinfo *record);
uint32_t ksos_GetQualifiers(displaywindowinfo *record); // 0x80000000 | the qualifiers held
void *ksos_GetAppIconImages(void);                      // NULL
// The icon of every display window, open now or later: width x height 0xAARRGGBB words, rows
// packed (copied); NULL removes it for windows opened from now on.
void ksos_SetWindowIconImage(const uint32_t *argb, int32_t width, int32_t height);
// Attributes 1 (depth), 2, 3 (mouse), 4-6 (quit flags), 7, 8 (pointer size), 12 (menu bar);
// other attributes answer 0 here (the bitmap attribute query answers them).
int32_t ksos_GetDisplayAttr(displaywindowinfo *record, int attribute);
int ksos_UpdateDropTarget(displaywindowinfo *record, int hashandler); // 0

// ---- Presenting ----

// Marks a rectangle of the record's bitmap as changed: the window shows it at its next present
// (ksos_PresentPendingDisplays, platform/os/ksos_present.h).
void ksos_PresentDisplayRect(displaywindowinfo *record, int32_t x, int32_t y, int32_t width, int32_t height);
// The letterbox of a scaled display that keeps its proportions: borders for a bitmap of
// bitmapwidth x bitmapheight shown in a content area of width x height display units.
void ksos_LayoutLetterbox(int32_t width, int32_t height, int32_t bitmapwidth, int32_t bitmapheight,
                          int32_t borders[4]);

// ---- Pointers ----

// pixels: width x height words 0xAARRGGBB. 0, ERR_POINTERIMG or ERR_MEM; *cursor for ksos_FreePointer.
int ksos_CreateDefaultPointers(void);
int ksos_CreatePointer(const uint32_t *pixels, int ignored, int32_t hotx, int32_t hoty, void **cursor,
                       int32_t width, int32_t height);
void ksos_FreePointer(void *cursor);
void ksos_SetPointer(displaywindowinfo *record, void *cursor, int kind); // 1 busy, 0 arrow, else cursor
void ksos_ShowPointer(displaywindowinfo *record);
void ksos_HidePointer(displaywindowinfo *record);
void ksos_ResetPointer(void);
void ksos_MovePointer(displaywindowinfo *record, int32_t x, int32_t y);

// ---- Screens ----

// One monitor (allocated with ksos_AllocMem; the caller frees the nodes).
struct ksos_monitorinfo {
    ksos_monitorinfo *next;
    int32_t x, y, width, height; // display units
};
// Screen-mode entries are 24 bytes; this layer writes width and height.
struct ksos_screenmodeinfo {
    int32_t width, height;
    uint32_t reserved[4];
};
// Kinds of screen mode: a backfill surrounds the display; the desktop's panel is hidden.
#define KSOS_SCREEN_NOPANEL    1
#define KSOS_SCREEN_BACKFILLED 2
// The smallest mode at least width x height becomes the mode of the record's full-screen window
// (the current mode when none is that large): 0, or ERR_SCREEN without a mode list. The depth is
// the desktop's here. With KSOS_SCREEN_BACKFILLED a display smaller than the mode shows at its own
// size where the record places it, above its backfill, instead of filling the screen.
int ksos_SetScreenMode(displaywindowinfo *record, int32_t width, int32_t height, int32_t depth, int kind);
int ksos_RestoreScreenMode(displaywindowinfo *record); // 0
int ksos_GetScreenModes(displaywindowinfo *record, ksos_screenmodeinfo *entries);
// The desktop has no screen fade here: the token is always 0 (not granted) and fading in with 0
// does nothing.
void ksos_FadeOut(uint32_t *token, int synchronous);
void ksos_FadeIn(uint32_t token, int synchronous);
// With a NULL record the rectangles are in device pixels.
ksos_monitorinfo *ksos_GetMonitorInfo(displaywindowinfo *record);
// The desktop's pixels in a rectangle, read from the X server's root window; NULL on Wayland, for an
// empty rectangle or when the window system cannot be read.
osbitmapinfo *ksos_GrabScreen(displaywindowinfo *record, int32_t x, int32_t y, int32_t width, int32_t height);

// ==== Joysticks, clipboard text and message ports ====

// Joystick directions (JOYUP .. JOYNODIR of the event library).
#define KSOS_JOY_UP        0
#define KSOS_JOY_UPRIGHT   1
#define KSOS_JOY_RIGHT     2
#define KSOS_JOY_DOWNRIGHT 3
#define KSOS_JOY_DOWN      4
#define KSOS_JOY_DOWNLEFT  5
#define KSOS_JOY_LEFT      6
#define KSOS_JOY_UPLEFT    7
#define KSOS_JOY_NODIR     8

// Brings the list of game devices up to date with the devices attached now (devices plugged in
// later are found, unplugged ones leave the list): 0 or ERR_JOYSTICK; *count (when given) receives
// the number of devices. Port 0 is the first device in the order they were found.
int ksos_ScanJoysticks(int32_t *count);
// The direction (KSOS_JOY_) of the device's main axes and its held buttons (bit n-1 = button n,
// buttons 1 to 32): 0, ERR_NOJOYATPORT or a scan error. Either out-parameter may be NULL.
int ksos_ReadJoystick(int32_t port, int32_t *direction, uint32_t *buttons);
// Shutdown: closes every device.
void ksos_FreeJoysticks(void);
// An axis value as -1000..1000 within its range; the range widens to take in a value outside it,
// and an empty range reads 0.
int32_t ksos_JoystickAxis(int32_t value, int32_t *minimum, int32_t *maximum);
// One of the nine directions of an axis pair (-1000..1000; negative y is up).
int32_t ksos_JoystickDirection(int32_t x, int32_t y);

// Clipboard kinds.
#define KSOS_CLIP_NONE  0
#define KSOS_CLIP_TEXT  1
#define KSOS_CLIP_IMAGE 2
// The caller's clipboard record: a text (runtime encoding; ksos_AllocMem when this layer made it),
// or a picture as width x height 0xAARRGGBB words, rows packed (ksos_AllocMem when this layer made
// it); hasalpha says whether its alpha bytes count. The bitmap handles are the caller's own.
struct ksos_clipboardinfo {
    char *text;
    uint32_t width, height;
    void *rgb, *mask, *alpha;
    uint32_t *argb;
    uint32_t hasalpha;
};
// Writes the record's text (kind 1) through SDL, or its picture (kind 2) as PNG through the desktop's
// clipboard program (xclip on X11, wl-copy on Wayland, started without a shell): 0, ERR_CLIPWRITE
// (other kinds, no such program, the program failed) or ERR_MEM. A write tells the watching displays
// at once, and the desktop's own notice of that write is not posted again.
int ksos_SetClipboard(int kind, const ksos_clipboardinfo *record);
// Reads the clipboard: kind 2 with new pixels when it offers a PNG picture, kind 1 with a new text in
// which every CR LF pair and every lone CR became one LF, or kind 0. 0, ERR_CLIPREAD or ERR_MEM.
int ksos_GetClipboard(vmstateinfo *L, ksos_clipboardinfo *record, int *kind);
int ksos_PeekClipboard(vmstateinfo *L, int *kind); // 0; *kind 2 for a PNG picture, 1 for text, else 0
int ksos_ClearClipboard(void);                     // 0
// Nothing to start: every change of the clipboard that SDL reports is posted (type 15) to the open
// windows, whose displays decide by their handlers. 0.
int ksos_WatchClipboard(displaywindowinfo *record);
// Posts the clipboard change to every open window and wakes the main loop.
void ksos_BroadcastClipboardChange(void);

// ---- Folders and system services ----

// System folder kinds of ksos_GetSystemFolder.
#define KSOS_FOLDER_WINDOWS         1
#define KSOS_FOLDER_PROGRAMFILES    2
#define KSOS_FOLDER_APPDATA         3
#define KSOS_FOLDER_COMMONAPPDATA   4
#define KSOS_FOLDER_MYDOCUMENTS     5
#define KSOS_FOLDER_USERHOME        6
#define KSOS_FOLDER_USERNAME        7
#define KSOS_FOLDER_SDCARD          8
#define KSOS_FOLDER_EXTERNALSTORAGE 9
#define KSOS_FOLDER_INTERNALSTORAGE 10
#define KSOS_FOLDER_APPBUNDLE       11
#define KSOS_FOLDER_PREFERENCES     12
#define KSOS_FOLDER_TEMPFILES       13
#define KSOS_FOLDER_LOCALAPPDATA    14
// 1 when the kind has a folder on this desktop (the buffer holds it, in the runtime's encoding, or
// stays empty when the system gives none), 0 when it has none (buffer empty): appdata is
// $XDG_DATA_HOME (~/.local/share), commonappdata and localappdata the first folder of
// $XDG_DATA_DIRS, mydocuments the user's documents folder of user-dirs.dirs (else home), userhome
// $HOME (else the password entry), username the real user's login name, tempfiles $TMPDIR (else
// the system's temporary folder).
int ksos_GetSystemFolder(int kind, char *buffer, size_t size);
// The physical memory in bytes (pages times page size).
uint64_t ksos_GetPhysicalMemory(void);
// The hardware address of the first Ethernet-type, non-loopback interface with a non-zero address
// (in name order) as "%02X:%02X:%02X:%02X:%02X:%02X" into a buffer of at least 18 bytes; the buffer
// stays unchanged when there is none. ksos_GetMACAddressFrom reads the interfaces of another folder
// laid out as /sys/class/net (for tests).
void ksos_GetMACAddress(char *buffer);
void ksos_GetMACAddressFrom(const char *netfolder, char *buffer);
// A desktop notification through notify-send when it is installed (nothing otherwise); timeout in
// milliseconds, 0 for the desktop's default. 0.
int ksos_ShowNotification(const char *title, const char *text, int32_t timeout, int silent);
// The beep: BEL on the controlling terminal when there is one.
void ksos_Beep(void);
// Opens the URL with the desktop's default application (xdg-open, without a shell). 0.
int ksos_OpenURL(const char *url);

// Message ports between programs do not exist on this desktop: ERR_CREATEPORT; ERR_FINDPORT with
// the port's name as the error argument is set by the caller.
int ksos_CreatePort(const char *name);
int ksos_SendPortMessage(const char *port, const char *message);

// ---- Sockets ----

// Every socket is non-blocking and close-on-exec. Results: 0 success; KSOS_SOCK_WOULDBLOCK nothing
// can move now (or the wait ran out); KSOS_SOCK_CLOSED the peer closed (or no descriptor); any
// positive value is an errno.
#define KSOS_SOCK_WOULDBLOCK (-1)
#define KSOS_SOCK_CLOSED     (-2)
#define KSOS_SOCK_READ       1
#define KSOS_SOCK_WRITE      2

int ksos_IgnoreSigPipe(void); // 1: writes to a closed connection return an error
int ksos_SocketCleanup(void); // 1
// A new socket in *fd (descriptor or -1): 0 or errno. IPv6 sockets are IPv6-only.
int ksos_SocketCreate(int32_t *fd, int domain, int type, int protocol);
void ksos_SocketDestroy(int32_t *fd); // closes a valid descriptor; *fd becomes -1
// Waits until the socket can read or write (what: KSOS_SOCK_ bits) or milliseconds pass (negative:
// no limit). 0 ready, KSOS_SOCK_WOULDBLOCK timed out, or errno. Interruptions are retried.
int ksos_SocketWait(int32_t fd, int what, int32_t milliseconds);
int ksos_SocketBind(int32_t fd, const void *address, uint32_t length); // 0 or errno
int ksos_SocketListen(int32_t fd, int backlog);                        // 0 or errno
// Starts a connect: 0 connected, KSOS_SOCK_WOULDBLOCK in progress (wait for writing, then ask
// ksos_SocketConnectResult), or errno.
int ksos_SocketConnectStart(int32_t fd, const void *address, uint32_t length);
int ksos_SocketConnectResult(int32_t fd); // 0 connected, or the pending errno
// Accepts a waiting client into *client: 0, KSOS_SOCK_WOULDBLOCK when none waits, or errno.
int ksos_SocketAccept(int32_t fd, int32_t *client, void *address, uint32_t *length);
// Moves bytes without waiting; *moved is the count (0 unless the result is 0).
int ksos_SocketSend(int32_t fd, const void *data, size_t length, size_t *moved);
int ksos_SocketRecv(int32_t fd, void *buffer, size_t length, size_t *moved);
int ksos_SocketSendTo(int32_t fd, const void *data, size_t length, size_t *moved, const void *address,
                      uint32_t addrlength);
int ksos_SocketRecvFrom(int32_t fd, void *buffer, size_t length, size_t *moved, void *address,
                        uint32_t *addrlength);
// 0 when a byte (or a datagram) waits, KSOS_SOCK_WOULDBLOCK when nothing does, KSOS_SOCK_CLOSED
// when the peer closed, or errno. Nothing is consumed.
int ksos_SocketPeekByte(int32_t fd, int datagram);
// "closed" for KSOS_SOCK_CLOSED, "timeout" for KSOS_SOCK_WOULDBLOCK, NULL for 0, else the system's
// text of the errno.
const char *ksos_SocketErrorText(int code);
// The text of an address-lookup (getaddrinfo) result; NULL for 0.
const char *ksos_AddrInfoErrorText(int code);
// Appends "name\0address\0" for one interface address unless the address is filtered out
// (loopback, IPv4-mapped or -compatible IPv6, and link-local unless linklocal is set) or the entry
// would not fit with the final zero. Returns 1 when appended.
int ksos_AppendInterfaceAddress(char *buffer, size_t size, size_t *used, const char *name,
                                const void *sockaddress, int linklocal);
// A 65536-byte ksos_AllocMem block of name/address pairs ended by one more zero; NULL on failure.
char *ksos_GetInterfaceList(int linklocal);

// Readiness watcher: one thread waits on every watched socket and, when one becomes readable (or
// its peer hangs up), sets the socket's flag to 1 and wakes the main loop. A watch reports once;
// ksos_NetWatchRearm asks for the next report. The flag belongs to the caller's record and is no
// longer touched once ksos_NetWatchRemove has returned.
int ksos_NetWatchAdd(int32_t fd, uint32_t *flag); // 0 or an errno (the flag is then left alone)
void ksos_NetWatchRearm(int32_t fd, uint32_t *flag);
void ksos_NetWatchRemove(int32_t fd, uint32_t *flag);
void ksos_NetWatchStop(void); // ends the thread (after every watch is removed)
// A watch that reports every arrival (and the hang-up) without being re-armed: the caller clears
// the flag before it reads, and reads again itself when its last read may have left bytes behind.
int ksos_NetWatchAddStream(int32_t fd, uint32_t *flag); // 0 or an errno (the flag is then left alone)

} // extern "C"
