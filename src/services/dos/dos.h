// The "dos" script library: files and their text, bytes and binary values, line iteration,
// checksums of whole files and the serialisation of tables and functions.
#pragma once

#include "core/objects.h"
#include "services/dos/dosio.h"
#include "vm/vm.h"

#include <cstdint>

// The open modes of OpenFile.
constexpr int MODE_READWRITE = 1004, MODE_READ = 1005, MODE_WRITE = 1006;

// Stream modes of a file: what it may do.
constexpr int DOS_STREAM_READ = 1, DOS_STREAM_WRITE = 2, DOS_STREAM_READWRITE = 4;

// One open file of the script.
struct filearrayinfo {
    objectheaderinfo header;
    filearrayinfo *next;
    int32_t openmode;   // MODE_READ, MODE_WRITE or MODE_READWRITE
    int32_t streammode; // DOS_STREAM_ bits derived from it
    int32_t encoding;   // -1 not set, 0 ISO-8859-1, 1 UTF-8; other values fail every conversion
    dosstreaminfo io;   // owns the stream
};

// Init of the library table's "dos" row (the globals table is pushed): the userdata metatables,
// the commands, the constants, the object lists and the cleanup. 0 or an error code.
int InitDosLibrary(vmstateinfo *L);
// Shutdown: closes every file of the library.
void FreeDosLibrary(vmstateinfo *L);

// The open file of that identifier: 0, ERR_FINDARRAY for an unknown handle, or ERR_FINDFILE with
// the number as the error argument.
int FindFileHandle(ksidinfo id, filearrayinfo **file);

// The library's commands as registered (for tests and the command-name look-up).
const commandinfo *GetDosCommandTable();
