// The "sound" script library: its frame (state, start-up options, opening audio on first use,
// runtime attributes, shutdown), the sample commands and the channel commands, in table order.
// Sample creation and editing live in samplecreate.cpp and sampleedit.cpp; the music commands in
// music.cpp.
#include "media/sound/soundlib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/services.h"
#include "core/shutdown.h"
#include "gfx/picture/loader.h"
#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "media/sound/musiclib.h"
#include "media/sound/samplecmds.h"
#include "media/sound/samplepcmapi.h"
#include "media/sound/samples.h"
#include "media/sound/soundstream.h"
#include "platform/os/ksos_audio.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>

namespace {

constexpr uint32_t kMsgLoadingSample = 109;
// Script values for named positions. They lie far outside 0..255, so they cannot collide with a
// plain panning number.
constexpr int kPanCenter = -100000, kPanLeft = -90000, kPanRight = -80000;
// PlaySample and SetPitch share this limit: 255 is refused with ERR_LOWFREQ, 256 is accepted.
constexpr uint32_t kLowestPitch = 256;
// A pair is a sample and its options, so PlaySample takes at most eight arguments.
constexpr int kMaxPairs = 4;
// NeedAudio's answer when the command ends at once, without result and without error.
constexpr int kSilent = -1;

// Main thread: the library's state.
struct soundstate {
    uint32_t nosound = 0;
    // When set, a failed opening is reported as an error; otherwise the commands carry on
    // silently.
    uint32_t forcesound = 0;
    uint8_t audioopen = 0;
    // Remembers a failed opening, so that ordinary commands do not try the device again each time.
    // A successful retry clears it.
    uint8_t audiofailed = 0;
};
soundstate g_state;

// Opens audio on first use. retry: try again after an earlier failure (IsSound, OpenAudio,
// HaveFreeChannel). 0 when audio is open, kSilent, or the error when force sound is set.
int NeedAudio(vmstateinfo *L, bool retry) {
    // NOSOUND is tested before audioopen, so setting it at run time also silences commands while
    // the output is already open.
    if (g_state.nosound || (g_state.audiofailed && !retry)) return kSilent;
    if (g_state.audioopen) return 0;
    // There may be no record of the start-up options; the channel count is then passed as 0.
    const clargsinfo *args = GetClArgsRecord(L);
    if (int err = EnsureAudioOpen(args ? args->channels : 0, !g_state.forcesound)) {
        g_state.audiofailed = 1;
        return g_state.forcesound ? err : kSilent;
    }
    g_state.audioopen = 1;
    g_state.audiofailed = 0;
    return 0;
}

} // namespace

// Passes kSilent (-1) on unchanged instead of turning it into 0, because the caller must tell
// silence from an open output.
int OpenAudioForPlayback(vmstateinfo *L) { return NeedAudio(L, false); }

