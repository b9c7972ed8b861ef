// The audio channel engine on the platform's mixer: the table, claiming, status, stopping,
// attributes, the start of samples with their passes, and the main-thread service that posts the
// output's events and reaps ended channels.
#include "media/sound/channels.h"

#include "media/sound/audioadapter.h"
#include "media/sound/streamchannel.h"
#include "platform/os/ksos_audio.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// Plays sounds on numbered channels, through the platform mixer or through the current audio
// adapter. EnsureAudioOpen opens the output and creates the table; FindFreeAudioChannel claims a
// record, which StartPcmPlayback fills; StartArmedChannels then sets the mixer's samples going.
// ServiceAudioChannels has to be called repeatedly, as it posts the mixer's sample events and
// frees channels that ended. Channels become free again through ReleaseChannel or the music
// release link, and the adapter and mixer paths part wherever OnAdapter is asked.
constexpr uint32_t kDefaultChannels = 8;

// Main thread: the table, its size, whether the output is open, and the switches.
audiochannelinfo *g_channels = nullptr;
// Outlives the output: reopening with 0 channels asked takes the last count, and FreeAudioEngine
// sets the default again.
uint32_t g_channelCount = kDefaultChannels;
bool g_engineOpen = false;
osmutexinfo *g_channelMutex = nullptr;
audioeventswitches g_switches{};
// Main thread: the music commands' release of a music channel (set by the sound library).
musicreleasefunc g_releaseMusic = nullptr;

// Does nothing before InitAudioEngine made the mutex. StopAllChannels holds it while
// StopChannelSound takes it again, so the mutex has to allow its owner a second lock.
struct ChannelLock {
    ChannelLock() {
        if (g_channelMutex) ksos_LockMutex(g_channelMutex);
    }
    ~ChannelLock() {
        if (g_channelMutex) ksos_UnlockMutex(g_channelMutex);
    }
};

audiochannelinfo *Channel(int32_t channel) {
    return g_channels && channel >= 0 && uint32_t(channel) < g_channelCount ? &g_channels[channel] : nullptr;
}

// Asked afresh each time, so the adapter must not change while the output is open:
// CloseAudioOutput would then take the wrong branch.
bool OnAdapter() { return GetAudioAdapter() != nullptr; }

// The output delivered the record's last frame.
bool OutputEnded(audiochannelinfo &c, uint32_t index) {
    // With 0 an adapter's channel counts as ended at its last frame, while ServiceAdapterChannels
    // passes 1 and waits a second longer.
    return OnAdapter() ? AdapterChannelEnded(&c, 0) != 0 : ksos_ChannelEnded(index) != 0;
}

// Armed or playing, and not yet ended on the output.
bool HoldsSample(audiochannelinfo &c, uint32_t index) {
    return (c.mode == CHMODE_ARMED || c.mode == CHMODE_PLAYING) && !OutputEnded(c, index);
}

void ReleaseChannel(uint32_t index) {
    const uint32_t mode = g_channels[index].mode;
    // A soundtrack fed through its ring (videosound.h); one that plays its bus by itself is only
    // detached below.
    if ((mode == CHMODE_VIDEO || mode == CHMODE_VIDEOSETUP) && g_channels[index].videoring) {
        ReleaseVideoChannel(&g_channels[index]);
        return;
    }
    if ((mode == CHMODE_MODULE || mode == CHMODE_STREAM) && g_releaseMusic) {
        g_releaseMusic(&g_channels[index], index, false);
        return;
    }
    // Detaching needs the stream and the adapter's channel from the record, so the reset comes
    // after it.
    DetachAudioChannel(&g_channels[index], index, 0);
    ResetAudioChannel(&g_channels[index]);
}

// Passes of a play: times whole passes, or the passes that fill time milliseconds.
void SetPasses(audiochannelinfo *c, uint32_t frames, uint32_t rate, uint32_t time, uint32_t times) {
    // Whole milliseconds, rounded down; 64 bits because frames x 1000 can exceed 32. With 44100
    // frames at 44100 Hz a pass is 1000 ms: a time of 2500 gives 2 passes and a rest of 500, so 3
    // passes, the last of 22050 frames.
    c->passduration = static_cast<uint32_t>(uint64_t(frames) * 1000 / rate);
    // With times 0 and no time given, passes stays 0, which FillSample plays as an endless loop.
    c->passes = times;
    c->lastpassframes = frames;
    c->lastpassduration = c->passduration;
    if (time == 0) return;
    if (c->passduration == 0) {
        // A pass shorter than a millisecond: time x rate / 1000 frames, at least one.
        const uint64_t total = std::max<uint64_t>(1, uint64_t(time) * rate / 1000);
        // Rounded up, so that a shorter last pass counts too. 20 frames at 44100 Hz for 10 ms: 441
        // frames in total, 23 passes, the last of 1 frame.
        c->passes = static_cast<uint32_t>(std::min<uint64_t>((total + frames - 1) / frames, UINT32_MAX));
        c->lastpassframes = static_cast<uint32_t>(total - (uint64_t(c->passes) - 1) * frames);
        c->lastpassduration = time;
        return;
    }
    c->passes = time / c->passduration;
    const uint32_t rest = time % c->passduration;
    // An exact multiple plays that many whole passes.
    if (rest == 0) return;
    c->passes++;
    c->lastpassduration = rest;
    // At least one frame, since a short rest at a low rate rounds down to 0 and would leave the
    // last pass empty.
    c->lastpassframes = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t(rest) * rate / 1000));
}

} // namespace

