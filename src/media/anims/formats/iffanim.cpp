// The IFF ANIM reader: the first picture's chunks and body, the frame count, deltas applied to two
// history buffers of bit-planes, field anims, and frames converted to pens or ARGB. Every delta
// operation is checked against its plane and its chunk: a write outside fails the frame.
#include "media/anims/formats/iffanim.h"

#include "gfx/picture/bitplanes.h"
#include "gfx/picture/streamreader.h"
#include "platform/os/ksos.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The largest frame this reader allocates (pixels): a header may name sizes a file never fills.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// Widening each byte to uint32_t before its shift keeps a top byte of 0x80 or more out of the sign
// bit of int. The bytes 00 00 01 2C give 300.
uint32_t BE32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t BE16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
bool Is(const uint8_t *p, const char *fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// A bounded cursor over delta data.
struct cursor {
    const uint8_t *data = nullptr;
    size_t size = 0, at = 0;
    bool Get(uint32_t bytes, uint32_t *v) {
        // Testing at first keeps size - at from wrapping, and comparing bytes with the remainder
        // avoids a sum that could overflow.
        if (at > size || bytes > size - at) return false;
        uint32_t x = 0;
        for (uint32_t i = 0; i < bytes; i++) x = x << 8 | data[at + i];
        at += bytes;
        *v = x;
        return true;
    }
};

// The fields of an "ANHD" chunk that the decoder uses. seen tells a parsed header from the zeroed
// default, so a "DLTA" that comes before its "ANHD" can be refused.
struct anhdinfo {
    uint32_t operation = 0, reltime = 0, interleave = 0, bits = 0;
    bool seen = false;
};

// Keep this list in step with the switch in ApplyDelta, which fails the frame for an operation it
// has no case for.
bool Supported(uint32_t operation) {
    return operation == 5 || operation == 7 || operation == 8 || operation == 100 || operation == 101;
}

} // namespace

// The state of one open anim. It owns file, which CloseIffAnimReader closes. Frames can only be
// reached by applying deltas in order, so history, palette, target, shown, decoded and nextform
// move together and are reset together by Rewind.
struct iffanimreaderinfo {
    filestreaminfo *file = nullptr;
    int64_t filesize = 0;
    uint32_t width = 0, height = 0, planes = 0, masking = 0, compression = 0, transparent = 0;
    bool ham6 = false, ham8 = false, ehb = false;
    uint32_t deinterlace = 0, loadpalette = 0, loadtransparency = 0;
    uint32_t framecount = 0, rowbytes = 0;
    size_t planesize = 0;
    // Each buffer holds its planes one after another, with plane p starting at planesize * p.
    // first stays as the body gave it, so that Rewind can copy it back. previousfield is filled
    // for field anims only.
    std::vector<uint8_t> first, history[2], previousfield;
    uint32_t target = 0;  // the history buffer the next delta changes
    uint32_t shown = 0;   // the buffer holding the last decoded frame
    uint32_t decoded = 0; // the frame in the shown buffer
    // File offsets: secondform is the first delta form and stays fixed once the file is open,
    // nextform is the form DecodeNextDelta reads next.
    int64_t secondform = 0, nextform = 0;
    // palette follows the "CMAP" chunks of the frames decoded so far; firstpalette is the state at
    // the first body.
    uint32_t palette[256]{}, firstpalette[256]{};
    // Indexed by frame and filled as forms are read, so a frame not yet decoded has no entry or a
    // zero.
    std::vector<uint32_t> reltime;
    bool dpan = false; // the frame count came from a "DPAN" chunk
    bool field = false, fieldorderknown = false;
    uint32_t fieldorder = 0, fieldparity = 0;
    // The last "DLTA" chunk, kept here so that its allocation is reused from frame to frame.
    std::vector<uint8_t> chunk;

    bool ReadAt(int64_t at, void *out, int64_t n) {
        // The test of at comes before the subtraction, so filesize - at cannot be negative. A
        // short read also counts as a failure, so callers can rely on all n bytes.
        if (at < 0 || n < 0 || at > filesize || n > filesize - at) return false;
        if (SeekFileStream(file, at, 1) < 0) return false;
        return ReadFileStream(file, out, n) == n;
    }
    void SetTime(uint32_t frame, uint32_t value) {
        // Growing to frame + 1 fills any skipped frames with 0.
        if (frame >= reltime.size()) reltime.resize(size_t(frame) + 1, 0);
        reltime[frame] = value;
    }
};

