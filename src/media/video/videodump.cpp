// DumpVideo's engine: the stopped video decoded to its end without threads, every picture shown on
// the display and, with a base name, saved as a numbered picture, the soundtrack as a WAVE file.
#include "media/video/videolib.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "display/videoframes.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/save.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kExtensions[] = {"bmp", "png", "jpg", "gif", "iff"};
constexpr uint32_t kSoundBufferBytes = 262144;
constexpr int32_t kQuality = 90;

void PutLe16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void PutLe32(uint8_t *p, uint32_t v) { PutLe16(p, v & 0xFFFF), PutLe16(p + 2, v >> 16); }

// The RIFF WAVE file of the soundtrack: its header with the sizes left 0 until Finish.
struct wavewriter {
    filestreaminfo *file = nullptr;
    uint32_t data = 0;
    bool failed = false;

    int Open(const std::string &name, uint32_t channels, uint32_t rate) {
        file = OpenFileStream(name.c_str(), FSMODE_WRITE, nullptr);
        if (!file) {
            SetErrorString(name.c_str());
            return ERR_WRITEFILE;
        }
        const uint32_t frame = channels == 2 ? 4 : 2;
        uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLe32(h + 16, 16);
        PutLe16(h + 20, 1);
        PutLe16(h + 22, channels);
        PutLe32(h + 24, rate);
        PutLe32(h + 28, rate * frame);
        PutLe16(h + 32, frame);
        PutLe16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        Write(h, sizeof(h));
        data = 0;
        return 0;
    }
    void Write(const void *bytes, uint32_t n) {
        if (file && !failed && WriteFileStream(file, bytes, n) != int64_t(n)) failed = true;
    }
    void Append(const void *bytes, uint32_t n) {
        Write(bytes, n);
        data += n;
    }
    // Pads the data to a multiple of 4 and writes the sizes.
    void Finish() {
        if (!file) return;
        const uint32_t padded = (data + 3) & ~3u;
        const uint8_t zeros[4] = {};
        Write(zeros, padded - data);
        uint8_t size[4];
        PutLe32(size, padded + 36);
        SeekFileStream(file, 4, 1);
        Write(size, 4);
        PutLe32(size, data);
        SeekFileStream(file, 40, 1);
        Write(size, 4);
        CloseFileStream(file);
        file = nullptr;
    }
};

// Shows the visible part of the picture that frame (a bitmap over the picture's own pixels) wraps.
void Show(displayarrayinfo *d, bitmapinfo *frame, int32_t w, int32_t h, int32_t x, int32_t y) {
    if (!d || !frame) return;
    int32_t sx, sy, dx, dy, cw, ch;
    if (!ClipVideoRect(x, y, w, h, d->width, d->height, &sx, &sy, &dx, &dy, &cw, &ch)) return;
    DrawVideoFrameToDisplay(frame, sx, sy, d, dx, dy, cw, ch);
}

} // namespace

int DumpVideoFrames(vmstateinfo *, videoarrayinfo *v, displayarrayinfo *d, int32_t x, int32_t y,
                    const char *base, uint32_t format) {
    videodriverinfo *driver = GetVideoPlayerDriver(v->player);
    const videoopeninfo &info = *GetVideoPlayerInfo(v->player);
    const int32_t w = int32_t(info.width), h = int32_t(info.height);
    std::vector<uint32_t> picture;
    std::vector<uint8_t> sound;
    try {
        picture.resize(size_t(w) * h);
        if (base) sound.resize(kSoundBufferBytes);
    } catch (...) {
        return ERR_MEM;
    }
    // The display shows the picture buffer itself: no copy a picture.
    bitmapinfo *frame =
        d ? CreateRGBBitmap(uint32_t(w), uint32_t(h), RGBBM_FOREIGN, picture.data()) : nullptr;
    if (d && !frame) return ERR_BITMAP;
    wavewriter wave;
    if (base) {
        if (int err = wave.Open(std::string(base) + ".wav", info.audiochannels, info.audiorate)) {
            DeleteRGBBitmap(frame);
            return err;
        }
    }
    int result = 0;
    for (uint32_t counter = 0;;) {
        videopacketinfo packet{};
        const int got = NextVideoPacket(driver, &packet);
        if (got == -1) break;
        if (got < 0) continue;
        if (packet.stream != 0) {
            for (uint32_t produced = 0, finished = 0; base && !finished;) {
                DecodeVideoSound(driver, packet.data, sound.data(), kSoundBufferBytes, &produced, &finished);
                wave.Append(sound.data(), produced);
            }
            FreeVideoPacket(driver, packet.data);
            continue;
        }
        double time = 0;
        const int complete = DecodeVideoPicture(driver, packet.data, picture.data(), w * 4, &time);
        FreeVideoPacket(driver, packet.data);
        if (complete != 0) continue;
        Show(d, frame, w, h, x, y);
        if (!base) continue;
        char name[1200];
        std::snprintf(name, sizeof(name), "%s%u.%s", base, counter, kExtensions[format]);
        // A picture that cannot be saved ends the dump with the saver's error.
        if ((result = SavePictureFormat(format, picture.data(), w, h, name, -1, nullptr, nullptr, 24, 0,
                                        kQuality)))
            break;
        counter++;
    }
    wave.Finish();
    if (frame) DeleteRGBBitmap(frame);
    // The decoder is at the end: the next play or grab starts from the beginning.
    RewindVideoPlayer(v->player);
    return result;
}
