// Samples: sounds held whole in memory as PCM, in one list in creation order, found by their
// identifier (a number chosen by the script, or the record itself as a handle).
#pragma once

#include "core/objects.h"
#include "media/sound/pcm.h"
#include "vm/vm.h"

#include <cstdint>

struct plugindescinfo;

struct samplearrayinfo {
    objectheaderinfo header; // type KS_TYPE_SAMPLE
    samplearrayinfo *next;
    pcmbufferinfo *pcm; // owned
    uint32_t volume;    // 0..64
    uint32_t pitch;     // Hz
    uint32_t format;    // PCM format code
    uint32_t length;    // bytes
    uint32_t panning;   // 0..255
    plugindescinfo *loader;
};

// The list head's address (registered with the object registry).
samplearrayinfo **SampleListHead();
// 0 with *sample, or ERR_FINDARRAY (a handle) / ERR_FINDSAMPLE (a number; the error number is set).
int FindSampleRecord(ksidinfo id, samplearrayinfo **sample);
// A new sample at the end of the list for pcm (taken over; freed on failure). 0 or ERR_MEM.
int AddSampleRecord(ksidinfo id, bool automatic, pcmbufferinfo *pcm, plugindescinfo *loader,
                    samplearrayinfo **sample);
// Unlinks the sample, stops it on every channel and frees it. 0 or the error of FindSampleRecord.
int FreeSampleRecord(vmstateinfo *L, ksidinfo id);
// Frees every sample (after their channels were stopped).
void FreeAllSamples(vmstateinfo *L);
