// A buffered reader over a file stream for the picture readers: byte, block and integer reads that
// report the end of the data, absolute and relative seeks, and the position in the file. Readers
// that walk many small fields (GIF sub-blocks, IFF chunks, BMP rows) go through it instead of one
// stream call per byte.
#pragma once

#include "core/files/filestream.h"

#include <cstdint>
#include <cstring>

class PictureStreamReader {
public:
    explicit PictureStreamReader(filestreaminfo *stream) : stream_(stream) {
        base_ = SeekFileStream(stream, 0, 0);
        if (base_ < 0) base_ = 0;
        size_ = GetFileStreamSize(stream);
        if (size_ <= 0) size_ = -1; // unknown (an adapter without a size)
    }

    // The file's size, or -1 when the stream does not know it.
    int64_t Size() const { return size_; }
    int64_t Tell() const { return base_ + cursor_; }
    // Bytes left behind the position; a large value when the size is unknown.
    int64_t Remaining() const {
        if (size_ < 0) return INT64_MAX / 4;
        const int64_t left = size_ - Tell();
        return left > 0 ? left : 0;
    }

    // -1 at the end of the data.
    int Byte() {
        if (cursor_ == length_ && !Fill()) return -1;
        return buffer_[cursor_++];
    }
    // The number of bytes read; fewer than n only at the end of the data.
    uint32_t Read(void *out, uint32_t n) {
        auto *d = static_cast<uint8_t *>(out);
        uint32_t done = 0;
        while (done < n) {
            if (cursor_ == length_ && !Fill()) break;
            uint32_t take = length_ - cursor_;
            if (take > n - done) take = n - done;
            std::memcpy(d + done, buffer_ + cursor_, take);
            cursor_ += take;
            done += take;
        }
        return done;
    }
    bool ReadAll(void *out, uint32_t n) { return Read(out, n) == n; }

    // Absolute position; false when it lies outside the file (a known size) or below 0.
    bool Seek(int64_t position) {
        if (position < 0 || (size_ >= 0 && position > size_)) return false;
        if (position >= base_ && position <= base_ + int64_t(length_)) {
            cursor_ = uint32_t(position - base_);
            return true;
        }
        SeekFileStream(stream_, position, 1);
        base_ = position;
        cursor_ = length_ = 0;
        return true;
    }
    // Relative forward skip; false when it would pass the end of a file of known size.
    bool Skip(int64_t n) { return n >= 0 && n <= INT64_MAX / 4 && Seek(Tell() + n); }

    bool BE16(uint32_t *v) { return Field(v, 2, false); }
    bool BE32(uint32_t *v) { return Field(v, 4, false); }
    bool LE16(uint32_t *v) { return Field(v, 2, true); }
    bool LE32(uint32_t *v) { return Field(v, 4, true); }

private:
    bool Fill() {
        base_ += length_;
        cursor_ = length_ = 0;
        const int64_t got = ReadFileStream(stream_, buffer_, sizeof(buffer_));
        if (got <= 0) return false;
        length_ = uint32_t(got);
        return true;
    }
    bool Field(uint32_t *v, uint32_t n, bool little) {
        uint8_t b[4];
        if (!ReadAll(b, n)) return false;
        uint32_t r = 0;
        for (uint32_t i = 0; i < n; i++) r = little ? r | (uint32_t{b[i]} << (8 * i)) : (r << 8) | b[i];
        *v = r;
        return true;
    }

    filestreaminfo *stream_;
    uint8_t buffer_[16384];
    int64_t base_ = 0; // file position of buffer_[0]
    uint32_t cursor_ = 0, length_ = 0;
    int64_t size_ = -1;
};
