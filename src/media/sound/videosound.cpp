// Video soundtracks on audio channels (videosound.h). On the platform mixer the channel's bus plays
// blocks: it is attached with a one-frame silent block, and the video's audio thread fills each of
// two buffers in turn and hands it over once the bus has given the slot back. On an audio adapter
// the adapter's channel reads a ring of two blocks' bytes, which the audio thread tops up.
#include "media/sound/videosound.h"

#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_audio.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kPlatformBufferFrames = 2048;
// The most bytes per block: the adapter's buffer size is the plugin's to choose.
constexpr uint64_t kMostBlockBytes = 1u << 24;
const int16_t kSilentFrame[2] = {0, 0};

// Main thread: what stops a video whose channel is taken.
videostopfunc g_stopVideo = nullptr;

} // namespace

struct videoaudioringinfo {
    videosoundtrackinfo track;
    audiochannelinfo *record;
    int32_t channel;
    bool adapter;                // the channel is the adapter's
    uint32_t framesize;          // bytes per frame
    uint32_t blockbytes;         // bytes of one block
    osmutexinfo *mutex;          // pairs the hand-over with detach and the adapter's fill
    std::atomic<bool> detached;  // the output no longer reads the channel
    uint64_t takenatdetach;      // platform: the bus's frames when it was let go
    std::atomic<bool> stop;      // the feed answers -1
    uint32_t next;               // platform: the buffer (and the bus's slot) filled next
    uint8_t *buffers;            // platform: two blocks; adapter: the ring of two blocks' bytes
    uint32_t filllevel;          // adapter: bytes in the ring (under the mutex)
    std::atomic<uint64_t> taken; // adapter: frames the fill callback took from the ring
    uint8_t *staging;            // adapter: what the feed decodes before it goes into the ring
};

namespace {

struct RingLock {
    explicit RingLock(osmutexinfo *m) : mutex(m) { ksos_LockMutex(mutex); }
    ~RingLock() { ksos_UnlockMutex(mutex); }
    osmutexinfo *mutex;
};

void FreeRingMemory(videoaudioringinfo *ring) {
    ksos_FreeMutex(ring->mutex);
    ksos_FreeMem(ring->buffers);
    ksos_FreeMem(ring->staging);
    ksos_FreeMem(ring);
}

// The ring for the claimed record: its blocks, mutex and layout. NULL for ERR_MEM.
videoaudioringinfo *NewRing(const videosoundtrackinfo *track, audiochannelinfo *record, int32_t channel,
                            bool adapter) {
    auto *ring = static_cast<videoaudioringinfo *>(ksos_AllocMem(sizeof(videoaudioringinfo), 1));
    if (!ring) return nullptr;
    new (ring) videoaudioringinfo{};
    ring->track = *track;
    ring->record = record;
    ring->channel = channel;
    ring->adapter = adapter;
    ring->framesize = 2 * track->channels;
    const uint64_t bytes = uint64_t(VideoAudioBufferFrames()) * ring->framesize;
    ring->blockbytes = uint32_t(std::min(bytes, kMostBlockBytes));
    ring->next = 1;
    ring->mutex = ksos_AllocMutex();
    ring->buffers = static_cast<uint8_t *>(ksos_AllocMem(2 * size_t(ring->blockbytes), 1));
    ring->staging =
        adapter ? static_cast<uint8_t *>(ksos_AllocMem(2 * size_t(ring->blockbytes), 1)) : nullptr;
    if (!ring->mutex || !ring->buffers || (adapter && !ring->staging)) {
        FreeRingMemory(ring);
        return nullptr;
    }
    return ring;
}

// Platform: fills the buffer of the slot the bus gave back and hands it over.
int FeedBlock(videoaudioringinfo *ring) {
    bool room;
    {
        // Under the lock: once detached, the bus may be another sound's.
        RingLock lock(ring->mutex);
        room =
            !ring->detached.load(std::memory_order_relaxed) && ksos_ChannelBlockFree(uint32_t(ring->channel));
    }
    if (!room) {
        ksos_Delay(1);
        return 0;
    }
    uint8_t *block = ring->buffers + size_t(ring->next) * ring->blockbytes;
    const int got = ring->track.fill(ring->track.player, block, ring->blockbytes);
    if (got < 0) return got;
    if (got > 0) {
        ksos_Delay(1);
        return got;
    }
    RingLock lock(ring->mutex);
    if (!ring->detached.load(std::memory_order_relaxed) &&
        ksos_QueueChannelBlock(uint32_t(ring->channel), block, ring->blockbytes / ring->framesize, 0))
        ring->next ^= 1;
    return got;
}

// Adapter: tops the ring up to its capacity; the fill runs outside the mutex, so the adapter's
// thread never waits for a decode.
int FeedRing(videoaudioringinfo *ring) {
    const uint32_t capacity = 2 * ring->blockbytes;
    uint32_t level;
    {
        RingLock lock(ring->mutex);
        level = ring->filllevel;
    }
    if (ring->detached.load(std::memory_order_acquire) || level >= capacity) {
        ksos_Delay(1);
        return 0;
    }
    // Whole frames, so that the ring never holds half of one.
    const uint32_t want = (capacity - level) / ring->framesize * ring->framesize;
    const int got = ring->track.fill(ring->track.player, ring->staging, want);
    if (got < 0) return got;
    if (got > 0) {
        ksos_Delay(1);
        return got;
    }
    RingLock lock(ring->mutex);
    // Only the fill side lowers the level meanwhile, so the room is still there.
    std::memcpy(ring->buffers + ring->filllevel, ring->staging, want);
    ring->filllevel += want;
    return got;
}

// The record is the ring's no more: it goes back to the free channels.
void ReleaseRecord(videoaudioringinfo *ring) {
    if (ring->record && ring->record->videoring == ring) ResetAudioChannel(ring->record);
    ring->record = nullptr;
}

} // namespace