namespace {

void ReadCmap(iffanimreaderinfo *r, const uint8_t *d, uint32_t size) {
    // A trailing partial triple is dropped and entries past n keep their former colours, so a
    // short "CMAP" changes only the start of the palette.
    const uint32_t n = size / 3 > 256 ? 256 : size / 3;
    for (uint32_t i = 0; i < n; i++)
        r->palette[i] = uint32_t(d[3 * i]) << 16 | uint32_t(d[3 * i + 1]) << 8 | d[3 * i + 2];
    // This serves the colour maps of later frames. While the first picture is read ehb is still
    // false, and ReadFirstPicture derives the upper 32 colours itself at the body. The mask
    // removes the bit each channel shifts into the one below: 0xFFFFFF becomes 0x7F7F7F.
    if (r->ehb)
        for (uint32_t i = 0; i < 32; i++) r->palette[32 + i] = (r->palette[i] >> 1) & 0x7F7F7F;
}

// Reads up to byte 23 of d without a check; the callers make sure that 40 bytes are there.
anhdinfo ParseAnhd(const uint8_t *d) {
    anhdinfo a;
    a.operation = d[0];
    a.reltime = BE32(d + 14);
    a.interleave = d[18];
    a.bits = BE32(d + 20);
    a.seen = true;
    return a;
}

// Reads a small chunk (at most 768 bytes) into buffer; false when it does not fit the file.
bool ReadSmall(iffanimreaderinfo *r, int64_t at, uint32_t size, uint8_t *buffer, uint32_t capacity) {
    // Only the clipped part is read and has to lie in the file. Callers that need a minimum size
    // test it beforehand.
    const uint32_t n = size < capacity ? size : capacity;
    return r->ReadAt(at, buffer, n);
}

// The first picture: its chunks up to the body, the body decoded into r->first.
bool ReadFirstPicture(iffanimreaderinfo *r) {
    uint8_t head[12];
    if (!r->ReadAt(12, head, 12) || !Is(head, "FORM") || !Is(head + 8, "ILBM")) return false;
    // The nested form starts at 12 and its size counts from 20, after its tag and size field. Its
    // first chunk follows the "ILBM" type at 24.
    const int64_t formend = 20 + int64_t(BE32(head + 4));
    int64_t pos = 24;
    bool bmhd = false;
    uint32_t camg = 0;
    uint8_t d[768];
    while (pos + 8 <= r->filesize && pos + 8 <= formend) {
        if (!r->ReadAt(pos, head, 8)) return false;
        const uint32_t size = BE32(head + 4);
        // Chunks are padded to an even length that the size field does not include: a chunk of 5
        // bytes at 24 is followed by one at 38. The sum is 64-bit, so a huge size cannot wrap it.
        const int64_t next = pos + 8 + size + (size & 1);
        if (Is(head, "BMHD")) {
            if (size < 20 || !ReadSmall(r, pos + 8, size, d, 20)) return false;
            r->width = BE16(d), r->height = BE16(d + 2), r->planes = d[8], r->masking = d[9];
            r->compression = d[10], r->transparent = BE16(d + 12);
            bmhd = true;
        } else if (Is(head, "CMAP")) {
            if (!ReadSmall(r, pos + 8, size, d, 768)) return false;
            ReadCmap(r, d, size > 768 ? 768 : size);
        } else if (Is(head, "CAMG")) {
            if (size < 4 || !ReadSmall(r, pos + 8, size, d, 4)) return false;
            camg = BE32(d);
        } else if (Is(head, "DPAN")) {
            if (size < 4 || !ReadSmall(r, pos + 8, size, d, 4)) return false;
            // CountFrames takes this number as it stands instead of walking the forms.
            r->framecount = BE16(d + 2);
            r->dpan = true;
        } else if (Is(head, "ANHD")) {
            if (size < 40 || !ReadSmall(r, pos + 8, size, d, 40)) return false;
            r->SetTime(0, ParseAnhd(d).reltime);
        } else if (Is(head, "BODY")) {
            // The body ends the walk, so the header must have come before it. More than 8 planes
            // would not fit the one-byte pens used for rendering.
            if (!bmhd || r->width == 0 || r->height == 0 || r->planes == 0 || r->planes > 8) return false;
            // Tested before any plane is allocated; the limit equals 8192 x 8192 pixels, and the
            // 64-bit product cannot overflow.
            if (uint64_t(r->width) * r->height > kMaxPixels) return false;
            if (int64_t(size) > r->filesize - pos - 8) return false;
            r->ehb = (camg & 0x80) != 0;
            // The plane count picks which of the two flags is set: 6 planes set ham6, 8 planes set
            // ham8.
            if (camg & 0x800) (r->planes < 7 ? r->ham6 : r->ham8) = true;
            // HAM pixels can modify the colour of their neighbour, so they cannot be handed out as
            // plain palette indexes.
            if ((r->ham6 || r->ham8) && r->loadpalette) return false;
            // The "CAMG" chunk may come after the "CMAP", so the half-bright colours are derived
            // only here, when both have been read.
            if (r->ehb)
                for (uint32_t i = 0; i < 32; i++) r->palette[32 + i] = (r->palette[i] >> 1) & 0x7F7F7F;
            // Taken after the half-bright colours are in place, because Rewind restores the
            // palette from this copy.
            std::memcpy(r->firstpalette, r->palette, sizeof(r->palette));
            r->rowbytes = PlaneRowSize(r->width);
            r->planesize = size_t(r->rowbytes) * r->height;
            r->first.assign(r->planesize * r->planes, 0);
            PictureStreamReader in(r->file);
            if (!in.Seek(pos + 8)) return false;
            boundedsourceinfo source{&in, int64_t(size)};
            // Only masking 1 concerns the body decoder. Masking 2 is handled in
            // RenderIffAnimFrame, where it makes one pen transparent.
            const uint32_t masking = r->masking == 1 ? 1 : 0;
            const int ok = r->compression ? ReadIlbmBodyByteRun1(&source, r->first.data(), r->width,
                                                                 r->height, r->planes, masking, 0)
                                          : ReadIlbmBodyRaw(&source, r->first.data(), r->width, r->height,
                                                            r->planes, masking, 0);
            if (!ok) return false;
            // A first guess, right after the body; LocateSecondForm may replace it.
            r->secondform = next;
            return true;
        }
        if (next <= pos) return false;
        pos = next;
    }
    return false;
}

// The start of the second form: after the first form by its size, else right after the body.
bool LocateSecondForm(iffanimreaderinfo *r) {
    uint8_t head[8];
    uint8_t size[4];
    if (!r->ReadAt(16, size, 4)) return false;
    const uint32_t s = BE32(size);
    const int64_t bysize = 20 + int64_t(s) + (s & 1);
    if (bysize != r->secondform && r->ReadAt(bysize, head, 4) && Is(head, "FORM")) {
        r->secondform = bysize;
        return true;
    }
    return r->ReadAt(r->secondform, head, 4) && Is(head, "FORM");
}

// The operation of the first "ANHD" in the form at pos, or -1.
int64_t FormOperation(iffanimreaderinfo *r, int64_t pos, uint32_t *bits) {
    uint8_t head[12];
    if (!r->ReadAt(pos, head, 12) || !Is(head, "FORM")) return -1;
    const int64_t end = pos + 8 + BE32(head + 4);
    for (int64_t at = pos + 12; at + 8 <= end;) {
        if (!r->ReadAt(at, head, 8)) return -1;
        const uint32_t size = BE32(head + 4);
        if (Is(head, "ANHD")) {
            uint8_t d[40];
            if (size < 40 || !r->ReadAt(at + 8, d, 40)) return -1;
            const anhdinfo a = ParseAnhd(d);
            if (bits) *bits = a.bits;
            return a.operation;
        }
        if (Is(head, "DLTA")) return -1;
        at += 8 + int64_t(size) + (size & 1);
    }
    return -1;
}

// Without a "DPAN" the count is one for the first picture plus one for each form after it.
// Anything else between the forms fails the open, while fewer than 8 bytes at the end are ignored.
bool CountFrames(iffanimreaderinfo *r) {
    if (r->dpan) return r->framecount > 0;
    uint32_t count = 1;
    uint8_t head[8];
    for (int64_t pos = r->secondform; pos + 8 <= r->filesize;) {
        if (!r->ReadAt(pos, head, 8) || !Is(head, "FORM")) return false;
        const uint32_t size = BE32(head + 4);
        count++;
        pos += 8 + int64_t(size) + (size & 1);
    }
    // The two frames that loop a field anim back to its start are not shown.
    uint8_t second[8];
    if (r->ReadAt(r->secondform, second, 8)) {
        const uint32_t size = BE32(second + 4);
        const int64_t third = r->secondform + 8 + int64_t(size) + (size & 1);
        // The third form is examined here, and -1 comes back when there is none. Ten delta forms
        // count as 11 frames, or 9 for a field anim. A count from "DPAN" is not reduced.
        const int64_t op = FormOperation(r, third, nullptr);
        if ((op == 100 || op == 101) && count > 2) count -= 2;
    }
    r->framecount = count;
    return count > 0;
}

// Returns to frame 0. Both history buffers start as the first picture, because with interleave 0
// the first two deltas each change a different one. The field order and parity are kept, as
// PrepareFields works them out only once.
void Rewind(iffanimreaderinfo *r) {
    r->history[0] = r->first;
    r->history[1] = r->first;
    if (r->field) r->previousfield = r->first;
    std::memcpy(r->palette, r->firstpalette, sizeof(r->palette));
    r->target = 0, r->shown = 0, r->decoded = 0;
    r->nextform = r->secondform;
}

// ---- Delta operations: each returns false when its data or a write leaves its bounds ----

struct planeview {
    uint8_t *data;
    uint32_t rowbytes, height;
    // Stores (or with x exclusive-ors) `bytes` bytes of value at row, byte column.
    bool Put(uint32_t row, uint32_t column, uint32_t bytes, uint32_t value, bool x = false) {
        // Testing column first keeps rowbytes - column from wrapping. With 6 bytes a row, a long
        // at column 4 fails because only 2 bytes remain.
        if (row >= height || column > rowbytes || bytes > rowbytes - column) return false;
        uint8_t *p = data + size_t(row) * rowbytes + column;
        for (uint32_t i = 0; i < bytes; i++) {
            // Most significant byte first, matching cursor::Get: the word 0x1234 is stored as 12
            // 34.
            const uint8_t b = uint8_t(value >> (8 * (bytes - 1 - i)));
            p[i] = x ? uint8_t(p[i] ^ b) : b;
        }
        return true;
    }
};

// One cursor runs through all columns, each starting with its op count; a count of 0 leaves the
// column as it was. The bytes 02 03 82 AA BB mean two ops: skip three rows, then write AA and BB
// to rows 3 and 4.
bool ByteVertical(cursor c, planeview p, bool exclusive) {
    for (uint32_t column = 0; column < p.rowbytes; column++) {
        uint32_t ops = 0, row = 0;
        if (!c.Get(1, &ops)) return false;
        for (uint32_t i = 0; i < ops; i++) {
            uint32_t op = 0;
            if (!c.Get(1, &op)) return false;
            if (op & 0x80) {
                for (uint32_t k = 0; k < (op & 0x7F); k++) {
                    uint32_t b = 0;
                    if (!c.Get(1, &b) || !p.Put(row++, column, 1, b, exclusive)) return false;
                }
            } else if (op == 0) {
                uint32_t count = 0, b = 0;
                if (!c.Get(1, &count) || !c.Get(1, &b)) return false;
                for (uint32_t k = 0; k < count; k++)
                    if (!p.Put(row++, column, 1, b, exclusive)) return false;
            } else {
                // A skip may pass the bottom of the plane; only a write there fails.
                row += op;
            }
        }
    }
    return true;
}

// One column of a vertical delta with separate lists: counts and ops of opsize bytes from ops,
// items of itemsize bytes from data.
bool ListColumn(cursor &ops, cursor &data, uint32_t opsize, uint32_t itemsize, planeview p, uint32_t column) {
    uint32_t count = 0, row = 0;
    if (!ops.Get(opsize, &count)) return false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t op = 0;
        if (!ops.Get(opsize, &op)) return false;
        if (op & 0x80) {
            for (uint32_t k = 0; k < (op & 0x7F); k++) {
                uint32_t v = 0;
                if (!data.Get(itemsize, &v) || !p.Put(row++, column, itemsize, v)) return false;
            }
        } else if (op == 0) {
            uint32_t n = 0, v = 0;
            if (!ops.Get(opsize, &n) || !data.Get(itemsize, &v)) return false;
            for (uint32_t k = 0; k < n; k++)
                if (!p.Put(row++, column, itemsize, v)) return false;
        } else {
            row += op;
        }
    }
    return true;
}

