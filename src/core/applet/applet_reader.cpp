// The applet reader's field access: big-endian fields, texts and names, each checked against the
// end of the applet; and the byte substitution of stored include names.
#include "core/applet/applet_reader.h"
#include "core/applet/declarations.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The include-name substitution: an odd multiplier and an offset make a one-to-one byte mapping.
struct ScrambleTables {
    uint8_t forward[256];
    uint8_t backward[256];
    constexpr ScrambleTables() : forward(), backward() {
        // Plain 0 is stored as 0x5A, and plain 65 as 0xC1 (65 * 167 + 90 = 10945, low byte 193).
        // Since no two values of b share a stored byte, the one pass fills every slot of backward.
        for (int b = 0; b < 256; b++) {
            forward[b] = uint8_t(b * 167 + 0x5A);
            backward[forward[b]] = uint8_t(b);
        }
    }
};
constexpr ScrambleTables kScramble;

} // namespace

uint8_t ScrambleIncludeByte(uint8_t plain) { return kScramble.forward[plain]; }

uint8_t UnscrambleIncludeByte(uint8_t stored) { return kScramble.backward[stored]; }

// Refills the buffer from pos_, seeking only when the stream stands elsewhere, so a run of refills
// is plain sequential reading. A short read still records the bytes that came, but the result is
// false, and U8 and Bytes turn that into ERR_READ.
bool AppletReader::Fill() {
    if (streamPos_ != pos_) {
        SeekFileStream(stream_, pos_, 1);
        streamPos_ = pos_;
    }
    const int64_t want = int64_t(left() < sizeof buffer_ ? left() : sizeof buffer_);
    const int64_t got = want > 0 ? ReadFileStream(stream_, buffer_, want) : 0;
    bufStart_ = pos_;
    bufLength_ = got > 0 ? got : 0;
    streamPos_ = pos_ + bufLength_;
    return got == want && got > 0;
}

bool AppletReader::U8(uint32_t *v) {
    if (error_) return false;
    if (left() < 1) return Fail(ERR_READ);
    if ((pos_ < bufStart_ || pos_ >= bufStart_ + bufLength_) && !Fill()) return Fail(ERR_READ);
    *v = buffer_[pos_ - bufStart_];
    pos_++;
    return true;
}

// The byte is two's complement: 0xFF gives -1 and 0x80 gives -128. The target is left alone when
// the read fails.
bool AppletReader::I8(int32_t *v) {
    uint32_t u = 0;
    if (!U8(&u)) return false;
    *v = static_cast<int8_t>(u);
    return true;
}

// Takes what the buffer holds, then goes round again for the rest: 40000 bytes with 100 buffered
// means a copy of 100 and a direct read of 39900, while a remainder below 32768 goes through Fill.
// The output may be partly written when a stream read comes back short.
bool AppletReader::Bytes(void *buffer, uint64_t count) {
    if (error_) return false;
    if (left() < count) return Fail(ERR_READ);
    auto *out = static_cast<uint8_t *>(buffer);
    while (count > 0) {
        if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLength_) {
            const uint64_t have = uint64_t(bufStart_ + bufLength_ - pos_);
            const uint64_t n = have < count ? have : count;
            memcpy(out, buffer_ + (pos_ - bufStart_), n);
            out += n;
            pos_ += int64_t(n);
            count -= n;
        } else if (count >= sizeof buffer_) {
            // A large block goes from the stream to its place without passing the buffer.
            if (streamPos_ != pos_) {
                SeekFileStream(stream_, pos_, 1);
                streamPos_ = pos_;
            }
            const int64_t got = ReadFileStream(stream_, out, int64_t(count));
            streamPos_ = got > 0 ? pos_ + got : -1;
            if (got != int64_t(count)) return Fail(ERR_READ);
            pos_ += got;
            count = 0;
        } else if (!Fill()) {
            return Fail(ERR_READ);
        }
    }
    return true;
}

bool AppletReader::U16(uint32_t *v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    *v = uint32_t(b[0]) << 8 | b[1];
    return true;
}

