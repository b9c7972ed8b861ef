// Character sets: the ISO-8859-1 class and case tables, the conversions between ISO-8859-1 and UTF-8,
// the UTF-8 validator, decoders and encoder, character positions, and the case-insensitive and
// collating comparisons. The process-wide charset mode is the platform's string encoding
// (ksos_GetStringEncoding: 1 UTF-8, 0 ISO-8859-1); the operations called mode-dependent read it on
// every call.
//
// Lengths are byte counts; where a length of 0 is documented as "the whole text", strlen applies.
// Every decoder stays inside the bytes it is given: a bounded decoder never reads at or past its end
// pointer, an unbounded one stops at the terminating zero byte. New strings come from ksos_AllocMem
// and are freed with ksos_FreeMem; NULL means out of memory.
#pragma once

#include "text/unicode.h"

#include <cstddef>
#include <cstdint>

enum {
    ENCODING_ISO8859_1 = 0,
    ENCODING_RAW = 0,
    ENCODING_UTF8 = 1,
    ENCODING_AMIGA = 2,
};

// The charset mode: 1 UTF-8, 0 ISO-8859-1.
int GetCharsetMode();
// The shutdown step of the module: there is nothing to free.
void ShutdownCharset();

// ---- ISO-8859-1 (each takes a character and uses its low byte) ----
int IsGraphLatin1(int c);
int IsAlphaLatin1(int c);
int IsAlnumLatin1(int c);
int IsLowerLatin1(int c);
int IsUpperLatin1(int c);
int ToLowerLatin1(int c);
int ToUpperLatin1(int c);
// The byte classes of the single-byte string commands and patterns.
int IsCntrlLatin1(int c);  // 0x00-0x1F, 0x7F
int IsDigitLatin1(int c);  // '0'-'9'
int IsXDigitLatin1(int c); // '0'-'9', 'A'-'F', 'a'-'f'
int IsPunctLatin1(int c);  // ASCII punctuation
int IsSpaceLatin1(int c);  // 0x09-0x0D, 0x20
int IsPrintLatin1(int c);  // 0x20 or graphic

// ---- Mode-dependent characters (a byte in ISO-8859-1 mode, a code point in UTF-8 mode) ----
uint32_t ToUpperChar(uint32_t c);
uint32_t ToLowerChar(uint32_t c);
int IsGraphChar(uint32_t c);
int IsAlphaChar(uint32_t c);
int IsAlnumChar(uint32_t c);
// Writes the character and a zero byte: one byte in ISO-8859-1 mode or below 0x80, else its UTF-8
// form (buffer of 5 bytes).
void EncodeChar(char *buffer, uint32_t c);

// ---- Conversions ----
// Fills dest (room for 2 * length + 1 bytes) with the UTF-8 form; length 0: strlen.
void ConvertLatin1ToUtf8Buf(const char *source, char *dest, size_t length);
// A new string of exactly length + (bytes >= 0x80) + 1 bytes; length 0: strlen.
char *ConvertLatin1ToUtf8(const char *source, size_t length);
// A new string of length + 1 bytes: characters above U+00FF become '?', a stray byte that no
// continuation byte follows passes through. length 0: strlen.
char *ConvertUtf8ToLatin1(const char *source, size_t length);
// The same into dest (room for length + 1 bytes).
void ConvertUtf8ToLatin1Buf(const char *source, char *dest, size_t length);
// One item of the tag list of ConvertStringEncoding; the list ends with tag 0.
struct converttaginfo {
    uint32_t tag; // 1: the source length in bytes (default strlen)
    uint64_t value;
};
enum { CONVERTTAG_END = 0, CONVERTTAG_LENGTH = 1 };
// From 0 to 1 ConvertLatin1ToUtf8, from 1 to 0 ConvertUtf8ToLatin1; any other pair NULL.
char *ConvertStringEncoding(const char *source, int from, int to, const converttaginfo *tags);
void FreeConvertedString(char *text);

