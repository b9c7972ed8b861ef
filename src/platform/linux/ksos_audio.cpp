// The audio output: an SDL audio device (32-bit float stereo at the rate it grants) whose callback
// is our own mixer. Each bus plays a source held in memory, or (block mode, for streamed channels)
// the blocks a feeder thread hands it one after the other, through a libswresample converter fixed
// at attach time (8-tap polyphase, the source's channels kept) or, at the mixer's own rate, by
// reading the values directly. Loops run through the one converter without a seam; after the last
// pass the converter is drained.
//
// Threads: the main thread owns the bus table, attaches, starts and detaches buses and reads their
// event rings; the device's thread (ksos_MixerRender) owns each playing bus's play state and writes
// its events. Fields both touch are atomics. The render side never allocates, locks or waits: the
// converter's work buffers are sized on the main thread, when attach converts the first chunk. A
// detach takes SDL's device lock, which waits for at most the one render call under way.
#include "platform/os/ksos_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/ksos_ffmpeg.h"
#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_sdl.h"
#include "platform/linux/ksos_sdlapi.h"
#include "vm/vm_errcodes.h"

namespace {

constexpr uint32_t kAskedRate = 48000;
constexpr uint32_t kDeviceFrames = 512;
constexpr uint32_t kRenderBlock = 512; // frames mixed per step
constexpr uint32_t kInputChunk = 1024; // most source frames handed to a converter at once
constexpr uint32_t kRingSize = 16;     // events per bus
constexpr uint32_t kRingFrames = 1024; // frames a ring-mode bus renders at once
constexpr int kFilterTaps = 8;

enum : uint32_t { kIdle = 0, kArmed = 1, kPlaying = 2, kEnded = 3 };

struct audiobus {
    // ---- Set by the main thread while the bus is idle ----
    ksos_audiosource source{};
    uint32_t framesize = 0;
    SwrContext *converter = nullptr;     // NULL: the source's rate is the mixer's (direct reading)
    float *converted = nullptr;          // the converter's output, source channels interleaved
    uint32_t capacity = 0;               // frames of converted
    uint8_t *staging = nullptr;          // signed 8-bit or big-endian input turned into the converter's
    uint32_t chunk = 0;                  // source frames per converter call
    uint32_t volume = 64, panning = 128; // what the gains were made from (main thread)

    // ---- Play state: the render side's while playing ----
    uint32_t pass = 1;
    uint32_t position = 0;  // frames of the current pass consumed
    uint32_t held = 0;      // converted frames held
    uint32_t taken = 0;     // of which already mixed
    bool inputdone = false; // every frame of the last pass went to the converter
    bool drained = false;

    // ---- Block mode: two slots the feeder fills in turn and the render side empties ----
    bool blockmode = false;
    struct blockslot {
        const uint8_t *data = nullptr;
        std::atomic<uint32_t> frames{0}; // 0: empty (the feeder may fill it)
        bool last = false;
    } slots[2];
    uint32_t playing = 0;                // render side: the slot being played
    std::atomic<uint32_t> filling{0};    // the slot the feeder fills next (others may ask)
    bool starved = false;                // render side: the next block was not there yet
    bool wakepending = false;            // render side: the feeder still has to be woken
    std::atomic<bool> streamdone{false}; // the feeder has no more blocks
    std::atomic<uint64_t> consumed{0};   // source frames taken from blocks
    int (*wake)(void *) = nullptr;
    void *wakerecord = nullptr;

    // ---- Ring mode: the bus's buffer, rendered again each time it was played ----
    ksos_audioringsource renderer{};
    int16_t *ringbuffer = nullptr; // kRingFrames stereo frames (owned)

