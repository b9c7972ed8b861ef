// Sample data lent to plugins: a handle remembers the sample by its identifier, so that a sample
// freed while the plugin held its data is found missing when the data come back.
#include "media/sound/samplepcmapi.h"

#include "core/plugins/pluginapi.h"
#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "media/sound/samples.h"
#include "platform/os/ksos.h"

#include <cstring>

namespace {

struct lentpcminfo {
    ksidinfo sample;
    uint8_t *copy; // NULL when shared
    uint32_t length;
};

} // namespace

void *LoadSamplePcmForPlugin(const ksidinfo *id, int share, void *, pluginsamplepcminfo *description) {
    samplearrayinfo *s;
    if (!id || !description || FindSampleRecord(*id, &s)) return nullptr;
    const pcmbufferinfo *pcm = s->pcm;
    auto *lent = static_cast<lentpcminfo *>(ksos_AllocMem(sizeof(lentpcminfo), 1));
    if (!lent) return nullptr;
    lent->sample = *id;
    lent->length = s->length;
    uint8_t *data = pcm->data;
    if (!share) {
        lent->copy = static_cast<uint8_t *>(ksos_AllocMem(s->length ? s->length : 1, 0));
        if (!lent->copy) {
            ksos_FreeMem(lent);
            return nullptr;
        }
        std::memcpy(lent->copy, pcm->data, s->length);
        data = lent->copy;
    }
    *description =
        pluginsamplepcminfo{data,
                            s->length,
                            pcm->framesize ? s->length / pcm->framesize : 0,
                            pcm->channels,
                            pcm->bits,
                            s->pitch,
                            (pcm->flags & PCMF_BIGENDIAN ? 1u : 0u) | (pcm->flags & PCMF_SIGNED ? 2u : 0u)};
    return lent;
}

void FreeSamplePcmForPlugin(void *handle) {
    auto *lent = static_cast<lentpcminfo *>(handle);
    if (!lent) return;
    samplearrayinfo *s;
    if (lent->copy && FindSampleRecord(lent->sample, &s) == 0 && s->length == lent->length) {
        StopPcmPlayback(s->pcm, -1);
        ksos_FreeMem(s->pcm->data);
        s->pcm->data = lent->copy;
        lent->copy = nullptr;
    }
    ksos_FreeMem(lent->copy);
    ksos_FreeMem(lent);
}

namespace {

// SetAudioAdapter as plugins call it: an adapter gets the engine's channel count unless it asks.
int SetAudioAdapterForPlugin(plugindescinfo *plugin, uint32_t flags, const plugintaginfo *tags) {
    return SetAudioAdapter(plugin, flags, tags, GetAudioChannelCount());
}

} // namespace

void FillSoundPluginSlots(bool on) {
    // The audio sub-table is three untyped slots: api_LoadSamplePCM, api_FreeSamplePCM and
    // SetAudioAdapter.
    pluginaudiobase *audio = GetPluginAudioBase();
    const pluginaudiobase *defaults = GetPluginApiDefaults()->audiobase;
    audio->slot[0] = on ? PluginSlot(LoadSamplePcmForPlugin) : defaults->slot[0];
    audio->slot[1] = on ? PluginSlot(FreeSamplePcmForPlugin) : defaults->slot[1];
    audio->slot[2] = on ? PluginSlot(SetAudioAdapterForPlugin) : defaults->slot[2];
}