// ---- UTF-8 ----
// 1 when the len (1..4) bytes form one well-formed sequence: no over-long form, no surrogate,
// nothing above U+10FFFF.
int IsValidUtf8Sequence(const unsigned char *p, size_t len);
// 1 when the n bytes are well-formed UTF-8; *count (may be NULL) receives the number of characters,
// on failure the number of well-formed characters before the fault.
int ValidateUtf8(const char *p, size_t n, size_t *count);
// Character counts: 0 and *invalid = 1 when the text is not well-formed.
size_t CountUtf8Chars(const char *s, int *invalid);
size_t CountUtf8CharsN(const char *p, size_t n, int *invalid);
// Byte offset of character n of a zero-ended text (0 for n < 1), stepping a byte and up to three
// continuation bytes per character; it stops at the terminating zero.
size_t GetUtf8ByteOffset(const char *s, int64_t n);
// The same within the first len bytes of a counted buffer.
size_t GetUtf8ByteOffsetN(const char *p, size_t len, int64_t n);
// Number of characters that begin in the first n bytes (0 for n < 1); stops at the zero byte.
size_t GetUtf8CharIndex(const char *s, int64_t n);
// The same for a counted buffer of at least n bytes.
size_t GetUtf8CharIndexN(const char *p, int64_t n);
// Lenient decoding of the character at *pos (a byte plus its continuation bytes); *pos moves past it.
uint32_t DecodeUtf8Char(const char *s, size_t *pos);
// Writes the UTF-8 form and a zero byte (buffer of 5 bytes); a value above U+10FFFF writes only the
// zero. Returns the number of bytes of the form.
int EncodeUtf8Char(char *buffer, uint32_t c);
// The character at p (p < end): its byte length, 0 at the end (with *code 0). A lead byte whose
// sequence is cut or broken is one character of its own value.
int DecodeUtf8CharBounded(const char *p, const char *end, uint32_t *code);
const char *NextUtf8Char(const char *p, const char *end);
// Start of the character before p, never before start.
const char *PrevUtf8Char(const char *start, const char *p);
size_t CountUtf8CharsRange(const char *start, const char *end);
// Copies source into dest (strlen + 1 bytes), every byte that begins no well-formed sequence
// replaced by '?'.
void SanitizeUtf8(const char *source, char *dest);

// ---- Comparisons (negative, 0, positive) ----
int CompareLatin1NoCase(const char *a, const char *b);
int CompareLatin1NoCaseN(const char *a, const char *b, size_t n);
// Character by character through the case-fold table: -1 or 1 at the first difference, a range that
// ends first compares lower.
int CompareUtf8RangesNoCase(const char *a, const char *aend, const char *b, const char *bend);
int CompareUtf8NoCase(const char *a, const char *b);
int CompareUtf8NoCaseN(const char *a, const char *b, size_t n);
// Mode-dependent: UTF-8 the platform's locale-aware compare (ignoring case: of the texts folded
// through the case-fold table); ISO-8859-1 CompareLatin1NoCase (flag 0) or strcmp (flag 1).
int CompareCollated(const char *a, const char *b, int casesensitive);
// The mode-dependent case-insensitive compares, which the runtime calls as CompareNoCase and
// CompareNoCaseN: ISO-8859-1 CompareLatin1NoCase(N); UTF-8 CompareUtf8NoCase(N).
int CompareCharsetNoCase(const char *a, const char *b);
int CompareCharsetNoCaseN(const char *a, const char *b, size_t n);
// Makes these rules the runtime's: the core's case links (CompareNoCase, CompareNoCaseN,
// LowerCaseText) and the machine's collating compare. The string library's init calls it.
void InstallCharsetLinks();

// ---- In-place case mapping (mode-dependent; the text never changes its length) ----
char *MakeLowerCase(char *s);
char *MakeUpperCase(char *s);
// A character whose mapped form has another byte length stays as it is.
void LowerUtf8InPlace(char *s);
void UpperUtf8InPlace(char *s);