bool SeparateLists(cursor ops, cursor data, uint32_t item, planeview p) {
    const uint32_t columns = p.rowbytes / item;
    for (uint32_t c = 0; c < columns; c++)
        if (!ListColumn(ops, data, 1, item, p, c * item)) return false;
    // A row that is not a multiple of 4 bytes ends in a word column: 42 bytes give ten long
    // columns and one word column at byte 40. Its ops still come from the same one-byte list.
    if (item == 4 && p.rowbytes % 4) return ListColumn(ops, data, 1, 2, p, columns * 4);
    return true;
}

// One column of a word or long vertical delta: counts, ops and items all of `item` bytes; the top
// bit of an op marks a literal run.
bool WordColumn(cursor &c, uint32_t item, planeview p, uint32_t column) {
    // The marker bit moves with the item size, as ops here are as wide as the data.
    const uint32_t literal = item == 4 ? 0x80000000u : 0x8000u;
    uint32_t count = 0, row = 0;
    if (!c.Get(item, &count)) return false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t op = 0;
        if (!c.Get(item, &op)) return false;
        if (op & literal) {
            const uint32_t n = op & ~literal;
            // n may be huge, but the loop stops at the first item missing from the chunk or row
            // outside the plane.
            for (uint32_t k = 0; k < n; k++) {
                uint32_t v = 0;
                if (!c.Get(item, &v) || !p.Put(row++, column, item, v)) return false;
            }
        } else if (op == 0) {
            uint32_t n = 0, v = 0;
            if (!c.Get(item, &n) || !c.Get(item, &v)) return false;
            if (n > p.height) return false;
            for (uint32_t k = 0; k < n; k++)
                if (!p.Put(row++, column, item, v)) return false;
        } else {
            // An op can be as large as 0x7FFFFFFF here, against 127 in ByteVertical, so one larger
            // than the plane height is refused before it is added to row.
            if (op > p.height) return false;
            row += op;
        }
    }
    return true;
}