    // ---- Shared ----
    std::atomic<uint32_t> state{kIdle};
    std::atomic<float> left{0}, right{0}; // gains
    ksos_audioevent ring[kRingSize]{};
    std::atomic<uint32_t> head{0}; // written by the producer (render side, or main while idle)
    std::atomic<uint32_t> tail{0}; // written by the main thread
};

// Main thread: the table and its size (the render side reads both while the device runs; they
// change only with the device locked).
std::unique_ptr<audiobus[]> g_buses;
std::atomic<uint32_t> g_busCount{0};
// Main thread: the device and the mixer's rate (read by the render side).
SDL_AudioDeviceID g_device = 0;
bool g_deviceRunning = false;
std::atomic<uint32_t> g_mixRate{kAskedRate};
void CloseDevice();
// A program that ends with the device open stops it before the bus table above is destroyed, so
// that the device's thread never renders from a freed table (statics go in reverse order).
struct deviceclosedatexit {
    ~deviceclosedatexit() { CloseDevice(); }
} g_closeAtExit;
// Main thread: the engine's links.
ksos_audiolinks g_links{};
// Render side: set when a render call produced an event; the main loop is woken once per call.
thread_local bool t_eventPosted = false;

// ---- Events ----

// Producer side. Start events leave the last slot to an end event, which is never dropped.
void PushEvent(audiobus &b, uint32_t kind, uint32_t pass) {
    const uint32_t h = b.head.load(std::memory_order_relaxed);
    const uint32_t used = h - b.tail.load(std::memory_order_acquire);
    if (used >= kRingSize || (kind == KSOS_AUDIOEVENT_START && used >= kRingSize - 1)) return;
    b.ring[h % kRingSize] = ksos_audioevent{kind, pass};
    b.head.store(h + 1, std::memory_order_release);
    t_eventPosted = true;
}

// ---- Gains ----

// Panning 0..255 as 0..1: the ends and the middle exactly.
double PanShare(uint32_t panning) {
    if (panning == 128) return 0.5;
    if (panning >= 255) return 1.0;
    return panning / 255.0;
}

// Mono buses pan at equal power; stereo buses balance (each side x min(1, 2 x its share)).
void SetGains(audiobus &b, uint32_t volume, uint32_t panning) {
    b.volume = volume;
    b.panning = panning;
    const double gain = ksos_VolumeToGain(volume);
    const double p = PanShare(panning);
    double l, r;
    if (b.source.channels == 1) {
        l = p == 1.0 ? 0.0 : std::cos(p * M_PI / 2);
        r = p == 0.0 ? 0.0 : std::sin(p * M_PI / 2);
    } else {
        l = std::min(1.0, 2 * (1 - p));
        r = std::min(1.0, 2 * p);
    }
    b.left.store(static_cast<float>(gain * l), std::memory_order_relaxed);
    b.right.store(static_cast<float>(gain * r), std::memory_order_relaxed);
}

// ---- Reading the source ----

uint32_t PassEnd(const audiobus &b) {
    return b.source.passes != 0 && b.pass == b.source.passes ? b.source.lastframes : b.source.frames;
}

// Render side: asks the feeder for the next block; a busy feeder is asked again at the next call.
void WakeFeeder(audiobus &b) {
    if (b.wakepending && b.wake) b.wakepending = b.wake(b.wakerecord) == 0;
}

// Render side, block mode: plays the next slot when it is filled, else the bus starves (silence)
// until it is; after the last block the input is done. true when frames are there to play.
bool LoadBlock(audiobus &b) {
    const uint32_t frames = b.slots[b.playing].frames.load(std::memory_order_acquire);
    if (frames == 0) {
        b.starved = true;
        if (b.streamdone.load(std::memory_order_acquire) &&
            b.slots[b.playing].frames.load(std::memory_order_acquire) == 0) {
            b.starved = false;
            b.inputdone = true;
        }
        return false;
    }
    b.starved = false;
    b.source.data = b.slots[b.playing].data;
    b.source.frames = b.source.lastframes = frames;
    b.position = 0;
    return true;
}

// Render side, block mode: the block was played; its slot goes back to the feeder.
void FinishBlock(audiobus &b) {
    const bool last = b.slots[b.playing].last;
    b.slots[b.playing].frames.store(0, std::memory_order_release);
    b.playing ^= 1;
    b.wakepending = true;
    WakeFeeder(b);
    if (last)
        b.inputdone = true;
    else
        LoadBlock(b);
}

// Frames consumed: at the end of a pass the next begins (and is reported) or the input is done.
void Advance(audiobus &b, uint32_t frames) {
    b.position += frames;
    if (b.blockmode) {
        b.consumed.fetch_add(frames, std::memory_order_relaxed);
        if (b.position >= b.source.frames) FinishBlock(b);
        return;
    }
    if (b.position < PassEnd(b)) return;
    if (b.ringbuffer) {
        b.renderer.render(b.renderer.record, b.ringbuffer, kRingFrames);
        b.position = 0;
        return;
    }
    if (b.source.passes == 0 || b.pass < b.source.passes) {
        b.pass++;
        b.position = 0;
        PushEvent(b, KSOS_AUDIOEVENT_START, b.pass);
    } else {
        b.inputdone = true;
    }
}

// One sample value as float: 8-bit x / 128, 16-bit x / 32768.
inline float SampleAt(const uint8_t *p, uint32_t bits, uint32_t flags) {
    if (bits == 8) {
        const int v = (flags & KSOS_PCM_SIGNED) ? static_cast<int8_t>(*p) : static_cast<int>(*p) - 128;
        return static_cast<float>(v) * (1.0f / 128);
    }
    const uint16_t u = (flags & KSOS_PCM_BIGENDIAN) ? static_cast<uint16_t>(p[0] << 8 | p[1])
                                                    : static_cast<uint16_t>(p[1] << 8 | p[0]);
    return static_cast<float>(static_cast<int16_t>(u)) * (1.0f / 32768);
}

void ReadDirect(const audiobus &b, uint32_t frames, float *out) {
    const uint8_t *p = b.source.data + static_cast<size_t>(b.position) * b.framesize;
    const uint32_t values = frames * b.source.channels, step = b.source.bits / 8;
    for (uint32_t i = 0; i < values; i++, p += step) out[i] = SampleAt(p, b.source.bits, b.source.flags);
}

// The converter's input for frames from the position: the data themselves, or the staging copy
// for the layouts the converter does not read (signed 8-bit, big-endian 16-bit).
const uint8_t *ConverterInput(audiobus &b, uint32_t frames) {
    const uint8_t *p = b.source.data + static_cast<size_t>(b.position) * b.framesize;
    if (!b.staging) return p;
    const size_t bytes = static_cast<size_t>(frames) * b.framesize;
    if (b.source.bits == 8) {
        for (size_t i = 0; i < bytes; i++) b.staging[i] = p[i] ^ 0x80;
    } else {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            b.staging[i] = p[i + 1];
            b.staging[i + 1] = p[i];
        }
    }
    return b.staging;
}

