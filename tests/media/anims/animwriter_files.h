// What the anim writer tests share: pen bitmaps from byte vectors, a walker over the chunks of IFF
// and RIFF files, reading files back through the anim stream layer, FFmpeg's decodes and PSNR.
#pragma once

#include "gfx/bitmap.h"
#include "media/anims/animstream.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "support/anim_builder.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace animwritertest {

// A chunky bitmap holding the pens (width x height bytes), the caller's.
inline bitmapinfo *PenBitmap(const std::vector<uint8_t> &pens, uint32_t w, uint32_t h) {
    bitmapinfo *b = CreateChunkyBitmap(w, h, 1);
    uint8_t *to = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(b, &to, &bpr, 1);
    for (uint32_t y = 0; y < h; y++) std::memcpy(to + size_t(y) * bpr, pens.data() + size_t(y) * w, w);
    UnlockPlanePixels(lock);
    return b;
}

inline uint32_t BE32(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
inline uint32_t LE32(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

struct chunk {
    std::string id;
    size_t offset; // of the header
    std::string data;
};

// The chunks between from and to, sizes big-endian (IFF) or little-endian (RIFF); padded to even.
inline std::vector<chunk> Chunks(const std::string &file, size_t from, size_t to, bool bigendian) {
    std::vector<chunk> out;
    while (from + 8 <= to) {
        const uint32_t size = bigendian ? BE32(file, from + 4) : LE32(file, from + 4);
        if (from + 8 + size > to) break;
        out.push_back({file.substr(from, 4), from, file.substr(from + 8, size)});
        from += 8 + size + (size & 1);
    }
    return out;
}

// The frame forms of an IFF ANIM, each as its chunks.
inline std::vector<std::vector<chunk>> IffFrames(const std::string &file) {
    std::vector<std::vector<chunk>> frames;
    if (file.size() < 12 || file.compare(0, 4, "FORM") != 0 || file.compare(8, 4, "ANIM") != 0) return frames;
    for (const chunk &form : Chunks(file, 12, file.size(), true))
        frames.push_back(Chunks(form.data, 4, form.data.size(), true));
    return frames;
}
inline const chunk *Find(const std::vector<chunk> &chunks, const char *id) {
    for (const chunk &c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

// The standard output of a shell command.
inline std::string Shell(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// FFmpeg's decode of every frame as BGRA bytes (empty on failure).
inline std::string FfmpegFrames(const std::string &file, const char *demuxer = nullptr) {
    const std::string out = file + ".bgra";
    const std::string command = std::string("ffmpeg -v error -nostdin -y ") +
                                (demuxer ? std::string("-f ") + demuxer + " " : "") + "-i " + file +
                                " -fps_mode passthrough -f rawvideo -pix_fmt bgra " + out + " 2>&1";
    if (!Shell(command).empty()) return {};
    return TempDir::Read(out);
}

// PSNR of two pictures of 0x..RRGGBB words over their colour bytes.
inline double Psnr(const uint32_t *a, const uint32_t *b, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; i++)
        for (int c = 0; c < 3; c++) {
            const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// BGRA bytes of frame i as 0x00RRGGBB words.
inline std::vector<uint32_t> BgraFrame(const std::string &bytes, size_t pixels, size_t i) {
    std::vector<uint32_t> out(pixels);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + pixels * 4 * i;
    for (size_t k = 0; k < pixels; k++)
        out[k] = uint32_t(p[4 * k + 2]) << 16 | uint32_t(p[4 * k + 1]) << 8 | p[4 * k];
    return out;
}

// A file opened through the anim stream layer.
struct readback {
    animstreaminfo *s = nullptr;
    int32_t w = 0, h = 0, n = 0;
    int error = 0;
    explicit readback(const std::string &file, uint32_t loadpalette = 0) {
        error = OpenAnimStream(file.c_str(), nullptr, nullptr, 0, loadpalette, 0, &s, &w, &h, &n, nullptr,
                               nullptr, nullptr);
    }
    ~readback() { ReleaseAnimStream(s); }
    // Frame i's colours (alpha cleared), or empty.
    std::vector<uint32_t> Frame(int32_t i) {
        void *f = ReadAnimStreamFrame(s, i, 0, nullptr, nullptr, nullptr, nullptr);
        if (!f) return {};
        std::vector<uint32_t> v(static_cast<uint32_t *>(f), static_cast<uint32_t *>(f) + size_t(w) * h);
        for (uint32_t &c : v) c &= 0xFFFFFF;
        FreeAnimStreamFrame(s, f);
        return v;
    }
    // Frame i's pens and palette (loadpalette streams).
    bool Pens(int32_t i, std::vector<uint8_t> *pens, std::vector<uint32_t> *palette) {
        uint32_t *pal = nullptr, depth = 0;
        int32_t pen = -1;
        void *f = ReadAnimStreamFrame(s, i, 0, &pal, &depth, &pen, nullptr);
        if (!f) return false;
        pens->assign(static_cast<uint8_t *>(f), static_cast<uint8_t *>(f) + size_t(w) * h);
        if (pal) palette->assign(pal, pal + 256);
        FreeAnimStreamFrame(s, f);
        ksos_FreeMem(pal);
        return true;
    }
};

// The runtime's temporary folder pointed at a folder of the test's own while this lives, so that
// temporary files left behind can be counted.
class TempFolder {
public:
    TempFolder() {
        char old[1024];
        ksos_GetTempDir(old, sizeof old);
        old_ = old;
        ksos_SetTempDir(dir_.path().c_str());
    }
    ~TempFolder() { ksos_SetTempDir(old_.c_str()); }
    size_t Files() const {
        size_t n = 0;
        if (DIR *d = opendir(dir_.path().c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') n++;
            closedir(d);
        }
        return n;
    }

private:
    TempDir dir_;
    std::string old_;
};

} // namespace animwritertest