bool WordVertical(cursor c, uint32_t item, planeview p) {
    const uint32_t columns = p.rowbytes / item;
    for (uint32_t col = 0; col < columns; col++)
        if (!WordColumn(c, item, p, col * item)) return false;
    // In the closing word column the counts and ops shrink to two bytes too, unlike in
    // SeparateLists.
    if (item == 4 && p.rowbytes % 4) return WordColumn(c, 2, p, columns * 4);
    return true;
}

// Offset lists of field anims: entries of a signed count and a byte offset in the plane.
bool OffsetList(cursor c, uint32_t item, planeview p) {
    uint32_t entries = 0;
    if (!c.Get(item, &entries)) return false;
    const int64_t planesize = int64_t(p.rowbytes) * p.height;
    for (uint32_t e = 0; e < entries; e++) {
        uint32_t rawcount = 0, offset = 0;
        if (!c.Get(item, &rawcount) || !c.Get(4, &offset)) return false;
        // The sign selects the kind of run: a negative count is followed by one item for each row,
        // a positive one by a single item repeated down the rows. As a word, 0xFFFD is -3, three
        // separate items.
        const int64_t n = item == 4 ? int64_t(int32_t(rawcount)) : int64_t(int16_t(uint16_t(rawcount)));
        offset &= 0xFFFFFF;
        const int64_t rows = n < 0 ? -n : n;
        if (rows == 0) {
            // A zero count still carries an item, which must be consumed or the next entry would
            // be read from the wrong place.
            if (n >= 0 && !c.Get(item, &rawcount)) return false;
            continue;
        }
        // Checking the end of the last item covers the whole run, as the rows before it lie lower
        // in the plane; the loop below writes without Put. In a plane of 40 x 200 = 8000 bytes,
        // three words from 7920 would end at 8002 and fail.
        if (int64_t(offset) + (rows - 1) * p.rowbytes + item > planesize) return false;
        uint32_t v = 0;
        if (n >= 0 && !c.Get(item, &v)) return false;
        for (int64_t k = 0; k < rows; k++) {
            if (n < 0 && !c.Get(item, &v)) return false;
            uint8_t *q = p.data + offset + k * p.rowbytes;
            for (uint32_t i = 0; i < item; i++) q[i] = uint8_t(v >> (8 * (item - 1 - i)));
        }
    }
    return true;
}

