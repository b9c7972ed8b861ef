// The AVI reader: the header walk (stream headers and formats, the index), frame positioning by the
// index or a forward scan, DIB rows and Motion JPEG frames (the standard Huffman tables inserted
// where a frame leaves them out).
#include "media/anims/formats/avireader.h"

#include "platform/os/ksos.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMaxStreams = 16;
constexpr int64_t kNoStream = -1;
constexpr uint32_t kMaxSide = 32767;

enum { CODEC_DIB = 0, CODEC_MJPEG = 1 };

struct indexentry {
    uint32_t offset, size;
};

uint32_t LE32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t LE16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
bool Is(const uint8_t *p, const char *fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// A data chunk id: two decimal digits and "db", "dc" or "wb". The stream number, or -1.
int64_t DataChunkStream(const uint8_t *id) {
    if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return -1;
    const uint8_t *s = id + 2;
    if (std::memcmp(s, "db", 2) != 0 && std::memcmp(s, "dc", 2) != 0 && std::memcmp(s, "wb", 2) != 0)
        return -1;
    return (id[0] - '0') * 10 + (id[1] - '0');
}

} // namespace

struct avireaderinfo {
    filestreaminfo *file = nullptr;
    int64_t filesize = 0;
    uint32_t codec = CODEC_DIB;
    uint32_t width = 0, height = 0, streams = 0, totalframes = 0, flags = 0;
    uint32_t opendmlframes = 0;
    uint32_t streamcount = 0; // "strh" seen
    uint8_t types[kMaxStreams][4]{}, handlers[kMaxStreams][4]{};
    int64_t video = kNoStream;
    uint32_t planes = 0, bitcount = 0;
    uint8_t compression[4]{};
    int64_t movistart = 0; // first byte after the "movi" list type
    int64_t position = 0;  // the file position of the next chunk to scan
    uint32_t current = 0;  // the frame at position
    uint32_t rescans = 0;
    std::vector<indexentry> index; // the video stream's entries, in file order
    std::vector<uint8_t> chunk;    // the frame chunk as read
    std::vector<uint8_t> jpeg;     // the JPEG handed to the decoder

    bool ReadAt(int64_t at, void *out, int64_t n) {
        if (at < 0 || n < 0 || at > filesize || n > filesize - at) return false;
        if (SeekFileStream(file, at, 1) < 0) return false;
        return ReadFileStream(file, out, n) == n;
    }
};

