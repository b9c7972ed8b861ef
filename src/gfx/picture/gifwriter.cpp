// The GIF89a writer: a header with an unused 256-entry global table, then per frame a graphic
// control extension, (first frame) the endless loop extension, an image descriptor with its own
// colour table and the LZW data. In difference mode an animation frame shrinks to the rectangle that
// changed since the previous frame, and its unchanged pixels take a pen the frame does not use as
// the transparent index. The caller's bitmap is only read.
#include "core/errors/errors.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/streamwriter.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kHashSlots = 5003;
constexpr uint32_t kMaxCode = 4096;
// The start of the unused global table.
constexpr char kGeneratorNote[] = "local colour tables only";

} // namespace

struct gifwriterinfo {
    filestreaminfo *stream;
    PictureStreamWriter *out;
    uint32_t width, height;
    uint32_t frames;
    uint32_t *previous; // difference mode: the last frame's colours as it looks, 0x00RRGGBB
    uint8_t *frame;     // the pens of the frame being written
};

namespace {

// The classic hash-table LZW encoder, packing codes least significant bit first into sub-blocks.
class LzwEncoder {
public:
    LzwEncoder(PictureStreamWriter *out, uint32_t minimum) : out_(out), minimum_(minimum) {
        clear_ = 1u << minimum;
        end_ = clear_ + 1;
        Reset();
    }

    void Encode(const uint8_t *pens, size_t count) {
        Output(clear_);
        if (count == 0) {
            Output(end_);
            Finish();
            return;
        }
        uint32_t string = pens[0];
        for (size_t i = 1; i < count; i++) {
            const uint32_t c = pens[i];
            const int32_t key = int32_t((c << 12) + string);
            int32_t slot = int32_t((c << 4) + string);
            if (slot >= kHashSlots) slot -= kHashSlots;
            if (keys_[slot] == key) {
                string = codes_[slot];
                continue;
            }
            if (keys_[slot] >= 0) {
                const int32_t step = slot == 0 ? 1 : kHashSlots - slot;
                bool found = false;
                do {
                    slot -= step;
                    if (slot < 0) slot += kHashSlots;
                    if (keys_[slot] == key) {
                        found = true;
                        break;
                    }
                } while (keys_[slot] >= 0);
                if (found) {
                    string = codes_[slot];
                    continue;
                }
            }
            Output(string);
            string = c;
            if (free_ < kMaxCode) {
                codes_[slot] = uint16_t(free_++);
                keys_[slot] = key;
            } else {
                ClearTable();
                restart_ = true;
                Output(clear_);
            }
        }
        Output(string);
        Output(end_);
        Finish();
    }

private:
    void ClearTable() {
        std::memset(keys_, 0xFF, sizeof(keys_));
        free_ = clear_ + 2;
    }
    void Reset() {
        ClearTable();
        size_ = minimum_ + 1;
        largest_ = (1u << size_) - 1;
    }
    void Output(uint32_t code) {
        accumulator_ |= uint64_t{code} << bits_;
        bits_ += size_;
        while (bits_ >= 8) {
            Put(uint8_t(accumulator_));
            accumulator_ >>= 8;
            bits_ -= 8;
        }
        if (restart_) {
            size_ = minimum_ + 1;
            largest_ = (1u << size_) - 1;
            restart_ = false;
        } else if (free_ > largest_) {
            size_++;
            largest_ = size_ == 12 ? kMaxCode : (1u << size_) - 1;
        }
    }
    void Put(uint8_t b) {
        block_[blocklength_++] = b;
        if (blocklength_ == 255) FlushBlock();
    }
    void FlushBlock() {
        if (blocklength_ == 0) return;
        out_->Byte(blocklength_);
        out_->Bytes(block_, blocklength_);
        blocklength_ = 0;
    }
    void Finish() {
        if (bits_ > 0) Put(uint8_t(accumulator_));
        accumulator_ = 0, bits_ = 0;
        FlushBlock();
    }

