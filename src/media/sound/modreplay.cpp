// The Protracker replayer: renders a module player state into 16-bit stereo. It mixes at twice the
// output rate and averages each pair of mixed frames into one output frame; the song advances one
// tick every tick length of mixing frames, and a row is read on the first tick of each row. All
// state lives in the player record, so a render may stop and go on at any frame count; nothing is
// allocated. Every index that comes from the file (order entries, sample numbers, positions) is
// checked or wrapped before it is used.
#include "media/sound/modplayer.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// The period of each of 36 notes for each finetune (0..7, then -8..-1).
const int16_t kPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 340,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

const uint8_t kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                           255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
const uint8_t kInvertSpeed[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

constexpr int32_t kLowestPeriod = 113, kHighestPeriod = 856;
constexpr uint32_t kStepLimit = 1u << 30;
constexpr uint32_t kLoopingLength = 2u << kModuleFraction;

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The position increment per mixing frame of a period; 0 for a period at or below 0.
uint32_t PeriodStep(const moduleplayerinfo *state, int32_t period) {
    if (period <= 0) return 0;
    const uint64_t divisor = uint64_t(period) * state->mixingrate / 50;
    if (divisor == 0) return kStepLimit;
    const uint64_t step = 0x45E8A3D5u / divisor;
    return step > kStepLimit ? kStepLimit : uint32_t(step);
}

// The index of a period among the finetune-0 notes; 35 when it is not one of them.
int NoteIndex(int32_t period) {
    for (int i = 0; i < 36; i++)
        if (kPeriods[0][i] == period) return i;
    return 35;
}

int32_t FinetunedPeriod(int32_t period, uint32_t finetune) {
    return kPeriods[finetune & 15][NoteIndex(period)];
}

// The first note of the channel's finetune row that is not above period (glissando's semitones).
int32_t SemitonePeriod(int32_t period, uint32_t finetune) {
    for (int i = 0; i < 36; i++)
        if (kPeriods[finetune & 15][i] <= period) return kPeriods[finetune & 15][i];
    return kPeriods[finetune & 15][35];
}

// The vibrato and tremolo waveforms at position v (0..63).
int32_t WaveValue(int32_t waveform, int32_t v) {
    int32_t value;
    switch (waveform & 3) {
    case 0: value = kSine[v & 31]; break;
    case 2: value = 255; break;
    default: return v < 32 ? v * 8 : v * 8 - 512;
    }
    return v >= 32 ? -value : value;
}

void SetStep(moduleplayerinfo *state, modulechannelinfo &ch, int32_t period) {
    ch.step = PeriodStep(state, period);
}

// The invert loop (EFx), once per row: flips one byte of the sample's loop at a time.
void InvertLoop(moduleplayerinfo *state, modulechannelinfo &ch) {
    const int32_t part = ch.glissando >> 4;
    if (part == 0) return;
    ch.invertcounter += kInvertSpeed[part & 15];
    if ((ch.invertcounter & 7) != 0) return;
    ch.invertcounter = 0;
    const modulesampleinfo &s = state->samples[ch.sample < 32 ? ch.sample : 0];
    const uint32_t loopbytes = s.looplength >> kModuleFraction;
    ch.invertposition++;
    if (ch.invertposition >= loopbytes) ch.invertposition = 0;
    if (s.loopstart == 0 || s.data == nullptr) return;
    const uint32_t at = (s.loopstart >> kModuleFraction) + ch.invertposition;
    if (at >= (s.length >> kModuleFraction)) return;
    const size_t offset = size_t(reinterpret_cast<const uint8_t *>(s.data) - state->moduledata) + at;
    if (offset < state->modulesize) state->moduledata[offset] = uint8_t(~state->moduledata[offset]);
    if (ch.position != kModuleSilent) {
        ch.position += ch.invertposition << kModuleFraction;
        ch.offsetmemory = ch.position;
    }
}

struct RowCursor {
    int32_t position, row;
};

// Tone portamento's target for the note of a 3xx or 5xy cell.
void PortamentoTarget(modulechannelinfo &ch, const modulecellinfo &cell) {
    if (cell.period != 0) ch.portatarget = FinetunedPeriod(int32_t(cell.period), ch.finetune);
}

void RowEffect(moduleplayerinfo *state, modulechannelinfo &ch, const modulecellinfo &cell, RowCursor &at) {
    const int32_t x = cell.x, y = cell.y, p = cell.parameter;
    const bool note = cell.period != 0;
    switch (cell.effect) {
    case 0x0:
        if (p != 0) ch.arpeggio = p;
        break;
    case 0x1:
    case 0x2:
        ch.slide = cell.effect == 1 ? -p : p;
        ch.flags |= 1;
        break;
    case 0x3:
        if (p != 0) ch.portaspeed = p;
        PortamentoTarget(ch, cell);
        if (ch.portaspeed != 0) ch.flags |= 3;
        break;
    case 0x4:
        if (y != 0) ch.vibdepth = y;
        if (x != 0) ch.vibmemory = x;
        ch.vibspeed = ch.vibmemory;
        ch.flags |= 1;
        break;
    case 0x5:
        ch.volumeslide = x != 0 ? x : -y;
        PortamentoTarget(ch, cell);
        if (ch.portaspeed != 0) ch.flags |= 3;
        break;
    case 0x6:
        ch.volumeslide = x != 0 ? x : -y;
        ch.vibspeed = ch.vibmemory;
        ch.flags |= 1;
        break;
    case 0x7:
        if (y != 0) ch.tremdepth = 2 * y;
        if (x != 0) ch.tremmemory = x;
        ch.tremspeed = ch.tremmemory;
        break;
    case 0x9:
        if (note) {
            if (p != 0) ch.offsetmemory = uint32_t(p) << (8 + kModuleFraction);
            ch.position = ch.offsetmemory;
        }
        break;
    case 0xA: ch.volumeslide = x != 0 ? x : -y; break;
    case 0xB:
        at.position = p - 1;
        at.row = 63;
        break;
    case 0xC: ch.volume = p > 63 ? 63 : p; break;
    case 0xD:
        if (p == 0 || 10 * x + y > 63)
            at.row = 63;
        else
            state->breakrow = uint8_t(10 * x + y);
        break;
    case 0xE:
        switch (x) {
        case 0x0:
            if (state->flags & 4) state->filteron = (y & 1) == 0;
            break;
        case 0x1:
        case 0x2:
            if (y != 0) {
                ch.period += x == 1 ? -y : y;
                ch.portatarget = ch.period;
                SetStep(state, ch, ch.period);
            }
            break;
        case 0x3: ch.glissando = y; break;
        case 0x4: ch.vibwave = y; break;
        case 0x7: ch.tremwave = y; break;
        case 0x5:
            if (note) {
                ch.finetune = uint32_t(y);
                ch.period = ch.portatarget = FinetunedPeriod(ch.noteperiod, ch.finetune);
                SetStep(state, ch, ch.period);
                ch.position = 0;
            }
            break;
        case 0x6:
            if (y == 0) {
                if (ch.loopstate == 0) {
                    ch.looprow = at.row;
                    ch.loopstate = 1;
                }
                break;
            }
            if (ch.loopstate != 2) ch.loopcount = y;
            ch.loopstate = 2;
            if (ch.loopcount <= 0) {
                ch.loopcount = 0;
                ch.loopstate = 0;
            } else {
                at.row = ch.looprow - 1;
                at.position -= 1;
                ch.loopcount -= 1;
            }
            break;
        case 0x9:
            ch.retrigger = y;
            ch.triggercounter = y + 1;
            ch.position = 0;
            break;
        case 0xA:
        case 0xB:
            ch.volume = x == 0xA ? (ch.volume + y > 63 ? 63 : ch.volume + y)
                                 : (ch.volume - y < 0 ? 0 : ch.volume - y);
            ch.outputvolume = ch.volume;
            break;
        case 0xC: ch.cutcounter = y + 1; break;
        case 0xD:
            if (note) ch.triggercounter = y + 1;
            break;
        case 0xE: state->patterndelay = uint8_t(y); break;
        case 0xF: ch.glissando = y * 16; break;
        default: break;
        }
        break;
    case 0xF:
        if (p == 0) break;
        if (p < 32) {
            state->speed = uint8_t(p);
        } else {
            state->tempo = uint8_t(p);
            state->ticklength = uint32_t(uint64_t(state->mixingrate) * 60 / (uint32_t(p) * 24));
        }
        break;
    default: break;
    }
}

void ProcessCell(moduleplayerinfo *state, modulechannelinfo &ch, const modulecellinfo &cell, RowCursor &at) {
    const bool note = cell.period != 0;
    const uint32_t oldposition = ch.position;
    uint32_t number = cell.sample;
    bool reused = false;
    if (number != 0) {
        ch.instrument = number;
    } else if (note && (cell.effect == 0 || cell.effect == 0xC || cell.effect == 0xF)) {
        number = ch.instrument;
        reused = true;
    }
    if (note ? cell.effect != 3 : (ch.vibspeed != 0 && cell.effect != 4 && cell.effect != 6))
        ch.currentperiod = ch.period;
    ch.flags &= ~2u;
    ch.vibspeed = ch.tremspeed = ch.volumeslide = ch.slide = 0;
    ch.triggercounter = ch.arpeggio = ch.retrigger = 0;

    if (number >= 1 && number <= 31) {
        const modulesampleinfo &s = state->samples[number];
        if (note) {
            ch.sample = number;
            ch.pendingsample = 0;
        } else {
            ch.pendingsample = number;
        }
        if (!reused) ch.volume = ch.outputvolume = s.volume > 63 ? 63 : int32_t(s.volume);
        if (note) {
            ch.finetune = s.finetune;
            ch.position = 0;
        }
    }
    if (note) {
        ch.noteperiod = int32_t(cell.period);
        ch.vibposition = ch.tremposition = 0;
        if (cell.effect != 3 && cell.effect != 5) {
            ch.period = ch.currentperiod = ch.portatarget = FinetunedPeriod(ch.noteperiod, ch.finetune);
            SetStep(state, ch, ch.period);
            ch.position = 0;
        }
    }
    InvertLoop(state, ch);
    RowEffect(state, ch, cell, at);
    // Tone portamento glides from the sound that plays; a note delay lets it play until the delay
    // expires.
    if (note && (cell.effect == 3 || cell.effect == 5 || (cell.effect == 0xE && cell.x == 0xD)))
        ch.position = oldposition;
}

void ProcessRow(moduleplayerinfo *state) {
    if (state->songposition >= state->songlength) state->songposition = 0;
    RowCursor at{state->songposition, state->patternrow};
    state->breakrow = 0;
    const uint32_t pattern = state->order[state->songposition];
    if (pattern < state->patterns) {
        const modulecellinfo *cells = state->patterndata[pattern].cells[state->patternrow & 63];
        for (int c = 0; c < 4; c++) ProcessCell(state, state->channels[c], cells[c], at);
    }
    auto next = [state](int32_t position) {
        return position + 1 >= int32_t(state->songlength) || position + 1 < 0 ? 0 : uint8_t(position + 1);
    };
    if (state->breakrow != 0) {
        state->songposition = next(at.position);
        state->patternrow = state->breakrow;
    } else {
        const int32_t r = ((at.row + 1) % 64 + 64) % 64;
        if (r == 0) state->songposition = next(at.position);
        state->patternrow = uint8_t(r);
    }
    state->published.store(uint32_t(state->songposition) << 8 | state->patternrow, std::memory_order_release);
}

void TickChannel(moduleplayerinfo *state, modulechannelinfo &ch, int ticksincerow) {
    if (ch.flags & 1) {
        ch.flags &= ~1u;
    } else if (ch.slide != 0 || (ch.flags & 2)) {
        int32_t period;
        if (ch.slide != 0) {
            period = ch.currentperiod + ch.slide;
        } else {
            const int32_t d = ch.portatarget - ch.currentperiod;
            period = ch.currentperiod + Clamp(d, -ch.portaspeed, ch.portaspeed);
        }
        if (ch.slide != 0 || ch.portatarget != ch.currentperiod) {
            period = Clamp(period, kLowestPeriod, kHighestPeriod);
            ch.period = ch.currentperiod = period;
            SetStep(state, ch, ch.glissando != 0 ? SemitonePeriod(period, ch.finetune) : period);
        }
    } else if (ch.arpeggio != 0) {
        const int32_t add[3] = {0, ch.arpeggio >> 4, ch.arpeggio & 15};
        int index = NoteIndex(ch.noteperiod) + add[ticksincerow % 3];
        if (index > 35) index = 35;
        SetStep(state, ch, kPeriods[ch.finetune & 15][index]);
    } else if (ch.vibspeed != 0) {
        const int32_t v = ch.vibposition;
        ch.vibposition = (v + ch.vibspeed) & 63;
        const int32_t period =
            Clamp(((WaveValue(ch.vibwave, v) * ch.vibdepth) >> 7) + ch.period, kLowestPeriod, kHighestPeriod);
        ch.currentperiod = period;
        SetStep(state, ch, period);
    }
    if (ch.volumeslide != 0) ch.volume = Clamp(ch.volume + ch.volumeslide, 0, 63);
    ch.outputvolume = ch.volume;
    if (ch.tremspeed != 0) {
        const int32_t v = ch.tremposition;
        ch.tremposition = (v + ch.tremspeed) & 63;
        ch.outputvolume = Clamp(((WaveValue(ch.tremwave, v) * ch.tremdepth) >> 8) + ch.volume, 0, 63);
    }
    if (ch.cutcounter != 0 && --ch.cutcounter == 0) ch.volume = ch.outputvolume = 0;
    if (ch.triggercounter != 0 && --ch.triggercounter == 0) {
        ch.position = 0;
        ch.triggercounter = ch.retrigger;
    }
}

void Tick(moduleplayerinfo *state) {
    if (state->tickcounter == 0) {
        if (state->patterndelay != 0)
            state->patterndelay--;
        else
            ProcessRow(state);
        state->tickcounter = state->speed;
    }
    if (state->tickcounter != 0) state->tickcounter--;
    const int ticksincerow = state->speed - 1 - state->tickcounter;
    for (int c = 0; c < 4; c++) TickChannel(state, state->channels[c], ticksincerow < 0 ? 0 : ticksincerow);
}

// One stage of the low-pass filter with coefficients a and b; memory holds the stage's previous
// input and output.
float FilterStage(float a, float b, float x, float *memory) {
    const float y = a * (x + memory[0]) + b * memory[1];
    memory[0] = x;
    memory[1] = y;
    return y;
}

int32_t Filter(float a, float b, int32_t value, float *memory) {
    float y = FilterStage(a, b, float(value), memory);
    y = FilterStage(a, b, y, memory + 2);
    if (!(y > -32768.0f)) return -32768;
    if (y > 32767.0f) return 32767;
    return int32_t(y);
}

// Mixing frames rendered at once (the output's frames are half as many).
constexpr uint32_t kSpan = 2048;

// Frames of step from position before it reaches limit (at least 1 when position < limit); all of
// most when the step is 0.
uint32_t FramesBefore(uint32_t position, uint32_t limit, uint32_t step, uint32_t most) {
    if (step == 0) return most;
    const uint64_t n = (uint64_t(limit) - position + step - 1) / step;
    return n < most ? uint32_t(n) : most;
}

// A run of one channel: its data with the bytes that may be read there, read position and step,
// and the frames it may run without another test (data NULL: silent).
struct voicerun {
    const int8_t *data;
    uint32_t bytes;
    uint32_t position, step, frames;
};

// Readies the channel for its next frames: a loop point passed wraps (a pending sample takes over
// there, after one more frame of the old one), a sample's end silences the channel.
voicerun PrepareRun(moduleplayerinfo *state, modulechannelinfo &ch, uint32_t most) {
    if (ch.position == kModuleSilent) return voicerun{nullptr, 0, 0, 0, most};
    const modulesampleinfo &s = state->samples[ch.sample < 32 ? ch.sample : 0];
    uint32_t limit;
    uint32_t run = most;
    if (s.looplength > kLoopingLength) {
        if (ch.position >= s.loopend) {
            ch.position = s.loopstart + (ch.position - s.loopstart) % s.looplength;
            if (ch.pendingsample != 0) {
                ch.sample = ch.pendingsample;
                ch.pendingsample = 0;
                run = 1;
            }
        }
        limit = s.loopend;
    } else {
        if (ch.position >= s.length) {
            ch.position = kModuleSilent;
            return voicerun{nullptr, 0, 0, 0, most};
        }
        limit = s.length;
    }
    const uint32_t frames = FramesBefore(ch.position, limit, ch.step, run);
    if (s.data == nullptr) return voicerun{nullptr, 0, 0, 0, frames};
    return voicerun{s.data, s.length >> kModuleFraction, ch.position, ch.step, frames};
}

// Reads n values of a run into out; the position after them.
uint32_t GatherPlain(const voicerun &v, uint32_t p, uint32_t n, int16_t *out) {
    const int8_t *d = v.data;
    const uint32_t s = v.step;
    for (uint32_t i = 0; i < n; i++, p += s) out[i] = d[p >> kModuleFraction];
    return p;
}

#if defined(__x86_64__) || defined(__i386__)
// The same 16 values at a time: a step of at most one byte per frame keeps 16 frames within 16
// bytes of the first one's byte, which one byte shuffle picks out. Used while those 16 bytes lie
// within the sample.
__attribute__((target("ssse3"))) uint32_t GatherShuffled(const voicerun &v, int16_t *out) {
    const uint32_t s = v.step;
    uint32_t p = v.position, i = 0;
    if (s <= (1u << kModuleFraction)) {
        const __m128i k0 = _mm_setr_epi32(0, int32_t(s), int32_t(2 * s), int32_t(3 * s));
        const __m128i k4 = _mm_set1_epi32(int32_t(4 * s));
        const __m128i k1 = _mm_add_epi32(k0, k4), k2 = _mm_add_epi32(k1, k4), k3 = _mm_add_epi32(k2, k4);
        const __m128i zero = _mm_setzero_si128();
        constexpr uint32_t kFractionMask = (1u << kModuleFraction) - 1;
        for (; i + 16 <= v.frames; i += 16, p += 16 * s) {
            const uint32_t base = p >> kModuleFraction;
            if (base + 16 > v.bytes) break;
            const __m128i f = _mm_set1_epi32(int32_t(p & kFractionMask));
            const __m128i i0 = _mm_srli_epi32(_mm_add_epi32(f, k0), kModuleFraction);
            const __m128i i1 = _mm_srli_epi32(_mm_add_epi32(f, k1), kModuleFraction);
            const __m128i i2 = _mm_srli_epi32(_mm_add_epi32(f, k2), kModuleFraction);
            const __m128i i3 = _mm_srli_epi32(_mm_add_epi32(f, k3), kModuleFraction);
            const __m128i picks = _mm_packus_epi16(_mm_packs_epi32(i0, i1), _mm_packs_epi32(i2, i3));
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.data + base));
            const __m128i values = _mm_shuffle_epi8(bytes, picks);
            const __m128i sign = _mm_cmpgt_epi8(zero, values);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(values, sign));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(values, sign));
        }
    }
    return GatherPlain(v, p, v.frames - i, out + i);
}
#endif

