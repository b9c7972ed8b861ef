// Music objects and the music commands of the sound library: opening a music (a sound stream, or a
// Protracker module read whole and turned into a player state at 48000 Hz), playing it on a
// channel, stopping, pausing, resuming and seeking, volume, subsongs and module positions.
//
// A module plays on a ring-mode bus whose render side calls the replayer; a stream plays on a
// streamed channel fed by its feeder thread. A stream that reaches its end becomes stopped, so
// that it can be played again (with an "OnMusicEnd" handler the message is posted as well).
#include "media/sound/musiclib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/events/callbacks.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/textcase.h"
#include "gfx/picture/loader.h"
#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "media/sound/customstream.h"
#include "media/sound/modplayer.h"
#include "media/sound/samplecmds.h"
#include "media/sound/soundstream.h"
#include "media/sound/streamchannel.h"
#include "platform/os/ksos_audio.h"
#include "services/system/stopwatch.h"
#include "services/system/system.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMsgLoadingMusic = 278;
constexpr uint32_t kModuleRate = 48000;

struct musicarrayinfo {
    objectheaderinfo header; // type KS_TYPE_MUSIC
    musicarrayinfo *next;
    char *filename;           // owned
    soundstreaminfo *stream;  // kind MUSIC_STREAM (owned)
    moduleplayerinfo *module; // kind MUSIC_MODULE (owned, with its patterns behind it)
    uint8_t *moduledata;      // the module file (owned)
    size_t modulesize;
    uint32_t kind;
    uint32_t state;
    uint32_t volume;
    uint32_t times;
    uint32_t passcounter;
    uint32_t seekable;
    uint32_t subsongs;
    uint32_t cursubsong;
    int32_t channel;   // the "channel" option, 1-based; 0 any
    int32_t onchannel; // the channel it plays on, -1 none
    uint32_t ended;
    uint32_t callbackfed; // made by CreateMusic: the stream is a custom stream
    uint32_t flush;       // a stopped script-fed music drops its queue at the next start
    uint32_t delivered;   // frames FillMusicBuffer handed in since the last stop
    plugindescinfo *loader;
    char adapter[256];
    stopwatchinfo watch; // play time: runs while playing, kept by a pause, cleared by a stop
};

// Main thread: the music list, the current music (the last started) and the last paused one.
musicarrayinfo *g_musics = nullptr;
musicarrayinfo *g_current = nullptr;
musicarrayinfo *g_lastPaused = nullptr;
// Main thread: set while a "FillMusicBuffer" callback runs (the callback invoker's link).
int g_fillRunning = 0;

