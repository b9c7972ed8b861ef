// Inside the applet loader: a reader of big-endian fields over a file stream that checks every
// length and position against the end of the applet, and the substitution of stored include names.
// The reader reads ahead into a buffer of its own: fields, skips and seeks inside it cost no system
// call and no allocation, so that a file of millions of empty sections is walked at memory speed.
#pragma once

#include "core/appletinfo.h"
#include "core/files/filestream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class AppletReader {
public:
    // Reads the stream from start up to end; positions stored in the applet count from base.
    AppletReader(filestreaminfo *stream, int64_t start, int64_t end, int64_t base)
        : stream_(stream), pos_(start), end_(end), base_(base) {}

    // The first error (ERR_READ for anything that runs past the end or comes back short); every
    // read after it fails.
    int error() const { return error_; }
    bool Fail(int code) {
        if (!error_) error_ = code;
        return false;
    }

    int64_t position() const { return pos_; }
    int64_t end() const { return end_; }
    int64_t base() const { return base_; }
    uint64_t left() const { return pos_ < end_ ? uint64_t(end_ - pos_) : 0; }
    // The position counted from the base.
    uint64_t relative() const { return uint64_t(pos_ - base_); }

    bool U8(uint32_t *v);
    bool I8(int32_t *v);
    bool U16(uint32_t *v);
    bool I16(int32_t *v);
    bool U32(uint32_t *v);
    bool I32(int32_t *v);
    bool Double(double *v);
    bool Bytes(void *buffer, uint64_t count);
    bool Skip(uint64_t count);
    bool SeekTo(int64_t position);
    // Places the stream itself at the reading position, for code that reads the stream directly
    // from there; the read-ahead is dropped and the next read seeks again.
    bool Sync();
    // The bytes up to a zero byte (consumed); at most keep bytes are kept.
    bool String(std::string *out, size_t keep);
    // The same with every byte stored under the include-name substitution.
    bool ScrambledString(std::string *out, size_t keep);
    // A u16 length and that many bytes; at most keep bytes are kept.
    bool Text16(std::string *out, size_t keep);
    // True when count bytes from offset (relative to the base) lie inside the applet.
    bool InRange(uint64_t offset, uint64_t count) const;
    // The name of length bytes at offset (relative to the base) as a shared name (NewSharedName);
    // the reading position is kept. With a name cache, every name of the same bytes is one copy:
    // a small applet whose declarations all name one large region costs that region once.
    bool ReadName(uint32_t offset, uint32_t length, char **out);
    void UseNameCache(std::unordered_map<uint64_t, char *> *cache) { names_ = cache; }

private:
    // Reads ahead from the reading position; false at the end or on a short read.
    bool Fill();

    filestreaminfo *stream_;
    int64_t pos_;
    int64_t end_;
    int64_t base_;
    int error_ = 0;
    int64_t streamPos_ = -1; // where the stream stands; -1: unknown
    int64_t bufStart_ = 0;   // the stream position of buffer_[0]
    int64_t bufLength_ = 0;
    uint8_t buffer_[32768];
    std::unordered_map<uint64_t, char *> *names_ = nullptr; // (offset, length) -> a held name
};

// True when the applet's compiler version is major.minor or later.
bool AppletVersionAtLeast(const appletinfo *applet, int major, int minor);
// Copies a text into a fixed buffer, cut at the buffer's end.
void CopyCut(char *dst, size_t size, const std::string &text);

// The byte substitution under which include names of the third include-table form are stored
// (every byte, the ending zero byte included). The applet writer uses the same.
uint8_t ScrambleIncludeByte(uint8_t plain);
uint8_t UnscrambleIncludeByte(uint8_t stored);
