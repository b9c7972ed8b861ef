// The Protracker replayer: renders a module player state into 16-bit stereo. It mixes at twice the
// output rate and averages each pair of mixed frames into one output frame; the song advances one
// tick every tick length of mixing frames, and a row is read on the first tick of each row. All
// state lives in the player record, so a render may stop and go on at any frame count; nothing is
// allocated. Every index that comes from the file (order entries, sample numbers, positions) is
// checked or wrapped before it is used.
#include "media/sound/modplayer.h"

#include <cstring>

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

// One stage of the low-pass filter; memory holds the stage's previous input and output.
float FilterStage(const moduleplayerinfo *state, float x, float *memory) {
    const float y = state->filtera * (x + memory[0]) + state->filterb * memory[1];
    memory[0] = x;
    memory[1] = y;
    return y;
}

int32_t Filter(moduleplayerinfo *state, int32_t value, float *memory) {
    float y = FilterStage(state, float(value), memory);
    y = FilterStage(state, y, memory + 2);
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

// What one channel adds to the mix for a run of frames: its data, read position and step, and its
// volume times the panning of each side.
struct voiceinfo {
    const int8_t *data;
    uint32_t position, step;
    int32_t left, right;
};

const int8_t kSilentData[1] = {0};

// Readies the channel's voice for the next frames: a loop point passed wraps (a pending sample
// takes over there, after one more frame of the old one), a sample's end silences the channel.
// The frames the voice may run without another test (at most most).
uint32_t PrepareVoice(moduleplayerinfo *state, modulechannelinfo &ch, voiceinfo *v, uint32_t most) {
    *v = voiceinfo{kSilentData, 0, 0, 0, 0};
    if (ch.position == kModuleSilent) return most;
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
            return most;
        }
        limit = s.length;
    }
    *v = voiceinfo{s.data, ch.position, ch.step, ch.outputvolume * ch.panning,
                   ch.outputvolume * (255 - ch.panning)};
    return FramesBefore(ch.position, limit, ch.step, run);
}

// Mixes count frames of all four channels (without a tick among them) into left and right: the
// sums scaled, filtered when the filter is on, and clamped. Volume, panning and step stay as they
// are between ticks, so the frames between loop points and sample ends run without tests.
void MixSpan(moduleplayerinfo *state, int32_t *left, int32_t *right, uint32_t count) {
    voiceinfo v[4];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done;
        for (int c = 0; c < 4; c++) {
            const uint32_t run = PrepareVoice(state, state->channels[c], &v[c], n);
            if (run < n) n = run;
        }
        // The four voices in locals, so that the loop keeps them in registers.
        const int8_t *d0 = v[0].data, *d1 = v[1].data, *d2 = v[2].data, *d3 = v[3].data;
        uint32_t p0 = v[0].position, p1 = v[1].position, p2 = v[2].position, p3 = v[3].position;
        const uint32_t s0 = v[0].step, s1 = v[1].step, s2 = v[2].step, s3 = v[3].step;
        const bool filtered = state->filteron != 0;
        for (uint32_t i = done; i < done + n; i++) {
            const int32_t a = d0[p0 >> kModuleFraction], b = d1[p1 >> kModuleFraction];
            const int32_t c = d2[p2 >> kModuleFraction], d = d3[p3 >> kModuleFraction];
            p0 += s0;
            p1 += s1;
            p2 += s2;
            p3 += s3;
            int32_t l = (a * v[0].left + b * v[1].left + c * v[2].left + d * v[3].left) >> 7;
            int32_t r = (a * v[0].right + b * v[1].right + c * v[2].right + d * v[3].right) >> 7;
            if (filtered) {
                l = Filter(state, l, state->filtermemory);
                r = Filter(state, r, state->filtermemory + 4);
            }
            left[i] = Clamp(l, -32768, 32767);
            right[i] = Clamp(r, -32768, 32767);
        }
        v[0].position = p0;
        v[1].position = p1;
        v[2].position = p2;
        v[3].position = p3;
        for (int c = 0; c < 4; c++)
            if (state->channels[c].position != kModuleSilent) state->channels[c].position = v[c].position;
        done += n;
    }
}

// Renders count mixing frames into left and right, running each tick at its frame.
void MixFrames(moduleplayerinfo *state, int32_t *left, int32_t *right, uint32_t count) {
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

} // namespace

void RenderModuleTick(moduleplayerinfo *state, int16_t *left, int16_t *right, uint32_t stride,
                      uint32_t frames) {
    auto *l = reinterpret_cast<uint8_t *>(left);
    auto *r = reinterpret_cast<uint8_t *>(right);
    int32_t mixleft[kSpan], mixright[kSpan];
    const auto out = [state](int32_t held, int32_t current) {
        return int16_t(Clamp(int32_t((int64_t(held + current) * state->mastervolume) >> 9), -32768, 32767));
    };
    for (uint32_t start = 0; start < frames; start += kSpan / 2) {
        const uint32_t n = frames - start < kSpan / 2 ? frames - start : kSpan / 2;
        MixFrames(state, mixleft, mixright, 2 * n);
        for (uint32_t i = 0; i < n; i++, l += stride, r += stride) {
            const int16_t lv = out(mixleft[2 * i], mixleft[2 * i + 1]);
            const int16_t rv = out(mixright[2 * i], mixright[2 * i + 1]);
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