int FindMusic(ksidinfo id, musicarrayinfo **music) {
    for (musicarrayinfo *m = g_musics; m; m = m->next)
        if (SameObjectId(m->header.id, id)) {
            *music = m;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDMUSIC;
}

int CheckMusic(vmstateinfo *L, int idx, musicarrayinfo **music) {
    return FindMusic(CheckObjectId(L, idx), music);
}

// The music of an optional id argument, else the current music (none: ERR_WRONGUSAGE).
int MusicOrCurrent(vmstateinfo *L, int idx, musicarrayinfo **music) {
    if (vm_GetTop(L) >= idx && vm_GetType(L, idx) != VMT_NIL) return CheckMusic(L, idx, music);
    if (!g_current) return ERR_WRONGUSAGE;
    *music = g_current;
    return 0;
}

void RenderModuleRing(void *record, int16_t *buffer, uint32_t frames) {
    RenderModuleSamples(static_cast<moduleplayerinfo *>(record), buffer, frames);
}

// (Re)initialises the module's player state from its file: the song starts from the beginning.
void RestartModule(musicarrayinfo *m) {
    m->module->~moduleplayerinfo();
    InitModulePlayer(m->module, m->moduledata, m->modulesize, kModuleRate);
}

// Reads a module file whole into a new player state. 0, ERR_NOTPROTRACKER, ERR_MEM or a read error.
int OpenModulePlayer(soundstreaminfo *stream, const char *file, musicarrayinfo *m) {
    SeekFileStream(stream->handle, 0, 1);
    void *data = nullptr;
    int64_t size = 0;
    if (int err = LoadWholeFile(file, nullptr, stream->handle, &data, &size, 1, 0)) return err;
    m->moduledata = static_cast<uint8_t *>(data);
    m->modulesize = size_t(size);
    const size_t bytes = InitModulePlayer(nullptr, m->moduledata, m->modulesize, kModuleRate);
    if (bytes == 0) return ERR_NOTPROTRACKER;
    void *memory = ksos_AllocMem(bytes, 1);
    if (!memory) return ERR_MEM;
    InitModulePlayer(memory, m->moduledata, m->modulesize, kModuleRate);
    m->module = static_cast<moduleplayerinfo *>(memory);
    return 0;
}

void ClosePlayer(musicarrayinfo *m) {
    CloseSoundStream(m->stream);
    m->stream = nullptr;
    if (m->module) {
        m->module->~moduleplayerinfo();
        ksos_FreeMem(m->module);
        m->module = nullptr;
    }
    ksos_FreeMem(m->moduledata);
    m->moduledata = nullptr;
}

// Opens the file as a music: a stream of any kind but a module plays as a stream; a module is read
// whole. 0 or the error of the stream layer or the module loader.
int OpenMusicPlayer(const char *file, const char *loader, const char *adapter, musicarrayinfo *m) {
    soundstreaminfo *stream;
    plugindescinfo *plugin = nullptr;
    if (int err = OpenSoundStream(file, loader, adapter, &stream, &plugin)) return err;
    m->loader = plugin;
    m->subsongs = stream->subsongs ? stream->subsongs : 1;
    if (stream->kind != STREAM_PROTRACKER) {
        m->kind = MUSIC_STREAM;
        m->stream = stream;
        m->seekable = stream->seekable;
        return 0;
    }
    m->kind = MUSIC_MODULE;
    m->seekable = 0;
    const int err = OpenModulePlayer(stream, file, m);
    CloseSoundStream(stream);
    if (err) ClosePlayer(m);
    return err;
}

void FreeMusicRecord(vmstateinfo *L, musicarrayinfo *m) {
    ClosePlayer(m);
    ksos_FreeMem(m->filename);
    FreeObjectDataList(L, m->header.data);
    ksos_FreeMem(m);
}

// Stops (pause 0) or pauses (1) the music's channel; the music keeps its state field.
void HaltMusicPlayer(musicarrayinfo *m, bool pause);

// Whether a script-fed music other than m is playing.
bool PlayingCallbackFed(const musicarrayinfo *m) {
    for (const musicarrayinfo *o = g_musics; o; o = o->next)
        if (o != m && o->callbackfed && o->state == MUSIC_PLAYING) return true;
    return false;
}

// Main thread: the VM of the poll timer's sound client (the library's state).
vmstateinfo *g_pollState = nullptr;

// Starts the music on a channel with the options at optionsidx (below 0: the stored ones, for a
// resume). 0, or the channel engine's error (the music keeps its state).
int PlayMusicObject(vmstateinfo *L, musicarrayinfo *m, int optionsidx) {
    if (optionsidx > 0 && GetSingleMusic() && g_current && g_current != m) HaltMusicPlayer(g_current, false);
    if (m->state == MUSIC_PLAYING) return ERR_MUSPLAYING;
    if (m->state == MUSIC_PAUSED) return ERR_MUSPAUSED;
    // A resume (optionsidx < 0) keeps the stored options.
    if (optionsidx > 0) m->times = 1;
    if (optionsidx > 0 && vm_GetTop(L) == optionsidx) {
        if (vm_GetType(L, optionsidx) == VMT_TABLE) {
            int value;
            // The volume is clamped: a value outside 0..64 would make a gain far above 1.
            if (GetFieldInt(L, optionsidx, "volume", &value, nullptr))
                m->volume = uint32_t(std::clamp(value, 0, 64));
            if (GetFieldInt(L, optionsidx, "times", &value, nullptr))
                m->times = value < 0 ? 1 : uint32_t(value);
            if (GetFieldInt(L, optionsidx, "channel", &value, nullptr)) m->channel = value;
        } else if (vm_GetType(L, optionsidx) != VMT_NIL) {
            const int times = ArgInt(L, optionsidx);
            m->times = times < 0 ? 1 : uint32_t(times);
        }
    }
    if (g_fillRunning) return ERR_NOCALLBACK;
    if (m->callbackfed && m->flush) {
        // After a stop the queue is dropped and the script is asked for two seconds at once.
        m->flush = 0;
        FlushCustomStream(m->stream);
        if (int err = QueueFillMusicBufferEvent(L, nullptr, m->header.id, m->stream->rate * 2, 0)) return err;
    }
    const bool otherfed = PlayingCallbackFed(m);
    int32_t channel = m->channel - 1;
    audiochannelinfo *c;
    const uint32_t mode = m->kind == MUSIC_MODULE ? CHMODE_MODULE : CHMODE_STREAM;
    if (int err = FindFreeAudioChannel(mode, m->header.id, &channel, &c)) return err;
    c->music = m;
    c->volume = m->volume;
    c->panning = 128;
    // A resumed stream plays the passes it has left (times 0: endlessly).
    const uint32_t passes = m->times == 0 ? 0 : m->times - std::min(m->times - 1, m->passcounter - 1);
    int err;
    if (GetAudioAdapter()) {
        c->module = m->module;
        err = m->kind == MUSIC_MODULE ? AllocAdapterChannel(c, PCM_S16STEREO, kModuleRate)
                                      : StartAdapterStream(c, m->stream, passes);
    } else if (m->kind == MUSIC_MODULE) {
        const ksos_audioringsource ring{RenderModuleRing, m->module, kModuleRate};
        err = ksos_AttachChannelRing(uint32_t(channel), &ring, m->volume, 128);
        if (!err) ksos_StartChannel(uint32_t(channel));
    } else {
        err = StartChannelStream(m->stream, uint32_t(channel), passes, m->volume, 128, &c->stream);
    }
    if (err) {
        ResetAudioChannel(c);
        return err;
    }
    m->onchannel = channel;
    g_current = m;
    g_lastPaused = nullptr;
    // Script-fed musics are asked for data on the dispatcher's polls: the 20-ms timer keeps it polling.
    g_pollState = L;
    if (m->callbackfed && !otherfed) ksos_StartPollTimer(L, 0);
    m->state = MUSIC_PLAYING;
    m->ended = 0;
    StartStopwatch(&m->watch);
    return 0;
}

audiochannelinfo *ChannelOf(musicarrayinfo *m);

// A script-fed music left the playing state: a stop marks its queue for flushing, and the poll
// timer's sound client stops when no other script-fed music plays.
void StoppedCallbackFed(musicarrayinfo *m, bool pause) {
    if (!m->callbackfed) return;
    if (!pause) {
        m->delivered = 0;
        m->flush = 1;
    }
    if (!PlayingCallbackFed(m) && g_pollState) ksos_StopPollTimer(g_pollState, 0);
}

void HaltMusicPlayer(musicarrayinfo *m, bool pause) {
    if (m->state != MUSIC_PLAYING) {
        if (!pause && m->state == MUSIC_PAUSED) {
            // A paused music is stopped: it starts from the beginning next time.
            if (m->kind == MUSIC_MODULE) RestartModule(m);
            if (m->stream) SeekSoundStream(m->stream, 0);
            m->state = MUSIC_STOPPED;
            m->passcounter = 1;
            m->channel = 0;
            PauseStopwatch(&m->watch, 1);
            if (g_lastPaused == m) g_lastPaused = nullptr;
        }
        return;
    }
    if (audiochannelinfo *c = ChannelOf(m)) {
        const uint32_t index = uint32_t(m->onchannel);
        DetachAudioChannel(c, index, pause ? 1 : 0);
        // A paused stream goes on with the passes it has left.
        if (pause && m->kind == MUSIC_STREAM) m->passcounter += c->passesdone;
        ResetAudioChannel(c);
    }
    m->onchannel = -1;
    if (m->kind == MUSIC_MODULE && !pause) RestartModule(m);
    if (!pause) {
        m->passcounter = 1;
        m->channel = 0;
    }
    g_lastPaused = pause ? m : nullptr;
    if (g_current == m) g_current = nullptr;
    m->state = pause ? MUSIC_PAUSED : MUSIC_STOPPED;
    PauseStopwatch(&m->watch, pause ? 0 : 1);
    StoppedCallbackFed(m, pause);
}

// Unlinks the music, stops it and frees it.
void CloseMusicObject(vmstateinfo *L, musicarrayinfo *m) {
    for (musicarrayinfo **link = &g_musics; *link; link = &(*link)->next)
        if (*link == m) {
            *link = m->next;
            break;
        }
    HaltMusicPlayer(m, false);
    if (g_lastPaused == m) g_lastPaused = nullptr;
    if (g_current == m) g_current = nullptr;
    FreeMusicRecord(L, m);
}

int MusicPosition(vmstateinfo *L, int which) {
    CheckArgs(L, 0, 0, 0, 0);
    musicarrayinfo *m = g_current;
    const bool playing = m && m->kind == MUSIC_MODULE && m->onchannel >= 0;
    vm_PushNumber(L, playing ? GetModulePosition(m->module, which, 0) : -1);
    return 1;
}

int WaitMusicPosition(vmstateinfo *L, int which) {
    CheckArgs(L, 1, 1, 0, 0);
    const int target = ArgInt(L, 1);
    if (IsModalForbidden()) return ERR_FORBIDMODAL;
    while (g_current) {
        int code = 0;
        if (PollEvents(L, EVREASON_BLOCKING, &code)) return code ? code : ERR_USERABORT;
        ServiceAudioChannels();
        musicarrayinfo *m = g_current;
        if (!m) break;
        const bool playing = m->kind == MUSIC_MODULE && m->onchannel >= 0;
        if (playing && GetModulePosition(m->module, which, 0) >= target) break;
        ksos_Delay(10);
    }
    return 0;
}

} // namespace

