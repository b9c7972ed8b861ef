// The audio channel engine: a fixed table of channels that every playing sound occupies. The main
// thread claims, fills, starts, changes, stops and reaps channel records; the platform's output
// plays each channel's bus (platform/os/ksos_audio.h) and reports pass starts and ends, which
// ServiceAudioChannels turns into the script's "OnSampleLoop" and "OnSampleEnd" messages.
//
// Threads: everything here runs on the main thread; the render side only reaches the platform's
// buses. The channel mutex is kept for the callers that scan the table while others may (plugins).
#pragma once

#include "core/objects.h"
#include "media/sound/pcm.h"
#include "platform/os/ksos.h"

#include <cstdint>

// Channel modes.
enum : uint32_t {
    CHMODE_FREE = 0,
    CHMODE_ARMED = 1,      // a sample, claimed and attached, silent until started
    CHMODE_PLAYING = 2,    // a sample playing
    CHMODE_MODULE = 3,     // a module music on a ring-mode bus
    CHMODE_STREAM = 4,     // a stream music on a streamed channel
    CHMODE_VIDEO = 5,      // a video's soundtrack (videosound.h)
    CHMODE_VIDEOSETUP = 7, // claimed for a video's soundtrack, being set up
    CHMODE_ENDED = 8,      // the output delivered the last frame; waits to be reaped
};

struct audiochannelinfo {
    pcmbufferinfo *pcm;
    uint32_t mode;
    ksidinfo object;
    uint32_t passes;      // 0: endless
    uint32_t passcounter; // from 1
    uint32_t lastpassframes;
    uint32_t lastpassduration; // ms
    uint32_t passduration;     // ms
    uint32_t volume;
    ksos_timeval starttime;           // when the current pass started
    void *music;                      // the musicarrayinfo of modes 3 and 4
    struct channelstreaminfo *stream; // mode 4: the streamed channel
    // With an audio adapter (audioadapter.h): the adapter's channel, the attributes it was last
    // given, and the play state that its fill callback keeps on the adapter's thread. The fill
    // side writes position, passcounter, startflag, endtime and adapterended (last, with release
    // order); the main thread reads them through atomic references once adapterended is set.
    void *adapterchannel;
    struct moduleplayerinfo *module; // mode 3: the player state the fill callback renders
    uint32_t framesize;              // of the frames the fill callback copies
    uint32_t swapbytes;              // 1: 16-bit data stored big-endian, swapped on the way out
    uint32_t panning;
    uint32_t pitch;
    uint32_t position;                    // frame within the current pass
    uint32_t startflag;                   // the first fill posts the start of the first pass
    uint32_t adapterended;                // 1 once the fill callback delivered the last frame
    uint32_t passesdone;                  // a stopped stream: the passes its output finished
    ksos_timeval endtime;                 // the adapter channel is freed one second after the end
    struct videoaudioringinfo *videoring; // modes 5 and 7: the soundtrack's ring (videosound.h)
};

// The event switches: whether the script has handlers for "onsampleloop" and "onsampleend" (the
// messages are posted only then).
struct audioeventswitches {
    uint32_t sampleloop;
    uint32_t sampleend;
    uint32_t musicend;
    uint32_t videoend;
};
audioeventswitches &AudioEventSwitches();

// The engine's mutex and the platform's audio part. 0 or ERR_SEMAPHORE.
int InitAudioEngine();
void FreeAudioEngine();
// Opens the output once: the table of count channels (the NUMCHANNELS value when not 0, else the
// current count, 8 at first) and the output device (restarted when a CloseAudio stopped it).
// fallback: SDL's silent driver may take over. 0, ERR_OPENAUDIO or ERR_MEM.
int EnsureAudioOpen(int numchannels, int fallback);
int IsAudioEngineOpen();
// Closes the output and frees the table.
void CloseAudioOutput();
uint32_t GetAudioChannelCount();