// Converts the next chunk of the source (or drains the converter after the last pass) into the
// bus's converted frames.
void Refill(audiobus &b, const ffmpegapi *ff) {
    auto *out = reinterpret_cast<uint8_t *>(b.converted);
    int got;
    if (b.inputdone) {
        got = ff->swr_convert(b.converter, &out, static_cast<int>(b.capacity), nullptr, 0);
        if (got <= 0) b.drained = true;
    } else {
        const uint32_t frames = b.starved ? 0 : std::min(b.chunk, PassEnd(b) - b.position);
        const uint8_t *in = ConverterInput(b, frames);
        got = ff->swr_convert(b.converter, &out, static_cast<int>(b.capacity), &in, static_cast<int>(frames));
        if (frames) Advance(b, frames);
    }
    b.held = got > 0 ? static_cast<uint32_t>(got) : 0;
    b.taken = 0;
}

// Fills frames of the bus's own channels; frames past its end are silent. The end is reported
// once the last frame was delivered.
void FillBus(audiobus &b, float *out, uint32_t frames, const ffmpegapi *ff) {
    const uint32_t channels = b.source.channels;
    uint32_t done = 0;
    while (done < frames) {
        // A stream whose next block is late plays silence for the rest of this call.
        if (b.starved && b.taken == b.held && !LoadBlock(b) && !b.inputdone) break;
        if (b.taken < b.held) {
            const uint32_t n = std::min(frames - done, b.held - b.taken);
            std::memcpy(out + done * channels, b.converted + b.taken * channels,
                        sizeof(float) * n * channels);
            b.taken += n;
            done += n;
        } else if (b.inputdone && (!b.converter || b.drained)) {
            PushEvent(b, KSOS_AUDIOEVENT_END, b.pass);
            b.state.store(kEnded, std::memory_order_release);
            break;
        } else if (!b.converter) {
            const uint32_t n = std::min(frames - done, PassEnd(b) - b.position);
            ReadDirect(b, n, out + done * channels);
            Advance(b, n);
            done += n;
        } else {
            Refill(b, ff);
        }
    }
    std::fill(out + done * channels, out + frames * channels, 0.0f);
}