    PictureStreamWriter *out_;
    uint32_t minimum_, clear_, end_;
    uint32_t size_ = 0, largest_ = 0, free_ = 0;
    bool restart_ = false;
    uint64_t accumulator_ = 0;
    uint32_t bits_ = 0;
    uint8_t block_[255];
    uint32_t blocklength_ = 0;
    int32_t keys_[kHashSlots];
    uint16_t codes_[kHashSlots];
};

void FreeWriter(gifwriterinfo *w) {
    delete w->out;
    ksos_FreeMem(w->previous);
    ksos_FreeMem(w->frame);
    ksos_FreeMem(w);
}

// A pen below 2^depth that no pixel uses, or -1.
int32_t UnusedPen(const uint8_t *pens, size_t count, uint32_t depth) {
    bool used[256] = {};
    for (size_t i = 0; i < count; i++) used[pens[i]] = true;
    for (int32_t pen = int32_t(1u << depth) - 1; pen >= 0; pen--)
        if (!used[pen]) return pen;
    return -1;
}

struct rectinfo {
    uint32_t left, top, width, height;
};

// The bounding box of the pixels whose colour differs from the previous frame's; 2 x 1 at the top
// left when none does.
rectinfo ChangedRect(const gifwriterinfo *w, const uint32_t *palette) {
    uint32_t x0 = w->width, y0 = w->height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < w->height; y++) {
        const uint8_t *pens = w->frame + size_t(y) * w->width;
        const uint32_t *before = w->previous + size_t(y) * w->width;
        for (uint32_t x = 0; x < w->width; x++) {
            if ((palette[pens[x]] & 0xFFFFFF) == before[x]) continue;
            if (x < x0) x0 = x;
            if (x + 1 > x1) x1 = x + 1;
            if (y < y0) y0 = y;
            y1 = y + 1;
        }
    }
    if (x1 == 0) return {0, 0, w->width < 2 ? w->width : 2, 1};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Packs the rectangle's pens to the start of the frame buffer; unchanged pixels become the
// transparent pen. The previous frame takes the frame's colours.
void ReduceToRect(gifwriterinfo *w, const rectinfo &r, const uint32_t *palette, uint8_t transparent) {
    uint8_t *to = w->frame;
    for (uint32_t y = r.top; y < r.top + r.height; y++) {
        const uint8_t *pens = w->frame + size_t(y) * w->width + r.left;
        uint32_t *before = w->previous + size_t(y) * w->width + r.left;
        for (uint32_t x = 0; x < r.width; x++) {
            const uint8_t pen = pens[x];
            const uint32_t colour = palette[pen] & 0xFFFFFF;
            *to++ = colour == before[x] ? transparent : pen;
            before[x] = colour;
        }
    }
}

void RememberFrame(gifwriterinfo *w, const uint32_t *palette) {
    const size_t count = size_t(w->width) * w->height;
    for (size_t i = 0; i < count; i++) w->previous[i] = palette[w->frame[i]] & 0xFFFFFF;
}

} // namespace

