// The GIF reader: the header and colour tables, a frame table built by one walk over the blocks at
// open time, and the composition of any frame on a canvas of the logical screen's size (local
// tables, transparency, interlacing, disposal). A frame that covers the whole screen without
// transparency and is not restored afterwards is a key frame: random requests compose forward from
// the nearest one, or from the first frame when there is none.
#include "gfx/picture/gif.h"

#include "gfx/picture/loadrequest.h"
#include "gfx/picture/streamreader.h"
#include "platform/os/ksos.h"

#include <cstring>
#include <new>

namespace {

struct gifframeinfo {
    uint32_t delay; // 1/100 s
    uint8_t key;
    int64_t position; // the frame's first block
};

constexpr uint32_t kFrameStep = 4096;
constexpr uint32_t kLzwCodes = 4096;

} // namespace

struct gifreaderinfo {
    filestreaminfo *stream;
    PictureStreamReader *in;
    uint32_t width, height, depth, bpp;
    uint32_t global[256], local[256];
    const uint32_t *table;
    uint8_t *canvas, *backup, *row; // backup: made for the first frame that restores its rectangle
    uint32_t background;
    int32_t transparent;
    int64_t next; // index of the next image in the stream; -1 unknown
    uint32_t framecount, framecapacity;
    gifframeinfo *frames;
    int64_t first;
    uint32_t disposal, delay;
    uint32_t left, top, imagewidth, imageheight;
    uint32_t flags;
    uint32_t restarts;
    // LZW state of the image being decoded.
    uint16_t prefix[kLzwCodes];
    uint8_t suffix[kLzwCodes];
    uint8_t stack[kLzwCodes + 1];
    uint8_t block[256];
    uint32_t blocklength, blockpos;
};