uint32_t Gather(const voicerun &v, int16_t *out) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles && v.frames >= 16) return GatherShuffled(v, out);
#endif
    return GatherPlain(v, v.position, v.frames, out);
}

// Reads count frames of one channel into out, following its loop points and end. false when the
// channel is silent throughout (out is then untouched).
bool ReadChannel(moduleplayerinfo *state, modulechannelinfo &ch, int16_t *out, uint32_t count) {
    if (ch.position == kModuleSilent) return false;
    for (uint32_t done = 0; done < count;) {
        const voicerun v = PrepareRun(state, ch, count - done);
        if (v.data == nullptr)
            std::memset(out + done, 0, v.frames * sizeof(int16_t));
        else
            ch.position = Gather(v, out + done);
        done += v.frames;
    }
    return true;
}

int16_t Saturate(int32_t v) { return int16_t(Clamp(v, -32768, 32767)); }

// Mixes count frames of all four channels (without a tick among them) into left and right: the
// sums scaled, filtered when the filter is on, and clamped. Volume, panning and step stay as they
// are between ticks, so each channel is read for the whole count first (its loop points and end
// tested once per run), then the four are summed.
void MixSpan(moduleplayerinfo *state, int16_t *left, int16_t *right, uint32_t count) {
    alignas(16) int16_t values[4][kSpan];
    int32_t lv[4], rv[4];
    bool any = false;
    for (int c = 0; c < 4; c++) {
        modulechannelinfo &ch = state->channels[c];
        const int32_t pan = Clamp(ch.panning, 0, 255), volume = Clamp(ch.outputvolume, 0, 63);
        lv[c] = volume * pan;
        rv[c] = volume * (255 - pan);
        if (ReadChannel(state, ch, values[c], count))
            any = true;
        else
            std::memset(values[c], 0, count * sizeof(int16_t));
    }
    if (!any && state->filteron == 0) {
        std::memset(left, 0, count * sizeof(int16_t));
        std::memset(right, 0, count * sizeof(int16_t));
        return;
    }
    const auto sum = [&](const int32_t *volumes, uint32_t i) {
        return values[0][i] * volumes[0] + values[1][i] * volumes[1] + values[2][i] * volumes[2] +
               values[3][i] * volumes[3];
    };
    if (state->filteron != 0) {
        // The filter's memory in locals for the span, so that it stays in registers.
        float memory[8];
        std::memcpy(memory, state->filtermemory, sizeof(memory));
        const float a = state->filtera, b = state->filterb;
        for (uint32_t i = 0; i < count; i++) {
            left[i] = Saturate(Filter(a, b, sum(lv, i) >> 7, memory));
            right[i] = Saturate(Filter(a, b, sum(rv, i) >> 7, memory + 4));
        }
        std::memcpy(state->filtermemory, memory, sizeof(memory));
        return;
    }
    uint32_t i = 0;
#if defined(__SSE2__)
    // Volumes of two channels in each pair of 16-bit lanes, for the multiply-add of pairs (every
    // volume is below 2^15, every product sum far below 2^31).
    const auto pairof = [](int32_t a, int32_t b) {
        return _mm_set1_epi32(int32_t(uint32_t(a) | uint32_t(b) << 16));
    };
    const __m128i l01 = pairof(lv[0], lv[1]), l23 = pairof(lv[2], lv[3]);
    const __m128i r01 = pairof(rv[0], rv[1]), r23 = pairof(rv[2], rv[3]);
    for (; i + 8 <= count; i += 8) {
        const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i *>(values[0] + i));
        const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i *>(values[1] + i));
        const __m128i c2 = _mm_load_si128(reinterpret_cast<const __m128i *>(values[2] + i));
        const __m128i c3 = _mm_load_si128(reinterpret_cast<const __m128i *>(values[3] + i));
        const __m128i a0 = _mm_unpacklo_epi16(c0, c1), a1 = _mm_unpackhi_epi16(c0, c1);
        const __m128i b0 = _mm_unpacklo_epi16(c2, c3), b1 = _mm_unpackhi_epi16(c2, c3);
        const __m128i la = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a0, l01), _mm_madd_epi16(b0, l23)), 7);
        const __m128i lb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a1, l01), _mm_madd_epi16(b1, l23)), 7);
        const __m128i ra = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a0, r01), _mm_madd_epi16(b0, r23)), 7);
        const __m128i rb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a1, r01), _mm_madd_epi16(b1, r23)), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(left + i), _mm_packs_epi32(la, lb));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(right + i), _mm_packs_epi32(ra, rb));
    }