// A test's observer of what the device takes (set by tests before the device opens; read on the
// device's thread).
std::atomic<ksos_deviceobserver> g_deviceObserver{nullptr};
std::atomic<void *> g_deviceObserverUser{nullptr};

void RenderCallback(void *, Uint8 *stream, int bytes) {
    const auto frames = static_cast<uint32_t>(bytes) / (2 * sizeof(float));
    ksos_MixerRender(reinterpret_cast<float *>(stream), frames);
    if (ksos_deviceobserver observe = g_deviceObserver.load(std::memory_order_acquire))
        observe(g_deviceObserverUser.load(std::memory_order_acquire), reinterpret_cast<const float *>(stream),
                frames);
}

void FreeConverter(audiobus &b) {
    if (b.converter) ksos_OpenFfmpeg()->swr_free(&b.converter);
    ksos_FreeMem(b.converted);
    ksos_FreeMem(b.staging);
    ksos_FreeMem(b.ringbuffer);
    b.converted = nullptr;
    b.staging = nullptr;
    b.ringbuffer = nullptr;
}

// Makes the bus's converter and converts the first chunk, so that its buffers have their size
// before the render side uses it. 0 or ERR_AUDIOCONVERTER / ERR_MEM.
int MakeConverter(audiobus &b, uint32_t mixrate) {
    const ffmpegapi *ff = ksos_OpenFfmpeg();
    if (!ff) return ERR_AUDIOCONVERTER;
    AVChannelLayout layout{};
    ff->av_channel_layout_default(&layout, static_cast<int>(b.source.channels));
    const AVSampleFormat input = b.source.bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (ff->swr_alloc_set_opts2(&b.converter, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(mixrate), &layout,
                                input, static_cast<int>(b.source.rate), 0, nullptr) < 0 ||
        !b.converter)
        return ERR_AUDIOCONVERTER;
    ff->av_opt_set_int(b.converter, "filter_size", kFilterTaps, 0);
    if (ff->swr_init(b.converter) < 0) return ERR_AUDIOCONVERTER;
    // About as many output frames per call as a render block, whatever the ratio.
    b.chunk = static_cast<uint32_t>(
        std::clamp<uint64_t>(uint64_t(kInputChunk) * b.source.rate / mixrate, 1, kInputChunk));
    b.capacity = static_cast<uint32_t>(uint64_t(b.chunk) * mixrate / b.source.rate) + 256;
    b.converted = static_cast<float *>(ksos_AllocMem(sizeof(float) * b.capacity * b.source.channels, 0));
    const bool staged = (b.source.bits == 8 && (b.source.flags & KSOS_PCM_SIGNED)) ||
                        (b.source.bits == 16 && (b.source.flags & KSOS_PCM_BIGENDIAN));
    if (staged) b.staging = static_cast<uint8_t *>(ksos_AllocMem(size_t(b.chunk) * b.framesize, 0));
    if (!b.converted || (staged && !b.staging)) return ERR_MEM;
    Refill(b, ff);
    return 0;
}