namespace {

audiochannelinfo *ChannelOf(musicarrayinfo *m) {
    if (m->onchannel < 0) return nullptr;
    audiochannelinfo *c = GetAudioChannelRecord(m->onchannel);
    return c && c->music == m ? c : nullptr;
}

} // namespace

void ReleaseMusicChannel(audiochannelinfo *c, uint32_t index, bool ended) {
    auto *m = static_cast<musicarrayinfo *>(c->music);
    DetachAudioChannel(c, index, 0);
    const ksidinfo id = c->object;
    ResetAudioChannel(c);
    if (!m) return;
    if (ended && AudioEventSwitches().musicend) ksos_PostMessage(KSOS_MSG_MUSICEND, id, 0, 0, 0, 0);
    m->onchannel = -1;
    if (m->kind == MUSIC_MODULE) RestartModule(m);
    m->state = MUSIC_STOPPED;
    PauseStopwatch(&m->watch, 1);
    m->passcounter = 1;
    m->channel = 0;
    if (g_current == m) g_current = nullptr;
    StoppedCallbackFed(m, false);
}

void *MusicListHead() { return &g_musics; }

void SetMusicEnded(vmstateinfo *, ksidinfo id) {
    musicarrayinfo *m;
    if (FindMusic(id, &m) == 0) m->ended = 1;
}

