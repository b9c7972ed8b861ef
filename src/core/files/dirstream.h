// Directory streams over operating-system directories, linked files and plugins' directory
// adapters; examining files and names; copying a file and loading a whole file into memory;
// temporary names with a given extension; and the bounded string and path helpers that the whole
// runtime uses.
#pragma once

#include "core/files/filestream.h"
#include "platform/os/ksos.h"

#include <cstddef>
#include <cstdint>

// ---- Strings and paths ----

// Copies at most size - 1 bytes and always terminates (size 0 writes nothing). 1 when the whole
// source fitted.
int StrLCopy(char *destination, size_t size, const char *source);
// Appends within size and terminates. 1 when the whole source fitted.
int StrLCat(char *destination, size_t size, const char *source);
// Joins part to the path in the buffer: a non-empty path that does not end in '/' or '\' gets a
// '/', then the part is appended, cut at the buffer's end. 0 when there is no room for the
// separator, else 1.
int PathAddPart(char *path, const char *part, size_t size);
// Where the directory part of a path ends: the last '/' or '\' (leading ones skipped), or the
// character after the last ':' when that comes later, or the start when there is neither.
char *FindPathPartEnd(const char *path);
bool IsPathAbsolute(const char *path);
// Upper-case hexadecimal digits without prefix or leading zeros ("0" for 0), terminated.
// WriteHexDigits returns the number of digits.
int WriteHexDigits(uint32_t value, char *buffer);
void FormatHex(char *buffer, double number);
// The number of the lowest set bit (0..31), -1 for 0.
int GetCapBitIndex(uint32_t mask);
uint32_t MulAdd(uint32_t a, uint32_t b, uint32_t c);

// ---- The start-up date ----

// The date that adapters' records are prefilled with: recorded once at start-up (the current local
// date until then).
void RecordStartupDate();
void GetStartupDate(ksdateinfo *date);

// ---- Directory adapters ----

// A plugin that serves directories; the plugin manager fills these records. RewindDir and StatDir
// are optional.
struct diradapterinfo {
    const char *name;
    uint32_t foreigncall; // entry points go through the foreign-call gate
    void *(*OpenDir)(const char *name, uint32_t mode, void *tags);
    int (*CloseDir)(void *handle);
    int (*NextDirEntry)(void *handle, adapterstatinfo *record, void *tags);
    int (*RewindDir)(void *handle, intptr_t argument);
    int (*StatDir)(void *handle, uint32_t unused, adapterstatinfo *record, void *tags);
};

// Walks the directory adapters that a loader list admits, in order. The plugin manager installs
// the walker; without one no adapter is tried.
struct diradapteriterator {
    const char *loaders;
    void *cursor; // the walker's own state, NULL at the start
};
typedef diradapterinfo *(*nextdiradapterfunc)(diradapteriterator *iterator);
void SetDirAdapterWalker(nextdiradapterfunc walker);

// ---- Directory streams ----

constexpr uint32_t DSMODE_READ = 1;
constexpr uint32_t DSMODE_ADAPTERS = 4; // let adapters serve the name

struct dirstreaminfo {
    diradapterinfo *diradapter;   // serves the stream, NULL otherwise
    fileadapterinfo *fileadapter; // its Stat recognised the name (the stream names a file)
    void *handle;                 // the adapter's handle or the oslockinfo; NULL for chunk streams
    char name[1024];
    char entryname[1024];   // the adapter entry last returned
    adapterstatinfo record; // the directory itself (adapter streams)
    memfileinfo *memfile;   // the memory file of a ":::chunkS" name
};

// NULL when nothing can serve the name.
dirstreaminfo *OpenDirStream(const char *name, uint32_t mode, const char *loaders);
void CloseDirStream(dirstreaminfo *stream);
// 0 and the scan handle of an operating-system directory (NULL for an adapter directory);
// ERR_NOTADIR (argument: the name) for linked files, adapter files and plain files.
int GetDirStreamLock(dirstreaminfo *stream, void **scan);
// Non-zero while there is an entry. name points into the stream or its lock until the next call.
int NextDirStreamEntry(dirstreaminfo *stream, void *unused, const char **name, uint32_t *isdirectory,
                       fileexamineinfo *record);
// 0, ERR_PLUGINSUPPORT (the adapter cannot rewind) or ERR_REWINDDIR.
int RewindDirStream(dirstreaminfo *stream, intptr_t argument);
// 1, or 0 when a linked file's display name is longer than 1023 bytes.
int GetDirStreamPath(dirstreaminfo *stream, char *buffer, size_t size);
int ExamineDirStream(dirstreaminfo *stream, fileexamineinfo *record);
// The module name of the serving directory adapter, else of the recognising file adapter, else NULL.
const char *GetDirStreamAdapterName(dirstreaminfo *stream);

// ---- Examining ----

struct nameexamineinfo {
    uint32_t type; // 1 directory, 0 file
    int64_t size;
    uint32_t flags;      // protection bits
    ksdateinfo dates[3]; // modification, access, creation
    char fullpath[1024];
    char comment[80];
};

// 1, or 0 when an adapter's FStat fails. The record is zeroed first.
int ExamineFileStream(filestreaminfo *stream, fileexamineinfo *record);
// Non-zero when the buffer holds a non-empty path (empty when examining fails).
int GetFileStreamPath(filestreaminfo *stream, char *buffer, size_t size);
// 1 when the name exists, else 0.
int ExamineByName(const char *name, nameexamineinfo *record, int tryadapters);

// ---- Copying and loading ----

// Copies the source (the open stream, rewound and left open, or the name opened with the loader
// list) into a new operating-system file of the destination name. 0, ERR_MEM, ERR_READFILE,
// ERR_WRITEFILE, ERR_READ or ERR_WRITE.
int CopyFileByName(const char *source, const char *loaders, const char *destination, filestreaminfo *stream);
// The whole file in one allocation (freed with ksos_FreeMem) of its size plus extra bytes, which
// are not cleared. 0, ERR_READFILE, ERR_MEM or ERR_READ; on error *buffer is NULL.
int LoadWholeFile(const char *name, const char *loaders, filestreaminfo *stream, void **buffer, int64_t *size,
                  int adapters, size_t extra);
// A unique temporary file that ends in the extension of the given name (the display name's for a
// linked file), created empty and exclusively; its name goes into the buffer. 1, or 0 with an
// empty buffer when none could be made. The caller deletes the file or puts it on the
// temporary-file list.
int MakeTempFileNameFor(char *buffer, size_t size, const char *name);