// Changes planes in place, so a failure can leave them partly updated and the caller has to
// discard them.
bool ApplyDelta(iffanimreaderinfo *r, const anhdinfo &a, uint8_t *planes) {
    const std::vector<uint8_t> &d = r->chunk;
    // The chunk opens with 16 offsets of 4 bytes. As planes is at most 8, both at(p) and at(8 + p)
    // stay inside these 64 bytes.
    if (d.size() < 64) return false;
    auto at = [&](uint32_t i) { return BE32(d.data() + 4 * i); };
    const bool longdata = (a.bits & 1) != 0;
    for (uint32_t p = 0; p < r->planes; p++) {
        const uint32_t offset = at(p);
        // An offset of 0 means that the plane does not change in this frame.
        if (offset == 0) continue;
        if (offset >= d.size()) return false;
        cursor c{d.data(), d.size(), offset};
        planeview view{planes + r->planesize * p, r->rowbytes, r->height};
        bool ok = false;
        switch (a.operation) {
        case 5: ok = ByteVertical(c, view, a.interleave == 1); break;
        case 7: {
            const uint32_t dataoffset = at(8 + p);
            if (dataoffset == 0 || dataoffset >= d.size()) return false;
            // Operation 7 keeps its ops and its items in separate lists, so a second cursor starts
            // at the second offset of the plane.
            ok = SeparateLists(c, cursor{d.data(), d.size(), dataoffset}, longdata ? 4 : 2, view);
            break;
        }
        case 8: ok = WordVertical(c, longdata ? 4 : 2, view); break;
        case 100: ok = OffsetList(c, 4, view); break;
        case 101: ok = OffsetList(c, 2, view); break;
        default: return false;
        }
        if (!ok) return false;
    }
    return true;
}

