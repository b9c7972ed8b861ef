// Streamed channels: the first block is read on the main thread and handed to the bus with the
// attach; a feeder thread then reads each next block while the output plays the one before, woken
// by the render side whenever a block was played. At the end of the stream the feeder goes on from
// its start for every pass still to play, inside the same block, so passes follow without a gap.
// A read that reports the end makes its block the last, whatever the stream's kind.
#include "media/sound/streamchannel.h"

#include "platform/os/ksos.h"
#include "platform/os/ksos_audio.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

struct channelstreaminfo {
    soundstreaminfo *stream;
    uint32_t bus;
    uint32_t passes, passcounter;
    uint32_t blockframes; // one second
    uint32_t start;       // the stream's position at the start
    uint8_t *buffers[2];
    bool single;
    // Without a bus (an audio adapter pulls the frames): the two slots that the feeder fills and
    // the fill callback plays in turn. full is the handover: set by the feeder (release) once a
    // slot's frames and last flag are written, cleared by the fill side when it was played.
    bool adapter = false;
    uint32_t slotframes[2] = {};
    bool slotlast[2] = {};
    std::atomic<int> full[2] = {};
    uint32_t playslot = 0, playoffset = 0; // fill side
    bool wakepending = false;              // fill side: the feeder's lock was busy
    std::atomic<uint64_t> played{0};       // source frames the fill side took
    // The feeder's handshake.
    std::mutex lock;
    std::condition_variable signal;
    bool wake = false, stop = false, waiting = false, ended = false;
    std::thread feeder;
};

namespace {

// Reads one block into buffer: at the stream's end the next pass goes on from its start. The
// frames read; *last when the stream has no more.
uint32_t ReadBlock(channelstreaminfo *c, uint8_t *buffer, bool *last) {
    soundstreaminfo *s = c->stream;
    *last = false;
    uint32_t got = 0;
    while (got < c->blockframes) {
        int end = 0;
        const uint32_t n =
            ReadSoundStream(s, buffer + size_t(got) * s->framesize, c->blockframes - got, &end);
        got += n;
        if (!end && n > 0) continue;
        // The end of this pass: another one from the start, unless this was the last or the stream
        // delivers nothing at all.
        const bool more = c->passes == 0 || c->passcounter < c->passes;
        // A script-fed stream's end marker ends it in any pass: it has no start to go back to.
        if (!more || (n == 0 && s->position == 0) || s->kind == STREAM_CUSTOM) {
            *last = true;
            break;
        }
        c->passcounter++;
        SeekSoundStream(s, 0);
        s->position = 0;
    }
    return got;
}

// Feeder side: whether the slot filled next is free, and handing it a block.
bool SlotFree(channelstreaminfo *c, uint32_t fill) {
    return c->adapter ? c->full[fill].load(std::memory_order_acquire) == 0
                      : ksos_ChannelBlockFree(c->bus) != 0;
}

void QueueBlock(channelstreaminfo *c, uint32_t fill, uint32_t frames, bool last) {
    if (!c->adapter) {
        ksos_QueueChannelBlock(c->bus, c->buffers[fill], frames, last);
        return;
    }
    // An adapter is told of the end with at least one frame: an empty last block is one silent frame.
    if (frames == 0) std::memset(c->buffers[fill], 0, c->stream->framesize);
    c->slotframes[fill] = frames ? frames : 1;
    c->slotlast[fill] = last;
    c->full[fill].store(1, std::memory_order_release);
}

// Render thread: wakes the feeder without waiting (0 when its lock is busy).
int WakeFeeder(void *record) {
    auto *c = static_cast<channelstreaminfo *>(record);
    if (!c->lock.try_lock()) return 0;
    c->wake = true;
    c->lock.unlock();
    c->signal.notify_one();
    return 1;
}

void RunFeeder(channelstreaminfo *c) {
    uint32_t fill = 1;
    std::unique_lock<std::mutex> hold(c->lock);
    while (!c->stop) {
        if (!c->ended && SlotFree(c, fill)) {
            hold.unlock();
            bool last;
            const uint32_t n = ReadBlock(c, c->buffers[fill], &last);
            QueueBlock(c, fill, n, last);
            fill ^= 1;
            hold.lock();
            c->ended = last;
            continue;
        }
        c->waiting = true;
        c->signal.wait(hold, [c] { return c->wake || c->stop; });
        c->waiting = false;
        c->wake = false;
    }
}

void FreeChannel(channelstreaminfo *c) {
    ksos_FreeMem(c->buffers[0]);
    ksos_FreeMem(c->buffers[1]);
    c->~channelstreaminfo();
    ksos_FreeMem(c);
}

} // namespace