#endif
    for (; i < count; i++) {
        left[i] = Saturate(sum(lv, i) >> 7);
        right[i] = Saturate(sum(rv, i) >> 7);
    }
}

// Renders count mixing frames into left and right, running each tick at its frame.
void MixFrames(moduleplayerinfo *state, int16_t *left, int16_t *right, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        if (state->framecounter - int32_t(state->ticklength) >= 0) {
            state->framecounter -= int32_t(state->ticklength);
            Tick(state);
        }
        // The frames until the tick test fires again (the first of them has passed it).
        const int64_t untiltick = int64_t(state->ticklength) - state->framecounter;
        uint32_t n = count - done;
        if (untiltick < int64_t(n)) n = untiltick < 1 ? 1 : uint32_t(untiltick);
        state->framecounter += int32_t(n);
        MixSpan(state, left + done, right + done, n);
        done += n;
    }
}

// One output value from two mixing frames.
int16_t OutputValue(const moduleplayerinfo *state, int32_t held, int32_t current) {
    return Saturate(int32_t((int64_t(held + current) * state->mastervolume) >> 9));
}

// Averages the n pairs of mixing frames into n interleaved stereo output frames.
void OutputInterleaved(const moduleplayerinfo *state, const int16_t *mixleft, const int16_t *mixright,
                       int16_t *out, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    if (state->mastervolume == 256) {
        // (a + b) x 256 >> 9 is (a + b) >> 1; the sums of pairs come from a multiply-add by 1.
        const __m128i ones = _mm_set1_epi16(1);
        for (; i + 8 <= n; i += 8) {
            const __m128i *l = reinterpret_cast<const __m128i *>(mixleft + 2 * i);
            const __m128i *r = reinterpret_cast<const __m128i *>(mixright + 2 * i);
            const __m128i lv =
                _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_loadu_si128(l), ones), 1),
                                _mm_srai_epi32(_mm_madd_epi16(_mm_loadu_si128(l + 1), ones), 1));
            const __m128i rv =
                _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_loadu_si128(r), ones), 1),
                                _mm_srai_epi32(_mm_madd_epi16(_mm_loadu_si128(r + 1), ones), 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi16(lv, rv));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 8), _mm_unpackhi_epi16(lv, rv));
        }
    }