void FreeAllMusics(vmstateinfo *L) {
    while (musicarrayinfo *m = g_musics) {
        g_musics = m->next;
        HaltMusicPlayer(m, false);
        FreeMusicRecord(L, m);
    }
    g_current = g_lastPaused = nullptr;
}

namespace {

// The position in ms: a stream's frame that the output reached (or where it stands when it does not
// play); a module's play time.
int64_t MusicPositionMillis(musicarrayinfo *m) {
    if (!m->stream || m->stream->rate == 0) return GetStopwatchMillis(&m->watch);
    audiochannelinfo *c = m->state == MUSIC_PLAYING ? ChannelOf(m) : nullptr;
    const uint32_t frame = c && c->stream ? GetChannelStreamFrame(c->stream) : m->stream->position;
    return int64_t(uint64_t(frame) * 1000 / m->stream->rate);
}

} // namespace

int MusicRows(vmstateinfo *L, int32_t, int32_t attribute) {
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 2, &m)) return err;
    switch (attribute) {
    case ATTRDURATION: vm_PushNumber(L, m->stream ? double(GetSoundStreamDuration(m->stream)) : -1); return 1;
    case ATTRPOSITION: vm_PushNumber(L, double(MusicPositionMillis(m))); return 1;
    case ATTRFORMAT: vm_PushString(L, m->stream ? GetSoundFormatName(m->stream) : "Protracker"); return 1;
    case ATTRPITCH: vm_PushNumber(L, m->stream ? m->stream->rate : kModuleRate); return 1;
    case ATTRBITRATE: vm_PushNumber(L, m->stream ? m->stream->bitrate : 0); return 1;
    case ATTRCANSEEK: vm_PushBoolean(L, m->seekable != 0); return 1;
    case ATTRNUMSUBSONGS: vm_PushNumber(L, m->subsongs); return 1;
    case ATTRCURSUBSONG: vm_PushNumber(L, m->cursubsong); return 1;
    case ATTRPLAYING: vm_PushBoolean(L, m->state == MUSIC_PLAYING); return 1;
    case ATTRPAUSED: vm_PushBoolean(L, m->state == MUSIC_PAUSED); return 1;
    case ATTRLOADER: vm_PushString(L, GetLoaderName(m->loader)); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- Commands ----

int OpenMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    char loader[256], adapter[256];
    ReadLoaderFields(L, 3, loader, adapter);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const char *file = ArgString(L, 2);
    if (int need = NeedSoundAudio(L)) return need < 0 ? 0 : need;
    if (!id.automatic) {
        musicarrayinfo *old;
        if (FindMusic(ksidinfo{id.number, nullptr}, &old) == 0) CloseMusicObject(L, old);
    }
    SetErrorString(file);
    PrintStatus(CatalogText(kMsgLoadingMusic), file, 1);
    auto *m = static_cast<musicarrayinfo *>(ksos_AllocMem(sizeof(musicarrayinfo), 1));
    if (!m) return ERR_MEM;
    if (int err = OpenMusicPlayer(file, loader, adapter, m)) {
        ksos_FreeMem(m);
        PrintStatusFailed();
        return err;
    }
    const size_t length = std::strlen(file);
    m->filename = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (!m->filename) {
        FreeMusicRecord(L, m);
        return ERR_MEM;
    }
    std::memcpy(m->filename, file, length + 1);
    m->header.type = KS_TYPE_MUSIC;
    m->header.id = id.automatic ? ksidinfo{0, m} : ksidinfo{id.number, nullptr};
    m->volume = 64;
    m->passcounter = 1;
    m->watch.paused = 1;
    m->cursubsong = 1;
    m->onchannel = -1;
    std::memcpy(m->adapter, adapter, sizeof m->adapter);
    musicarrayinfo **tail = &g_musics;
    while (*tail) tail = &(*tail)->next;
    *tail = m;
    PrintStatusDone();
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, m);
    return 1;
}

int CloseMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    CloseMusicObject(L, m);
    return 0;
}

int PlayMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    return PlayMusicObject(L, m, 2);
}

int StopMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    musicarrayinfo *m;
    if (int err = MusicOrCurrent(L, 1, &m)) return err;
    HaltMusicPlayer(m, false);
    return 0;
}

int PauseMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    musicarrayinfo *m;
    if (int err = MusicOrCurrent(L, 1, &m)) return err;
    HaltMusicPlayer(m, true);
    return 0;
}

int ResumeMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    musicarrayinfo *m = g_lastPaused;
    if (vm_GetTop(L) >= 1 && vm_GetType(L, 1) != VMT_NIL) {
        if (int err = CheckMusic(L, 1, &m)) return err;
    } else if (!m) {
        return ERR_WRONGUSAGE;
    }
    if (m->state != MUSIC_PAUSED) return ERR_MUSNOTPAUSED;
    // Played again from where the pause left the player, with the stored options.
    m->state = MUSIC_STOPPED;
    if (int err = PlayMusicObject(L, m, -1)) {
        m->state = MUSIC_PAUSED;
        return err;
    }
    return 0;
}

int SeekMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    const double ms = ArgNumber(L, 2);
    if (!m->seekable || !m->stream) return ERR_SEEKFORMAT;
    const int64_t duration = GetSoundStreamDuration(m->stream);
    if (!(ms >= 0) || duration < 0 || ms >= double(duration)) return ERR_SEEKRANGE;
    const bool playing = m->state == MUSIC_PLAYING;
    if (playing) HaltMusicPlayer(m, true);
    SeekSoundStream(m->stream, uint32_t(uint64_t(m->stream->rate) * uint64_t(ms) / 1000));
    if (playing) {
        m->state = MUSIC_STOPPED;
        return PlayMusicObject(L, m, -1);
    }
    return 0;
}

int SetMusicVolumeCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    m->volume = uint32_t(std::clamp(vm_NumberToInt32(GetNumberOrPercent(L, 2, 64, 1, nullptr)), 0, 64));
    if (m->onchannel >= 0) ksos_SetChannelVolume(uint32_t(m->onchannel), m->volume);
    return 0;
}

int IsMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const char *file = ArgString(L, 1);
    char loader[256], adapter[256];
    ReadLoaderFields(L, 2, loader, adapter);
    soundstreaminfo *stream;
    if (OpenSoundStream(file, loader, adapter, &stream, nullptr) != 0) {
        vm_PushBoolean(L, 0);
        vm_PushString(L, "");
        return 2;
    }
    vm_PushBoolean(L, 1);
    vm_PushString(L, GetSoundFormatName(stream));
    CloseSoundStream(stream);
    return 2;
}

int IsMusicPlayingCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    ServiceAudioChannels();
    vm_PushBoolean(L, m->state == MUSIC_PLAYING && !m->ended);
    return 1;
}

int PlaySubsongCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const int n = ArgInt(L, 1);
    musicarrayinfo *m;
    if (int err = MusicOrCurrent(L, 2, &m)) return err;
    if (m->kind == MUSIC_MODULE) {
        GetModulePosition(m->module, 0, n);
        if (m->state == MUSIC_PLAYING) return 0;
        return PlayMusicObject(L, m, 3);
    }
    if (n < 1 || uint32_t(n) > m->subsongs) return ERR_WRONGUSAGE;
    if (uint32_t(n) != m->cursubsong && !m->callbackfed) {
        // Another subsong: the file is opened again at it, through the loader that took it.
        soundstreaminfo *stream;
        if (int err =
                OpenSoundStream(m->filename, GetLoaderName(m->loader), m->adapter[0] ? m->adapter : nullptr,
                                &stream, nullptr, uint32_t(n - 1)))
            return err;
        HaltMusicPlayer(m, false);
        CloseSoundStream(m->stream);
        m->stream = stream;
        m->seekable = stream->seekable;
        m->passcounter = 1;
    } else {
        // The same subsong plays again from its start.
        HaltMusicPlayer(m, false);
    }
    m->cursubsong = uint32_t(n);
    return PlayMusicObject(L, m, 3);
}

int GetSongPositionCommand(vmstateinfo *L) { return MusicPosition(L, 2); }
int GetPatternPositionCommand(vmstateinfo *L) { return MusicPosition(L, 1); }
int WaitSongPositionCommand(vmstateinfo *L) { return WaitMusicPosition(L, 2); }
int WaitPatternPositionCommand(vmstateinfo *L) { return WaitMusicPosition(L, 1); }

// ---- Script-fed musics ----

