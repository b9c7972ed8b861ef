// The IFF ANIM writer: form and chunk headers, the first frame's body through the ILBM body writer,
// and byte-vertical deltas of each later frame against the frame two back.
#include "media/anims/formats/iffanimwriter.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "gfx/picture/bitplanes.h"
#include "gfx/picture/ilbm.h"
#include "gfx/picture/streamwriter.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <memory>
#include <new>

// Turns a sequence of pen bitmaps into one IFF ANIM form, frame by frame. BeginIffAnimWriter
// starts the outer form, WriteIffAnimFrame adds one inner ILBM form per call, and
// FinishIffAnimWriter fills in the outer size and frees the state. A frame becomes bit-planes in
// fresh; the first is stored whole, later ones go through BuildDelta and EncodeIffDeltaColumn. The
// two history buffers take turns: target names the older one, which is compared with the new frame
// and then overwritten by it.
struct iffanimwriterinfo {
    filestreaminfo *file = nullptr;
    std::unique_ptr<PictureStreamWriter> out;
    uint32_t width = 0, height = 0, depth = 0, rowbytes = 0;
    size_t planesize = 0; // bytes of one plane
    std::vector<uint8_t> fresh, history[2];
    uint32_t target = 0; // the history buffer that holds the frame two back
    uint32_t lastpalette[256] = {};
    uint32_t frames = 0;
    int error = 0; // the first write error
};

namespace {

void Chunk(PictureStreamWriter *out, const char *id, uint32_t size) {
    out->Text(id);
    out->BE32(size);
}

// The chunk or form started at `start` (its size field at start + 4) gets its size; odd sizes a pad.
void CloseChunk(PictureStreamWriter *out, int64_t start) {
    // The 8 bytes of id and size field do not count, and neither does the pad: 101 bytes after the
    // header give size 101 and take up 110 in the file.
    const int64_t size = out->Tell() - start - 8;
    out->PatchBE32(start + 4, uint32_t(size));
    if (size & 1) out->Byte(0);
}

void Cmap(PictureStreamWriter *out, const uint32_t *palette, uint32_t colours) {
    Chunk(out, "CMAP", 3 * colours);
    for (uint32_t i = 0; i < colours; i++) {
        out->Byte(palette[i] >> 16 & 255), out->Byte(palette[i] >> 8 & 255), out->Byte(palette[i] & 255);
    }
}

void Anhd(PictureStreamWriter *out, const iffanimwriterinfo *w, uint32_t delayms) {
    Chunk(out, "ANHD", 40);
    out->Byte(w->frames == 0 ? 0 : 5);
    out->Byte(0);
    out->BE16(w->width), out->BE16(w->height), out->BE16(0), out->BE16(0);
    out->BE32(0);
    // Jiffies of a 60 Hz clock, truncated.
    out->BE32(uint32_t(double(delayms) / 1000.0 * 60.0));
    // Interleave 0 tells a reader that the delta applies to the frame two back, the one BuildDelta
    // compares with.
    out->Byte(0), out->Byte(0);
    out->BE32(0);
    for (int i = 0; i < 16; i++) out->Byte(0);
}

// Written for the first frame alone, so the size, depth and transparent pen given there hold for
// the whole animation.
void Bmhd(PictureStreamWriter *out, const iffanimwriterinfo *w, int32_t transparentpen) {
    Chunk(out, "BMHD", 20);
    out->BE16(w->width), out->BE16(w->height), out->BE16(0), out->BE16(0);
    out->Byte(w->depth);
    out->Byte(transparentpen >= 0 ? 2 : 0);
    out->Byte(1), out->Byte(0);
    out->BE16(transparentpen >= 0 ? uint32_t(transparentpen) : 0);
    out->Byte(1), out->Byte(1);
    out->BE16(w->width), out->BE16(w->height);
}

// The rows from `at` on that equal the target, at most limit.
uint32_t Unchanged(const uint8_t *fresh, const uint8_t *target, uint32_t at, uint32_t limit,
                   uint32_t stride) {
    uint32_t n = 0;
    while (n < limit && fresh[size_t(at + n) * stride] == target[size_t(at + n) * stride]) n++;
    return n;
}

uint32_t SameRun(const uint8_t *fresh, uint32_t at, uint32_t limit, uint32_t stride) {
    uint32_t n = 1;
    while (n < limit && fresh[size_t(at + n) * stride] == fresh[size_t(at) * stride]) n++;
    return n;
}

} // namespace