// The first row in which the planes differ from the previous field's: its parity sets the order.
void LearnFieldOrder(iffanimreaderinfo *r, const uint8_t *planes) {
    for (uint32_t y = 0; y < r->height; y++)
        for (uint32_t p = 0; p < r->planes; p++) {
            const size_t row = r->planesize * p + size_t(y) * r->rowbytes;
            if (std::memcmp(planes + row, r->previousfield.data() + row, r->rowbytes) != 0) {
                r->fieldorder = (y & 1) ? 1 : 2;
                r->fieldorderknown = true;
                return;
            }
        }
}

// Reads the next form and applies its delta: the frame after r->decoded.
bool DecodeNextDelta(iffanimreaderinfo *r) {
    uint8_t head[12];
    const int64_t pos = r->nextform;
    if (!r->ReadAt(pos, head, 12) || !Is(head, "FORM")) return false;
    const uint32_t formsize = BE32(head + 4);
    const int64_t end = pos + 8 + int64_t(formsize);
    anhdinfo a;
    bool found = false;
    uint8_t d[768];
    for (int64_t at = pos + 12; at + 8 <= end && at + 8 <= r->filesize;) {
        if (!r->ReadAt(at, head, 8)) return false;
        const uint32_t size = BE32(head + 4);
        if (Is(head, "ANHD")) {
            if (size < 40 || !r->ReadAt(at + 8, d, 40)) return false;
            a = ParseAnhd(d);
            if (!Supported(a.operation)) return false;
            // The time belongs to the frame being built, one past the last decoded one.
            r->SetTime(r->decoded + 1, a.reltime);
        } else if (Is(head, "CMAP")) {
            if (!ReadSmall(r, at + 8, size, d, 768)) return false;
            ReadCmap(r, d, size > 768 ? 768 : size);
        } else if (Is(head, "DLTA")) {
            if (!a.seen || int64_t(size) > r->filesize - at - 8) return false;
            r->chunk.resize(size);
            if (!r->ReadAt(at + 8, r->chunk.data(), size)) return false;
            found = true;
            // Chunks after the delta are not read, so a "CMAP" counts for this frame only if it
            // comes before the "DLTA".
            break;
        }
        at += 8 + int64_t(size) + (size & 1);
    }
    if (!found) return false;
    const uint32_t target = r->target;
    // With interleave 0 the buffers alternate: frame 1 changes buffer 0, frame 2 buffer 1, and
    // frame 3 is applied on top of frame 1. Any other value keeps the same buffer for the next
    // delta.
    if (a.interleave == 0) r->target ^= 1;
    uint8_t *planes = r->history[target].data();
    // Must happen before ApplyDelta overwrites the buffer. The copy is needed to learn the field
    // order and, in the default mode, by FixFields; otherwise it is skipped.
    if (r->field && (!r->fieldorderknown || r->deinterlace == IFFANIM_DEINTERLACE_DEFAULT))
        r->previousfield = r->history[target];
    if (!ApplyDelta(r, a, planes)) return false;
    if (r->field && !r->fieldorderknown) LearnFieldOrder(r, planes);
    r->shown = target;
    r->decoded++;
    r->nextform = pos + 8 + int64_t(formsize) + (formsize & 1);
    return true;
}