audiobus *Bus(uint32_t index) { return g_buses && index < g_busCount.load() ? &g_buses[index] : nullptr; }

// Runs fn with the render side kept out (the device's lock, when a device exists).
template <typename F>
void WithRenderHeld(F fn) {
    if (g_device) SDL_LockAudioDevice(g_device);
    fn();
    if (g_device) SDL_UnlockAudioDevice(g_device);
}

void CloseDevice() {
    if (!g_device) return;
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    g_deviceRunning = false;
    SDL_AudioQuit();
}

// Opens the default device of the driver named (NULL: SDL's choice, SDL_AUDIODRIVER).
bool OpenDevice(const char *driver) {
    if (SDL_AudioInit(driver) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = kAskedRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = RenderCallback;
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!g_device) {
        SDL_AudioQuit();
        return false;
    }
    g_mixRate = static_cast<uint32_t>(have.freq);
    return true;
}

// Render side: wakes the main loop when this call produced events (a write to the wake-up
// descriptor: no lock, no allocation).
void ReportAudioEvents() {
    if (!t_eventPosted) return;
    t_eventPosted = false;
    kslinux::SignalMainLoop();
}

} // namespace

void ksos_SetAudioLinks(const ksos_audiolinks *links) { g_links = links ? *links : ksos_audiolinks{}; }

void ksos_HandleAudioEvents(void) {
    if (g_links.serviceaudiochannels) g_links.serviceaudiochannels();
}

int ksos_InitAudioPlatform(void) { return 0; }
void ksos_FreeAudioPlatform(void) {}

int ksos_SetAudioBusCount(uint32_t count) {
    if (count == g_busCount.load()) return 0;
    std::unique_ptr<audiobus[]> table;
    if (count) {
        table.reset(new (std::nothrow) audiobus[count]);
        if (!table) return ERR_MEM;
    }
    for (uint32_t i = 0; i < g_busCount.load(); i++) ksos_DetachChannelByIndex(i);
    WithRenderHeld([&] {
        g_buses.swap(table);
        g_busCount = count;
    });
    return 0;
}

uint32_t ksos_GetAudioBusCount(void) { return g_busCount.load(); }

int ksos_OpenAudioGraph(int fallback) {
    if (g_device) {
        if (!g_deviceRunning) SDL_PauseAudioDevice(g_device, 0);
        g_deviceRunning = true;
        return 0;
    }
    if (!kslinux::OpenSdl()) return ERR_OPENAUDIO;
    if (!OpenDevice(nullptr)) {
        const char *asked = std::getenv("SDL_AUDIODRIVER");
        if (!fallback || (asked && *asked) || !OpenDevice("dummy")) return ERR_OPENAUDIO;
    }
    SDL_PauseAudioDevice(g_device, 0);
    g_deviceRunning = true;
    return 0;
}

void ksos_StopAudioGraph(void) {
    if (g_device && g_deviceRunning) SDL_PauseAudioDevice(g_device, 1);
    g_deviceRunning = false;
}

void ksos_DisposeAudioGraph(void) {
    for (uint32_t i = 0; i < g_busCount.load(); i++) ksos_DetachChannelByIndex(i);
    CloseDevice();
}

int ksos_AudioGraphOpen(void) { return g_device != 0; }

uint32_t ksos_GetMixerRate(void) { return g_mixRate.load(); }

void ksos_SetMixerRate(uint32_t rate) {
    if (!g_device && rate >= 8000 && rate <= KSOS_AUDIO_MAXRATE) g_mixRate = rate;
}