uint32_t VideoAudioBufferFrames() {
    const plugindescinfo *adapter = GetAudioAdapter();
    if (adapter && adapter->audiobuffersize != 0) return adapter->audiobuffersize;
    return kPlatformBufferFrames;
}

int AllocVideoAudioChannel(const videosoundtrackinfo *track, videoaudioringinfo **ring) {
    *ring = nullptr;
    if (!track || !track->fill || (track->channels != 1 && track->channels != 2) || track->rate == 0 ||
        track->rate > KSOS_AUDIO_MAXRATE)
        return ERR_AUDIOCONVERTER;
    if (!IsAudioEngineOpen()) return ERR_OPENAUDIO;
    const bool adapter = GetAudioAdapter() != nullptr;
    int32_t channel = track->channel;
    audiochannelinfo *record;
    if (int err = FindFreeAudioChannel(CHMODE_VIDEOSETUP, track->video, &channel, &record)) return err;
    const uint32_t volume = std::min<uint32_t>(track->volume, 64);
    record->volume = volume;
    videoaudioringinfo *r = NewRing(track, record, channel, adapter);
    if (!r) {
        ResetAudioChannel(record);
        return ERR_MEM;
    }
    record->videoring = r;
    int err;
    if (adapter) {
        record->mode = CHMODE_VIDEO;
        err = AllocAdapterChannel(record, track->channels == 2 ? PCM_S16STEREO : PCM_S16MONO, track->rate);
    } else {
        const ksos_audiosource first{reinterpret_cast<const uint8_t *>(kSilentFrame),
                                     1,
                                     16,
                                     track->channels,
                                     KSOS_PCM_SIGNED,
                                     track->rate,
                                     0,
                                     1};
        const ksos_audioblocksource blocks{0, nullptr, record};
        err = ksos_AttachChannelBlocks(uint32_t(channel), &first, &blocks, volume, 128);
        if (!err) {
            record->mode = CHMODE_VIDEO;
            ksos_StartChannel(uint32_t(channel));
        }
    }
    if (err) {
        r->detached = true;
        ReleaseRecord(r);
        FreeRingMemory(r);
        return err;
    }
    *ring = r;
    return 0;
}

int32_t VideoAudioChannel(const videoaudioringinfo *ring) { return ring->channel; }

