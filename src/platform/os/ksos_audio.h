// The audio output of the operating-system layer: one output device whose callback is our own
// stereo mixer, with one input bus per audio channel of the sound engine. A bus plays PCM data that
// the engine keeps in memory (a sample, its passes and the frames of its last pass) through its own
// rate converter, at a volume and a panning; it reports the start of every pass and its end through
// a small ring of events that the main thread empties.
//
// Threads: every function here runs on the main thread except ksos_MixerRender, which the output
// device calls on its own thread (and tests and benchmarks call directly). The render side never
// allocates, locks or waits; a detach waits for at most one running render call.
#pragma once

#include <cstdint>

extern "C" {

// Flags of a PCM layout.
#define KSOS_PCM_BIGENDIAN 1u // 16-bit samples stored big-endian
#define KSOS_PCM_SIGNED    2u // signed samples (8-bit data without it are unsigned, 128 = silence)

// The highest playback rate a converter takes: faster sources would make the output fall behind.
#define KSOS_AUDIO_MAXRATE 384000u

// What a bus plays; the data stay the caller's and must live until the bus is detached.
struct ksos_audiosource {
    const uint8_t *data; // frames x frame size bytes, stereo interleaved left, right
    uint32_t frames;     // frames of one pass (at least 1)
    uint32_t bits;       // 8 or 16
    uint32_t channels;   // 1 or 2
    uint32_t flags;      // KSOS_PCM_ bits
    uint32_t rate;       // playback rate in Hz
    uint32_t passes;     // passes to play; 0 plays until detached
    uint32_t lastframes; // frames of the final pass (1..frames)
};

// Events of a bus, in the order they happened.
#define KSOS_AUDIOEVENT_START 1 // a pass began; pass is its number, from 1
#define KSOS_AUDIOEVENT_END   2 // the last frame was delivered; pass is the number of passes begun
struct ksos_audioevent {
    uint32_t kind;
    uint32_t pass;
};

// What the platform calls in the sound engine (filled by the sound library; NULL: not called).
struct ksos_audiolinks {
    void (*serviceaudiochannels)(void);         // main thread: post events, reap ended channels
    int (*wakeaudiostreamthread)(void *record); // streamed music (not used by sample buses)
    void (*stopchannelstream)(void *record);
    void (*setmusicstopped)(void *music);
    uint32_t (*rendermodulesamples)(void *player, int16_t *buffer, uint32_t frames);
};
void ksos_SetAudioLinks(const ksos_audiolinks *links); // copied; NULL clears them
// The pump's audio step after every pump and wake-up: the engine's service.
void ksos_HandleAudioEvents(void);

int ksos_InitAudioPlatform(void); // 0
void ksos_FreeAudioPlatform(void);

// The number of buses; only while none is attached. 0 or ERR_MEM.
int ksos_SetAudioBusCount(uint32_t count);
uint32_t ksos_GetAudioBusCount(void);

// Opens the output device (48000 Hz float stereo asked, run at the rate granted) and starts it; a
// stopped device is started again. When it cannot open and fallback is set, SDL's silent "dummy"
// driver takes over. 0 or ERR_OPENAUDIO.
int ksos_OpenAudioGraph(int fallback);
void ksos_StopAudioGraph(void);    // pauses the device; the buses stay
void ksos_DisposeAudioGraph(void); // detaches every bus and closes the device
int ksos_AudioGraphOpen(void);     // 1 while a device is open

// The mixer's rate: the device's once it is open. Without a device the caller may set it, for
// rendering with ksos_MixerRender alone (at any rate of 8000..384000 Hz).
uint32_t ksos_GetMixerRate(void);
// For tests: called on the device's thread with every block of stereo frames the device takes,
// right after the mixer rendered it; NULL removes it.
typedef void (*ksos_deviceobserver)(void *user, const float *frames, uint32_t count);
void ksos_ObserveAudioDevice(ksos_deviceobserver observe, void *user);
void ksos_SetMixerRate(uint32_t rate);

// Attaches a source to a bus, armed (silent until ksos_StartChannel): the converter from the
// source's layout and rate to the mixer's float format, volume 0..64 and panning 0..255. 0,
// ERR_AUDIOCONVERTER (a layout or rate no converter takes), ERR_RENDERCALLBACK (no such bus) or
// ERR_MEM. A bus that plays is detached first.
int ksos_AttachChannelStream(uint32_t bus, const ksos_audiosource *source, uint32_t volume, uint32_t panning);
void ksos_StartChannel(uint32_t bus); // armed -> playing

// Block mode, for streamed channels: the bus plays blocks that a feeder thread hands it in turn
// through two slots. first is the first block (its data, frames and layout; passes are ignored);
// when a block was played its slot is free again and wake(record) is called on the render thread
// (it must not wait: 0 means "busy", and the call is repeated at the next render). A bus whose next
// block is late plays silence until it comes; after the last block it ends as a sample does.
struct ksos_audioblocksource {
    int last;                  // the first block is also the last
    int (*wake)(void *record); // 1 when the feeder was woken
    void *record;
};
int ksos_AttachChannelBlocks(uint32_t bus, const ksos_audiosource *first, const ksos_audioblocksource *blocks,
                             uint32_t volume, uint32_t panning);
// Ring mode, for rendered music (modules): the bus plays signed 16-bit stereo that render(record,
// buffer, frames) writes into a small buffer of the bus's own, called on the render side each time
// the buffer was played (and once at attach, on the caller's thread). render must not allocate,
// lock or wait. The bus plays until it is detached.
struct ksos_audioringsource {
    void (*render)(void *record, int16_t *buffer, uint32_t frames);
    void *record;
    uint32_t rate; // of the rendered frames
};
int ksos_AttachChannelRing(uint32_t bus, const ksos_audioringsource *ring, uint32_t volume, uint32_t panning);
// Feeder side: 1 when the slot it fills next is free.
int ksos_ChannelBlockFree(uint32_t bus);
// Feeder side: hands the next block (the data stay the caller's until its slot is free again). A
// last block of 0 frames ends the stream after the blocks handed before. 1, or 0 when the slot is
// not free.
int ksos_QueueChannelBlock(uint32_t bus, const uint8_t *data, uint32_t frames, int last);
// The source frames the bus has taken from its blocks since the attach.
uint64_t ksos_ChannelBlockFrames(uint32_t bus);
// Stops a bus and releases its converter; waits for at most one running render call.
void ksos_DetachChannelByIndex(uint32_t bus);
// 1 when the bus has delivered its last frame (and its end event is in its ring).
int ksos_ChannelEnded(uint32_t bus);
// The oldest event of the bus: 1 and the event, or 0.
int ksos_NextChannelEvent(uint32_t bus, ksos_audioevent *event);

// Volume 0..64 gives the gain cube root of volume / 64.
float ksos_VolumeToGain(uint32_t volume);
void ksos_SetChannelVolume(uint32_t bus, uint32_t volume);
// Applies volume and panning (each -1: unchanged) only when pitch is -1: a new pitch waits for the
// next start.
void ksos_SetChannelVolumePan(uint32_t bus, int32_t pitch, int32_t volume, int32_t panning);

// Renders frames of interleaved float stereo at the mixer's rate: the sum of every playing bus,
// clipped to -1..1. The output device's callback.
void ksos_MixerRender(float *out, uint32_t frames);

} // extern "C"