namespace {

int AttachBus(uint32_t index, const ksos_audiosource *source, uint32_t volume, uint32_t panning,
              const ksos_audioblocksource *blocks, const ksos_audioringsource *ring = nullptr) {
    audiobus *b = Bus(index);
    if (!b) return ERR_RENDERCALLBACK;
    if (!source || (!source->data && !ring) || source->frames == 0 ||
        (source->bits != 8 && source->bits != 16) || (source->channels != 1 && source->channels != 2) ||
        source->rate == 0 || source->rate > KSOS_AUDIO_MAXRATE)
        return ERR_AUDIOCONVERTER;
    ksos_DetachChannelByIndex(index);
    b->source = *source;
    if (ring) {
        b->renderer = *ring;
        b->ringbuffer = static_cast<int16_t *>(ksos_AllocMem(sizeof(int16_t) * 2 * kRingFrames, 0));
        if (!b->ringbuffer) return ERR_MEM;
        ring->render(ring->record, b->ringbuffer, kRingFrames);
        b->source.data = reinterpret_cast<const uint8_t *>(b->ringbuffer);
    }
    b->blockmode = blocks != nullptr;
    if (blocks) {
        b->source.passes = 0;
        for (auto &slot : b->slots) slot.frames = 0;
        b->slots[0].data = source->data;
        b->slots[0].last = blocks->last;
        b->slots[0].frames = source->frames;
        b->playing = 0;
        b->filling.store(1, std::memory_order_relaxed);
        b->starved = b->wakepending = false;
        b->streamdone = blocks->last;
        b->consumed = 0;
        b->wake = blocks->wake;
        b->wakerecord = blocks->record;
    }
    if (b->source.lastframes == 0 || b->source.lastframes > b->source.frames)
        b->source.lastframes = b->source.frames;
    b->framesize = source->bits / 8 * source->channels;
    b->pass = 1;
    b->position = 0;
    b->held = b->taken = 0;
    b->inputdone = b->drained = false;
    b->head = 0;
    b->tail = 0;
    PushEvent(*b, KSOS_AUDIOEVENT_START, 1);
    t_eventPosted = false;
    SetGains(*b, volume, panning);
    const uint32_t mixrate = g_mixRate.load();
    if (source->rate != mixrate) {
        if (int err = MakeConverter(*b, mixrate)) {
            FreeConverter(*b);
            return err;
        }
    }
    b->state.store(kArmed, std::memory_order_release);
    return 0;
}

} // namespace

int ksos_AttachChannelStream(uint32_t index, const ksos_audiosource *source, uint32_t volume,
                             uint32_t panning) {
    return AttachBus(index, source, volume, panning, nullptr);
}

int ksos_AttachChannelBlocks(uint32_t index, const ksos_audiosource *first,
                             const ksos_audioblocksource *blocks, uint32_t volume, uint32_t panning) {
    return AttachBus(index, first, volume, panning, blocks);
}

int ksos_AttachChannelRing(uint32_t index, const ksos_audioringsource *ring, uint32_t volume,
                           uint32_t panning) {
    if (!ring || !ring->render) return ERR_AUDIOCONVERTER;
    const ksos_audiosource source{nullptr, kRingFrames, 16, 2, KSOS_PCM_SIGNED, ring->rate, 0, kRingFrames};
    return AttachBus(index, &source, volume, panning, nullptr, ring);
}

int ksos_ChannelBlockFree(uint32_t index) {
    audiobus *b = Bus(index);
    return b && b->blockmode &&
           b->slots[b->filling.load(std::memory_order_acquire)].frames.load(std::memory_order_acquire) == 0;
}

int ksos_QueueChannelBlock(uint32_t index, const uint8_t *data, uint32_t frames, int last) {
    audiobus *b = Bus(index);
    if (!b || !b->blockmode) return 0;
    if (frames == 0) {
        b->streamdone.store(last != 0, std::memory_order_release);
        return 1;
    }
    const uint32_t filling = b->filling.load(std::memory_order_relaxed);
    auto &slot = b->slots[filling];
    if (slot.frames.load(std::memory_order_acquire) != 0) return 0;
    slot.data = data;
    slot.last = last != 0;
    if (last) b->streamdone.store(true, std::memory_order_relaxed);
    slot.frames.store(frames, std::memory_order_release);
    b->filling.store(filling ^ 1, std::memory_order_release);
    return 1;
}