// Picks a skip, a same run or a literal for each stretch of rows. With a target of ten zero rows
// and fresh rows 0 0 7 7 7 7 1 2 0 0 the output is 3 (ops), 2 (skip), 0 4 7 (same run), 0x82 1 2
// (literal).
void EncodeIffDeltaColumn(const uint8_t *fresh, const uint8_t *target, uint32_t rows, uint32_t stride,
                          std::vector<uint8_t> *out) {
    const size_t countat = out->size();
    out->push_back(0);
    if (Unchanged(fresh, target, 0, rows, stride) == rows) return;
    uint32_t ops = 0;
    std::vector<uint8_t> literal;
    auto flush = [&] {
        if (literal.empty()) return;
        // The high bit marks a literal and the low seven bits hold its length, hence the flush at
        // 127 rows.
        out->push_back(uint8_t(0x80 | literal.size()));
        out->insert(out->end(), literal.begin(), literal.end());
        literal.clear();
        ops++;
    };
    for (uint32_t row = 0; row < rows;) {
        const uint32_t remaining = rows - row;
        const uint32_t limit = remaining < 127 ? remaining : 127;
        const uint32_t u = Unchanged(fresh, target, row, limit, stride);
        // A single unchanged row stays in the literal: skipping it would take one byte for the
        // skip and another to start the next literal.
        if (u >= 2) {
            flush();
            // A skip that reaches the last row is left out, as no op after it needs the position.
            if (u < remaining) out->push_back(uint8_t(u)), ops++;
            row += u;
            continue;
        }
        const uint32_t s = limit > 1 ? SameRun(fresh, row, limit, stride) : 1;
        // A same run takes three bytes, so it pays from four rows on; its leading 0 cannot be
        // mistaken for a skip, which is at least 2.
        if (s >= 4) {
            flush();
            out->push_back(0), out->push_back(uint8_t(s)), out->push_back(fresh[size_t(row) * stride]);
            ops++;
            row += s;
            continue;
        }
        literal.push_back(fresh[size_t(row) * stride]);
        row++;
        if (literal.size() == 127) flush();
    }
    flush();
    if (ops <= 255) {
        (*out)[countat] = uint8_t(ops);
        return;
    }
    // Too many ops for the count byte: the whole column as literal runs.
    out->resize(countat + 1);
    // 300 rows become literals of 127, 127 and 46, so 3 ops; kMaxIffAnimHeight keeps the count
    // within 255.
    ops = 0;
    for (uint32_t row = 0; row < rows; ops++) {
        const uint32_t n = rows - row < 127 ? rows - row : 127;
        out->push_back(uint8_t(0x80 | n));
        for (uint32_t i = 0; i < n; i++) out->push_back(fresh[size_t(row + i) * stride]);
        row += n;
    }
    (*out)[countat] = uint8_t(ops);
}