namespace {

void FreeReader(gifreaderinfo *r) {
    if (!r) return;
    if (!(r->flags & GIFF_KEEPSTREAM) && r->stream) CloseFileStream(r->stream);
    delete r->in;
    ksos_FreeMem(r->canvas);
    ksos_FreeMem(r->backup);
    ksos_FreeMem(r->row);
    ksos_FreeMem(r->frames);
    ksos_FreeMem(r);
}

bool ReadTable(gifreaderinfo *r, uint32_t *table, uint32_t packed) {
    const uint32_t entries = 1u << ((packed & 7) + 1);
    uint8_t rgb[768];
    if (!r->in->ReadAll(rgb, entries * 3)) return false;
    std::memset(table, 0, 256 * sizeof(uint32_t));
    for (uint32_t i = 0; i < entries; i++)
        table[i] = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    r->depth = (packed & 7) + 1;
    return true;
}

// Skips data sub-blocks up to their terminator; false when the stream ends inside them.
bool SkipSubBlocks(PictureStreamReader *in) {
    for (;;) {
        const int n = in->Byte();
        if (n < 0) return false;
        if (n == 0) return true;
        if (!in->Skip(n)) return false;
    }
}

// An extension after its 0x21; the graphic control extension sets disposal, delay and transparency.
bool ReadExtension(gifreaderinfo *r) {
    const int label = r->in->Byte();
    if (label < 0) return false;
    if (label != 0xF9) return SkipSubBlocks(r->in);
    uint8_t last[256] = {};
    bool any = false;
    for (;;) {
        const int n = r->in->Byte();
        if (n < 0) return false;
        if (n == 0) break;
        std::memset(last, 0, sizeof(last));
        if (!r->in->ReadAll(last, uint32_t(n))) return false;
        any = true;
    }
    if (any) {
        r->disposal = (last[0] >> 2) & 7;
        r->delay = uint32_t{last[1]} | (uint32_t{last[2]} << 8);
        r->transparent = (last[0] & 1) ? last[3] : -1;
    }
    return true;
}

bool AppendFrame(gifreaderinfo *r, int64_t position) {
    if (r->framecount == r->framecapacity) {
        const uint64_t grown = uint64_t{r->framecapacity} + kFrameStep;
        if (grown > UINT32_MAX / sizeof(gifframeinfo)) return false;
        auto *table = static_cast<gifframeinfo *>(ksos_AllocMem(grown * sizeof(gifframeinfo), 0));
        if (!table) return false;
        if (r->frames) std::memcpy(table, r->frames, r->framecount * sizeof(gifframeinfo));
        ksos_FreeMem(r->frames);
        r->frames = table;
        r->framecapacity = uint32_t(grown);
    }
    gifframeinfo &f = r->frames[r->framecount++];
    f.delay = r->delay;
    f.position = position;
    f.key = r->left == 0 && r->top == 0 && r->imagewidth == r->width && r->imageheight == r->height &&
            r->transparent < 0 && r->disposal != 3;
    return true;
}

// The screen rectangle of the image, clipped to the logical screen; false when empty.
bool ClippedRect(const gifreaderinfo *r, uint32_t *x0, uint32_t *y0, uint32_t *x1, uint32_t *y1) {
    *x0 = r->left, *y0 = r->top;
    *x1 = r->left + r->imagewidth < r->width ? r->left + r->imagewidth : r->width;
    *y1 = r->top + r->imageheight < r->height ? r->top + r->imageheight : r->height;
    return *x0 < *x1 && *y0 < *y1;
}

void FillCanvasRect(gifreaderinfo *r, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t value) {
    for (uint32_t y = y0; y < y1; y++) {
        if (r->bpp == 1) {
            std::memset(r->canvas + size_t(y) * r->width + x0, int(value), x1 - x0);
        } else {
            auto *p = reinterpret_cast<uint32_t *>(r->canvas) + size_t(y) * r->width;
            for (uint32_t x = x0; x < x1; x++) p[x] = value;
        }
    }
}

// The canvas before the first frame: the background, or transparent black on request.
void ResetCanvas(gifreaderinfo *r) {
    uint32_t value;
    if ((r->flags & GIFF_CLEARCANVAS) && (r->flags & LOADF_TRANSPARENCY))
        value = 0;
    else
        value = r->bpp == 1 ? r->background : r->global[r->background & 255];
    FillCanvasRect(r, 0, 0, r->width, r->height, value);
}

// The colour that disposal 2 and the first-frame fill leave: the pen, or its colour with alpha 0.
uint32_t ClearValue(const gifreaderinfo *r, uint32_t index) {
    return r->bpp == 1 ? index : r->table[index & 255];
}

void CopyRect(gifreaderinfo *r, uint8_t *to, const uint8_t *from) {
    uint32_t x0, y0, x1, y1;
    if (!ClippedRect(r, &x0, &y0, &x1, &y1)) return;
    for (uint32_t y = y0; y < y1; y++) {
        const size_t offset = (size_t(y) * r->width + x0) * r->bpp;
        std::memcpy(to + offset, from + offset, size_t(x1 - x0) * r->bpp);
    }
}

void ApplyGifDisposal(gifreaderinfo *r) {
    if (r->disposal == 3) {
        CopyRect(r, r->canvas, r->backup);
    } else if (r->disposal == 2) {
        uint32_t x0, y0, x1, y1;
        if (ClippedRect(r, &x0, &y0, &x1, &y1))
            FillCanvasRect(r, x0, y0, x1, y1,
                           ClearValue(r, r->transparent >= 0 ? r->transparent : r->background));
    }
}

// One finished image row onto the canvas; pixels outside the screen and transparent ones are left.
void DrawRow(gifreaderinfo *r, uint32_t imagerow) {
    const uint32_t y = r->top + imagerow;
    if (y >= r->height || r->left >= r->width) return;
    uint32_t count = r->imagewidth;
    if (count > r->width - r->left) count = r->width - r->left;
    const int32_t transparent = r->transparent;
    const uint8_t *src = r->row;
    if (r->bpp == 1) {
        uint8_t *dst = r->canvas + size_t(y) * r->width + r->left;
        if (transparent < 0) {
            std::memcpy(dst, src, count);
            return;
        }
        for (uint32_t x = 0; x < count; x++)
            if (src[x] != transparent) dst[x] = src[x];
        return;
    }
    uint32_t *dst = reinterpret_cast<uint32_t *>(r->canvas) + size_t(y) * r->width + r->left;
    const uint32_t *table = r->table;
    for (uint32_t x = 0; x < count; x++)
        if (int32_t(src[x]) != transparent) dst[x] = table[src[x]] | 0xFF000000u;
}

// Codes of the image's data sub-blocks, least significant bit first.
struct bitreaderinfo {
    uint32_t accumulator = 0, bits = 0;
};

// The next code: >= 0, -1 at the end of the data, -2 for a short sub-block.
inline int32_t NextCode(gifreaderinfo *r, bitreaderinfo *b, uint32_t size) {
    while (b->bits < size) {
        if (r->blockpos == r->blocklength) {
            const int n = r->in->Byte();
            if (n <= 0) return -1;
            if (!r->in->ReadAll(r->block, uint32_t(n))) return -2;
            r->blocklength = uint32_t(n);
            r->blockpos = 0;
        }
        b->accumulator |= uint32_t{r->block[r->blockpos++]} << b->bits;
        b->bits += 8;
    }
    const int32_t code = int32_t(b->accumulator & ((1u << size) - 1));
    b->accumulator >>= size;
    b->bits -= size;
    return code;
}

// Row order of an image: straight, or the four interlace passes.
struct rowwalkinfo {
    uint32_t height, next, pass, interlaced;
    uint32_t Advance() {
        static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const uint32_t current = next;
        if (!interlaced) {
            next++;
            return current;
        }
        next += kStep[pass];
        while (next >= height && pass < 3) next = kStart[++pass];
        return current;
    }
};

// LZW-decodes the image and draws it; false when the data are broken or end too early. The data
// left behind the last pixel are skipped up to their terminator.
bool DecodeLzw(gifreaderinfo *r, bool interlaced) {
    const int minimum = r->in->Byte();
    if (minimum < 1 || minimum > 8) return false;
    const uint32_t clear = 1u << minimum, end = clear + 1;
    uint32_t size = uint32_t(minimum) + 1, free = clear + 2;
    int32_t previous = -1;
    uint8_t firstbyte = 0;
    bitreaderinfo bits;
    r->blocklength = r->blockpos = 0;
    rowwalkinfo rows{r->imageheight, 0, 0, interlaced ? 1u : 0u};
    const uint64_t total = uint64_t{r->imagewidth} * r->imageheight;
    uint64_t produced = 0;
    uint32_t x = 0;
    const uint32_t width = r->imagewidth;
    uint8_t *row = r->row;
    while (produced < total) {
        const int32_t code = NextCode(r, &bits, size);
        if (code < 0) return false;
        if (uint32_t(code) == clear) {
            size = uint32_t(minimum) + 1;
            free = clear + 2;
            previous = -1;
            continue;
        }
        if (uint32_t(code) == end) return false;
        uint32_t sp = 0;
        if (previous < 0) {
            // The first code after a clear code (or of a stream that lacks one) stands for itself.
            if (uint32_t(code) >= clear) return false;
            r->stack[sp++] = uint8_t(code);
            firstbyte = uint8_t(code);
        } else {
            if (uint32_t(code) > free || (uint32_t(code) == free && free >= kLzwCodes)) return false;
            uint32_t current = uint32_t(code);
            if (current == free) {
                r->stack[sp++] = firstbyte;
                current = uint32_t(previous);
            }
            while (current >= clear) {
                if (sp >= kLzwCodes) return false;
                r->stack[sp++] = r->suffix[current];
                current = r->prefix[current];
            }
            if (sp >= kLzwCodes + 1) return false;
            r->stack[sp++] = uint8_t(current);
            firstbyte = uint8_t(current);
            if (free < kLzwCodes) {
                r->prefix[free] = uint16_t(previous);
                r->suffix[free] = firstbyte;
                free++;
                if (free >= (1u << size) && size < 12) size++;
            }
        }
        previous = code;
        // The string is on the stack last byte first.
        while (sp > 0 && produced < total) {
            uint32_t take = width - x;
            if (take > sp) take = sp;
            for (uint32_t i = 0; i < take; i++) row[x + i] = r->stack[sp - 1 - i];
            sp -= take;
            x += take;
            produced += take;
            if (x == width) {
                DrawRow(r, rows.Advance());
                x = 0;
            }
        }
    }
    // The current sub-block is read whole; the ones behind it are skipped.
    SkipSubBlocks(r->in);
    return true;
}

// Decodes images from the stream's position up to frame target (scanning every frame's blocks, and
// decoding none, when target is -1). False when an image fails; true at the end of the stream.
bool DecodeGifImage(gifreaderinfo *r, int64_t target) {
    for (;;) {
        r->table = r->global;
        r->disposal = 0, r->delay = 0, r->transparent = -1;
        const int64_t record = r->in->Tell();
        for (;;) {
            const int b = r->in->Byte();
            if (b < 0 || b == 0x3B) return true;
            if (b == 0x2C) break;
            if (b == 0x21 && !ReadExtension(r)) return false;
        }
        uint8_t d[9];
        if (!r->in->ReadAll(d, 9)) return false;
        r->left = uint32_t{d[0]} | (uint32_t{d[1]} << 8);
        r->top = uint32_t{d[2]} | (uint32_t{d[3]} << 8);
        r->imagewidth = uint32_t{d[4]} | (uint32_t{d[5]} << 8);
        r->imageheight = uint32_t{d[6]} | (uint32_t{d[7]} << 8);
        const uint32_t packed = d[8];
        if (packed & 0x80) {
            if (!ReadTable(r, r->local, packed)) return false;
            r->table = r->local;
        }
        if (target < 0) {
            if (!AppendFrame(r, record)) return false;
            if (r->flags & LOADF_PALETTEONLY) return true;
            // The scan checks the data's framing; the pixels are decoded when a frame is asked for.
            if (r->in->Byte() < 0 || !SkipSubBlocks(r->in)) return false;
            continue;
        }
        if (r->disposal == 2 && r->transparent >= 0 && r->next == 0)
            FillCanvasRect(r, 0, 0, r->width, r->height, ClearValue(r, uint32_t(r->transparent)));
        if (r->disposal == 3) {
            // The backup is made when a frame first asks to be restored.
            if (!r->backup)
                r->backup = static_cast<uint8_t *>(ksos_AllocMem(size_t(r->width) * r->height * r->bpp, 0));
            if (!r->backup) return false;
            CopyRect(r, r->backup, r->canvas);
        }
        if (!DecodeLzw(r, (packed & 0x40) != 0)) return false;
        if (r->next++ == target) return true;
        ApplyGifDisposal(r);
    }
}

} // namespace