uint64_t ksos_ChannelBlockFrames(uint32_t index) {
    audiobus *b = Bus(index);
    return b ? b->consumed.load(std::memory_order_relaxed) : 0;
}

void ksos_StartChannel(uint32_t index) {
    audiobus *b = Bus(index);
    uint32_t armed = kArmed;
    if (b) b->state.compare_exchange_strong(armed, kPlaying, std::memory_order_acq_rel);
}

void ksos_DetachChannelByIndex(uint32_t index) {
    audiobus *b = Bus(index);
    if (!b || b->state.load() == kIdle) return;
    // An ended bus is no longer touched by the render side; any other waits for its call to end.
    if (b->state.load(std::memory_order_acquire) == kEnded)
        b->state = kIdle;
    else
        WithRenderHeld([b] { b->state = kIdle; });
    FreeConverter(*b);
}

int ksos_ChannelEnded(uint32_t index) {
    audiobus *b = Bus(index);
    return b && b->state.load(std::memory_order_acquire) == kEnded;
}

int ksos_NextChannelEvent(uint32_t index, ksos_audioevent *event) {
    audiobus *b = Bus(index);
    if (!b) return 0;
    const uint32_t t = b->tail.load(std::memory_order_relaxed);
    if (t == b->head.load(std::memory_order_acquire)) return 0;
    *event = b->ring[t % kRingSize];
    b->tail.store(t + 1, std::memory_order_release);
    return 1;
}

float ksos_VolumeToGain(uint32_t volume) {
    return static_cast<float>(std::cbrt(std::min<uint32_t>(volume, 64) / 64.0));
}

void ksos_SetChannelVolume(uint32_t index, uint32_t volume) {
    ksos_SetChannelVolumePan(index, -1, volume, -1);
}

void ksos_SetChannelVolumePan(uint32_t index, int32_t pitch, int32_t volume, int32_t panning) {
    audiobus *b = Bus(index);
    if (!b || pitch != -1 || b->state.load() == kIdle) return;
    if (volume >= 0) b->volume = static_cast<uint32_t>(std::min(volume, 64));
    if (panning >= 0) b->panning = static_cast<uint32_t>(std::min(panning, 255));
    SetGains(*b, b->volume, b->panning);
}

void ksos_MixerRender(float *out, uint32_t frames) {
    std::fill(out, out + size_t(frames) * 2, 0.0f);
    const uint32_t count = g_busCount.load(std::memory_order_acquire);
    audiobus *buses = g_buses.get();
    const ffmpegapi *ff = nullptr;
    float block[kRenderBlock * 2];
    for (uint32_t i = 0; i < count; i++) {
        audiobus &b = buses[i];
        if (b.state.load(std::memory_order_acquire) != kPlaying) continue;
        if (b.converter && !ff) ff = ksos_OpenFfmpeg();
        WakeFeeder(b);
        const uint32_t channels = b.source.channels;
        for (uint32_t start = 0; start < frames; start += kRenderBlock) {
            const uint32_t n = std::min(kRenderBlock, frames - start);
            const float l = b.left.load(std::memory_order_relaxed),
                        r = b.right.load(std::memory_order_relaxed);
            FillBus(b, block, n, ff);
            float *o = out + size_t(start) * 2;
            for (uint32_t f = 0; f < n; f++) {
                o[2 * f] += block[f * channels] * l;
                o[2 * f + 1] += block[f * channels + channels - 1] * r;
            }
            if (b.state.load(std::memory_order_relaxed) != kPlaying) break;
        }
    }
    for (size_t i = 0; i < size_t(frames) * 2; i++) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    ReportAudioEvents();
}

void ksos_ObserveAudioDevice(ksos_deviceobserver observe, void *user) {
    g_deviceObserverUser.store(user, std::memory_order_release);
    g_deviceObserver.store(observe, std::memory_order_release);
}
