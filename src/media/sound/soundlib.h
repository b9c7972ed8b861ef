// The "sound" script library: samples and the audio channels they play on.
#pragma once

#include "vm/vm.h"

// Registers the commands, constants, the sample list and the audio engine. 0 or an error code.
int InitSoundLibrary(vmstateinfo *L);
// The library's shutdown steps in one: stops every channel, frees every sample and closes the
// output (shutdown runs them as two steps; tests call this).
void FreeSoundLibrary(vmstateinfo *L);
// Opens the audio output on first use for another library's sound (a video's soundtrack): 0 when
// it is open, -1 when sound is off (NOSOUND, or no output without FORCESOUND: play silently),
// else the error.
int OpenAudioForPlayback(vmstateinfo *L);
