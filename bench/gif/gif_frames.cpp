// Every frame of a 200-frame 640x480 GIF animation composed as ARGB, beside giflib doing the same:
// DGifSlurp, then each frame drawn on a canvas with its colour table, transparency and disposal and
// copied out as our reader hands each frame out. The animation is written once by our writer in
// difference mode (a moving gradient band and a bouncing block over a still background), so most
// frames are small transparent rectangles, as in real animations. Prints the ratio ours / giflib.
#include "core/files/filestream.h"
#include "gfx/bitmap.h"
#include "gfx/picture/gif.h"
#include "peer_ratios.h"
#include "platform/os/ksos.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a test animation and times two ways of composing its frames, our reader and giflib, over
// the same file. The animation is made on first use and its path kept, so the comparison that main
// runs first also pays for the writing, and neither timed loop does. Both sides open the file,
// compose the frames in order and hand out each one as a separately allocated ARGB copy that the
// receiver frees. The benchmarks run only if the two sets of frames match byte for byte.
constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 200;

const std::string &AnimationPath() {
    // The lambda runs once per process, at the first call; later calls return the stored path
    // without touching the file.
    static const std::string path = [] {
        const std::string file = "/tmp/ks_bench_gif_frames.gif";
        std::vector<uint32_t> palette(256);
        // Entries are 0x00RRGGBB words. Entry 100 has red 500 & 255 = 244, green 300 & 255 = 44
        // and blue 155, so it is 0xF42C9B.
        for (uint32_t i = 0; i < 256; i++)
            palette[i] = ((i * 5) & 255) << 16 | ((i * 3) & 255) << 8 | (255 - i);
        gifwriterinfo *writer = nullptr;
        if (BeginGifWriter(file.c_str(), kWidth, kHeight, &writer)) return std::string();
        bitmapinfo *pens = CreateChunkyBitmap(kWidth, kHeight, 1);
        for (uint32_t f = 0; f < kFrames; f++) {
            uint8_t *p = nullptr;
            uint32_t row = 0;
            const uintptr_t lock = LockPlanePixels(pens, &p, &row, 1);
            // The three layers use separate pen ranges: 0 to 7 for the background, 16 to 215 for
            // the band and 220 to 249 for the block. The block is tested last and so covers the
            // band where they meet.
            for (uint32_t y = 0; y < kHeight; y++)
                for (uint32_t x = 0; x < kWidth; x++) {
                    uint8_t pen = uint8_t((x / 40 + y / 40) & 7); // still background
                    // The band starts 3 rows lower in each frame and returns to the top after 160
                    // frames. In frame 150 it starts at row 450, so only 30 of its 48 rows are on
                    // the picture.
                    const uint32_t band = (f * 3) % kHeight;
                    if (y >= band && y < band + 48) pen = uint8_t(16 + ((x + f * 5) % 200)); // moving band
                    // The remainders keep the whole block on the picture. In frame 100 it stands
                    // at x = 700 % 576 = 124 and y = 1100 % 416 = 268.
                    const uint32_t bx = (f * 7) % (kWidth - 64), by = (f * 11) % (kHeight - 64);
                    if (x >= bx && x < bx + 64 && y >= by && y < by + 64) pen = uint8_t(220 + (x ^ y) % 30);
                    // Rows are stepped by the bitmap's own row length, which need not equal the
                    // width.
                    p[size_t(y) * row + x] = pen;
                }
            UnlockPlanePixels(lock);
            WriteGifFrame(writer, pens, 40, palette.data(), 8, -1, 1, 1);
        }
        DeleteChunkyBitmap(pens);
        FinishGifWriter(writer);
        return file;
    }();
    return path;
}

