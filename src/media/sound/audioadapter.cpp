// Audio adapter plugins: making a plugin the adapter and the engine's calls into it.
#include "media/sound/audioadapter.h"

#include "core/plugins/pluginadapters.h"
#include "core/plugins/plugincall.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

constexpr uint32_t kAdapterLocked = 1;
constexpr uint32_t kAdapterUpdate = 2;
constexpr uint32_t kDefaultBufferFrames = 2048;
// More channels than any output mixes: a tag asking for more is refused, not allocated.
constexpr uint64_t kMostChannels = 1024;

// Main thread: the current adapter (NULL: the platform mixer) and its audio handle.
plugindescinfo *g_adapter = nullptr;
void *g_audio = nullptr;

using openaudiofn = void *(*)(void *, void *);
using closeaudiofn = void (*)(void *);
using allocchannelfn = void *(*)(void *audio, int32_t format, uint32_t rate, uint32_t volume,
                                 audiofillfunc fill, void *zero, void *record, void *zero2);
using freechannelfn = void (*)(void *audio, void *channel);
using setattributesfn = void (*)(void *audio, void *channel, const plugintaginfo *tags);

// The tags of the installation: 1 buffer size, 2 channel count; others are skipped.
void ReadAdapterTags(plugindescinfo *plugin, const plugintaginfo *tags, bool count) {
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 1) plugin->audiobuffersize = uint32_t(std::min<uint64_t>(t->value, UINT32_MAX));
        if (t->tag == 2 && count) plugin->audiochannels = t->value > kMostChannels ? 0 : uint32_t(t->value);
    }
}

} // namespace

int SetAudioAdapter(plugindescinfo *plugin, uint32_t flags, const plugintaginfo *tags, uint32_t channels) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_AUDIOADAPTER)) return ERR_WRONGUSAGE;
    if ((flags & kAdapterUpdate) && plugin == g_adapter) {
        ReadAdapterTags(plugin, tags, false);
        return 0;
    }
    if (!IsAdapterPhase() || (g_adapter && (g_adapter->audioflags & kAdapterLocked)) || g_audio)
        return ERR_SETADAPTER;
    plugin->audioflags = flags;
    plugin->audiobuffersize = kDefaultBufferFrames;
    plugin->audiochannels = channels;
    ReadAdapterTags(plugin, tags, true);
    if (plugin->audiochannels == 0) {
        // Nothing becomes current: the platform mixer (or the adapter before) stays.
        plugin->audioflags = 0;
        return ERR_SETADAPTER;
    }
    g_adapter = plugin;
    return 0;
}

const plugindescinfo *GetAudioAdapter() { return g_adapter; }

void ForgetAudioAdapter(const plugindescinfo *plugin) {
    if (plugin && plugin == g_adapter) g_adapter = nullptr;
}

int OpenAdapterAudio() {
    // The loader binds the entry points after the plugin initialised: they are checked here.
    if (!g_adapter || !g_adapter->OpenAudio || !g_adapter->CloseAudio || !g_adapter->AllocAudioChannel ||
        !g_adapter->FreeAudioChannel || !g_adapter->SetChannelAttributes)
        return ERR_OPENAUDIO;
    if (!g_audio)
        g_audio = CallPluginEntry(g_adapter, SlotAs<openaudiofn>(g_adapter->OpenAudio), (void *)nullptr,
                                  (void *)nullptr);
    return g_audio ? 0 : ERR_OPENAUDIO;
}

void CloseAdapterAudio() {
    if (!g_adapter || !g_audio) return;
    CallPluginEntry(g_adapter, SlotAs<closeaudiofn>(g_adapter->CloseAudio), g_audio);
    g_audio = nullptr;
}

void *AllocAdapterAudioChannel(int32_t format, uint32_t rate, uint32_t volume, audiofillfunc fill,
                               void *record) {
    if (!g_adapter || !g_audio) return nullptr;
    return CallPluginEntry(g_adapter, SlotAs<allocchannelfn>(g_adapter->AllocAudioChannel), g_audio, format,
                           rate, volume, fill, (void *)nullptr, record, (void *)nullptr);
}

void FreeAdapterAudioChannel(void *channel) {
    if (channel && g_adapter && g_audio)
        CallPluginEntry(g_adapter, SlotAs<freechannelfn>(g_adapter->FreeAudioChannel), g_audio, channel);
}

void SetAdapterAudioAttributes(void *channel, const plugintaginfo *tags) {
    if (channel && g_adapter && g_audio)
        CallPluginEntry(g_adapter, SlotAs<setattributesfn>(g_adapter->SetChannelAttributes), g_audio, channel,
                        tags);
}