int BeginIffAnimWriter(const char *file, int32_t width, int32_t height, iffanimwriterinfo **writer) {
    *writer = nullptr;
    // Both sizes go into 16-bit fields, and the height must also keep the literal fallback of
    // EncodeIffDeltaColumn within its one-byte count.
    if (width < 1 || height < 1 || width > 65535 || height > kMaxIffAnimHeight) return ERR_WRONGUSAGE;
    auto *w = new (std::nothrow) iffanimwriterinfo;
    if (!w) return ERR_MEM;
    w->file = OpenFileStream(file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!w->file) {
        delete w;
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    w->out.reset(new (std::nothrow) PictureStreamWriter(w->file));
    if (!w->out) {
        CloseFileStream(w->file);
        delete w;
        return ERR_MEM;
    }
    w->width = uint32_t(width), w->height = uint32_t(height);
    w->rowbytes = PlaneRowSize(w->width);
    w->planesize = size_t(w->rowbytes) * w->height;
    Chunk(w->out.get(), "FORM", 0);
    w->out->Text("ANIM");
    *writer = w;
    return 0;
}

namespace {

// The delta of the new planes against the target, as a DLTA chunk's data (16 offsets, then the
// plane lists of the planes that changed).
void BuildDelta(const iffanimwriterinfo *w, const uint8_t *target, std::vector<uint8_t> *data) {
    // 64 bytes hold the 16 big-endian offsets; one left at 0 marks a plane without changes, and
    // the first changed plane lands at 64.
    data->assign(64, 0);
    std::vector<uint8_t> plane;
    for (uint32_t p = 0; p < w->depth; p++) {
        plane.clear();
        const uint8_t *fresh = w->fresh.data() + p * w->planesize;
        const uint8_t *old = target + p * w->planesize;
        bool changed = false;
        for (uint32_t c = 0; c < w->rowbytes; c++) {
            EncodeIffDeltaColumn(fresh + c, old + c, w->height, w->rowbytes, &plane);
            // An unchanged column adds just its 0 count, so the list is c + 1 bytes long until
            // some column changes.
            changed = changed || plane.size() > size_t(c) + 1;
        }
        if (!changed) continue;
        const uint32_t offset = uint32_t(data->size());
        for (int i = 0; i < 4; i++) (*data)[p * 4 + i] = uint8_t(offset >> (24 - 8 * i));
        data->insert(data->end(), plane.begin(), plane.end());
    }
}

} // namespace

int WriteIffAnimFrame(iffanimwriterinfo *w, bitmapinfo *pens, uint32_t delayms, const uint32_t *palette,
                      uint32_t depth, int32_t transparentpen) {
    if (w->error) return w->error;
    // The plane buffers are sized by the first frame's depth, so later frames must keep it.
    if (depth < 1 || depth > 8 || (w->frames > 0 && depth != w->depth)) return ERR_WRONGUSAGE;
    const bool first = w->frames == 0;
    if (first) {
        w->depth = depth;
        try {
            w->fresh.assign(w->planesize * depth, 0);
            w->history[0].resize(w->fresh.size());
            w->history[1].resize(w->fresh.size());
        } catch (const std::bad_alloc &) {
            return ERR_MEM;
        }
    } else {
        std::memset(w->fresh.data(), 0, w->fresh.size());
    }
    // A trial lock, so that a bitmap that cannot be locked is reported before anything of the
    // frame is written.
    uint8_t *probe = nullptr;
    const uintptr_t lock = LockPlanePixels(pens, &probe, nullptr, 0);
    if (!lock) return ERR_LOCKBMAP;
    UnlockPlanePixels(lock);
    ConvertChunkyToPlanar(pens, w->fresh.data(), w->width, w->height, depth);

    std::vector<uint8_t> delta;
    // Built before the form is started: running out of memory here leaves the file and both
    // history buffers as they were.
    if (!first) {
        try {
            BuildDelta(w, w->history[w->target].data(), &delta);
        } catch (const std::bad_alloc &) {
            return ERR_MEM;
        }
    }
    PictureStreamWriter *out = w->out.get();
    const int64_t form = out->Tell();
    Chunk(out, "FORM", 0);
    out->Text("ILBM");
    if (first) Bmhd(out, w, transparentpen);
    Anhd(out, w, delayms);
    const uint32_t colours = 1u << depth;
    if (first || std::memcmp(palette, w->lastpalette, colours * 4) != 0) {
        Cmap(out, palette, colours);
        std::memcpy(w->lastpalette, palette, colours * 4);
    }
    int error = 0;
    if (first) {
        error = WriteIlbmBody(out, w->fresh.data(), w->width, w->height, depth);
        // Frame 1 has no frame two back, so both buffers start as frame 0: frames 1 and 2 are
        // deltas against frame 0, frame 3 against frame 1.
        std::memcpy(w->history[0].data(), w->fresh.data(), w->fresh.size());
        std::memcpy(w->history[1].data(), w->fresh.data(), w->fresh.size());
    } else {
        Chunk(out, "DLTA", uint32_t(delta.size()));
        out->Bytes(delta.data(), delta.size());
        if (delta.size() & 1) out->Byte(0);
        std::memcpy(w->history[w->target].data(), w->fresh.data(), w->fresh.size());
        w->target ^= 1;
    }
    CloseChunk(out, form);
    // Each frame reaches the file before the next, so that a full disk shows at the frame it hits.
    if (!error && (!out->Flush() || !FlushFileStream(w->file))) error = ERR_WRITE;
    // A write error sticks, since the file may then end in the middle of a form.
    if (error == ERR_WRITE) w->error = error;
    if (!error) w->frames++;
    return error;
}

int FinishIffAnimWriter(iffanimwriterinfo *w) {
    if (!w) return 0;
    int error = w->error;
    // The outer size leaves out its own 8-byte header: a file without frames is 12 bytes long and
    // gets 4.
    if (w->out->Tell() > 8) w->out->PatchBE32(4, uint32_t(w->out->Tell() - 8));
    if (!w->out->Flush() && !error) error = ERR_WRITE;
    w->out.reset();
    if (!CloseFileStream(w->file) && !error) error = ERR_WRITE;
    delete w;
    return error;
}