namespace {

// The record of a new streamed channel with its blocks and the first block read on the caller's
// thread from the stream's position. 0, ERR_AUDIOCONVERTER or ERR_MEM.
int OpenChannel(soundstreaminfo *stream, uint32_t passes, channelstreaminfo **channel, uint32_t *first) {
    if (stream->format < 0 || stream->rate == 0 || stream->framesize == 0) return ERR_AUDIOCONVERTER;
    void *memory = ksos_AllocMem(sizeof(channelstreaminfo), 1);
    if (!memory) return ERR_MEM;
    auto *c = new (memory) channelstreaminfo{};
    c->stream = stream;
    c->passes = passes;
    c->passcounter = 1;
    c->blockframes = stream->rate;
    c->start = stream->position;
    const size_t bytes = size_t(c->blockframes) * stream->framesize;
    c->buffers[0] = static_cast<uint8_t *>(ksos_AllocMem(bytes, 0));
    c->buffers[1] = static_cast<uint8_t *>(ksos_AllocMem(bytes, 0));
    if (!c->buffers[0] || !c->buffers[1]) {
        FreeChannel(c);
        return ERR_MEM;
    }
    SeekSoundStream(stream, c->start);
    bool last;
    *first = ReadBlock(c, c->buffers[0], &last);
    if (*first == 0) {
        FreeChannel(c);
        return ERR_AUDIOCONVERTER;
    }
    c->single = last;
    c->ended = last;
    *channel = c;
    return 0;
}

// Starts the feeder unless the first block was the last. 0 or ERR_THREAD.
int StartFeeder(channelstreaminfo *c) {
    if (c->single) return 0;
    // Without the right to real-time scheduling (the usual case) the feeder runs with the default
    // attributes.
    try {
        c->feeder = std::thread(RunFeeder, c);
    } catch (...) {
        return ERR_THREAD;
    }
    return 0;
}

} // namespace

int StartChannelStream(soundstreaminfo *stream, uint32_t bus, uint32_t passes, uint32_t volume,
                       uint32_t panning, channelstreaminfo **channel) {
    *channel = nullptr;
    channelstreaminfo *c;
    uint32_t first;
    if (int err = OpenChannel(stream, passes, &c, &first)) return err;
    c->bus = bus;
    const ksos_audiosource source{c->buffers[0], first, stream->bits, stream->channels, stream->flags,
                                  stream->rate,  0,     first};
    const ksos_audioblocksource blocks{c->single ? 1 : 0, WakeFeeder, c};
    if (int err = ksos_AttachChannelBlocks(bus, &source, &blocks, volume, panning)) {
        FreeChannel(c);
        return err;
    }
    if (int err = StartFeeder(c)) {
        ksos_DetachChannelByIndex(bus);
        FreeChannel(c);
        return err;
    }
    ksos_StartChannel(bus);
    *channel = c;
    return 0;
}

int StartAdapterChannelStream(soundstreaminfo *stream, uint32_t passes, channelstreaminfo **channel) {
    *channel = nullptr;
    channelstreaminfo *c;
    uint32_t first;
    if (int err = OpenChannel(stream, passes, &c, &first)) return err;
    c->adapter = true;
    QueueBlock(c, 0, first, c->single);
    if (int err = StartFeeder(c)) {
        FreeChannel(c);
        return err;
    }
    *channel = c;
    return 0;
}

uint32_t FillFromChannelStream(channelstreaminfo *c, uint8_t *destination, uint32_t frames) {
    const uint32_t framesize = c->stream->framesize;
    uint32_t written = 0;
    if (c->wakepending) c->wakepending = !WakeFeeder(c);
    while (written < frames) {
        const uint32_t slot = c->playslot;
        if (!c->full[slot].load(std::memory_order_acquire)) {
            // The feeder is late: silence, never an end.
            std::memset(destination + size_t(written) * framesize, 0, size_t(frames - written) * framesize);
            return frames;
        }
        const uint32_t n = std::min(frames - written, c->slotframes[slot] - c->playoffset);
        std::memcpy(destination + size_t(written) * framesize,
                    c->buffers[slot] + size_t(c->playoffset) * framesize, size_t(n) * framesize);
        written += n;
        c->playoffset += n;
        c->played.fetch_add(n, std::memory_order_relaxed);
        if (c->playoffset < c->slotframes[slot]) continue;
        if (c->slotlast[slot]) return written;
        c->playoffset = 0;
        c->playslot ^= 1;
        c->full[slot].store(0, std::memory_order_release);
        if (!c->single) c->wakepending = !WakeFeeder(c);
    }
    return written;
}

void StopChannelStream(channelstreaminfo *c, int pause, uint32_t *position, uint32_t *passesdone) {
    if (!c) return;
    uint64_t played = c->played.load();
    if (!c->adapter) {
        played = ksos_ChannelBlockFrames(c->bus);
        ksos_DetachChannelByIndex(c->bus);
    }
    if (c->feeder.joinable()) {
        {
            std::lock_guard<std::mutex> hold(c->lock);
            c->stop = true;
        }
        c->signal.notify_one();
        c->feeder.join();
    }
    soundstreaminfo *s = c->stream;
    uint32_t at = 0;
    if (pause && s->totalframes) at = uint32_t((c->start + played) % s->totalframes);
    SeekSoundStream(s, at);
    s->position = at;
    if (position) *position = at;
    if (passesdone) *passesdone = s->totalframes ? uint32_t((c->start + played) / s->totalframes) : 0;
    FreeChannel(c);
}

uint32_t GetChannelStreamFrame(channelstreaminfo *c) {
    const uint64_t played = c->adapter ? c->played.load() : ksos_ChannelBlockFrames(c->bus);
    const uint64_t total = c->stream->totalframes;
    const uint64_t at = c->start + played;
    return uint32_t(total ? at % total : std::min<uint64_t>(at, UINT32_MAX));
}

int IsChannelStreamFed(channelstreaminfo *c) {
    if (c->single) return 1;
    std::lock_guard<std::mutex> hold(c->lock);
    const bool slotfree =
        c->adapter ? (!c->full[0].load() || !c->full[1].load()) : ksos_ChannelBlockFree(c->bus);
    if (c->ended || !slotfree) return c->waiting;
    // A slot is free and the feeder sleeps: its wake-up is still pending.
    if (c->waiting) {
        c->wake = true;
        c->signal.notify_one();
    }
    return 0;
}

int IsChannelStreamSingleBlock(const channelstreaminfo *c) { return c->single; }