namespace {

// The result of NeedAudio as a command's result: no results for kSilent.
int Silently(int need) { return need == kSilent ? 0 : need; }

// Clamps while the value is still signed: -5 becomes 0, where converting first would make it a
// huge number that clamps to 64.
uint32_t ClampVolume(int volume) { return static_cast<uint32_t>(std::clamp(volume, 0, 64)); }

// A volume argument: a number or "n%" of 64, truncated and clamped to 0..64.
uint32_t VolumeArg(vmstateinfo *L, int idx) {
    // For example "50%" gives 32, and a plain 70 gives 64.
    return ClampVolume(vm_NumberToInt32(GetNumberOrPercent(L, idx, 64, 1, nullptr)));
}

// The named positions are compared before clamping, which would otherwise turn all three into 0.
// Any other number is cut to the range, so 300 gives 255.
uint32_t PanningOf(int pan) {
    if (pan == kPanCenter) return 128;
    if (pan == kPanLeft) return 0;
    if (pan == kPanRight) return 255;
    return static_cast<uint32_t>(std::clamp(pan, 0, 255));
}

// Accepts both kinds of identifier, number or handle. A missing sample comes back as an error code
// for the command to return.
int CheckSample(vmstateinfo *L, int idx, samplearrayinfo **sample) {
    return FindSampleRecord(CheckObjectId(L, idx), sample);
}

// The sample (argument 1) of a command that acts only while audio is open: 0 with *sample,
// kSilent, or the lookup's error.
int PlayingSample(vmstateinfo *L, samplearrayinfo **sample) {
    // With audio closed the argument is not even looked at, so a missing sample is no error then.
    return g_state.audioopen ? CheckSample(L, 1, sample) : kSilent;
}

// The options of one PlaySample pair.
struct playoptions {
    uint32_t times = 1;
    uint32_t time = 0;
    // -1 means not given: PlaySample then takes the sample's own value. Volume and panning are
    // stored already clamped, so a given value is never negative.
    int volume = -1, panning = -1, pitch = -1;
    // Counted from 1 as in the script; 0 means that no channel was named and reaches
    // StartPcmPlayback as -1.
    int channel = 0;
};

// Fills o from the argument at idx, which may be absent (the defaults stay), a plain repeat count,
// or a table of named options. Returns 0 or ERR_WRONGUSAGE.
int ReadPlayOptions(vmstateinfo *L, int idx, playoptions *o) {
    if (vm_GetTop(L) < idx) return 0;
    if (vm_GetType(L, idx) != VMT_TABLE) {
        const int times = ArgInt(L, idx);
        // A negative count falls back to 1, while 0 is passed on as it is.
        o->times = times < 0 ? 1 : uint32_t(times);
        return 0;
    }
    int value, found = 0;
    if (GetFieldInt(L, idx, "time", &value, &found)) {
        if (value < 1) return ERR_WRONGUSAGE;
        o->time = uint32_t(value);
    }
    if (GetFieldInt(L, idx, "volume", &value, nullptr)) o->volume = int(ClampVolume(value));
    if (GetFieldInt(L, idx, "panning", &value, nullptr)) o->panning = int(PanningOf(value));
    // Read after "time" because it overrides it: a table with time 5000 and times 2 ends as times
    // 2, time 0.
    if (GetFieldInt(L, idx, "times", &value, nullptr)) {
        o->times = value < 0 ? 1 : uint32_t(value);
        o->time = 0;
    }
    if (GetFieldInt(L, idx, "pitch", &value, nullptr)) o->pitch = value;
    if (GetFieldInt(L, idx, "channel", &value, nullptr)) o->channel = value;
    return 0;
}

// Format constants: MONO8 0, MONO16 1, STEREO8 2, STEREO16 3.
int FormatConstant(uint32_t code) {
    static const int kConstants[] = {0, 2, 0, 2, 1, 3};
    return code <= PCM_S16STEREO ? kConstants[code] : -1;
}

// ---- Commands, in table order ----

int FreeSample(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // LoadSample creates nothing in these states and reports no error, so a script that frees the
    // sample afterwards must not get one either.
    if (g_state.nosound || g_state.audiofailed) return 0;
    return FreeSampleRecord(L, CheckObjectId(L, 1));
}

int LoadSample(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    // Without audio the command ends before the file is touched. An automatic identifier then
    // gives no result at all.
    if (int need = NeedAudio(L, false)) return Silently(need);
    char loader[256], adapter[256];
    ReadLoaderFields(L, 3, loader, adapter);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const char *file = ArgString(L, 2);
    // A number in use is replaced. The result is ignored because finding no such sample is the
    // usual case. The old sample goes before the file is read, so a failed load leaves the number
    // without a sample.
    if (!id.automatic) FreeSampleRecord(L, ksidinfo{id.number, nullptr});
    SetErrorString(file);
    PrintStatus(CatalogText(kMsgLoadingSample), file, 1);
    pcmbufferinfo *pcm;
    plugindescinfo *plugin = nullptr;
    if (int err = LoadSoundStreamPcm(file, loader, adapter, &pcm, nullptr, nullptr, nullptr, &plugin)) {
        PrintStatusFailed();
        return err;
    }
    samplearrayinfo *sample;
    // The PCM buffer now belongs to AddSampleRecord, which frees it on failure too, so it must not
    // be freed here.
    if (int err = AddSampleRecord(ksidinfo{id.number, nullptr}, id.automatic, pcm, plugin, &sample))
        return err;
    PrintStatusDone();
    if (!id.automatic) return 0;
    // The same pointer as the identifier's handle, so the script can pass it back to any sample
    // command.
    vm_PushLightUserdata(L, sample);
    return 1;
}

int IsSound(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // Not just a query: it opens the output when needed, even after an earlier failure.
    // NeedAudio's errors also come out as false.
    vm_PushBoolean(L, !g_state.nosound && NeedAudio(L, true) == 0);
    return 1;
}

// Blocks the script until no channel plays the sample, while events are still handled. The sample
// is looked up again after each poll, so s is never used across callbacks.
int WaitSampleEnd(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    if (IsModalForbidden()) return ERR_FORBIDMODAL;
    samplearrayinfo *s;
    if (int need = PlayingSample(L, &s)) return Silently(need);
    while (IsPcmBufferPlaying(s->pcm)) {
        int code = 0;
        // A nonzero answer ends the wait: with the error in code, or as a user abort when code
        // stayed 0.
        if (PollEvents(L, EVREASON_BLOCKING, &code)) return code ? code : ERR_USERABORT;
        // The sample may have been freed by a callback meanwhile.
        if (CheckSample(L, 1, &s)) return 0;
        ServiceAudioChannels();
        // Asked again after servicing, so that a sample which has just ended does not cost another
        // 10 ms.
        if (IsPcmBufferPlaying(s->pcm)) ksos_Delay(10);
    }
    return 0;
}

int IsSamplePlaying(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    samplearrayinfo *s;
    // Looked up even when audio is closed, unlike in PlayingSample: an unknown sample is an error
    // here.
    if (int err = CheckSample(L, 1, &s)) return err;
    vm_PushBoolean(L, g_state.audioopen && IsPcmBufferPlaying(s->pcm));
    return 1;
}

int SetVolume(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    samplearrayinfo *s;
    if (int need = PlayingSample(L, &s)) return Silently(need);
    // Kept in the record as well, so that later plays without a volume option use it.
    s->volume = VolumeArg(L, 2);
    SetPcmChannelAttributes(s->pcm, -1, int(s->volume), int(s->panning), -1);
    return 0;
}

int SetPitch(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    samplearrayinfo *s;
    if (int need = PlayingSample(L, &s)) return Silently(need);
    const int pitch = ArgInt(L, 2);
    // Checked before storing, so a refused value leaves both the record and the running channels
    // as they were.
    if (pitch < int(kLowestPitch)) return ERR_LOWFREQ;
    s->pitch = uint32_t(pitch);
    SetPcmChannelAttributes(s->pcm, pitch, int(s->volume), int(s->panning), -1);
    return 0;
}

int SetPanning(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    samplearrayinfo *s;
    if (int need = PlayingSample(L, &s)) return Silently(need);
    s->panning = PanningOf(ArgInt(L, 2));
    SetPcmChannelAttributes(s->pcm, -1, int(s->volume), int(s->panning), -1);
    return 0;
}

int StopSample(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    samplearrayinfo *s;
    if (int need = PlayingSample(L, &s)) return Silently(need);
    StopPcmPlayback(s->pcm, -1);
    return 0;
}

// Takes sample and options in turn, readies each pair with StartPcmPlayback and starts them with
// one call at the end. Options override the sample's volume, panning and pitch for this playback
// only; the record is not changed.
int PlaySample(vmstateinfo *L) {
    CheckArgs(L, 1, -1, 0, 0);
    if (g_state.nosound || g_state.audiofailed) return 0;
    // Rounds up because the last options may be left out: 3 arguments make 2 pairs, 8 make 4, and
    // 9 make 5, which is refused.
    const int pairs = (vm_GetTop(L) + 1) / 2;
    if (pairs > kMaxPairs) return ERR_WRONGUSAGE;
    for (int pair = 0; pair < pairs; pair++) {
        playoptions o;
        // The pair counted 1 has its sample at argument 3 and its options at 4. Missing options
        // leave the defaults.
        if (int err = ReadPlayOptions(L, 2 * pair + 2, &o)) return err;
        samplearrayinfo *s;
        if (int err = CheckSample(L, 2 * pair + 1, &s)) return err;
        const int pitch = o.pitch < 0 ? int(s->pitch) : o.pitch;
        if (pitch < int(kLowestPitch)) return ERR_LOWFREQ;
        const uint32_t volume = o.volume < 0 ? s->volume : uint32_t(o.volume);
        const uint32_t panning = o.panning < 0 ? s->panning : uint32_t(o.panning);
        if (int err = StartPcmPlayback(s->pcm, s->header.id, uint32_t(pitch), volume, panning, o.time,
                                       o.times, o.channel - 1))
            return err;
    }
    // Called once after the loop rather than per pair, so that the samples of one command begin
    // together.
    StartArmedChannels();
    return 0;
}

int SetMasterVolume(vmstateinfo *) { return 0; }

int IsSample(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    char loader[256], adapter[256];
    ReadLoaderFields(L, 2, loader, adapter);
    vm_PushBoolean(L, IsSampleFile(ArgString(L, 1), loader, adapter));
    return 1;
}

// Returns a table of single values, indexed from 0, and the number of frames. Stereo values stay
// interleaved: 8 bytes of 16-bit stereo give 4 entries and a frame count of 2.
int GetSampleData(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    samplearrayinfo *s;
    if (int err = CheckSample(L, 1, &s)) return err;
    const pcmbufferinfo *pcm = s->pcm;
    vm_NewTable(L);
    const uint32_t step = pcm->bits / 8;
    // Testing at + step keeps the read inside the data: an odd last byte of 16-bit data is left
    // out.
    for (uint32_t i = 0, at = 0; at + step <= s->length; i++, at += step) {
        const uint8_t *p = pcm->data + at;
        int value;
        // Both 8-bit forms come out as -128..127: unsigned 128 gives 0 and unsigned 0 gives -128.
        // For 16 bits the bytes are joined by the buffer's order and the cast restores the sign,
        // so 0x8000 gives -32768.
        if (step == 1)
            value = (pcm->flags & PCMF_SIGNED) ? int8_t(*p) : int(*p) - 128;
        else
            value = int16_t((pcm->flags & PCMF_BIGENDIAN) ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
        vm_PushNumber(L, value);
        vm_RawSetIndex(L, -2, int(i));
    }
    vm_PushNumber(L, pcm->framesize ? s->length / pcm->framesize : 0);
    return 2;
}

// Returns false alone for an idle channel, otherwise true, the object type and its identifier.
// Script channels count from 1, those of GetChannelStatus from 0.
int IsChannelPlaying(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int channel = ArgInt(L, 1);
    if (!g_state.audioopen) {
        vm_PushBoolean(L, 0);
        return 1;
    }
    int32_t type;
    ksidinfo id;
    if (int err = GetChannelStatus(channel - 1, &type, &id)) return err;
    vm_PushBoolean(L, type != KS_TYPE_NOOBJECT);
    if (type == KS_TYPE_NOOBJECT) return 1;
    vm_PushNumber(L, type);
    PushObjectId(L, &id);
    return 3;
}

int HaveFreeChannel(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // 0 tells the script that no channel is free or there is no audio, which works because its
    // channels start at 1.
    int found = 0;
    if (NeedAudio(L, true) == 0) {
        ServiceAudioChannels();
        int32_t type = KS_TYPE_SAMPLE;
        ksidinfo id;
        for (uint32_t i = 0; i < GetAudioChannelCount() && !found; i++)
            if (GetChannelStatus(int32_t(i), &type, &id) == 0 && type == KS_TYPE_NOOBJECT) found = int(i) + 1;
    }
    vm_PushNumber(L, found);
    return 1;
}

int StopChannel(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int channel = ArgInt(L, 1);
    return g_state.audioopen ? StopChannelSound(channel - 1) : 0;
}

int GetChannels(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, g_state.nosound ? 0 : GetAudioChannelCount());
    return 1;
}

int SetChannelVolume(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int channel = ArgInt(L, 1);
    // Read before the audio test, so a wrong argument is reported even when there is no output.
    const uint32_t volume = VolumeArg(L, 2);
    if (!g_state.audioopen) return 0;
    int32_t type;
    ksidinfo id;
    if (int err = GetChannelStatus(channel - 1, &type, &id)) return err;
    samplearrayinfo *s;
    // A sample that no longer exists is skipped.
    if (type == KS_TYPE_SAMPLE && FindSampleRecord(id, &s) == 0) {
        // The volume is stored in the sample too and so outlasts this channel, but only the named
        // channel changes at once. A channel playing anything other than a sample is left alone.
        s->volume = volume;
        SetPcmChannelAttributes(s->pcm, -1, int(volume), -1, channel - 1);
    }
    return 0;
}

int OpenAudio(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return Silently(NeedAudio(L, true));
}

int CloseAudio(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // Channels stop first because they read the samples freed next. Clearing audioopen makes the
    // next NeedAudio ask for the output again.
    StopAllChannels();
    FreeAllSamples(L);
    g_state.audioopen = 0;
    return 0;
}

int ForceSound(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    g_state.forcesound = uint32_t(ArgInt(L, 1));
    return 0;
}

// The Module names are second names for the Music functions, so a change to one of those functions
// affects both. The null row ends the table; new commands go above it.
const commandinfo kCommands[] = {
    {"FreeSample", FreeSample},
    {"LoadSample", LoadSample},
    {"IsSound", IsSound},
    {"WaitSampleEnd", WaitSampleEnd},
    {"IsSamplePlaying", IsSamplePlaying},
    {"SetVolume", SetVolume},
    {"SetPitch", SetPitch},
    {"SetPanning", SetPanning},
    {"StopSample", StopSample},
    {"PlaySample", PlaySample},
    {"SetMasterVolume", SetMasterVolume},
    {"IsSample", IsSample},
    {"CreateSample", CreateSampleCommand},
    {"SaveSample", SaveSampleCommand},
    {"GetSampleData", GetSampleData},
    {"MixSample", MixSampleCommand},
    {"CopySample", CopySampleCommand},
    {"InsertSample", InsertSampleCommand},
    {"IsChannelPlaying", IsChannelPlaying},
    {"HaveFreeChannel", HaveFreeChannel},
    {"StopChannel", StopChannel},
    {"GetChannels", GetChannels},
    {"SetChannelVolume", SetChannelVolume},
    {"OpenAudio", OpenAudio},
    {"CloseAudio", CloseAudio},
    {"ForceSound", ForceSound},
    {"OpenMusic", OpenMusicCommand},
    {"LoadModule", OpenMusicCommand},
    {"CloseMusic", CloseMusicCommand},
    {"FreeModule", CloseMusicCommand},
    {"PlayMusic", PlayMusicCommand},
    {"PlayModule", PlayMusicCommand},
    {"StopMusic", StopMusicCommand},
    {"StopModule", StopMusicCommand},
    {"PauseMusic", PauseMusicCommand},
    {"PauseModule", PauseMusicCommand},
    {"ResumeMusic", ResumeMusicCommand},
    {"ResumeModule", ResumeMusicCommand},
    {"SeekMusic", SeekMusicCommand},
    {"SetMusicVolume", SetMusicVolumeCommand},
    {"IsMusic", IsMusicCommand},
    {"IsModule", IsMusicCommand},
    {"IsMusicPlaying", IsMusicPlayingCommand},
    {"PlaySubsong", PlaySubsongCommand},
    {"GetSongPosition", GetSongPositionCommand},
    {"GetPatternPosition", GetPatternPositionCommand},
    {"WaitSongPosition", WaitSongPositionCommand},
    {"WaitPatternPosition", WaitPatternPositionCommand},
    {"CreateMusic", CreateMusicCommand},
    {"FillMusicBuffer", FillMusicBufferCommand},
    {"FlushMusicBuffer", FlushMusicBufferCommand},
    {nullptr, nullptr},
};

// The first four values must match those in FormatConstant, whose result scripts compare with
// them.
const constantinfo kConstants[] = {
    {"MONO8", nullptr, 0},
    {"MONO16", nullptr, 1},
    {"STEREO8", nullptr, 2},
    {"STEREO16", nullptr, 3},
    {"SAMPLE", nullptr, KS_TYPE_SAMPLE},
    {"MUSIC", nullptr, KS_TYPE_MUSIC},
    {"SMPFMT_WAVE", nullptr, 0},
    {nullptr, nullptr, 0},
};

// ---- Attributes ----

int SampleRows(vmstateinfo *L, int32_t, int32_t attribute) {
    samplearrayinfo *s;
    if (int err = CheckSample(L, 2, &s)) return err;
    const uint32_t framesize = s->pcm->framesize;
    switch (attribute) {
    case ATTRTYPE: vm_PushNumber(L, FormatConstant(s->format)); return 1;
    // Duration follows the current pitch, not the recorded rate: 176400 bytes in 4-byte frames are
    // 44100 frames, which last 2000 ms at pitch 22050. The product needs 64 bits, since it passes
    // 32 bits beyond 4294967 frames.
    case ATTRDURATION: vm_PushNumber(L, double(uint64_t(s->length / framesize) * 1000 / s->pitch)); return 1;
    case ATTRPITCH: vm_PushNumber(L, s->pitch); return 1;
    case ATTRNUMFRAMES: vm_PushNumber(L, s->length / framesize); return 1;
    case ATTRPLAYING: vm_PushBoolean(L, g_state.audioopen && IsPcmBufferPlaying(s->pcm)); return 1;
    case ATTRLOADER: vm_PushString(L, GetLoaderName(s->loader)); return 1;
    case ATTRPOSITION: {
        // Two values: the milliseconds since the channel's start time and its pass counter less
        // one, or -1 twice when no channel plays the sample.
        const audiochannelinfo *c = g_state.audioopen ? FindPcmChannel(s->pcm, nullptr) : nullptr;
        if (!c) {
            vm_PushNumber(L, -1);
            vm_PushNumber(L, -1);
            return 2;
        }
        ksos_timeval now;
        ksos_GetTime(&now);
        ksos_SubTime(&now, &c->starttime);
        vm_PushNumber(L, double(now.seconds) * 1000 + now.microseconds / 1000);
        vm_PushNumber(L, double(c->passcounter) - 1);
        return 2;
    }
    default: return ERR_UNKNOWNATTR;
    }
}

// Returns 1 when the tag belongs to this library and 0 otherwise. The switches are held by
// reference, so an assignment changes the shared ones directly.
int SetSoundRuntimeAttr(vmstateinfo *, int tag, int value) {
    audioeventswitches &switches = AudioEventSwitches();
    switch (tag) {
    case RTATTR_NOSOUND: g_state.nosound = uint32_t(value); return 1;
    case RTATTR_FORCESOUND: g_state.forcesound = uint32_t(value); return 1;
    case 12: switches.sampleloop = value != 0; return 1;
    case 13: switches.sampleend = value != 0; return 1;
    case 18: switches.musicend = value != 0; return 1;
    case 23: switches.videoend = value != 0; return 1;
    default: return 0;
    }
}

void StopAllPlayback(vmstateinfo *) { StopAllChannels(); }

// Undoes InitSoundLibrary's set-up. The order matters: plugins lose access to samples before these
// are freed, and musics and samples go while the engine they are stopped through still exists.
void FreeAllSoundObjects(vmstateinfo *L) {
    FillSoundPluginSlots(false);
    FreeAllMusics(L);
    FreeAllSamples(L);
    // Taken out before the engine is freed, because the links hold ServiceAudioChannels, which
    // works on the engine's channels.
    ksos_SetAudioLinks(nullptr);
    FreeAudioEngine();
    // The adapter was the output of this run only.
    ForgetAudioAdapter(GetAudioAdapter());
    SetMusicReleaseLink(nullptr);
    // Also drops a remembered failure, so a later start begins afresh.
    g_state = soundstate{};
}

} // namespace