int CreateMusicCommand(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int rate = ArgInt(L, 2);
    const int format = ArgInt(L, 3);
    if (g_fillRunning) return ERR_NOCALLBACK;
    if (GlobalEventSlots[GSLOT_FILLMUSICBUFFER].handler == KS_NOREF) return ERR_NOFMBHANDLER;
    if (format < 0 || format > 3) return ERR_WRONGUSAGE;
    if (rate < 256) return ERR_LOWFREQ;
    if (int need = NeedSoundAudio(L)) return need < 0 ? 0 : need;
    if (!id.automatic) {
        musicarrayinfo *old;
        if (FindMusic(ksidinfo{id.number, nullptr}, &old) == 0) CloseMusicObject(L, old);
    }
    auto *m = static_cast<musicarrayinfo *>(ksos_AllocMem(sizeof(musicarrayinfo), 1));
    if (!m) return ERR_MEM;
    if (int err = CreateCustomStream(uint32_t(rate), uint32_t(format), &m->stream)) {
        ksos_FreeMem(m);
        return err;
    }
    m->header.type = KS_TYPE_MUSIC;
    m->header.id = id.automatic ? ksidinfo{0, m} : ksidinfo{id.number, nullptr};
    m->kind = MUSIC_STREAM;
    m->volume = 64;
    m->passcounter = 1;
    m->watch.paused = 1;
    m->subsongs = 1;
    m->cursubsong = 1;
    m->callbackfed = 1;
    m->onchannel = -1;
    musicarrayinfo **tail = &g_musics;
    while (*tail) tail = &(*tail)->next;
    *tail = m;
    // Two seconds of data at once: the handler runs now.
    if (int err = QueueFillMusicBufferEvent(L, nullptr, m->header.id, uint32_t(rate) * 2, 0)) return err;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, m);
    return 1;
}

namespace {

// The "pcm" fill: count frames from the "data" table of the table at idx (indices from 0, channels
// interleaved), each value truncated to a sample of the stream's layout.
// Whether the table at idx has any of ReadSampleFrames's options.
bool HasFrameOptions(vmstateinfo *L, int idx) {
    for (const char *key : {"loop", "offset", "start", "end"}) {
        vm_PushString(L, key);
        vm_RawGet(L, idx);
        const bool set = vm_GetType(L, -1) != VMT_NIL;
        vm_SetTop(L, -2);
        if (set) return true;
    }
    return false;
}

// The stream's layout as the target of ReadSampleFrames.
pcmbufferinfo StreamLayout(const soundstreaminfo *s) {
    return pcmbufferinfo{nullptr,  s->bits, s->framesize,        s->channels,
                         s->flags, 0,       uint32_t(s->format), s->rate};
}

// Queues count frames that ReadSampleFrames renders from source with the options of the table at
// idx, in the stream's layout.
int QueueSampleFrames(vmstateinfo *L, int idx, musicarrayinfo *m, const pcmbufferinfo *source,
                      uint32_t count) {
    const soundstreaminfo *s = m->stream;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(count) * s->framesize);
    } catch (...) {
        return ERR_MEM;
    }
    sampleframeoptions options;
    ReadSampleFrameOptions(L, idx, &options);
    if (int err = ReadSampleFrames(source, options, bytes.data(), StreamLayout(s), count)) return err;
    return QueueCustomStreamBlock(m->stream, bytes.data(), count, false);
}

// The "sample" fill: count frames of the sample that the table's "id" names, through its options;
// "free" frees the sample afterwards.
int FillFromSample(vmstateinfo *L, int idx, musicarrayinfo *m, uint32_t count) {
    if (vm_GetTop(L) < idx || vm_GetType(L, idx) != VMT_TABLE) return ERR_WRONGUSAGE;
    vm_PushString(L, "id");
    vm_RawGet(L, idx);
    if (vm_GetType(L, -1) == VMT_NIL) return ERR_WRONGUSAGE;
    const ksidinfo id = CheckObjectId(L, vm_GetTop(L));
    vm_SetTop(L, -2);
    samplearrayinfo *sample;
    if (int err = FindSampleRecord(id, &sample)) return err;
    int err = QueueSampleFrames(L, idx, m, sample->pcm, count);
    int free = 0;
    GetFieldInt(L, idx, "free", &free, nullptr);
    if (free) FreeSampleRecord(L, id);
    return err;
}

