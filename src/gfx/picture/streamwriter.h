// A buffered writer over a file stream for the picture writers. Every write is checked: the first
// short write is remembered and later calls do nothing, so a writer runs to its end and reports
// ERR_WRITE once. Patching a field written earlier goes through PatchBE32/PatchLE32.
#pragma once

#include "core/files/filestream.h"

#include <cstdint>
#include <cstring>

class PictureStreamWriter {
public:
    explicit PictureStreamWriter(filestreaminfo *stream) : stream_(stream) {}
    ~PictureStreamWriter() { Flush(); }

    bool Failed() const { return failed_; }
    // Bytes written so far, the buffered ones included.
    int64_t Tell() const { return written_ + used_; }

    void Byte(uint32_t b) {
        if (used_ == sizeof(buffer_)) Flush();
        buffer_[used_++] = uint8_t(b);
    }
    void Bytes(const void *data, size_t n) {
        const auto *p = static_cast<const uint8_t *>(data);
        while (n > 0) {
            if (used_ == sizeof(buffer_)) Flush();
            size_t take = sizeof(buffer_) - used_;
            if (take > n) take = n;
            std::memcpy(buffer_ + used_, p, take);
            used_ += uint32_t(take);
            p += take;
            n -= take;
        }
    }
    void LE16(uint32_t v) { Byte(v & 255), Byte((v >> 8) & 255); }
    void LE32(uint32_t v) { LE16(v & 0xFFFF), LE16(v >> 16); }
    void BE16(uint32_t v) { Byte((v >> 8) & 255), Byte(v & 255); }
    void BE32(uint32_t v) { BE16(v >> 16), BE16(v & 0xFFFF); }
    void Text(const char *text) { Bytes(text, std::strlen(text)); }

    // Writes a big-endian word at an earlier offset and returns to the end.
    void PatchBE32(int64_t offset, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Patch(offset, b);
    }
    void PatchLE32(int64_t offset, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Patch(offset, b);
    }

    // Writes out the buffer; false once any write fell short.
    bool Flush() {
        if (used_ > 0 && !failed_) failed_ = WriteFileStream(stream_, buffer_, used_) != int64_t(used_);
        written_ += used_;
        used_ = 0;
        return !failed_;
    }

private:
    void Patch(int64_t offset, const uint8_t *b) {
        if (!Flush()) return;
        SeekFileStream(stream_, offset, 1);
        failed_ = WriteFileStream(stream_, b, 4) != 4;
        SeekFileStream(stream_, 0, 2);
    }

    filestreaminfo *stream_;
    uint8_t buffer_[32768];
    uint32_t used_ = 0;
    int64_t written_ = 0;
    bool failed_ = false;
};