namespace {

// The "avih" main header.
bool ReadMainHeader(avireaderinfo *r, const uint8_t *d, uint32_t size) {
    if (size != 56) return false;
    r->flags = LE32(d + 12);
    r->totalframes = LE32(d + 16);
    r->streams = LE32(d + 24);
    r->width = LE32(d + 32), r->height = LE32(d + 36);
    // Frames larger than any bitmap may be are refused with the header.
    return r->totalframes != 0 && r->streams <= kMaxStreams && r->width <= kMaxSide && r->height <= kMaxSide;
}

bool ReadStreamHeader(avireaderinfo *r, const uint8_t *d, uint32_t size) {
    if (size != 56 && size != 64) return false;
    if (r->streamcount >= kMaxStreams) return false;
    std::memcpy(r->types[r->streamcount], d, 4);
    std::memcpy(r->handlers[r->streamcount], d + 4, 4);
    r->streamcount++;
    return true;
}

bool ReadStreamFormat(avireaderinfo *r, const uint8_t *d, uint32_t size) {
    if (r->streamcount == 0) return false; // a format belongs to the stream header before it
    const uint32_t s = r->streamcount - 1;
    if (Is(r->types[s], "auds")) {
        return size >= 2 && LE16(d) == 1; // only PCM audio is accepted beside the video
    }
    if (Is(r->types[s], "vids")) {
        if (size < 20) return false;
        // A negative height (top-down rows) differs from the main header's height: refused.
        if (LE32(d + 4) != r->width || LE32(d + 8) != r->height) return false;
        r->planes = LE16(d + 12), r->bitcount = LE16(d + 14);
        std::memcpy(r->compression, d + 16, 4);
        r->video = s;
    }
    return true;
}

// The index after the movi list: the video stream's entries, at most the frame count.
void ReadIndex(avireaderinfo *r, int64_t at, uint32_t size) {
    r->index.clear();
    // An index larger than what is left of the file is read as far as the file goes.
    if (at < 0 || at > r->filesize) return;
    if (int64_t(size) > r->filesize - at) size = uint32_t(r->filesize - at);
    const uint32_t entries = size / 16;
    std::vector<uint8_t> data(size_t(entries) * 16);
    if (entries == 0 || !r->ReadAt(at, data.data(), int64_t(data.size()))) return;
    for (uint32_t i = 0; i < entries; i++) {
        const uint8_t *e = data.data() + size_t(i) * 16;
        if (Is(e, "rec ")) continue;
        const int64_t stream = DataChunkStream(e);
        if (stream < 0 || stream >= int64_t(r->streamcount)) {
            r->index.clear(); // one bad entry discards the whole index
            return;
        }
        if (stream != r->video || r->index.size() >= r->totalframes) continue;
        r->index.push_back({LE32(e + 8), LE32(e + 12)});
    }
}

bool WalkHeaders(avireaderinfo *r) {
    int64_t pos = 12;
    uint8_t head[12];
    while (pos + 8 <= r->filesize) {
        if (!r->ReadAt(pos, head, 8)) return false;
        const uint32_t size = LE32(head + 4);
        const int64_t next = pos + 8 + size + (size & 1);
        const bool list = Is(head, "LIST") || Is(head, "RIFF");
        if (list) {
            if (size < 4 || !r->ReadAt(pos + 8, head + 8, 4)) return false;
            if (Is(head + 8, "movi")) {
                r->movistart = pos + 12;
                if (next + 8 <= r->filesize && r->ReadAt(next, head, 8) && Is(head, "idx1"))
                    ReadIndex(r, next + 8, LE32(head + 4));
                return true;
            }
            pos += 12; // other lists (and OpenDML continuations) are walked as if at the top level
            continue;
        }
        if (Is(head, "avih") || Is(head, "strh") || Is(head, "strf") || Is(head, "dmlh")) {
            const uint32_t keep = size < 64 ? size : 64;
            uint8_t d[64]{};
            if (!r->ReadAt(pos + 8, d, keep)) return false;
            bool ok = true;
            if (Is(head, "avih")) ok = ReadMainHeader(r, d, size);
            if (Is(head, "strh")) ok = ReadStreamHeader(r, d, size);
            if (Is(head, "strf")) ok = ReadStreamFormat(r, d, keep < size ? size : keep);
            if (Is(head, "dmlh") && size >= 4) r->opendmlframes = LE32(d);
            if (!ok) return false;
        }
        if (next <= pos) return false;
        pos = next;
    }
    return false; // no movi list
}

bool PickCodec(avireaderinfo *r) {
    if (r->video == kNoStream || !r->streams || !r->totalframes || !r->width || !r->height) return false;
    const uint8_t *h = r->handlers[r->video];
    uint8_t lower[4];
    for (int i = 0; i < 4; i++) lower[i] = uint8_t(h[i] >= 'A' && h[i] <= 'Z' ? h[i] + 32 : h[i]);
    static const uint8_t zero[4] = {0, 0, 0, 0};
    if (Is(lower, "dib ") || Is(lower, "raw ") || std::memcmp(h, zero, 4) == 0) {
        r->codec = CODEC_DIB;
        return r->bitcount == 24;
    }
    if (Is(lower, "mjpg")) {
        r->codec = CODEC_MJPEG;
        return true;
    }
    return false;
}

// The standard Huffman tables (luminance and chrominance, DC and AC) as one DHT segment.
const uint8_t kStandardTables[] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // DC luminance
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // DC chrominance
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC luminance
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12,
    0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23,
    0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
    0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4,
    0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
    0xfa,
    // AC chrominance
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21,
    0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1,
    0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
    0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2,
    0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
    0xfa};
static_assert(sizeof(kStandardTables) == 420);

// The frame's JPEG with the tables it needs, "AVI1" turned into "JFIF"; false when it is no JPEG.
bool BuildJpeg(const std::vector<uint8_t> &c, std::vector<uint8_t> &out) {
    out.clear();
    const size_t n = c.size();
    if (n < 4 || c[0] != 0xFF || c[1] != 0xD8 || c[2] != 0xFF) return false;
    out.insert(out.end(), c.begin(), c.begin() + 2);
    size_t p = 2;
    bool tables = false;
    while (p < n) {
        if (c[p] != 0xFF) return false;
        size_t q = p;
        while (q < n && c[q] == 0xFF) q++; // fill bytes stay
        if (q >= n) return false;
        const uint8_t marker = c[q];
        if (marker == 0xDA) {
            if (!tables) out.insert(out.end(), kStandardTables, kStandardTables + sizeof(kStandardTables));
            out.insert(out.end(), c.begin() + std::ptrdiff_t(p), c.end());
            return true;
        }
        if (q + 2 >= n) return false;
        const size_t length = size_t(c[q + 1]) << 8 | c[q + 2];
        if (length < 2 || length > n - q - 1) return false;
        if (marker == 0xC4) tables = true;
        const size_t start = out.size();
        out.insert(out.end(), c.begin() + std::ptrdiff_t(p), c.begin() + std::ptrdiff_t(q + 1 + length));
        if (marker == 0xE0 && length >= 6) {
            uint8_t *id = out.data() + start + (q - p) + 3; // the identifier after the length
            if (std::memcmp(id, "AVI1", 4) == 0) std::memcpy(id, "JFIF", 4);
        }
        p = q + 1 + length;
    }
    return false;
}