audioeventswitches &AudioEventSwitches() { return g_switches; }

int InitAudioEngine() {
    if (!g_channelMutex && !(g_channelMutex = ksos_AllocMutex())) return ERR_SEMAPHORE;
    return ksos_InitAudioPlatform();
}

void FreeAudioEngine() {
    // The output closes first, while the platform and the mutex still exist for the releases it
    // makes.
    CloseAudioOutput();
    ksos_FreeAudioPlatform();
    ksos_FreeMutex(g_channelMutex);
    g_channelMutex = nullptr;
    g_channelCount = kDefaultChannels;
    g_switches = {};
}

// With an audio adapter the output is the adapter's: its channel count, no buses. 0 or ERR_OPENAUDIO.
int OpenAdapterOutput(uint32_t *count) {
    *count = GetAudioAdapter()->audiochannels;
    return OpenAdapterAudio();
}

int EnsureAudioOpen(int numchannels, int fallback) {
    // Once open, the channel count asked for is ignored; the mixer's graph is asked to open again,
    // an adapter is left as it is.
    if (g_engineOpen) return OnAdapter() ? 0 : ksos_OpenAudioGraph(fallback);
    if (numchannels < 0) return ERR_OPENAUDIO;
    uint32_t count = numchannels ? uint32_t(numchannels) : g_channelCount;
    if (OnAdapter()) {
        if (int err = OpenAdapterOutput(&count)) return err;
        auto *table =
            static_cast<audiochannelinfo *>(ksos_AllocMem(sizeof(audiochannelinfo) * std::max(count, 1u), 1));
        if (!table) {
            // The audio handle goes back at once, because CloseAudioOutput does nothing while
            // g_engineOpen is false.
            CloseAdapterAudio();
            return ERR_MEM;
        }
        g_channels = table;
        g_channelCount = count;
        g_engineOpen = true;
        return 0;
    }
    auto *table =
        static_cast<audiochannelinfo *>(ksos_AllocMem(sizeof(audiochannelinfo) * std::max(count, 1u), 1));
    if (!table) return ERR_MEM;
    // The globals are set only after the last step that can fail; a failure undoes the earlier
    // steps, and the engine stays closed with its old count.
    if (int err = ksos_SetAudioBusCount(count)) {
        ksos_FreeMem(table);
        return err;
    }
    if (int err = ksos_OpenAudioGraph(fallback)) {
        ksos_SetAudioBusCount(0);
        ksos_FreeMem(table);
        return err;
    }
    g_channels = table;
    g_channelCount = count;
    for (uint32_t i = 0; i < count; i++) ResetAudioChannel(&g_channels[i]);
    g_engineOpen = true;
    return 0;
}

int IsAudioEngineOpen() { return g_engineOpen; }

void CloseAudioOutput() {
    if (!g_engineOpen) return;
    // Videos' soundtracks first: their feeds keep the record until the video frees it.
    for (uint32_t i = 0; i < g_channelCount; i++)
        if (g_channels[i].mode == CHMODE_VIDEO || g_channels[i].mode == CHMODE_VIDEOSETUP) ReleaseChannel(i);
    if (OnAdapter()) {
        // The adapter needs its audio handle to free a channel, so the channels go before
        // CloseAdapterAudio.
        for (uint32_t i = 0; i < g_channelCount; i++)
            if (g_channels[i].mode != CHMODE_FREE) ReleaseChannel(i);
        CloseAdapterAudio();
    } else {
        ksos_DisposeAudioGraph();
        ksos_SetAudioBusCount(0);
    }
    ksos_FreeMem(g_channels);
    g_channels = nullptr;
    g_engineOpen = false;
}

uint32_t GetAudioChannelCount() { return g_channelCount; }

void ResetAudioChannel(audiochannelinfo *record) { *record = audiochannelinfo{}; }