bool AppletReader::I16(int32_t *v) {
    uint32_t u = 0;
    if (!U16(&u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
}

bool AppletReader::U32(uint32_t *v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool AppletReader::I32(int32_t *v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
}

bool AppletReader::Double(double *v) {
    uint8_t b[8];
    if (!Bytes(b, 8)) return false;
    uint64_t bits = 0;
    for (uint8_t byte : b) bits = bits << 8 | byte;
    memcpy(v, &bits, sizeof *v);
    return true;
}

bool AppletReader::SeekTo(int64_t position) {
    if (error_) return false;
    if (position < 0 || position > end_) return Fail(ERR_READ);
    pos_ = position; // the stream follows at the next read outside the buffer
    return true;
}

// pos_ does not follow what the caller reads from the stream, so the caller must use SeekTo or
// Skip to go on behind it.
bool AppletReader::Sync() {
    if (error_) return false;
    bufLength_ = 0;
    SeekFileStream(stream_, pos_, 1);
    streamPos_ = -1; // the caller moves the stream
    return true;
}

bool AppletReader::Skip(uint64_t count) {
    if (error_) return false;
    // This test comes before the addition, because a huge count would turn negative in the
    // conversion to int64_t.
    if (left() < count) return Fail(ERR_READ);
    return SeekTo(pos_ + int64_t(count));
}

bool AppletReader::String(std::string *out, size_t keep) {
    out->clear();
    for (;;) {
        uint32_t c = 0;
        if (!U8(&c)) return false;
        if (c == 0) return true;
        // A text longer than keep is still read to its zero byte, so the next field starts at the
        // right place.
        if (out->size() < keep) *out += static_cast<char>(c);
    }
}

bool AppletReader::ScrambledString(std::string *out, size_t keep) {
    out->clear();
    for (;;) {
        uint32_t c = 0;
        if (!U8(&c)) return false;
        // The end is tested on the unscrambled byte: a stored 0x5A ends the name, while a stored
        // zero is the ordinary byte 234.
        uint8_t plain = UnscrambleIncludeByte(static_cast<uint8_t>(c));
        if (plain == 0) return true;
        if (out->size() < keep) *out += static_cast<char>(plain);
    }
}

bool AppletReader::Text16(std::string *out, size_t keep) {
    uint32_t n = 0;
    if (!U16(&n)) return false;
    if (left() < n) return Fail(ERR_READ);
    std::string text(n, '\0');
    if (!Bytes(text.data(), n)) return false;
    if (text.size() > keep) text.resize(keep);
    *out = std::move(text);
    return true;
}

bool AppletReader::InRange(uint64_t offset, uint64_t count) const {
    // With base_ 100, end_ 1000 and offset 400, start is 500 and a count of 500 still fits.
    // Comparing count with the rest, instead of adding it to start, avoids an overflow in that
    // sum.
    uint64_t start = uint64_t(base_) + offset;
    return start <= uint64_t(end_) && count <= uint64_t(end_) - start;
}

bool AppletReader::ReadName(uint32_t offset, uint32_t length, char **out) {
    *out = nullptr;
    if (error_) return false;
    if (!InRange(offset, length)) return Fail(ERR_READ);
    const uint64_t key = uint64_t(offset) << 32 | length;
    if (names_) {
        auto known = names_->find(key);
        if (known != names_->end()) {
            *out = RetainSharedName(known->second);
            return true;
        }
    }
    char *text = NewSharedName(length);
    if (!text) return Fail(ERR_MEM);
    int64_t saved = pos_;
    if (!SeekTo(base_ + int64_t(offset)) || !Bytes(text, length) || !SeekTo(saved)) {
        ReleaseSharedName(text);
        return false;
    }
    *out = text;
    if (names_) {
        try {
            // No reference is taken for the cache here, so an entry is usable only while some
            // holder keeps the name alive.
            names_->emplace(key, text);
        } catch (const std::bad_alloc &) {
            // Without the cache entry the next declaration of these bytes reads its own copy.
        }
    }
    return true;
}

// ---- Helpers ----

bool AppletVersionAtLeast(const appletinfo *applet, int major, int minor) {
    // Minor numbers count only within the same major: 6.0 meets 5.3, and 5.2 does not.
    return applet->compilerversion > major ||
           (applet->compilerversion == major && applet->compilerrevision >= minor);
}

void CopyCut(char *dst, size_t size, const std::string &text) {
    // size must be at least 1, since size - 1 would wrap at 0. A text of 10 bytes in a buffer of 8
    // keeps 7 and the zero.
    size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(dst, text.data(), n);
    dst[n] = 0;
}
