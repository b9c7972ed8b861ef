// The channel engine's side of audio adapters (audioadapter.h): channels allocated from the
// adapter, their attributes, and the fill callback that the adapter's threads call for every
// channel mode (samples with their passes, modules rendered by the replayer, streams played from
// their feeder's blocks). The fill side touches only its own record, the module's player state,
// the streamed channel's blocks and the message queue; it never waits.
#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "media/sound/modplayer.h"
#include "media/sound/streamchannel.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic_ref<uint32_t> Ended(audiochannelinfo *c) { return std::atomic_ref<uint32_t>(c->adapterended); }

void Post(uint32_t type, const audiochannelinfo *c, uint32_t a, uint32_t b, uint32_t d) {
    ksos_PostMessage(type, c->object, a, b, d, 1);
}

// Fill side: the record delivered its last frame; the engine frees it a second later.
void MarkEnded(audiochannelinfo *c) {
    ksos_GetTime(&c->endtime);
    c->endtime.seconds += 1;
    Ended(c).store(1, std::memory_order_release);
}

// Fill side, a sample: the passes, the last one cut to its frames, with their events.
uint32_t FillSample(audiochannelinfo *c, uint8_t *destination, uint32_t frames) {
    const audioeventswitches &events = AudioEventSwitches();
    if (c->startflag) {
        c->startflag = 0;
        ksos_GetTime(&c->starttime);
        if (events.sampleloop)
            Post(KSOS_MSG_SAMPLELOOP, c, c->passduration, c->passcounter, c->lastpassduration);
    }
    const uint32_t framesize = c->framesize;
    uint32_t written = 0;
    // A sample without frames has no pass to loop: it ends at once.
    if (c->pcm->frames == 0) {
        MarkEnded(c);
        return 0;
    }
    while (written < frames) {
        const bool final = c->passes != 0 && c->passcounter >= c->passes;
        const uint32_t end = std::min(final ? c->lastpassframes : c->pcm->frames, c->pcm->frames);
        if (c->position < end) {
            const uint32_t n = std::min(frames - written, end - c->position);
            std::memcpy(destination + size_t(written) * framesize,
                        c->pcm->data + size_t(c->position) * framesize, size_t(n) * framesize);
            written += n;
            c->position += n;
            if (c->position < end) break;
        }
        if (final) {
            if (events.sampleend)
                Post(KSOS_MSG_SAMPLEEND, c, c->passduration, c->passcounter, c->lastpassduration);
            MarkEnded(c);
            break;
        }
        c->position = 0;
        std::atomic_ref<uint32_t>(c->passcounter).fetch_add(1, std::memory_order_relaxed);
        ksos_GetTime(&c->starttime);
        if (events.sampleloop)
            Post(KSOS_MSG_SAMPLELOOP, c, c->passduration, c->passcounter, c->lastpassduration);
    }
    return written;
}

// Fill side, a stream: its feeder's blocks; the end posts "OnMusicEnd".
uint32_t FillStream(audiochannelinfo *c, uint8_t *destination, uint32_t frames) {
    if (c->startflag) {
        c->startflag = 0;
        ksos_GetTime(&c->starttime);
    }
    const uint32_t written = FillFromChannelStream(c->stream, destination, frames);
    if (written < frames) {
        if (AudioEventSwitches().musicend) Post(KSOS_MSG_MUSICEND, c, 0, 0, 0);
        MarkEnded(c);
    }
    return written;
}

// 16-bit data stored big-endian leave in the machine's order: the format code has no byte order.
void SwapToNative(uint8_t *data, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
}

} // namespace

uint32_t FillChannelBuffer(void *, void *, void *destination, uint32_t frames, void *record) {
    auto *c = static_cast<audiochannelinfo *>(record);
    auto *out = static_cast<uint8_t *>(destination);
    if (!c || !out || Ended(c).load(std::memory_order_acquire)) return 0;
    uint32_t written = frames;
    switch (c->mode) {
    case CHMODE_PLAYING: written = FillSample(c, out, frames); break;
    case CHMODE_MODULE: RenderModuleSamples(c->module, reinterpret_cast<int16_t *>(out), frames); break;
    case CHMODE_STREAM: written = FillStream(c, out, frames); break;
    case CHMODE_VIDEO: return FillFromVideoRing(c, out, frames);
    default: return frames;
    }
    if (c->swapbytes) SwapToNative(out, size_t(written) * c->framesize);
    return written;
}

int AllocAdapterChannel(audiochannelinfo *c, int32_t format, uint32_t rate) {
    c->pitch = rate;
    c->framesize = GetPcmFrameSize(format);
    c->startflag = 1;
    c->adapterended = 0;
    c->adapterchannel = AllocAdapterAudioChannel(format, rate, c->volume, FillChannelBuffer, c);
    return c->adapterchannel ? 0 : ERR_ALLOCCHANNEL;
}

void FreeAdapterChannel(audiochannelinfo *c, int pause) {
    FreeAdapterAudioChannel(c->adapterchannel);
    c->adapterchannel = nullptr;
    if (c->stream) StopChannelStream(c->stream, pause, nullptr, &c->passesdone);
    c->stream = nullptr;
}

void SetAdapterChannelAttributes(audiochannelinfo *c, int32_t volume, int32_t panning, int32_t pitch) {
    plugintaginfo tags[4] = {};
    int n = 0;
    const auto change = [&](uint32_t tag, int32_t value, uint32_t *field) {
        if (value < 0 || uint32_t(value) == *field) return;
        *field = uint32_t(value);
        tags[n++] = plugintaginfo{tag, 0, uint64_t(value)};
    };
    change(1, volume, &c->volume);
    change(2, panning, &c->panning);
    change(3, pitch, &c->pitch);
    if (n > 0) SetAdapterAudioAttributes(c->adapterchannel, tags);
}

int StartAdapterStream(audiochannelinfo *c, soundstreaminfo *stream, uint32_t passes) {
    if (int err = StartAdapterChannelStream(stream, passes, &c->stream)) return err;
    c->swapbytes = stream->bits == 16 && (stream->flags & PCMF_BIGENDIAN) ? 1 : 0;
    if (int err = AllocAdapterChannel(c, stream->format, stream->rate)) {
        StopChannelStream(c->stream, 0, nullptr);
        c->stream = nullptr;
        return err;
    }
    return 0;
}

int AdapterChannelEnded(audiochannelinfo *c, int expired) {
    if (!Ended(c).load(std::memory_order_acquire)) return 0;
    if (!expired) return 1;
    ksos_timeval now;
    ksos_GetTime(&now);
    return ksos_CmpTime(&now, &c->endtime) >= 0;
}

uint32_t AdapterPassCounter(audiochannelinfo *c) {
    return std::atomic_ref<uint32_t>(c->passcounter).load(std::memory_order_relaxed);
}