gifreaderinfo *OpenGifReader(filestreaminfo *stream, uint32_t flags, uint32_t *width, uint32_t *height,
                             uint32_t *depth, uint32_t *framecount) {
    auto *r = static_cast<gifreaderinfo *>(ksos_AllocMem(sizeof(gifreaderinfo), 1));
    if (!r) {
        if (!(flags & GIFF_KEEPSTREAM)) CloseFileStream(stream);
        return nullptr;
    }
    r->stream = stream;
    r->flags = flags;
    r->transparent = -1;
    r->table = r->global;
    r->in = new (std::nothrow) PictureStreamReader(stream);
    uint8_t h[13];
    if (!r->in || !r->in->ReadAll(h, 13) ||
        (std::memcmp(h, "GIF87", 5) != 0 && std::memcmp(h, "GIF89", 5) != 0)) {
        FreeReader(r);
        return nullptr;
    }
    r->width = uint32_t{h[6]} | (uint32_t{h[7]} << 8);
    r->height = uint32_t{h[8]} | (uint32_t{h[9]} << 8);
    r->background = h[11];
    r->depth = (h[10] & 7) + 1;
    if (r->width == 0 || r->height == 0) {
        FreeReader(r);
        return nullptr;
    }
    if (!(flags & LOADF_HEADERONLY)) {
        bool ok = !(h[10] & 0x80) || ReadTable(r, r->global, h[10]);
        r->bpp = (flags & LOADF_PALETTE) ? 1 : 4;
        if (ok && !(flags & LOADF_PALETTEONLY)) {
            const uint64_t bytes = uint64_t{r->width} * r->height * r->bpp;
            ok = bytes <= kMaxBitmapBytes;
            if (ok) {
                r->canvas = static_cast<uint8_t *>(ksos_AllocMem(bytes, 0));
                r->row = static_cast<uint8_t *>(ksos_AllocMem(65536, 0));
                ok = r->canvas && r->row;
            }
            if (ok) ResetCanvas(r);
        }
        r->first = r->in->Tell();
        r->next = 0;
        if (!ok || !DecodeGifImage(r, -1)) {
            FreeReader(r);
            return nullptr;
        }
        // Ready to compose frame 0.
        r->next = 0;
        r->in->Seek(r->first);
        if (!(flags & LOADF_PALETTEONLY)) r->table = r->global;
    }
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (depth) *depth = r->depth;
    if (framecount) *framecount = r->framecount;
    return r;
}

