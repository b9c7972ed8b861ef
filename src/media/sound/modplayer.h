// Protracker modules: the loader turns a whole "M.K." file into a module player state (sample
// table, order list, unpacked patterns, timing and mixing settings), and the replayer renders that
// state tick by tick into 16-bit stereo. The replayer mixes four channels at twice the output rate
// and averages each pair of mixed frames into one output frame; a two-stage low-pass filter stands
// for the output filter of the machine the format comes from. The song never ends by itself: after
// its last position it continues at position 0.
//
// Threads: the owner initialises and frees a state; the render side (the output's thread or an
// adapter's fill thread) alone calls RenderModuleSamples. The pending song position and the
// position answers are atomics, so the main thread may set and read them while the song plays.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A channel whose position is this plays nothing.
constexpr uint32_t kModuleSilent = 0xFFFFFFFFu;
// Positions, lengths and loops are counted in 1/16384 bytes.
constexpr uint32_t kModuleFraction = 14;

struct modulesampleinfo {
    char name[23];
    const int8_t *data;  // into the module data; NULL without data
    uint32_t length;     // x 16384
    uint32_t loopstart;  // x 16384
    uint32_t looplength; // x 16384; a loop of at most 2 bytes does not loop
    uint32_t loopend;    // loopstart + looplength
    uint32_t finetune;   // 0..15 (8..15 stand for -8..-1)
    uint32_t volume;     // 0..64
};

struct modulecellinfo {
    uint32_t period;
    uint32_t sample;
    uint8_t effect, x, y, parameter;
};

struct modulepatterninfo {
    modulecellinfo cells[64][4];
};

struct modulechannelinfo {
    uint32_t sample;     // the record being mixed (0: the empty record)
    uint32_t instrument; // the last sample number read on this channel
    uint32_t position;   // read position x 16384, or kModuleSilent
    int32_t period;      // base period (signed: E1y can take it below 0)
    uint32_t step;       // position increment per mixing frame
    uint32_t offsetmemory;
    int32_t slide;
    int32_t volume, outputvolume, volumeslide;
    int32_t panning; // 0 right .. 255 left
    uint32_t finetune;
    uint32_t flags; // bit 0: skip the period effects on the next tick; bit 1: tone portamento
    int32_t portaspeed, portatarget;
    int32_t currentperiod;
    int32_t retrigger, cutcounter, triggercounter;
    int32_t arpeggio;
    int32_t noteperiod;
    int32_t vibmemory, vibdepth, vibspeed, vibposition;
    int32_t tremmemory, tremdepth, tremspeed, tremposition;
    int32_t vibwave, tremwave;
    int32_t glissando; // E3x, or x x 16 for the invert loop (EFx)
    int32_t invertcounter;
    uint32_t invertposition;
    uint32_t pendingsample; // replaces the sample at its next loop point
    int32_t looprow, loopcount, loopstate;
};

struct moduleplayerinfo {
    char name[21];
    uint16_t patterns;
    uint16_t songlength;
    modulesampleinfo samples[32]; // 1..31; 0 is the empty record
    modulechannelinfo channels[4];
    modulepatterninfo *patterndata; // behind the state
    uint8_t order[128];
    uint32_t flags; // bit 2: E0x is honoured
    uint32_t mixingrate;
    uint32_t mastervolume;
    uint8_t songposition, patternrow;
    uint8_t speed, tempo;
    uint32_t ticklength;
    int32_t framecounter;
    uint8_t tickcounter;
    uint8_t patterndelay;
    uint8_t breakrow;
    uint8_t filteron;
    float filtera, filterb;
    float filtermemory[8]; // per side: stage 1 input and output, stage 2 input and output
    uint8_t *moduledata;   // the whole file (the caller's, kept alive while the state lives)
    uint32_t modulesize;
    // A song position to start at, set from another thread: bit 8 set = pending, low byte = the
    // position. Taken at the next render.
    std::atomic<uint32_t> pending;
    // The song position and pattern row, published after every row for other threads.
    std::atomic<uint32_t> published;
};

// 0 when data holds a module the loader takes, else ERR_NOTPROTRACKER: shorter than its header and
// patterns (1084 + 1024 x P bytes, P = 1 + the largest order entry), no "M.K." tag, or song
// length 0.
int CheckModuleData(const uint8_t *data, size_t size);
// state NULL: the bytes a state for this module needs (fixed part and patterns), 0 when the data
// are refused by CheckModuleData. Else initialises state (aligned for moduleplayerinfo, that many
// bytes) for output at rate Hz (8000..384000) and answers 1 (0 for refused data). The state keeps
// pointing into data, which the invert loop (EFx) may change.
size_t InitModulePlayer(void *state, uint8_t *data, size_t size, uint32_t rate);
// Takes a pending song position, then renders frames of interleaved signed 16-bit stereo.
void RenderModuleSamples(moduleplayerinfo *state, int16_t *destination, uint32_t frames);
// Renders frames into left and right destinations stride bytes apart (16 bits, 2 channels).
void RenderModuleTick(moduleplayerinfo *state, int16_t *left, int16_t *right, uint32_t stride,
                      uint32_t frames);
// which 2: the song position; which 1: the pattern row; which 0: value becomes the pending song
// position (answers 0).
int32_t GetModulePosition(moduleplayerinfo *state, int which, int32_t value);
// The player kind of a module.
constexpr int kModulePlayerKind = 2;
inline bool IsModulePlayer(int kind) { return kind == kModulePlayerKind; }