int FillFromTable(vmstateinfo *L, int idx, musicarrayinfo *m, uint32_t count) {
    if (vm_GetTop(L) < idx || vm_GetType(L, idx) != VMT_TABLE) return ERR_WRONGUSAGE;
    vm_PushString(L, "data");
    vm_RawGet(L, idx);
    const int data = vm_GetTop(L);
    if (vm_GetType(L, data) != VMT_TABLE) return ERR_WRONGUSAGE;
    const soundstreaminfo *s = m->stream;
    const uint64_t values = uint64_t(count) * s->channels;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(values) * (s->bits / 8));
    } catch (...) {
        return ERR_MEM;
    }
    if (values > 0x7FFFFFFF) return ERR_MEM;
    for (uint64_t i = 0; i < values; i++) {
        vm_RawGetIndex(L, data, int(i));
        int err = 0;
        const double number = vm_GetCallbackNumber(L, -1, &err);
        vm_SetTop(L, -2);
        if (err) return err;
        const int32_t v = vm_NumberToInt32(number);
        if (s->bits == 8) {
            bytes[size_t(i)] = uint8_t(int8_t(std::clamp(v, -128, 127)));
        } else {
            const int16_t sample = int16_t(std::clamp(v, -32768, 32767));
            std::memcpy(&bytes[size_t(i) * 2], &sample, 2);
        }
    }
    vm_SetTop(L, -2);
    if (!HasFrameOptions(L, idx)) return QueueCustomStreamBlock(m->stream, bytes.data(), count, false);
    // With options the values are a source that ReadSampleFrames reads as a sample.
    pcmbufferinfo source = StreamLayout(s);
    source.data = bytes.data();
    source.frames = count;
    return QueueSampleFrames(L, idx, m, &source, count);
}

} // namespace

int FillMusicBufferCommand(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    if (!g_fillRunning) return ERR_NOMUSICCB;
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    const char *type = ArgString(L, 2);
    const double count = ArgNumber(L, 3);
    if (!m->callbackfed) return ERR_WRONGUSAGE;
    if (!(count >= 0) || count > double(1u << 30)) return ERR_WRONGUSAGE;
    const uint32_t frames = uint32_t(count);
    int err;
    if (CompareNoCase(type, "pcm") == 0)
        err = FillFromTable(L, 4, m, frames);
    else if (CompareNoCase(type, "sample") == 0)
        err = FillFromSample(L, 4, m, frames);
    else if (CompareNoCase(type, "mute") == 0)
        // Silence stays silence whatever the options say.
        err = QueueCustomStreamBlock(m->stream, nullptr, frames, false);
    else if (CompareNoCase(type, "end") == 0)
        return QueueCustomStreamBlock(m->stream, nullptr, 0, true);
    else
        return ERR_WRONGUSAGE;
    if (!err) m->delivered += frames;
    return err;
}

int FlushMusicBufferCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    musicarrayinfo *m;
    if (int err = CheckMusic(L, 1, &m)) return err;
    if (!m->callbackfed || m->state != MUSIC_PLAYING) return ERR_WRONGUSAGE;
    if (g_fillRunning) return ERR_NOCALLBACK;
    HaltMusicPlayer(m, false);
    return PlayMusicObject(L, m, -1);
}

int FindMusicNeedingData(vmstateinfo *, ksidinfo *music, uint32_t *missing, uint32_t *second) {
    for (musicarrayinfo *m = g_musics; m; m = m->next) {
        if (!m->callbackfed || m->state != MUSIC_PLAYING) continue;
        const uint32_t queued = QueuedCustomFrames(m->stream);
        if (queued >= m->stream->rate) continue;
        *music = m->header.id;
        *missing = m->stream->rate - queued;
        *second = m->delivered;
        return 1;
    }
    return 0;
}

void SetFillMusicRunning(int running) { g_fillRunning = running; }
