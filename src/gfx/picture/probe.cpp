// The header probe: format, size, depth, alpha and transparency of a picture file without decoding
// it. It reads the first 2048 bytes and, where a format needs more, walks chunks, markers or
// directory entries with a small buffered reader. Every field it reads lies inside what the file
// really holds, every walk advances, and a size of 0 is no answer.
#include "gfx/picture/decode.h"

#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Recognises a picture file by its leading bytes and passes it to a routine for that format, which
// fills a proberesult or returns an error. The ILBM, BMP and GIF routines work on the zeroed start
// buffer alone, JPEG and TIFF go through ProbeReader, and PNG uses both. ProbeReader shares the
// caller's stream but seeks before it reads, so it needs no particular position beforehand.
// Orientation travels both ways: the caller's value goes in, and an Exif value found in a JPEG
// replaces it where it was 0.
constexpr uint32_t kProbeBytes = 2048;

// Reads the stream at absolute offsets through a 512-byte window.
class ProbeReader {
public:
    explicit ProbeReader(filestreaminfo *stream) : stream_(stream) {}

    // False when the bytes are not all there.
    bool Read(uint64_t offset, void *out, uint32_t n) {
        auto *d = static_cast<uint8_t *>(out);
        for (uint32_t i = 0; i < n; i++) {
            int b = Byte(offset + i);
            // The bytes before the gap are already in out by now, so a caller must not use out
            // after false.
            if (b < 0) return false;
            d[i] = static_cast<uint8_t>(b);
        }
        return true;
    }
    // Returns the byte at offset or -1. A miss refills the window starting at exactly that offset,
    // so forward walks are cheap, while stepping back before start_ costs a new seek and read.
    int Byte(uint64_t offset) {
        if (offset < start_ || offset >= start_ + length_) {
            // Keeps the cast to the signed seek position from going negative when a file supplies
            // a huge offset.
            if (offset > uint64_t{INT64_MAX} / 2) return -1;
            SeekFileStream(stream_, static_cast<int64_t>(offset), 1);
            int64_t got = ReadFileStream(stream_, window_, sizeof(window_));
            start_ = offset;
            // An end of file or a read error leaves an empty window, which no later offset can
            // match, so the next call tries the stream again.
            length_ = got > 0 ? static_cast<uint32_t>(got) : 0;
            if (length_ == 0) return -1;
        }
        return window_[offset - start_];
    }
    bool BE16(uint64_t offset, uint32_t *v) {
        uint8_t b[2];
        if (!Read(offset, b, 2)) return false;
        *v = (uint32_t{b[0]} << 8) | b[1];
        return true;
    }
    // Reads in the byte order of the file: the bytes 01 00 give 1 when little is true and 256 when
    // it is false. As in the other word readers, *v stays untouched on failure.
    bool Word16(uint64_t offset, bool little, uint32_t *v) {
        uint8_t b[2];
        if (!Read(offset, b, 2)) return false;
        *v = little ? (uint32_t{b[1]} << 8) | b[0] : (uint32_t{b[0]} << 8) | b[1];
        return true;
    }
    bool Word32(uint64_t offset, bool little, uint32_t *v) {
        uint8_t b[4];
        if (!Read(offset, b, 4)) return false;
        *v = little ? (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0]
                    : (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        return true;
    }

private:
    filestreaminfo *stream_;
    uint8_t window_[512];
    // File offset of window_[0]. With length_ at 0 the first Byte call is bound to miss and fill
    // the window.
    uint64_t start_ = 0;
    uint32_t length_ = 0;
};

uint32_t BE32At(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t BE16At(const uint8_t *p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t LE16At(const uint8_t *p) { return (uint32_t{p[1]} << 8) | p[0]; }
uint32_t LE32At(const uint8_t *p) { return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | LE16At(p); }

// The offset of a four-byte tag whose fields up to `reach` bytes behind it lie in the buffer; -1.
int32_t FindTag(const uint8_t *buffer, const char *tag, uint32_t reach) {
    // The first match wins. With a reach of 17 the last position tried is 2030, so the byte at
    // 2030 + 17 = 2047 is still in the buffer.
    for (uint32_t i = 0; i + reach < kProbeBytes && i + 4 <= kProbeBytes; i++)
        if (std::memcmp(buffer + i, tag, 4) == 0) return static_cast<int32_t>(i);
    return -1;
}

struct proberesult {
    uint32_t kind, width, height, depth, alpha, transparency, orientation;
};

// Offsets count from the tag: four bytes of tag and four of chunk length come first, so the BMHD
// data starts at t + 8. The values are big-endian.
int ProbeIlbm(const uint8_t *b, proberesult *r) {
    int32_t t = FindTag(b, "BMHD", 17);
    if (t < 0) return ERR_LOADPICTURE2;
    r->width = BE16At(b + t + 8);
    r->height = BE16At(b + t + 10);
    r->depth = b[t + 16];
    // Masking value 2 means that one colour of the palette is transparent; a separate mask plane
    // has another value and is not reported here.
    r->transparency = b[t + 17] == 2;
    int32_t c = FindTag(b, "CAMG", 10);
    // The viewmode is a big-endian 32-bit value at c + 8, so 0x08 in its third byte is bit 0x0800,
    // hold-and-modify. Such a picture shows more colours than its planes suggest, hence 6 planes
    // are reported as depth 24.
    if (r->depth <= 23 && c >= 0 && (b[c + 10] & 0x08)) r->depth = 24;
    r->kind = IMGFMT_ILBM;
    return 0;
}

int ProbePng(const uint8_t *b, ProbeReader *reader, proberesult *r) {
    int32_t t = FindTag(b, "IHDR", 13);
    if (t < 0) return ERR_LOADPICTURE2;
    r->width = BE32At(b + t + 4);
    r->height = BE32At(b + t + 8);
    // PNG sizes end at 2^31 - 1, and the limit lets callers hold them in signed integers.
    if (r->width > 0x7FFFFFFF || r->height > 0x7FFFFFFF) return ERR_LOADPICTURE2;
    const uint32_t bits = b[t + 12], type = b[t + 13];
    // The header gives bits per channel, while depth is bits per pixel: type 2 with 8 bits gives
    // 24, type 6 with 8 bits gives 32, and a palette picture keeps its index size. An unknown type
    // gives 0 without failing.
    r->depth = type == 0 || type == 3 ? bits
               : type == 2            ? 3 * bits
               : type == 4            ? 2 * bits
               : type == 6            ? 4 * bits
                                      : 0;
    r->alpha = type == 4 || type == 6;
    // The search for a transparency chunk is made for palette pictures alone; types 4 and 6
    // already report alpha.
    if (type == 3) {
        // Chunks: length, type, data and CRC; every step moves at least 12 bytes on.
        uint64_t pos = 8;
        uint8_t head[8];
        // A file that breaks off before tRNS or IEND just ends the walk, and the probe still
        // succeeds with transparency 0.
        while (reader->Read(pos, head, 8)) {
            if (std::memcmp(head + 4, "tRNS", 4) == 0) {
                r->transparency = 1;
                break;
            }
            if (std::memcmp(head + 4, "IEND", 4) == 0) break;
            // The sum is 64-bit so that a length near 2^32 cannot wrap and send the walk
            // backwards. An IHDR of 13 bytes moves pos from 8 to 33.
            pos += 12 + uint64_t{BE32At(head)};
        }
    }
    r->kind = IMGFMT_PNG;
    return 0;
}

// The Exif orientation of one APP1 segment (the marker at m); every offset stays inside the segment.
void ReadExifOrientation(ProbeReader *reader, uint64_t m, uint64_t end, int *order, proberesult *r) {
    // Marker and length take four bytes and the Exif signature six. Offsets inside the Exif data
    // count from this point, not from the start of the file.
    const uint64_t tiff = m + 4 + 6;
    uint8_t head[6];
    if (!reader->Read(m + 4, head, 6) || std::memcmp(head, "Exif", 4) != 0) return;
    uint8_t mark[2];
    if (!reader->Read(tiff, mark, 2)) return;
    if (mark[0] == 'I' && mark[1] == 'I')
        *order = 1;
    else if (mark[0] == 'M' && mark[1] == 'M')
        *order = 2;
    if (*order == 0) return;
    const bool little = *order == 1;
    uint32_t offset = 0, count = 0;
    if (tiff + 8 > end || !reader->Word32(tiff + 4, little, &offset)) return;
    const uint64_t directory = tiff + offset;
    if (directory + 2 > end || !reader->Word16(directory, little, &count)) return;
    // Stops at the first non-zero orientation. A caller that passes one in therefore keeps it,
    // since the loop body never runs.
    for (uint32_t i = 0; i < count && r->orientation == 0; i++) {
        const uint64_t entry = directory + 2 + uint64_t{i} * 12;
        uint32_t tag = 0, value = 0;
        if (entry + 12 > end || !reader->Word16(entry, little, &tag)) return;
        // A 16-bit value sits in the first two bytes of the four-byte value field, in either byte
        // order, so it is read as a word at entry + 8.
        if (tag == 0x0112 && reader->Word16(entry + 8, little, &value)) r->orientation = value;
    }
}

bool IsFrameMarker(uint32_t marker) {
    // 0xC4 and 0xCC lie in the range but introduce Huffman tables and arithmetic coding
    // conditions, which hold no picture size. 0xDE has the layout of a frame header.
    return (marker >= 0xC0 && marker <= 0xCE && marker != 0xC4 && marker != 0xCC) || marker == 0xDE;
}

// The next marker from pos: a 0xFF, fill bytes 0xFF, then a byte other than 0x00 (a 0x00 is stuffed
// data). pos is left at the marker's last 0xFF. False at the end of the file.
bool NextMarker(ProbeReader *reader, uint64_t *pos, uint32_t *marker) {
    for (;;) {
        int b = reader->Byte((*pos)++);
        if (b < 0) return false;
        if (b != 0xFF) continue;
        do b = reader->Byte((*pos)++);
        while (b == 0xFF);
        if (b < 0) return false;
        // For FF FF C0 starting at p, pos is p + 3 here; stepping back two leaves p + 1, so that
        // the segment length is found at pos + 2.
        if (b != 0x00) {
            *marker = static_cast<uint32_t>(b);
            *pos -= 2;
            return true;
        }
    }
}

int ProbeJpeg(ProbeReader *reader, proberesult *r) {
    int order = 0;
    uint64_t pos = 2;
    uint32_t length = 0;
    uint8_t first[2];
    if (!reader->Read(pos, first, 2)) return ERR_LOADPICTURE2;
    // A leading APP1 segment must go through the loop so that its Exif data is read. Another
    // leading segment is skipped by its length: one of length 16 moves pos from 2 to 20.
    bool pending = first[0] == 0xFF && first[1] == 0xE1;
    if (!pending) {
        if (!reader->BE16(pos + 2, &length) || length < 2) return ERR_LOADPICTURE2;
        pos += 2 + length;
    }
    for (;;) {
        uint32_t marker = 0xE1;
        if (!pending && !NextMarker(reader, &pos, &marker)) return ERR_LOADPICTURE2;
        pending = false;
        if (IsFrameMarker(marker)) {
            uint32_t height = 0, width = 0;
            if (!reader->BE16(pos + 5, &height) || !reader->BE16(pos + 7, &width)) return ERR_LOADPICTURE2;
            if (width == 0 || height == 0) return ERR_LOADPICTURE2;
            // Orientations 5 to 8 include a quarter turn, so width and height are exchanged: 4000
            // x 3000 with orientation 6 is reported as 3000 x 4000. This relies on the Exif
            // segment standing before the frame header, because the walk ends here.
            const bool swap = r->orientation >= 5 && r->orientation <= 8;
            r->width = swap ? height : width;
            r->height = swap ? width : height;
            r->depth = 24;
            r->kind = IMGFMT_JPEG;
            return 0;
        }
        // The length counts its own two bytes, so less than 2 is malformed. The step past a
        // segment is thus at least four bytes.
        if (!reader->BE16(pos + 2, &length) || length < 2) return ERR_LOADPICTURE2;
        if (marker == 0xE1) ReadExifOrientation(reader, pos, pos + 2 + length, &order, r);
        pos += 2 + length;
    }
}

int ProbeBmp(const uint8_t *b, proberesult *r) {
    const auto width = static_cast<int32_t>(LE32At(b + 18));
    // A negative height marks rows stored top down; the size is its absolute value. Widening to 64
    // bits first lets -2147483648 be negated without overflow.
    const auto height = static_cast<int64_t>(static_cast<int32_t>(LE32At(b + 22)));
    if (width <= 0 || height == 0) return ERR_LOADPICTURE2;
    r->width = static_cast<uint32_t>(width);
    r->height = static_cast<uint32_t>(height < 0 ? -height : height);
    r->depth = LE16At(b + 28);
    r->kind = IMGFMT_BMP;
    return 0;
}

int ProbeTiff(ProbeReader *reader, bool little, proberesult *r) {
    uint32_t offset = 0, count = 0;
    if (!reader->Word32(4, little, &offset) || !reader->Word16(offset, little, &count) || count == 0)
        return ERR_LOADPICTURE2;
    uint32_t bits = 0, samples = 0, arrayoffset = 0, rgb = 0;
    bool hasarray = false;
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t entry = uint64_t{offset} + 2 + uint64_t{i} * 12;
        uint32_t tag = 0, n = 0, value = 0, value32 = 0;
        // The value field is read both as a word and as a long, because short values are stored at
        // its start while longer data is replaced by an offset.
        if (!reader->Word16(entry, little, &tag) || !reader->Word32(entry + 4, little, &n) ||
            !reader->Word16(entry + 8, little, &value) || !reader->Word32(entry + 8, little, &value32))
            return ERR_LOADPICTURE2;
        if (tag == 256) r->width = value;
        if (tag == 257) r->height = value;
        // Up to two 16-bit values fit into the four-byte field; from three on it holds the offset
        // of an array.
        if (tag == 258 && n <= 2) bits = value;
        if (tag == 258 && n > 2) arrayoffset = value32, hasarray = true;
        if (tag == 262) rgb = value == 2;
        if (tag == 277) samples = value;
    }
    if (r->width == 0 || r->height == 0) return ERR_LOADPICTURE2;
    r->depth = bits * samples;
    // The array is read after the directory walk because the sample count, tag 277, normally
    // follows tag 258. Three samples of 8 bits add up to 24, and the limit of 64 bounds the reads.
    if (hasarray && samples > 0 && samples <= 64) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < samples; i++) {
            uint32_t v = 0;
            if (!reader->Word16(uint64_t{arrayoffset} + 2 * i, little, &v)) return ERR_LOADPICTURE2;
            sum += v;
        }
        r->depth = sum;
    }
    r->alpha = rgb && samples == 4;
    r->kind = IMGFMT_TIFF;
    return 0;
}