void BM_GifFrames_Ours(benchmark::State &state) {
    const std::string &path = AnimationPath();
    // Opening and closing the reader are timed too, as giflib's opening, slurping and closing are
    // on the other side.
    for (auto _ : state) {
        filestreaminfo *stream = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
        uint32_t frames = 0;
        gifreaderinfo *reader = OpenGifReader(stream, 0, nullptr, nullptr, nullptr, &frames);
        if (!reader || frames != kFrames) {
            state.SkipWithError("the animation does not open");
            break;
        }
        for (uint32_t n = 0; n < frames; n++) {
            uint32_t *pixels = DecodeGifFrame(reader, n, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(pixels);
            ksos_FreeMem(pixels);
        }
        CloseGifReader(reader);
    }
}

// giflib's frames composed as our reader composes them: opaque pixels as table entries with alpha
// 0xFF, the transparent index left out, disposal 2 to the background (alpha 0), 3 to the saved area.
// Each frame is copied out and handed to take, which frees it. False when giflib fails.
template <typename Take>
bool GiflibFrames(const std::string &path, Take take) {
    std::vector<uint32_t> canvas(size_t(kWidth) * kHeight), backup(canvas.size());
    {
        int error = 0;
        GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
        // DGifSlurp decodes all images into SavedImages before any is composed. The count must
        // match too, so that both sides do the same amount of work.
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount != int(kFrames)) return false;
        const ColorMapObject *global = gif->SColorMap;
        const uint32_t background = global ? (global->Colors[gif->SBackGroundColor].Red << 16 |
                                              global->Colors[gif->SBackGroundColor].Green << 8 |
                                              global->Colors[gif->SBackGroundColor].Blue)
                                           : 0;
        // The canvas starts with the background colour at alpha 0, so places no frame has drawn
        // stay transparent in the output.
        std::fill(canvas.begin(), canvas.end(), background);
        for (int i = 0; i < gif->ImageCount; i++) {
            const SavedImage &image = gif->SavedImages[i];
            GraphicsControlBlock gcb{};
            // A frame without a graphics control block leaves gcb as set here: no disposal and a
            // transparent index of -1, which no pen can equal, so all its pixels are drawn.
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            DGifSavedExtensionToGCB(gif, i, &gcb);
            const GifImageDesc &d = image.ImageDesc;
            const ColorMapObject *map = d.ColorMap ? d.ColorMap : global;
            // The table has all 256 entries, so any 8-bit pen is a valid index; pens beyond the
            // colour map give 0.
            uint32_t table[256] = {};
            for (int c = 0; map && c < map->ColorCount; c++)
                table[c] =
                    0xFF000000u | map->Colors[c].Red << 16 | map->Colors[c].Green << 8 | map->Colors[c].Blue;
            // Clips the frame to the canvas on the right and at the bottom. A frame 64 wide at
            // Left 600 would end at 664, so x1 is 640 and 40 columns are drawn. The source rows
            // still advance by the full d.Width.
            const int x1 = std::min<int>(d.Left + d.Width, kWidth),
                      y1 = std::min<int>(d.Top + d.Height, kHeight);
            // The area must be saved before the frame is drawn over it; the disposal step below
            // puts it back.
            if (gcb.DisposalMode == DISPOSE_PREVIOUS)
                for (int y = d.Top; y < y1; y++)
                    std::memcpy(&backup[size_t(y) * kWidth + d.Left], &canvas[size_t(y) * kWidth + d.Left],
                                size_t(x1 - d.Left) * 4);
            for (int y = d.Top; y < y1; y++) {
                const GifByteType *src = image.RasterBits + size_t(y - d.Top) * d.Width;
                uint32_t *dst = &canvas[size_t(y) * kWidth];
                for (int x = d.Left; x < x1; x++) {
                    const int pen = src[x - d.Left];
                    if (pen != gcb.TransparentColor) dst[x] = table[pen];
                }
            }
            // Allocated with ksos_AllocMem because take releases it with ksos_FreeMem, the same
            // call that frees our reader's frames.
            auto *frame = static_cast<uint32_t *>(ksos_AllocMem(canvas.size() * 4, 0));
            std::memcpy(frame, canvas.data(), canvas.size() * 4);
            take(uint32_t(i), frame);
            // Disposal comes after the copy, since it changes only what the next frame is drawn
            // on. For the background case the colour is the transparent entry if the frame has
            // one, else the screen's background entry, with alpha cleared: 0xFF102030 becomes
            // 0x00102030.
            if (gcb.DisposalMode == DISPOSE_BACKGROUND || gcb.DisposalMode == DISPOSE_PREVIOUS)
                for (int y = d.Top; y < y1; y++)
                    for (int x = d.Left; x < x1; x++)
                        canvas[size_t(y) * kWidth + x] =
                            gcb.DisposalMode == DISPOSE_PREVIOUS
                                ? backup[size_t(y) * kWidth + x]
                                : table[gcb.TransparentColor >= 0 ? gcb.TransparentColor
                                                                  : gif->SBackGroundColor] &
                                      0xFFFFFF;
        }
        DGifCloseFile(gif, &error);
    }
    return true;
}

void BM_GifFrames_Giflib(benchmark::State &state) {
    const std::string &path = AnimationPath();
    for (auto _ : state) {
        const bool ok = GiflibFrames(path, [](uint32_t, uint32_t *frame) {
            benchmark::DoNotOptimize(frame);
            ksos_FreeMem(frame);
        });
        if (!ok) {
            state.SkipWithError("giflib does not read the animation");
            break;
        }
    }
}

// Both sides must compose the same frames before their times mean anything.
bool SameFrames() {
    const std::string &path = AnimationPath();
    filestreaminfo *stream = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
    uint32_t frames = 0;
    gifreaderinfo *reader = OpenGifReader(stream, 0, nullptr, nullptr, nullptr, &frames);
    size_t differing = 0;
    const bool ok = reader && GiflibFrames(path, [&](uint32_t n, uint32_t *frame) {
                        uint32_t *ours = DecodeGifFrame(reader, n, nullptr, nullptr, nullptr);
                        // Compares whole words, so even pixels with alpha 0 must agree in their
                        // colour bits. A frame our reader fails to decode counts as differing.
                        if (!ours || std::memcmp(ours, frame, size_t(kWidth) * kHeight * 4) != 0) differing++;
                        ksos_FreeMem(ours);
                        ksos_FreeMem(frame);
                    });
    if (reader) CloseGifReader(reader);
    std::printf("frames compared: %u, differing: %zu\n", frames, differing);
    // The count of differing frames is also 0 when nothing was compared, so ok and the frame count
    // are checked as well.
    return ok && frames == kFrames && differing == 0;
}

// RunWithRatios finds pairs by name, replacing "_Ours" with "_Giflib", so the two function names
// must otherwise stay equal.
BENCHMARK(BM_GifFrames_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifFrames_Giflib)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!SameFrames()) {
        std::fprintf(stderr, "our frames differ from giflib's\n");
        return 1;
    }
    return peerratios::RunWithRatios(argc, argv, "Giflib", "giflib");
}