#endif
    for (; i < n; i++) {
        out[2 * i] = OutputValue(state, mixleft[2 * i], mixleft[2 * i + 1]);
        out[2 * i + 1] = OutputValue(state, mixright[2 * i], mixright[2 * i + 1]);
    }
}

} // namespace

void RenderModuleTick(moduleplayerinfo *state, int16_t *left, int16_t *right, uint32_t stride,
                      uint32_t frames) {
    auto *l = reinterpret_cast<uint8_t *>(left);
    auto *r = reinterpret_cast<uint8_t *>(right);
    alignas(16) int16_t mixleft[kSpan], mixright[kSpan];
    const bool interleaved = stride == 4 && right == left + 1;
    for (uint32_t start = 0; start < frames; start += kSpan / 2) {
        const uint32_t n = frames - start < kSpan / 2 ? frames - start : kSpan / 2;
        MixFrames(state, mixleft, mixright, 2 * n);
        if (interleaved) {
            OutputInterleaved(state, mixleft, mixright, left + 2 * size_t(start), n);
            continue;
        }
        for (uint32_t i = 0; i < n; i++, l += stride, r += stride) {
            const int16_t lv = OutputValue(state, mixleft[2 * i], mixleft[2 * i + 1]);
            const int16_t rv = OutputValue(state, mixright[2 * i], mixright[2 * i + 1]);
            std::memcpy(l, &lv, 2);
            std::memcpy(r, &rv, 2);
        }
    }
}

void RenderModuleSamples(moduleplayerinfo *state, int16_t *destination, uint32_t frames) {
    const uint32_t pending = state->pending.exchange(0, std::memory_order_acq_rel);
    if (pending & 0x100u) {
        state->songposition = uint8_t(pending & 0xFF);
        if (state->songposition >= state->songlength) state->songposition = 0;
    }
    RenderModuleTick(state, destination, destination + 1, 4, frames);
}