// Field anims: the second form names the operation; deltas are read until the field order shows.
bool PrepareFields(iffanimreaderinfo *r) {
    uint32_t bits = 0;
    const int64_t op = FormOperation(r, r->secondform, &bits);
    if (op < 0) return true; // the frame fails when it is read
    if (!Supported(uint32_t(op))) return false;
    if (!((op == 100 || op == 101) && (bits & 0x40))) return true;
    r->field = true;
    // Run again now that field is set, because only then does Rewind fill previousfield.
    Rewind(r);
    uint32_t count = 0;
    while (!r->fieldorderknown && r->decoded + 1 < r->framecount) {
        if (!DecodeNextDelta(r)) return false;
        count++;
    }
    // Makes the frame that revealed the order keep the rows it changed. If delta 1 first differs
    // in row 1, fieldorder is 1 and the parity is 1 ^ 1 = 0; FixFields then gets other = 1 ^ 1 = 0
    // for frame 1 and replaces the even rows.
    r->fieldparity = (r->fieldorder == 1) ^ (count & 1);
    return true;
}

// Replaces the rows of one parity, alternating with the frame number. In the default mode they
// come from previousfield, else from a neighbouring row. Neighbours have the opposite parity, so a
// source row is not itself overwritten.
void FixFields(iffanimreaderinfo *r, uint8_t *pens, uint32_t n) {
    const uint32_t other = (r->fieldparity == 0) ^ (n & 1);
    std::vector<uint8_t> previous;
    if (r->deinterlace == IFFANIM_DEINTERLACE_DEFAULT) {
        previous.assign(size_t(r->width) * r->height, 0);
        ConvertPlanarToChunky(r->previousfield.data(), r->width, r->height, r->planes, r->rowbytes,
                              previous.data(), r->width);
    }
    for (uint32_t y = 0; y < r->height; y++) {
        if ((y & 1) != other) continue;
        uint8_t *row = pens + size_t(y) * r->width;
        const uint8_t *from = nullptr;
        if (r->deinterlace == IFFANIM_DEINTERLACE_DEFAULT)
            from = previous.data() + size_t(y) * r->width;
        else if (y & 1)
            from = row - r->width; // the row above
        else if (y + 1 < r->height)
            from = row + r->width; // the row below
        else if (y > 0)
            from = row - r->width; // the last row has none below: the row above
        // from is null only for a picture one row high, whose single row then stays as it is.
        if (from) std::memcpy(row, from, r->width);
    }
}

} // namespace

// Takes over file at once: it is closed on every failure, even when the reader cannot be
// allocated. The caller must not close it afterwards.
iffanimreaderinfo *OpenIffAnimReader(filestreaminfo *file, uint32_t deinterlace, uint32_t loadpalette,
                                     uint32_t loadtransparency, uint32_t *width, uint32_t *height,
                                     uint32_t *framecount) {
    auto *r = new (std::nothrow) iffanimreaderinfo;
    if (!r) {
        CloseFileStream(file);
        return nullptr;
    }
    r->file = file;
    r->filesize = GetFileStreamSize(file);
    r->deinterlace = deinterlace, r->loadpalette = loadpalette, r->loadtransparency = loadtransparency;
    uint8_t head[12];
    // The order matters: ReadFirstPicture sets secondform, LocateSecondForm corrects it, and
    // CountFrames walks on from there.
    bool ok = r->filesize >= 24 && r->ReadAt(0, head, 12) && Is(head, "FORM") && Is(head + 8, "ANIM") &&
              ReadFirstPicture(r) && LocateSecondForm(r) && CountFrames(r);
    if (ok) {
        Rewind(r);
        ok = PrepareFields(r);
    }
    if (!ok) {
        CloseIffAnimReader(r);
        return nullptr;
    }
    // PrepareFields may have decoded several deltas, and rendering has to start from frame 0.
    Rewind(r);
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (framecount) *framecount = r->framecount;
    return r;
}

