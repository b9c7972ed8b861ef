// The runtime's one file handle: plain files of the operating system, files inside a container
// (":::chunk" names), memory files (":::memory" records and ":::chunkS" names) and files that a
// plugin's file adapter serves, all read, written and sought through the same operations.
#pragma once

#include "core/files/vfile.h"
#include "platform/os/ksos.h"

#include <cstddef>
#include <cstdint>

// Mode bits of OpenFileStream.
constexpr uint32_t FSMODE_READ = 1;
constexpr uint32_t FSMODE_WRITE = 2;     // create or truncate
constexpr uint32_t FSMODE_UPDATE = 4;    // read and write, created when missing
constexpr uint32_t FSMODE_ADAPTERS = 8;  // try the file adapters of the loader list first
constexpr uint32_t FSMODE_SEEKREAD = 16; // a forward-only stream may emulate seeks by reading
constexpr uint32_t FSMODE_RAW = 32;      // the name is already UTF-8
constexpr uint32_t FSMODE_REGULAR = 64;  // reading a plain file: only a regular one, never waiting
static_assert(FSMODE_RAW == KSOS_FILE_RAW && FSMODE_REGULAR == KSOS_FILE_REGULAR);

// Status flags that an adapter writes at open time.
constexpr uint32_t FSSTATUS_STREAMING = 1;
constexpr uint32_t FSSTATUS_NOSEEK = 2; // the stream can only be read forward

// ---- The file-adapter protocol ----

// Open codes handed to an adapter's FOpen.
constexpr int32_t FAOPEN_WRITE = 1;
constexpr int32_t FAOPEN_UPDATE = 2;
constexpr int32_t FAOPEN_READ = 4;

// Tags of FOpen's tag list; a list ends with tag 0.
constexpr uint32_t FATAG_STATUSFLAGS = 1; // address of the stream's status word (always first)
constexpr uint32_t FATAG_CONTAINER = 2;   // container path of a chunk
constexpr uint32_t FATAG_OFFSET = 3;      // offset of a chunk
constexpr uint32_t FATAG_LENGTH = 4;      // length of a chunk or memory file
constexpr uint32_t FATAG_DATA = 5;        // data of a memory file

struct fileadaptertag {
    uint32_t tag;
    uint32_t unused;
    uint64_t value;
};
static_assert(sizeof(fileadaptertag) == 16);

// What adapters fill for Stat and FStat (protection bits as in fileexamineinfo).
struct adapterstatinfo {
    uint32_t type; // 1 directory, anything else a file
    int64_t size;  // -1 when unknown
    uint32_t flags;
    ksdateinfo dates[3]; // modification, access, creation
    uint32_t unused;
    const char *fullpath;
    const char *comment;
    uint32_t extra32;
    uint64_t extra64;
};

// A plugin that serves files: its module name, its flags and its entry points. The plugin manager
// fills these records; the file layer only calls them.
struct fileadapterinfo {
    const char *name;
    uint32_t foreigncall; // entry points go through the foreign-call gate
    uint32_t loaderflags; // bit value 1: the adapter takes virtual files
    void *(*FOpen)(const char *name, int32_t opencode, const fileadaptertag *tags);
    int (*FClose)(void *handle);
    int64_t (*FRead)(void *handle, void *buffer, int64_t count);
    int (*FGetC)(void *handle);
    int64_t (*FWrite)(void *handle, const void *buffer, int64_t count);
    int (*FPutC)(void *handle, int byte);
    int64_t (*FSeek)(void *handle, int64_t offset, int mode);
    int (*FFlush)(void *handle);
    int (*FEof)(void *handle);
    int (*FStat)(void *handle, uint32_t unused, adapterstatinfo *record, void *tags);
    int (*Stat)(const char *name, uint32_t unused, adapterstatinfo *record, void *tags);
};