int FindFreeAudioChannel(uint32_t mode, ksidinfo id, int32_t *channel, audiochannelinfo **record) {
    // Ended channels are reaped first, so that they can count as free in the search below.
    ServiceAudioChannels();
    if (!g_channels) return ERR_NOCHANNEL;
    // -1 takes the lowest free channel; a given number is taken even when busy, after stopping
    // what plays there.
    if (*channel == -1) {
        uint32_t i = 0;
        while (i < g_channelCount && g_channels[i].mode != CHMODE_FREE) i++;
        if (i == g_channelCount) return ERR_NOCHANNEL;
        *channel = int32_t(i);
    } else if (!Channel(*channel)) {
        return ERR_CHANNELRANGE;
    } else if (g_channels[*channel].mode != CHMODE_FREE) {
        StopChannelSound(*channel);
    }
    audiochannelinfo *c = &g_channels[*channel];
    ResetAudioChannel(c);
    c->mode = mode;
    c->object = id;
    *record = c;
    return 0;
}

audiochannelinfo *GetAudioChannelRecord(int32_t channel) { return Channel(channel); }

void SetMusicReleaseLink(musicreleasefunc release) { g_releaseMusic = release; }

// Cuts the channel from the output without resetting the record, so that the caller can still read
// passesdone.
void DetachAudioChannel(audiochannelinfo *c, uint32_t index, int pause) {
    if (OnAdapter()) {
        FreeAdapterChannel(c, pause);
        return;
    }
    if (c->stream) StopChannelStream(c->stream, pause, nullptr, &c->passesdone);
    c->stream = nullptr;
    ksos_DetachChannelByIndex(index);
}

int GetChannelStatus(int32_t channel, int32_t *type, ksidinfo *id) {
    *type = KS_TYPE_NOOBJECT;
    *id = ksidinfo{};
    ChannelLock lock;
    audiochannelinfo *c = Channel(channel);
    if (!c) return ERR_CHANNELRANGE;
    if (HoldsSample(*c, uint32_t(channel))) {
        *type = KS_TYPE_SAMPLE;
        *id = c->object;
    } else if (c->mode == CHMODE_MODULE || c->mode == CHMODE_STREAM) {
        *type = KS_TYPE_MUSIC;
        *id = c->object;
    } else if (c->mode == CHMODE_VIDEO || c->mode == CHMODE_VIDEOSETUP) {
        *type = KS_TYPE_VIDEO;
        *id = c->object;
    }
    return 0;
}

int StopChannelSound(int32_t channel) {
    ChannelLock lock;
    audiochannelinfo *c = Channel(channel);
    if (!c) return ERR_CHANNELRANGE;
    if (c->mode != CHMODE_FREE) ReleaseChannel(uint32_t(channel));
    return 0;
}

// Takes no lock itself; the callers here hold it. With the buffer on several channels the lowest
// one is answered.
audiochannelinfo *FindPcmChannel(const pcmbufferinfo *pcm, int32_t *channel) {
    for (uint32_t i = 0; g_channels && i < g_channelCount; i++)
        if (g_channels[i].pcm == pcm && HoldsSample(g_channels[i], i)) {
            if (channel) *channel = int32_t(i);
            return &g_channels[i];
        }
    return nullptr;
}

int IsPcmBufferPlaying(const pcmbufferinfo *pcm) {
    ChannelLock lock;
    return FindPcmChannel(pcm, nullptr) != nullptr;
}

void StopPcmPlayback(const pcmbufferinfo *pcm, int32_t channel) {
    ServiceAudioChannels();
    ChannelLock lock;
    for (uint32_t i = 0; g_channels && i < g_channelCount; i++) {
        // -1 stops every channel with this buffer; a given channel is stopped whatever it plays.
        const bool chosen = channel == -1 ? g_channels[i].pcm == pcm : int32_t(i) == channel;
        if (chosen && g_channels[i].mode != CHMODE_FREE) ReleaseChannel(i);
    }
}

void SetPcmChannelAttributes(const pcmbufferinfo *pcm, int32_t pitch, int32_t volume, int32_t panning,
                             int32_t channel) {
    ChannelLock lock;
    // FindPcmChannel fills in the number, so -1 changes just the first channel that plays the
    // buffer.
    if (channel == -1 && !FindPcmChannel(pcm, &channel)) return;
    if (audiochannelinfo *c = Channel(channel)) {
        if (OnAdapter()) {
            SetAdapterChannelAttributes(c, volume, panning, pitch);
            return;
        }
        if (volume >= 0) c->volume = uint32_t(volume);
        ksos_SetChannelVolumePan(uint32_t(channel), pitch, volume, panning);
    }
}

