// Music objects: sounds played without being held whole in memory. A music is a sound stream
// decoded while it plays (on a streamed channel) or a Protracker module rendered by the replayer
// (on a ring-mode bus). The music commands are part of the sound library's command files; the
// channel engine reaches them through its release link when a music's channel is released or its
// stream ends.
//
// Threads: everything here runs on the main thread; the render side only reaches the module's
// player state (RenderModuleSamples) and the streamed channel's blocks.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct audiochannelinfo;

// Music kinds.
enum : uint32_t { MUSIC_STREAM = 1, MUSIC_MODULE = 2 };
// Music states.
enum : uint32_t { MUSIC_STOPPED = 0, MUSIC_PLAYING = 1, MUSIC_PAUSED = 2 };

int OpenMusicCommand(vmstateinfo *L);
int CloseMusicCommand(vmstateinfo *L);
int PlayMusicCommand(vmstateinfo *L);
int StopMusicCommand(vmstateinfo *L);
int PauseMusicCommand(vmstateinfo *L);
int ResumeMusicCommand(vmstateinfo *L);
int SeekMusicCommand(vmstateinfo *L);
int SetMusicVolumeCommand(vmstateinfo *L);
int IsMusicCommand(vmstateinfo *L);
int IsMusicPlayingCommand(vmstateinfo *L);
int PlaySubsongCommand(vmstateinfo *L);
int GetSongPositionCommand(vmstateinfo *L);
int GetPatternPositionCommand(vmstateinfo *L);
int WaitSongPositionCommand(vmstateinfo *L);
int WaitPatternPositionCommand(vmstateinfo *L);
int CreateMusicCommand(vmstateinfo *L);
int FillMusicBufferCommand(vmstateinfo *L);
int FlushMusicBufferCommand(vmstateinfo *L);
// The dispatcher's question on every dispatch: a playing script-fed music with less than a second
// queued (1, its id, the frames missing to a second and the frames delivered so far), else 0.
int FindMusicNeedingData(vmstateinfo *L, ksidinfo *music, uint32_t *missing, uint32_t *second);
// The callback invoker's report that a "FillMusicBuffer" callback runs (1) or ended (0).
void SetFillMusicRunning(int running);

// The music list head (registered with the object registry), the attribute rows of a music, and
// freeing every music at shutdown (after the channels were stopped).
void *MusicListHead();
int MusicRows(vmstateinfo *L, int32_t, int32_t attribute);
void FreeAllMusics(vmstateinfo *L);
// The callback invoker's report that a music's "OnMusicEnd" was dispatched.
void SetMusicEnded(vmstateinfo *L, ksidinfo id);

// The channel engine's release of a music channel (module or stream mode; SetMusicReleaseLink):
// its bus and feeder stop and the music becomes stopped. ended: the stream reached its end (the
// "OnMusicEnd" message is posted when the script has a handler).
void ReleaseMusicChannel(audiochannelinfo *channel, uint32_t index, bool ended);