int BeginGifWriter(const char *file, int32_t width, int32_t height, gifwriterinfo **writer) {
    *writer = nullptr;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return ERR_BADDIMENSIONS;
    auto *w = static_cast<gifwriterinfo *>(ksos_AllocMem(sizeof(gifwriterinfo), 1));
    if (!w) return ERR_MEM;
    w->width = uint32_t(width), w->height = uint32_t(height);
    w->stream = OpenFileStream(file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!w->stream) {
        FreeWriter(w);
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    w->frame = static_cast<uint8_t *>(ksos_AllocMem(size_t(width) * size_t(height), 0));
    w->out = new (std::nothrow) PictureStreamWriter(w->stream);
    if (!w->frame || !w->out) {
        CloseFileStream(w->stream);
        FreeWriter(w);
        return ERR_MEM;
    }
    PictureStreamWriter &o = *w->out;
    o.Text("GIF89a");
    o.LE16(w->width), o.LE16(w->height);
    o.Byte(0xF7), o.Byte(0), o.Byte(0);
    uint8_t table[768] = {};
    std::memcpy(table, kGeneratorNote, sizeof(kGeneratorNote));
    o.Bytes(table, sizeof(table));
    if (!o.Flush()) {
        CloseFileStream(w->stream);
        FreeWriter(w);
        SetErrorString(file);
        return ERR_WRITE;
    }
    *writer = w;
    return 0;
}

int WriteGifFrame(gifwriterinfo *w, bitmapinfo *bitmap, uint32_t delayms, const uint32_t *palette,
                  uint32_t depth, int32_t transparentpen, int difference, int animation) {
    if (depth < 1) depth = 1;
    if (depth > 8) depth = 8;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    if (!bitmap || bitmap->width < w->width || bitmap->height < w->height) return ERR_LOCKBMAP;
    const uintptr_t lock = LockPlanePixels(bitmap, &pixels, &bytesperrow, 0);
    if (!lock) return ERR_LOCKBMAP;
    // The frame's pens, limited to the table written with it.
    const uint8_t mask = uint8_t((1u << depth) - 1);
    for (uint32_t y = 0; y < w->height; y++) {
        const uint8_t *from = pixels + size_t(y) * bytesperrow;
        uint8_t *to = w->frame + size_t(y) * w->width;
        for (uint32_t x = 0; x < w->width; x++) to[x] = from[x] & mask;
    }
    UnlockPlanePixels(lock);

    const size_t count = size_t(w->width) * w->height;
    int32_t transparent = transparentpen >= 0 ? (transparentpen & mask) : -1;
    uint32_t packed = transparentpen >= 0 ? 0x09 : 0x04;
    const bool reduce = transparentpen < 0 && difference && animation;
    if (reduce) {
        // Unchanged pixels are written in a pen that the frame does not use, one bit deeper when
        // every pen is in use; at depth 8 with every pen used the frame goes out whole.
        transparent = UnusedPen(w->frame, count, depth);
        if (transparent < 0 && depth < 8) transparent = int32_t(1u << depth++);
        if (transparent >= 0) packed = 0x05;
    }
    uint32_t padded[256] = {};
    if (palette) std::memcpy(padded, palette, sizeof(padded));
    rectinfo rect{0, 0, w->width, w->height};
    if (difference) {
        if (!w->previous) {
            w->previous = static_cast<uint32_t *>(ksos_AllocMem(count * sizeof(uint32_t), 0));
            if (!w->previous) return ERR_MEM;
            RememberFrame(w, padded);
        } else if (reduce && transparent >= 0) {
            rect = ChangedRect(w, padded);
            ReduceToRect(w, rect, padded, uint8_t(transparent));
        } else {
            RememberFrame(w, padded);
        }
    }

    PictureStreamWriter &o = *w->out;
    const uint8_t control[8] = {0x21,
                                0xF9,
                                4,
                                uint8_t(packed),
                                uint8_t((delayms / 10) & 255),
                                uint8_t(((delayms / 10) >> 8) & 255),
                                uint8_t(transparent >= 0 ? transparent : int32_t(mask)),
                                0};
    o.Bytes(control, sizeof(control));
    if (w->frames == 0) {
        o.Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    o.Byte(0x2C);
    o.LE16(rect.left), o.LE16(rect.top), o.LE16(rect.width), o.LE16(rect.height);
    o.Byte(0x80 | (depth - 1));
    for (uint32_t i = 0; i < (1u << depth); i++) {
        const uint32_t c = padded[i];
        const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        o.Bytes(rgb, 3);
    }
    const uint32_t minimum = depth < 2 ? 2 : depth;
    o.Byte(minimum);
    auto *encoder = new (std::nothrow) LzwEncoder(&o, minimum);
    if (!encoder) return ERR_MEM;
    encoder->Encode(w->frame, size_t(rect.width) * rect.height);
    delete encoder;
    o.Byte(0);
    w->frames++;
    return o.Flush() ? 0 : ERR_WRITE;
}

int FinishGifWriter(gifwriterinfo *w) {
    if (!w) return 0;
    w->out->Byte(0x3B);
    int error = w->out->Flush() ? 0 : ERR_WRITE;
    if (!CloseFileStream(w->stream) && !error) error = ERR_CLOSEFILE;
    FreeWriter(w);
    return error;
}