int NeedSoundAudio(vmstateinfo *L) { return NeedAudio(L, false); }

void ReadLoaderFields(vmstateinfo *L, int idx, char *loader, char *adapter) {
    // Both strings are emptied first, so a missing table or field leaves them empty. The size 256
    // is fixed below: callers must pass buffers at least that large.
    loader[0] = adapter[0] = 0;
    if (vm_GetTop(L) < idx) return;
    vm_CheckTable(L, idx);
    GetFieldStringBuf(L, idx, "loader", loader, 256, nullptr);
    GetFieldStringBuf(L, idx, "adapter", adapter, 256, nullptr);
}

void FreeSoundLibrary(vmstateinfo *L) {
    StopAllPlayback(L);
    FreeAllSoundObjects(L);
}

// Registers everything but does not open the output, which waits for the first NeedAudio. An error
// returns at once and leaves the earlier registrations in place.
int InitSoundLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "sound")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    if (int err = RegisterObjectList(SampleListHead())) return err;
    if (int err = RegisterObjectList(MusicListHead())) return err;
    RegisterAttributeHandler(KS_TYPE_SAMPLE, SampleRows);
    RegisterAttributeHandler(KS_TYPE_MUSIC, MusicRows);
    // The links are fetched, changed and set again, so that entries filled in by other libraries
    // survive. The dispatch links below are treated the same way.
    callbacklinks callbacks = GetCallbackLinks();
    callbacks.setmusicended = SetMusicEnded;
    callbacks.setfillmusicrunning = SetFillMusicRunning;
    SetCallbackLinks(&callbacks);
    SetMusicReleaseLink(ReleaseMusicChannel);
    dispatchlinks dispatch = GetDispatchLinks();
    dispatch.findmusicneedingdata = FindMusicNeedingData;
    SetDispatchLinks(&dispatch);
    if (int err = AddAttrSetHandler(SetSoundRuntimeAttr)) return err;
    // Two separate steps, so that shutdown can silence playback before it frees the objects.
    SetLibraryCleanup(CLEANUP_PLAYBACK, StopAllPlayback);
    SetLibraryCleanup(CLEANUP_SOUNDOBJECTS, FreeAllSoundObjects);
    g_state = soundstate{};
    FillSoundPluginSlots(true);
    const ksos_audiolinks links{ServiceAudioChannels, nullptr, nullptr, nullptr, nullptr};
    ksos_SetAudioLinks(&links);
    return InitAudioEngine();
}