int FeedVideoSoundtrack(videoaudioringinfo *ring) {
    if (ring->stop.load(std::memory_order_acquire)) return -1;
    const int result = ring->adapter ? FeedRing(ring) : FeedBlock(ring);
    if (result < 0) ring->stop.store(true, std::memory_order_release);
    return result < 0 ? -1 : result;
}

uint64_t VideoSoundtrackFramesTaken(const videoaudioringinfo *ring) {
    if (ring->adapter) return ring->taken.load(std::memory_order_relaxed);
    // The bus counts the silent frame it was attached with.
    const uint64_t frames = ring->detached.load(std::memory_order_acquire)
                                ? ring->takenatdetach
                                : ksos_ChannelBlockFrames(uint32_t(ring->channel));
    return frames > 0 ? frames - 1 : 0;
}

void StopVideoSoundtrackFeed(videoaudioringinfo *ring) { ring->stop.store(true, std::memory_order_release); }

void DetachVideoAudioChannel(videoaudioringinfo *ring) {
    if (!ring || ring->detached.load(std::memory_order_acquire)) return;
    {
        // After this the feed hands nothing over; the bus is let go under the same lock, so no
        // block reaches a bus that another sound took meanwhile.
        RingLock lock(ring->mutex);
        if (!ring->adapter) {
            ring->takenatdetach = ksos_ChannelBlockFrames(uint32_t(ring->channel));
            ksos_DetachChannelByIndex(uint32_t(ring->channel));
        }
        ring->detached.store(true, std::memory_order_release);
    }
    // The adapter may wait for its fill thread, which takes the ring's lock: outside of it.
    if (ring->adapter && ring->record) FreeAdapterChannel(ring->record, 0);
}

void FreeVideoAudioRing(videoaudioringinfo *ring) {
    if (!ring) return;
    DetachVideoAudioChannel(ring);
    ReleaseRecord(ring);
    FreeRingMemory(ring);
}

void SetVideoChannelVolume(videoaudioringinfo *ring, int32_t volume) {
    if (!ring || volume < 0 || !ring->record || ring->detached.load(std::memory_order_acquire)) return;
    const uint32_t v = std::min<uint32_t>(uint32_t(volume), 64);
    if (ring->adapter) {
        SetAdapterChannelAttributes(ring->record, int32_t(v), -1, -1);
        return;
    }
    ring->record->volume = v;
    ksos_SetChannelVolume(uint32_t(ring->channel), v);
}

// A video channel's object is read and written on the main thread only (the mixer reads the object
// of sample channels alone).
void SetVideoChannelObject(videoaudioringinfo *ring, ksidinfo video) {
    if (!ring || !ring->record || ring->detached.load(std::memory_order_acquire)) return;
    ring->record->object = video;
}

void SetVideoStopLink(videostopfunc stop) { g_stopVideo = stop; }

void ReleaseVideoChannel(audiochannelinfo *record) {
    videoaudioringinfo *ring = record->videoring;
    if (g_stopVideo && ring) {
        const ksidinfo video = record->object;
        g_stopVideo(video);
        // The video freed its ring: the record is free again.
        if (record->videoring != ring) return;
    }
    if (ring) {
        DetachVideoAudioChannel(ring);
        ring->record = nullptr;
    }
    ResetAudioChannel(record);
}

uint32_t FillFromVideoRing(audiochannelinfo *record, uint8_t *destination, uint32_t frames) {
    videoaudioringinfo *ring = record->videoring;
    const size_t asked = size_t(frames) * (ring ? ring->framesize : 4);
    if (!ring) {
        std::memset(destination, 0, asked);
        return frames;
    }
    RingLock lock(ring->mutex);
    const size_t taken = std::min<size_t>(asked, ring->filllevel / ring->framesize * ring->framesize);
    std::memcpy(destination, ring->buffers, taken);
    std::memset(destination + taken, 0, asked - taken);
    std::memmove(ring->buffers, ring->buffers + taken, ring->filllevel - taken);
    ring->filllevel -= uint32_t(taken);
    ring->taken.fetch_add(taken / ring->framesize, std::memory_order_relaxed);
    return frames;
}
