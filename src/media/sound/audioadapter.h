// Audio adapters: a plugin that replaces the platform mixer as the sound output while it is current.
// It becomes current while plugins initialise at start-up (SetAudioAdapter of the plugin
// interface); the channel engine (channels.h) then opens it in place of the output device, asks it
// for one channel per playing sound and hands each channel the fill callback FillChannelBuffer,
// which the adapter's own threads call to pull the channel's frames in the channel's own format and
// rate. This module holds the current adapter and makes the calls into it.
//
// Threads: the main thread.
#pragma once

#include "core/plugins/pluginabi.h"

#include <cstdint>

// The fill callback's type: two values of the adapter's own (ignored), the destination, the frames
// asked and the record given to AllocAudioChannel; the frames written (fewer: the sound ended).
typedef uint32_t (*audiofillfunc)(void *value1, void *value2, void *destination, uint32_t frames,
                                  void *record);

// SetAudioAdapter of the plugin interface (flags bit 0: the adapter cannot be replaced; bit 1: a
// current adapter only updates its attributes). Tags: 1 buffer size in frames (2048), 2 channel
// count (channels, the engine's current count, when not given). 0, ERR_WRONGUSAGE (no
// PLUGINCAPS_AUDIOADAPTER) or ERR_SETADAPTER (outside start-up's plugin pass, a locked current
// adapter, a channel count of 0, which leaves the platform mixer in use).
int SetAudioAdapter(plugindescinfo *plugin, uint32_t flags, const plugintaginfo *tags, uint32_t channels);
// The current adapter, or NULL (the platform mixer).
const plugindescinfo *GetAudioAdapter();
// The plugin that goes stops being the adapter (the output must be closed before).
void ForgetAudioAdapter(const plugindescinfo *plugin);

// Opening asks for the audio handle (0 or ERR_OPENAUDIO, also for an adapter without its entry
// points); closing gives it back.
int OpenAdapterAudio();
void CloseAdapterAudio();
// AllocAudioChannel: the adapter's channel, or NULL.
void *AllocAdapterAudioChannel(int32_t format, uint32_t rate, uint32_t volume, audiofillfunc fill,
                               void *record);
// FreeAudioChannel: the adapter stops calling the fill callback of the channel.
void FreeAdapterAudioChannel(void *channel);
// SetChannelAttributes with a tag list (1 volume, 2 panning, 3 pitch).
void SetAdapterAudioAttributes(void *channel, const plugintaginfo *tags);
