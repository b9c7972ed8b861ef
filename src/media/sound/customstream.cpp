// Custom streams: a queue of PCM blocks under a mutex, read by the feeder as a sound stream.
#include "media/sound/customstream.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

// Holds a script-fed sound as a first-in, first-out queue of PCM blocks. Creation fills in the
// stream's layout, queueing appends at the back, and reading copies from the front, dropping each
// block once it is used up. The mutex covers just the queue; position and the last-read counts are
// written by the reader outside it.
struct customstreaminfo {
    std::mutex lock;
    struct block {
        std::vector<uint8_t> data; // empty with end: the end marker
        uint32_t frames = 0, consumed = 0;
        bool end = false;
    };
    std::deque<block> queue; // blocks not yet fully read, oldest first
};

namespace {

customstreaminfo *Custom(soundstreaminfo *s) { return s->custom; }

} // namespace

int CreateCustomStream(uint32_t rate, uint32_t format, soundstreaminfo **stream) {
    *stream = nullptr;
    auto *s = static_cast<soundstreaminfo *>(ksos_AllocMem(sizeof(soundstreaminfo), 1));
    if (!s) return ERR_MEM;
    s->custom = new (std::nothrow) customstreaminfo;
    if (!s->custom) {
        ksos_FreeMem(s);
        return ERR_MEM;
    }
    s->kind = STREAM_CUSTOM;
    s->rate = rate;
    // Format 3 gives 2 channels of 16 bits, so a frame is 2 * 16 / 8 = 4 bytes; format 0 gives 1
    // byte.
    s->channels = format >= 2 ? 2 : 1;
    s->bits = format == 1 || format == 3 ? 16 : 8;
    s->framesize = s->channels * s->bits / 8;
    s->flags = PCMF_SIGNED;
    s->format = PcmFormatCode(s->bits, s->channels, s->flags);
    s->bytesperpacket = s->framesize;
    s->framesperpacket = 1;
    s->subsongs = 1;
    *stream = s;
    return 0;
}

int QueueCustomStreamBlock(soundstreaminfo *s, const void *data, uint32_t frames, bool end) {
    customstreaminfo *c = Custom(s);
    // Built before the lock is taken, so a large copy doesn't hold up the reader.
    customstreaminfo::block b;
    b.end = end;
    if (!end) {
        try {
            b.data.resize(size_t(frames) * s->framesize);
        } catch (...) {
            return ERR_MEM;
        }
        // Without data the zeros from resize stay, which is silence for signed samples.
        if (data) std::memcpy(b.data.data(), data, b.data.size());
        b.frames = frames;
    }
    std::lock_guard<std::mutex> hold(c->lock);
    try {
        c->queue.push_back(std::move(b));
    } catch (...) {
        return ERR_MEM;
    }
    return 0;
}

void FlushCustomStream(soundstreaminfo *s) {
    customstreaminfo *c = Custom(s);
    std::lock_guard<std::mutex> hold(c->lock);
    c->queue.clear();
}

uint32_t QueuedCustomFrames(soundstreaminfo *s) {
    customstreaminfo *c = Custom(s);
    std::lock_guard<std::mutex> hold(c->lock);
    // Summed in 64 bits, since several blocks together can exceed 32 bits; the result is capped
    // instead of wrapping.
    uint64_t frames = 0;
    for (const auto &b : c->queue) frames += b.frames - b.consumed;
    return frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(frames);
}

uint32_t ReadCustomStream(soundstreaminfo *s, void *destination, uint32_t frames, int *end) {
    customstreaminfo *c = Custom(s);
    *end = 0;
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t done = 0;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        while (done < frames && !c->queue.empty()) {
            customstreaminfo::block &b = c->queue.front();
            // The marker stays queued, so later reads also return the end until a flush removes
            // it.
            if (b.end) {
                *end = 1;
                break;
            }
            // Asked for 1000 with 300 left in front, this takes 300, and the next block supplies
            // up to 700. If the marker follows instead, 300 is returned with the end set and no
            // silence added.
            const uint32_t n = frames - done < b.frames - b.consumed ? frames - done : b.frames - b.consumed;
            std::memcpy(out + size_t(done) * s->framesize, b.data.data() + size_t(b.consumed) * s->framesize,
                        size_t(n) * s->framesize);
            b.consumed += n;
            done += n;
            // An empty block also goes here, with n = 0, so it can't stall the loop.
            if (b.consumed == b.frames) c->queue.pop_front();
        }
    }
    if (!*end && done < frames) {
        // An underrun: silence, counted as read (the script is late, the stream goes on).
        std::memset(out + size_t(done) * s->framesize, s->bits == 8 && !(s->flags & PCMF_SIGNED) ? 128 : 0,
                    size_t(frames - done) * s->framesize);
        done = frames;
    }
    s->position += done;
    s->lastframes = done;
    s->lastbytes = done * s->framesize;
    return done;
}

// Frees the queue alone; the stream record remains the caller's.
void FreeCustomStream(soundstreaminfo *s) {
    delete s->custom;
    s->custom = nullptr;
}