int ProbeGif(const uint8_t *b, proberesult *r) {
    r->width = LE16At(b + 6);
    r->height = LE16At(b + 8);
    if (r->width == 0 || r->height == 0) return ERR_LOADPICTURE2;
    r->depth = (b[10] & 7u) + 1;
    uint32_t pos = 13;
    // A global colour table follows the 13-byte header, three bytes per colour. Size bits of 7
    // give 3 << 8 = 768 bytes, so the blocks start at 781.
    if (b[10] & 0x80) pos += 3u << ((b[10] & 7u) + 1);
    if (pos > 799) {
        r->kind = IMGFMT_GIF;
        return 0;
    }
    // Walks the extension blocks before the first image and stops at the first graphic control
    // block, whose lowest flag bit says whether a transparent index is used.
    while (pos + 1 < kProbeBytes && pos <= 999 && b[pos] == 0x21) {
        if (b[pos + 1] == 0xF9 && pos + 3 < kProbeBytes && b[pos + 2] >= 4) {
            r->transparency = b[pos + 3] & 1;
            break;
        }
        // Skips introducer and label, then the sub-blocks by their length bytes, then the closing
        // 0. Sub-blocks of 11 and 3 bytes make 2 + 12 + 4 + 1 = 19 bytes.
        pos += 2;
        while (pos < kProbeBytes && b[pos] != 0) pos += 1u + b[pos];
        pos += 1;
    }
    r->kind = IMGFMT_GIF;
    return 0;
}

} // namespace