// Walks the file adapters that a loader list admits, in order. The plugin manager installs the
// walker; without one no adapter is tried.
struct fileadapteriterator {
    const char *loaders;
    void *cursor; // the walker's own state, NULL at the start
};
typedef fileadapterinfo *(*nextfileadapterfunc)(fileadapteriterator *iterator);
void SetFileAdapterWalker(nextfileadapterfunc walker);
// The next adapter of the walk, or NULL at its end (and always while no walker is installed).
fileadapterinfo *NextFileAdapter(fileadapteriterator *iterator);

// Non-zero when a '|'-separated loader list names the loader (case-insensitive). NULL, an empty
// list and "default" admit everything; with plugintoken set "plugin" admits every plugin name.
int CheckLoaderAllowed(const char *loaders, const char *loader, int plugintoken);

// ---- Streams ----

struct filestreaminfo {
    fileadapterinfo *adapter; // the serving adapter, NULL otherwise
    void *handle;             // the adapter's handle or the osfilehandleinfo; unused for memory
    uint32_t mode;            // caller's mode, or the adapter open code with FSMODE_SEEKREAD
    uint32_t status;          // FSSTATUS_ bits
    memfileinfo *memfile;
    int64_t position;     // inside the memory file
    uint32_t owned;       // the memory file is freed with the stream
    uint32_t virtualname; // opened through a ":::chunk" or ":::memory" name
};

// Makes the file layer report error arguments of the operating-system layer; start-up calls it.
void InitFileLayer();

// name is a file name or a memorynameinfo record. loaders NULL or "" means "plugin|inbuilt|native".
// NULL when the file cannot be opened; the caller reports ERR_READFILE or ERR_WRITEFILE.
filestreaminfo *OpenFileStream(const char *name, uint32_t mode, const char *loaders);
int CloseFileStream(filestreaminfo *stream);
int FileCanBeOpened(const char *name, const char *loaders);
// 0 and *isvirtual, or ERR_READFILE (argument: the name) when the name cannot be read.
int IsVirtualFile(const char *name, const char *loaders, int *isvirtual);

int64_t ReadFileStream(filestreaminfo *stream, void *buffer, int64_t count);
int64_t ReadFileStreamRaw(filestreaminfo *stream, void *buffer, int64_t count);
int64_t WriteFileStream(filestreaminfo *stream, const void *buffer, int64_t count);
int64_t WriteFileStreamRaw(filestreaminfo *stream, const void *buffer, int64_t count);
int64_t WriteFileStreamString(filestreaminfo *stream, const char *text);
int ReadFileStreamByte(filestreaminfo *stream);            // 0..255, -1 at the end
int WriteFileStreamByte(filestreaminfo *stream, int byte); // 1 when written
// Mode 0 from the position, 1 from the beginning, 2 from the end; returns the old position.
int64_t SeekFileStream(filestreaminfo *stream, int64_t offset, int mode);
int64_t GetFileStreamSize(filestreaminfo *stream);
int IsFileStreamEof(filestreaminfo *stream);
int FlushFileStream(filestreaminfo *stream);
int IsFileStreamSequential(filestreaminfo *stream);
uint32_t GetFileStreamFlags(filestreaminfo *stream);
int IsFileStreamVirtual(filestreaminfo *stream);
const char *GetFileStreamAdapterName(filestreaminfo *stream);

// Byte-order helpers; they do not test for the end of the file.
uint32_t ReadFileStreamBE32(filestreaminfo *stream);
uint32_t ReadFileStreamLE32(filestreaminfo *stream);
int32_t ReadFileStreamBE16(filestreaminfo *stream);
uint32_t ReadFileStreamBE16U(filestreaminfo *stream);
int32_t ReadFileStreamLE16(filestreaminfo *stream);
void WriteFileStreamBE32(filestreaminfo *stream, uint32_t value);
int WriteFileStreamLE32(filestreaminfo *stream, uint32_t value);
void WriteFileStreamBE16(filestreaminfo *stream, uint32_t value);
void WriteFileStreamLE16(filestreaminfo *stream, uint32_t value);