// Returns a new buffer from ksos_AllocMem that the caller owns: pens with a palette when
// loadpalette is set, else ARGB words. Playing forward costs one delta a frame; going back replays
// from the start.
void *RenderIffAnimFrame(iffanimreaderinfo *r, uint32_t n, uint32_t **palette, uint32_t *depth,
                         int32_t *pen) {
    if (palette) *palette = nullptr;
    if (depth) *depth = 0;
    if (pen) *pen = -1;
    if (!r || n >= r->framecount) return nullptr;
    // Deltas cannot be undone: with frame 5 decoded, asking for frame 3 rewinds and applies three
    // deltas. Asking for frame 5 again decodes nothing.
    if (n < r->decoded) Rewind(r);
    while (r->decoded < n)
        if (!DecodeNextDelta(r)) {
            // A failed delta may have left a buffer half changed, so the state is rebuilt before
            // the next call.
            Rewind(r);
            return nullptr;
        }
    const uint8_t *planes = n == 0 ? r->first.data() : r->history[r->shown].data();
    const uint32_t *colours = n == 0 ? r->firstpalette : r->palette;
    const size_t pixels = size_t(r->width) * r->height;
    std::vector<uint8_t> pens(pixels, 0);
    ConvertPlanarToChunky(planes, r->width, r->height, r->planes, r->rowbytes, pens.data(), r->width);
    if (r->field) FixFields(r, pens.data(), n);
    const bool keyed = r->loadtransparency && r->masking == 2;
    void *out = nullptr;
    if (r->loadpalette) {
        auto *bytes = static_cast<uint8_t *>(ksos_AllocMem(pixels, 0));
        auto *copy = static_cast<uint32_t *>(ksos_AllocMem(256 * 4, 0));
        if (!bytes || !copy) {
            ksos_FreeMem(bytes);
            ksos_FreeMem(copy);
            return nullptr;
        }
        std::memcpy(bytes, pens.data(), pixels);
        std::memcpy(copy, colours, 256 * 4);
        // A caller that passes no palette pointer could not free the copy, so it is released here.
        if (palette)
            *palette = copy;
        else
            ksos_FreeMem(copy);
        if (pen && keyed) *pen = int32_t(r->transparent);
        out = bytes;
    } else {
        auto *argb = static_cast<uint32_t *>(ksos_AllocMem(pixels * 4, 0));
        if (!argb) return nullptr;
        if (r->ham6)
            DecodeHam6(pens.data(), argb, colours, r->width, r->height);
        else if (r->ham8)
            DecodeHam8(pens.data(), argb, colours, r->width, r->height);
        else
            ConvertChunkyToArgb(pens.data(), argb, colours, r->width, r->height);
        if (keyed) {
            const uint32_t t = r->transparent;
            const uint32_t hamkey = ((t << 12) | t) & 0xFFFFFF;
            for (size_t i = 0; i < pixels; i++) {
                // HAM pictures are matched by decoded colour, since their pens are not plain
                // colour indexes; other pictures are matched by pen.
                const bool clear =
                    (r->ham6 || r->ham8) ? (argb[i] & 0xFFFFFF) == hamkey : pens[i] == (t & 0xFF);
                // Transparent pixels keep their colour and lose only their alpha.
                argb[i] = (argb[i] & 0xFFFFFF) | (clear ? 0 : 0xFF000000u);
            }
            // -2 reports transparency held in the alpha channel, as opposed to a pen number or the
            // -1 set at the start.
            if (pen) *pen = -2;
        }
        out = argb;
    }
    // This describes the source picture, not the buffer: a 5-plane picture reports 5 even when it
    // is returned as ARGB.
    if (depth) *depth = (r->ham6 || r->ham8) ? 24 : r->planes;
    // Gets ready for a loop back to frame 0; out is already a separate copy. Asking for the last
    // frame again therefore replays all deltas.
    if (n + 1 >= r->framecount) Rewind(r);
    return out;
}

// Times become known as forms are read, so a frame should be rendered before its delay is asked
// for; until then the result is 0.
uint32_t GetIffAnimFrameDelay(const iffanimreaderinfo *r, uint32_t n) {
    if (!r || n >= r->reltime.size()) return 0;
    // Converts sixtieths of a second to milliseconds, rounding down: 4 gives 66. The double keeps
    // the product from overflowing 32 bits.
    return uint32_t(double(r->reltime[n]) * 1000.0 / 60.0);
}

// Accepts null, and also a reader that was only partly set up, as OpenIffAnimReader calls it when
// opening fails.
void CloseIffAnimReader(iffanimreaderinfo *r) {
    if (!r) return;
    if (r->file) CloseFileStream(r->file);
    delete r;
}