int ProbeImageHeader(filestreaminfo *stream, uint32_t *kind, uint32_t *width, uint32_t *height,
                     uint32_t *depth, uint32_t *alpha, uint32_t *transparency, uint32_t *orientation) {
    *kind = IMGFMT_UNKNOWN;
    // Zeroed so that a file shorter than the buffer shows zeros behind its end, not stack
    // contents.
    uint8_t b[kProbeBytes] = {};
    SeekFileStream(stream, 0, 1);
    if (ReadFileStream(stream, b, kProbeBytes) < 0) return ERR_LOADPICTURE2;
    ProbeReader reader(stream);
    proberesult r{};
    r.kind = IMGFMT_UNKNOWN;
    r.orientation = *orientation;
    int error = ERR_LOADPICTURE2;
    if (std::memcmp(b, "FORM", 4) == 0 && std::memcmp(b + 8, "ILBM", 4) == 0)
        error = ProbeIlbm(b, &r);
    else if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0)
        error = ProbePng(b, &reader, &r);
    else if (b[0] == 0xFF && b[1] == 0xD8)
        error = ProbeJpeg(&reader, &r);
    else if (b[0] == 'B' && b[1] == 'M')
        error = ProbeBmp(b, &r);
    else if (std::memcmp(b, "MM\0\x2A", 4) == 0 || std::memcmp(b, "II\x2A\0", 4) == 0)
        error = ProbeTiff(&reader, b[0] == 'I', &r);
    else if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)
        error = ProbeGif(b, &r);
    *orientation = r.orientation;
    // Orientation has been handed back even on failure, while the size, depth, alpha and
    // transparency outputs keep the caller's values. The stream stays wherever the last read left
    // it.
    if (error) return error;
    *kind = r.kind;
    *width = r.width;
    *height = r.height;
    *depth = r.depth;
    *alpha = r.alpha;
    *transparency = r.transparency;
    return 0;
}