uint32_t *DecodeJpegFrame(avireaderinfo *r) {
    if (!BuildJpeg(r->chunk, r->jpeg)) return nullptr;
    ksos_decodedimage image{};
    if (ksos_DecodeImage(r->jpeg.data(), r->jpeg.size(), 0, &image) != 0) return nullptr;
    uint32_t *frame = nullptr;
    if (image.width == r->width && image.height == r->height) {
        frame = static_cast<uint32_t *>(ksos_AllocMem(size_t(r->width) * r->height * 4, 0));
        if (frame) {
            const uint32_t *from = ksos_GetDecodedPixels(image.pixels);
            for (size_t i = 0, e = size_t(r->width) * r->height; i < e; i++) frame[i] = from[i] & 0x00FFFFFF;
        }
    }
    ksos_FreeDecodedImage(image.pixels);
    return frame;
}

// Rows bottom-up, 3 bytes a pixel (blue, green, red), each row padded to 4 bytes; rows written
// without padding are read too.
uint32_t *DecodeDibFrame(avireaderinfo *r) {
    const uint64_t packed = uint64_t(r->width) * 3, padded = (packed + 3) & ~uint64_t(3);
    uint64_t stride = 0;
    if (r->chunk.size() == padded * r->height)
        stride = padded;
    else if (r->chunk.size() == packed * r->height)
        stride = packed;
    else
        return nullptr;
    auto *frame = static_cast<uint32_t *>(ksos_AllocMem(size_t(r->width) * r->height * 4, 0));
    if (!frame) return nullptr;
    for (uint32_t y = 0; y < r->height; y++) {
        const uint8_t *row = r->chunk.data() + (r->height - 1 - y) * stride;
        uint32_t *out = frame + size_t(y) * r->width;
        for (uint32_t x = 0; x < r->width; x++, row += 3)
            out[x] = uint32_t(row[2]) << 16 | uint32_t(row[1]) << 8 | row[0];
    }
    return frame;
}

// Moves to frame n through the index when it has the entry; false when it cannot.
bool SeekByIndex(avireaderinfo *r, uint32_t n) {
    if (n >= r->index.size()) return false;
    const indexentry &e = r->index[n];
    uint8_t id[4];
    int64_t at = e.offset;
    if (!(r->ReadAt(at, id, 4) && DataChunkStream(id) == r->video)) at = r->movistart - 4 + int64_t(e.offset);
    if (!(r->ReadAt(at, id, 4) && DataChunkStream(id) == r->video)) return false;
    r->position = at, r->current = n;
    return true;
}

// Scans from the position to frame n's chunk and reads it into r->chunk.
bool FindFrame(avireaderinfo *r, uint32_t n) {
    uint8_t head[8];
    while (r->position + 8 <= r->filesize) {
        if (!r->ReadAt(r->position, head, 8)) return false;
        const uint32_t size = LE32(head + 4);
        if (Is(head, "LIST") || Is(head, "RIFF")) {
            r->position += 12; // lists are stepped into
            continue;
        }
        const int64_t next = r->position + 8 + size + (size & 1);
        if (DataChunkStream(head) == r->video && (head[2] == 'd')) {
            if (r->current == n) {
                if (int64_t(size) > r->filesize - r->position - 8) return false;
                r->chunk.resize(size);
                if (!r->ReadAt(r->position + 8, r->chunk.data(), size)) return false;
                r->position = next;
                return true;
            }
            r->current++;
        }
        r->position = next;
    }
    return false;
}

} // namespace

avireaderinfo *OpenAviReader(filestreaminfo *file, uint32_t *width, uint32_t *height, uint32_t *framecount) {
    auto *r = new (std::nothrow) avireaderinfo;
    if (!r) {
        CloseFileStream(file);
        return nullptr;
    }
    r->file = file;
    r->filesize = GetFileStreamSize(file);
    uint8_t head[12];
    const bool ok = r->filesize >= 12 && r->ReadAt(0, head, 12) && Is(head, "RIFF") && Is(head + 8, "AVI ") &&
                    WalkHeaders(r) && PickCodec(r);
    if (!ok) {
        CloseAviReader(r);
        return nullptr;
    }
    if (r->opendmlframes > r->totalframes) r->totalframes = r->opendmlframes;
    r->position = r->movistart, r->current = 0;
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (framecount) *framecount = r->totalframes;
    return r;
}

uint32_t *ReadAviFrame(avireaderinfo *r, uint32_t n) {
    if (!r || n >= r->totalframes) return nullptr;
    if (r->current != n && !SeekByIndex(r, n)) {
        if (n < r->current) r->rescans++;
        if (n < r->current) r->position = r->movistart, r->current = 0;
    }
    if (!FindFrame(r, n)) {
        r->position = r->movistart, r->current = 0;
        return nullptr;
    }
    uint32_t *frame = r->codec == CODEC_MJPEG ? DecodeJpegFrame(r) : DecodeDibFrame(r);
    r->current = n + 1;
    if (r->current >= r->totalframes) r->position = r->movistart, r->current = 0;
    return frame;
}

uint32_t GetAviReaderRescans(const avireaderinfo *r) { return r ? r->rescans : 0; }

void CloseAviReader(avireaderinfo *r) {
    if (!r) return;
    if (r->file) CloseFileStream(r->file);
    delete r;
}