// Claims a channel (channel -1: the first free; a busy given channel is stopped first), reset,
// with the mode and the id. 0 with *channel and *record, ERR_NOCHANNEL or ERR_CHANNELRANGE.
int FindFreeAudioChannel(uint32_t mode, ksidinfo id, int32_t *channel, audiochannelinfo **record);
void ResetAudioChannel(audiochannelinfo *record);
// The object type playing on a channel (KS_TYPE_SAMPLE, or KS_TYPE_NOOBJECT for nothing) and its
// id. ERR_CHANNELRANGE for a channel outside the table.
int GetChannelStatus(int32_t channel, int32_t *type, ksidinfo *id);
int StopChannelSound(int32_t channel);
// What releases a music channel (modules and streams): it stops the bus and the feeder, resets the
// record and marks the music stopped; ended: the stream reached its end. The music commands set
// it at the library's init (NULL at its cleanup: the channel is only detached).
typedef void (*musicreleasefunc)(audiochannelinfo *channel, uint32_t index, bool ended);
void SetMusicReleaseLink(musicreleasefunc release);
// The record of a channel, or NULL outside the table.
audiochannelinfo *GetAudioChannelRecord(int32_t channel);

// Stops what plays on a record in module or stream mode: the bus or the adapter's channel, and a
// streamed channel's feeder (pause: the stream stays at the frame the output reached, and the
// record's passesdone holds the passes finished).
void DetachAudioChannel(audiochannelinfo *record, uint32_t index, int pause);

// With an audio adapter (audioadapter.h; channelfill.cpp). The fill callback that the adapter's
// threads call with the record: interleaved frames of the channel's format (16-bit data in the
// machine's order), the frames written; fewer than asked: the sound ended.
uint32_t FillChannelBuffer(void *value1, void *value2, void *destination, uint32_t frames, void *record);
// Fill side, a video's soundtrack on an adapter: frames from the record's ring, silence where it
// is empty; all frames asked.
uint32_t FillFromVideoRing(audiochannelinfo *record, uint8_t *destination, uint32_t frames);
// Main thread: what a video's channel does when another sound takes it or the output closes: the
// video is stopped through the video library's link, else the channel is only detached.
void ReleaseVideoChannel(audiochannelinfo *record);
// A channel for the record (its mode, volume and play state set; the rate is kept as its pitch):
// 0 or ERR_ALLOCCHANNEL.
int AllocAdapterChannel(audiochannelinfo *record, int32_t format, uint32_t rate);
// Frees the record's adapter channel, then stops a streamed channel's feeder (pause: the stream
// stays where the adapter had played it).
void FreeAdapterChannel(audiochannelinfo *record, int pause);
// Passes the attributes that differ from the ones the channel has (-1: unchanged); no call when
// none does.
void SetAdapterChannelAttributes(audiochannelinfo *record, int32_t volume, int32_t panning, int32_t pitch);
// Starts a stream on the claimed record: its feeder reads one second ahead and the adapter pulls.
// 0, ERR_AUDIOCONVERTER, ERR_MEM, ERR_THREAD or ERR_ALLOCCHANNEL (the caller resets the record).
int StartAdapterStream(audiochannelinfo *record, struct soundstreaminfo *stream, uint32_t passes);
// 1 once the fill callback delivered the record's last frame; with expired, only once a second has
// passed since (the adapter has played out what it buffered).
int AdapterChannelEnded(audiochannelinfo *record, int expired);
// The record's pass counter as the fill callback keeps it.
uint32_t AdapterPassCounter(audiochannelinfo *record);

// Sample channels.
int IsPcmBufferPlaying(const pcmbufferinfo *pcm);
void StopPcmPlayback(const pcmbufferinfo *pcm, int32_t channel);
void SetPcmChannelAttributes(const pcmbufferinfo *pcm, int32_t pitch, int32_t volume, int32_t panning,
                             int32_t channel);
// The first channel playing pcm (armed or playing), or NULL.
audiochannelinfo *FindPcmChannel(const pcmbufferinfo *pcm, int32_t *channel);
// Claims a channel and attaches the sample, armed. time 0 means unset; times 0 plays endlessly.
int StartPcmPlayback(pcmbufferinfo *pcm, ksidinfo id, uint32_t rate, uint32_t volume, uint32_t panning,
                     uint32_t time, uint32_t times, int32_t channel);
void StartArmedChannels();

// Main thread housekeeping: posts the channels' events and reaps ended channels.
void ServiceAudioChannels();
// Stops every channel and pauses the output (the engine stays open).
void StopAllChannels();
