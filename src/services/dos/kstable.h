// The inbuilt table format and function dumps. A table image is "KST0" and a table body: pairs of
// tagged keys and values (2 number: a big-endian double; 3 string: a big-endian u32 length and the
// bytes; 4 table: a nested body; 5 function: a u32 length and the function's compiled chunk) ended
// by a zero byte. "KST1" and "KSF1" are the base64 text forms of table images and function dumps.
#pragma once

#include "services/dos/dosio.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a body goes: a stream (through the library's I/O mode) or the end of a byte vector.
struct tablesinkinfo {
    dosstreaminfo *stream;
    std::vector<uint8_t> *memory;
};

// Where a body comes from: a stream, or a block of memory that is never read past its end.
struct tablesourceinfo {
    dosstreaminfo *stream;
    const uint8_t *data;
    size_t size;
    size_t position;
};

// Longest string key that the reader accepts.
constexpr uint32_t KS_TABLE_KEY_MAX = 256;

// Writes the body of the table at idx. 0, ERR_WRONGUSAGE for a value or key that the format cannot
// hold, ERR_STACK when the nesting is too deep, ERR_NOKSFUNC for a native function or ERR_WRITE.
int WriteTableInbuilt(vmstateinfo *L, int idx, tablesinkinfo *sink);
// Reads one body into a new table that it pushes. 0, ERR_READ (a stream ended), ERR_FILEFORMAT (a
// bad tag, a bad key, or an image that ends too early), ERR_WRONGUSAGE (a string key longer than
// KS_TABLE_KEY_MAX bytes), ERR_STACK, or the loader's error for a bad function.
int ReadTableInbuilt(vmstateinfo *L, tablesourceinfo *source);

// A whole image ("KST0" and the body) of the table at idx.
int SerializeTableImage(vmstateinfo *L, int idx, std::vector<uint8_t> *image);
// Pushes the table of a whole image; ERR_READTABLE when it does not start with "KST0".
int DeserializeTableImage(vmstateinfo *L, const uint8_t *data, size_t size);

// The compiled chunk of the script function at idx; 0 or ERR_NOKSFUNC.
int DumpFunction(vmstateinfo *L, int idx, std::vector<uint8_t> *dump);
// Loads a compiled chunk through the machine's verifying loader and pushes its function.
int LoadFunctionDump(vmstateinfo *L, const uint8_t *data, size_t size);

// Table and function files, from or to the stream's position. A table file is "KST0" and a body, or
// "KST1", eight hexadecimal digits counting the characters that follow and the base64 text of a
// whole image; a function file "KSF0", a u32 length and a dump, or "KSF1" and the dump's base64
// text. The readers push the table or function: 0, ERR_READTABLE or ERR_READFUNC for another
// signature, ERR_BADBASE64, or the errors of ReadTableInbuilt and LoadFunctionDump.
int WriteTableFile(vmstateinfo *L, int idx, dosstreaminfo *stream, bool textmode, bool nolinebreak);
int ReadTableFile(vmstateinfo *L, dosstreaminfo *stream);
int WriteFunctionFile(vmstateinfo *L, int idx, dosstreaminfo *stream, bool textmode, bool nolinebreak);
int ReadFunctionFile(vmstateinfo *L, dosstreaminfo *stream);

// Base64 text as the library writes it to files: a line end before every 73rd character of a line
// unless nolinebreak is set.
std::string Base64FileText(const uint8_t *data, size_t size, bool nolinebreak);
// The eight lowercase hexadecimal digits of a length.
std::string HexLength(size_t length);
// Reads eight hexadecimal digits from the stream; 0, ERR_READ or ERR_FILEFORMAT.
int ReadHexLength(dosstreaminfo *stream, uint32_t *length);
// Reads count bytes from the stream in pieces, so that a false length cannot claim more memory
// than the stream holds; 0 or ERR_READ.
int ReadStreamBlock(dosstreaminfo *stream, uint64_t count, std::vector<uint8_t> *out);