int StartPcmPlayback(pcmbufferinfo *pcm, ksidinfo id, uint32_t rate, uint32_t volume, uint32_t panning,
                     uint32_t time, uint32_t times, int32_t channel) {
    audiochannelinfo *c;
    if (int err = FindFreeAudioChannel(CHMODE_ARMED, id, &channel, &c)) return err;
    c->pcm = pcm;
    c->passcounter = 1;
    c->volume = volume;
    SetPasses(c, pcm->frames, rate, time, times);
    ksos_GetTime(&c->starttime);
    if (OnAdapter()) {
        // An adapter's channel plays from its allocation.
        c->mode = CHMODE_PLAYING;
        c->panning = panning;
        // Set before AllocAdapterChannel, as the adapter's threads may call FillChannelBuffer once
        // the channel exists. Big-endian 16-bit data need the swap because the format code carries
        // no byte order.
        c->swapbytes = pcm->bits == 16 && (pcm->flags & PCMF_BIGENDIAN) ? 1 : 0;
        if (int err = AllocAdapterChannel(c, PcmFormatCode(pcm->bits, pcm->channels, pcm->flags), rate)) {
            ResetAudioChannel(c);
            return err;
        }
        return 0;
    }
    const ksos_audiosource source{pcm->data,  pcm->frames, pcm->bits, pcm->channels,
                                  pcm->flags, rate,        c->passes, c->lastpassframes};
    // The sample is only attached here and stays armed; StartArmedChannels starts it, so several
    // can be prepared and begun in one pass.
    if (int err = ksos_AttachChannelStream(uint32_t(channel), &source, volume, panning)) {
        ResetAudioChannel(c);
        return err;
    }
    return 0;
}

void StartArmedChannels() {
    for (uint32_t i = 0; g_channels && i < g_channelCount; i++) {
        audiochannelinfo &c = g_channels[i];
        if (c.mode != CHMODE_ARMED) continue;
        c.mode = CHMODE_PLAYING;
        ksos_GetTime(&c.starttime);
        ksos_StartChannel(i);
    }
}

// With an adapter the fill callback posted the events: a record is released a second after its end.
void ServiceAdapterChannels() {
    for (uint32_t i = 0; g_channels && i < g_channelCount; i++) {
        audiochannelinfo &c = g_channels[i];
        if (c.mode == CHMODE_FREE || !AdapterChannelEnded(&c, 1)) continue;
        if ((c.mode == CHMODE_MODULE || c.mode == CHMODE_STREAM) && g_releaseMusic)
            g_releaseMusic(&c, i, false);
        else
            ReleaseChannel(i);
    }
}

void ServiceAudioChannels() {
    if (OnAdapter()) {
        ServiceAdapterChannels();
        return;
    }
    for (uint32_t i = 0; g_channels && i < g_channelCount; i++) {
        audiochannelinfo &c = g_channels[i];
        // A stream that ran out on the mixer is released with true as the last argument; the other
        // calls pass false.
        if (c.mode == CHMODE_STREAM && ksos_ChannelEnded(i)) {
            for (ksos_audioevent e; ksos_NextChannelEvent(i, &e);) {}
            if (g_releaseMusic)
                g_releaseMusic(&c, i, true);
            else
                ReleaseChannel(i);
            continue;
        }
        if (c.mode != CHMODE_PLAYING) continue;
        // Ended first: every event of an ended bus is in its ring by then.
        const bool ended = ksos_ChannelEnded(i);
        ksos_audioevent e;
        while (ksos_NextChannelEvent(i, &e)) {
            c.passcounter = e.pass;
            if (e.kind == KSOS_AUDIOEVENT_START) {
                // The first pass got its start time in StartArmedChannels; later ones get it here,
                // when their event is read.
                if (e.pass > 1) ksos_GetTime(&c.starttime);
                if (g_switches.sampleloop)
                    ksos_PostMessage(KSOS_MSG_SAMPLELOOP, c.object, c.passduration, e.pass, 0, 0);
            } else if (g_switches.sampleend) {
                ksos_PostMessage(KSOS_MSG_SAMPLEEND, c.object, c.passduration, e.pass, c.lastpassduration, 0);
            }
        }
        // Released last, because the messages above read the object and durations from the record,
        // which the release clears.
        if (ended) ReleaseChannel(i);
    }
}

void StopAllChannels() {
    if (!g_engineOpen) return;
    {
        ChannelLock lock;
        for (uint32_t i = 0; i < g_channelCount; i++) StopChannelSound(int32_t(i));
    }
    ServiceAudioChannels();
    // The table and g_engineOpen stay, so the next EnsureAudioOpen just opens the mixer's graph
    // again.
    if (!OnAdapter()) ksos_StopAudioGraph();
}