uint32_t *DecodeGifFrame(gifreaderinfo *r, uint32_t n, uint32_t **palette, uint32_t *depth,
                         int32_t *transparent) {
    if (palette) *palette = nullptr;
    if (transparent) *transparent = -1;
    if (n >= r->framecount) return nullptr;
    uint32_t *pixels = nullptr;
    if (!(r->flags & LOADF_PALETTEONLY)) {
        if (r->next != int64_t{n}) {
            int64_t key = int64_t{n};
            while (key >= 0 && !r->frames[key].key) key--;
            const bool onward = r->next >= 0 && r->next <= int64_t{n} && key <= r->next;
            if (!onward) {
                r->restarts++;
                if (key < 0) {
                    ResetCanvas(r);
                    key = 0;
                }
                r->next = key;
                if (!r->in->Seek(r->frames[key].position)) r->next = -1;
            }
        }
        if (r->next < 0 || !DecodeGifImage(r, int64_t{n}) || r->next != int64_t{n} + 1) {
            r->next = -1;
            return nullptr;
        }
        const size_t bytes = size_t(r->width) * r->height * r->bpp;
        pixels = static_cast<uint32_t *>(ksos_AllocMem(bytes, 0));
        if (pixels) std::memcpy(pixels, r->canvas, bytes);
        ApplyGifDisposal(r);
        if (!pixels) return nullptr;
    }
    if (palette && (r->flags & (LOADF_WANTPALETTE | LOADF_PALETTEONLY))) {
        *palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
        if (*palette) std::memcpy(*palette, r->table, 1024);
    }
    if (depth) *depth = r->depth;
    if (transparent && r->transparent >= 0 && (r->flags & LOADF_TRANSPARENCY))
        *transparent = r->bpp == 1 ? r->transparent : -2;
    return pixels;
}

uint32_t GetGifFrameDelay(const gifreaderinfo *r, uint32_t n) {
    return n < r->framecount ? r->frames[n].delay * 10 : 0;
}

uint32_t GetGifReaderRestarts(const gifreaderinfo *r) { return r->restarts; }

void CloseGifReader(gifreaderinfo *r) { FreeReader(r); }
