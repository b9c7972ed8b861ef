// The sound library's commands that make and change sample data (CreateSample, MixSample,
// CopySample, InsertSample, SaveSample) and the frame converter they share. The library frame
// (soundlib.cpp) registers them in its table.
#pragma once

#include "media/sound/samples.h"
#include "vm/vm.h"

#include <cstdint>

// Opens audio on first use as the creating commands do: 0 when audio is open, -1 when the command
// ends at once without result and without error, else the error (force sound). In soundlib.cpp.
int NeedSoundAudio(vmstateinfo *L);
// The table's "loader" and "adapter" fields (256-byte buffers) at idx, when it is there. In
// soundlib.cpp.
void ReadLoaderFields(vmstateinfo *L, int idx, char *loader, char *adapter);

int CreateSampleCommand(vmstateinfo *L);
int MixSampleCommand(vmstateinfo *L);
int CopySampleCommand(vmstateinfo *L);
int InsertSampleCommand(vmstateinfo *L);
int SaveSampleCommand(vmstateinfo *L);

// Where ReadSampleFrames reads in its source and what it does past the range.
struct sampleframeoptions {
    int loop = 1;
    int64_t offset = 0, start = 0, end = 0; // end 0: the source's frame count
};
// Reads the options "loop", "offset", "start" and "end" of the table at idx (when idx > 0).
void ReadSampleFrameOptions(vmstateinfo *L, int idx, sampleframeoptions *options);
// Renders frames frames of source into output in the layout of target (bits, signedness, byte
// order, channels): the source from start + offset on, wrapping inside start..end with loop,
// silence past the range without. 0 or ERR_SMPRANGE (negative values, start >= end, end beyond
// the source, an empty range).
int ReadSampleFrames(const pcmbufferinfo *source, const sampleframeoptions &options, uint8_t *output,
                     const pcmbufferinfo &target, uint32_t frames);
