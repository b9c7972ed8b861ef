// The "sound" library's commands that make new samples: CreateSample (from script values, an open
// file or a memory block), MixSample (several samples resampled and summed) and CopySample. Every
// size is counted in 64 bits before it is allocated, so a large count never wraps into a small
// buffer.
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "media/sound/samplecmds.h"
#include "media/sound/soundlib.h"
#include "platform/os/ksos.h"
#include "services/dos/dos.h"
#include "services/memblock/memblock.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// Builds new samples from script values, file bytes or a memory block, by resampling and summing
// other samples, or by copying one. Each command frees the sample of a numbered id, builds a PCM
// record and passes it to AddNewSample, whose result is 0, 1 for a pushed handle, or an error
// above 1. The old sample goes before the new data are made, so a later failure leaves the id
// without a sample.
constexpr int kLowestPitch = 256;
// The largest sample: its length in bytes is a 32-bit field.
constexpr uint64_t kMostBytes = 0xFFFFFFFFu;
// The signed 24-bit range, 2^23 - 1 and -2^23: MixSample sums 16-bit samples times 256.
constexpr int32_t kMix24Max = 8388607, kMix24Min = -8388608;

// The PCM code of a script format constant (MONO8, MONO16, STEREO8, STEREO16), or -1.
int32_t CodeOfFormat(int format) {
    static const int32_t kCodes[] = {PCM_S8MONO, PCM_S16MONO, PCM_S8STEREO, PCM_S16STEREO};
    return format >= 0 && format <= 3 ? kCodes[format] : -1;
}

// Frees the sample of a numbered id, as creating commands do before they make it anew.
void FreeNumbered(vmstateinfo *L, const newobjectidinfo &id) {
    if (!id.automatic) FreeSampleRecord(L, ksidinfo{id.number, nullptr});
}

// Appends the new sample (pcm taken over) and pushes its handle when the id was Nil.
int AddNewSample(vmstateinfo *L, const newobjectidinfo &id, pcmbufferinfo *pcm, samplearrayinfo **out) {
    samplearrayinfo *sample;
    if (int err = AddSampleRecord(ksidinfo{id.number, nullptr}, id.automatic, pcm, nullptr, &sample))
        return err;
    if (out) *out = sample;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, sample);
    return 1;
}

uint8_t *AllocBytes(uint64_t bytes) {
    // NULL also for 0 bytes, which the callers report as ERR_MEM. The limit is tested before the
    // count is narrowed to size_t.
    return bytes == 0 || bytes > kMostBytes ? nullptr
                                            : static_cast<uint8_t *>(ksos_AllocMem(size_t(bytes), 0));
}

// The "pcm" source: values from index 0 of the table. 0 with *data and *frames, or an error.
int ReadPcmValues(vmstateinfo *L, int idx, int32_t code, uint32_t count, uint8_t **data, uint32_t *frames) {
    const uint32_t channels = code == PCM_S8STEREO || code == PCM_S16STEREO ? 2 : 1;
    const bool sixteen = code >= PCM_S16MONO;
    uint64_t values = uint64_t(count) * channels;
    if (count == 0) {
        // The values up to the first Nil.
        for (values = 0;; values++) {
            vm_RawGetIndex(L, idx, int(values));
            const bool nil = vm_GetType(L, -1) == VMT_NIL;
            vm_SetTop(L, -2);
            // The cap is 4294967295 / 2 = 2147483647, the largest int, so the index cast above
            // cannot overflow.
            if (nil || values >= kMostBytes / 2) break;
        }
        // Stereo needs whole frames: five values leave 5 % 2 = 1 and are refused.
        if (values == 0 || values % channels) return ERR_WRONGUSAGE;
    }
    // The table index is an int. An explicit count of 2000000000 stereo frames means 4000000000
    // values, more than it can reach.
    if (values > 0x7FFFFFFF) return ERR_MEM;
    uint8_t *out = AllocBytes(values * (sixteen ? 2 : 1));
    if (!out) return ERR_MEM;
    const int32_t lowest = sixteen ? -32768 : -128, highest = sixteen ? 32767 : 127;
    for (uint64_t i = 0; i < values; i++) {
        vm_RawGetIndex(L, idx, int(i));
        int err = 0;
        const double number = vm_GetCallbackNumber(L, -1, &err);
        // Popped before the error tests, so the stack keeps its level on each way out of the loop.
        vm_SetTop(L, -2);
        const int64_t value = err ? 0 : vm_NumberToInt64(number);
        // Values out of range are refused, not clamped: 128 is an error for an 8-bit format.
        if (!err && (value < lowest || value > highest)) err = ERR_SMPRANGE;
        if (err) {
            ksos_FreeMem(out);
            return err;
        }
        if (sixteen) {
            const int16_t v16 = int16_t(value);
            std::memcpy(out + 2 * i, &v16, 2);
        } else
            out[i] = uint8_t(int8_t(value));
    }
    *data = out;
    *frames = uint32_t(values / channels);
    return 0;
}

// The "file" source: bytes from the current position of an open file of the dos library.
int ReadFileSource(vmstateinfo *L, int idx, uint64_t bytes, uint8_t **data) {
    ksidinfo id{};
    GetFieldObjectId(L, idx, "id", &id, nullptr);
    filearrayinfo *file;
    if (int err = FindFileHandle(id, &file)) return err;
    if (file->openmode == MODE_WRITE) return ERR_WRITEONLY;
    uint8_t *out = AllocBytes(bytes);
    if (!out) return ERR_MEM;
    // A short read fails as a whole, so a file with too few bytes left never yields a shorter
    // sample.
    if (DosRead(&file->io, out, int64_t(bytes)) != int64_t(bytes)) {
        ksos_FreeMem(out);
        return ERR_READ;
    }
    *data = out;
    return 0;
}

// The "memory" source: bytes of a memory block from the field "offset" on.
int ReadMemorySource(vmstateinfo *L, int idx, uint64_t bytes, uint8_t **data) {
    ksidinfo id{};
    GetFieldObjectId(L, idx, "id", &id, nullptr);
    memblockarrayinfo *block;
    if (int err = FindMemBlock(id, &block)) return err;
    double offset = 0;
    GetFieldNumber(L, idx, "offset", &offset, nullptr);
    const int64_t at = vm_NumberToInt64(offset);
    // Tested while still signed: -4 made unsigned plus 100 bytes would wrap to 96 and pass the
    // range check below.
    if (at < 0) return ERR_WRONGUSAGE;
    if (block->size > 0 && uint64_t(at) + bytes > uint64_t(block->size)) return ERR_MEMRANGE;
    uint8_t *out = AllocBytes(bytes);
    if (!out) return ERR_MEM;
    std::memcpy(out, block->data + at, size_t(bytes));
    *data = out;
    return 0;
}

void Swap16(uint8_t *data, uint64_t bytes) {
    for (uint64_t i = 0; i + 1 < bytes; i += 2) {
        const uint8_t t = data[i];
        data[i] = data[i + 1];
        data[i + 1] = t;
    }
}

// One source of MixSample.
struct mixsourceinfo {
    // Borrowed from the sample's record; MixSample frees the array of sources but not their
    // buffers.
    const pcmbufferinfo *pcm;
    // The position and step count source frames and may be fractional; step is the source pitch
    // over the output pitch.
    double position, step, scale;
    // threshold is the output frame at which the source sets in; contributed counts the frames it
    // has added and is held against length.
    uint32_t loop, threshold, contributed;
    int32_t length; // -1: unlimited
    uint32_t scaled;
};

// A source value scaled and truncated toward zero; far beyond the clamp range it is held there
// (a converted double outside int64 would be undefined).
int64_t Scaled(int32_t value, double scale) {
    const double v = std::trunc(double(value) * scale);
    // NaN is the one value unequal to itself, as 0 times an infinite scale gives; it counts as
    // silence.
    if (!(v == v)) return 0;
    // At this limit about 9200 sources still fit a 64-bit sum (9.2e18 / 1e15).
    return v > 1e15 ? int64_t(1e15) : v < -1e15 ? int64_t(-1e15) : int64_t(v);
}

// Adds the source's frame for output frame i to left and right (24-bit scale, 64-bit sums).
void MixOne(mixsourceinfo *m, uint32_t i, int64_t *left, int64_t *right) {
    // The position does not move while the source waits, so it starts at its own offset once the
    // threshold is reached. A length of 0 adds nothing, and the sign test keeps -1 from being
    // compared as a huge count.
    if (i < m->threshold || (m->length >= 0 && m->contributed == uint32_t(m->length))) return;
    const pcmbufferinfo *pcm = m->pcm;
    // Takes the frame at or below the position, without interpolation: pitch 22050 into 44100
    // steps by 0.5 and reads frames 0, 0, 1, 1.
    double p = std::trunc(m->position);
    if (p >= pcm->frames) {
        if (!m->loop) return;
        // Wraps the local copy while m->position keeps growing: position 12 in a sample of 10
        // frames reads frame 2. The frame count is not 0 here, because ReadMixSource gives empty
        // samples the length 0.
        p = std::fmod(p, double(pcm->frames));
    }
    const uint8_t *frame = pcm->data + size_t(p) * pcm->framesize;
    const uint32_t bytes = pcm->bits / 8;
    // Times 256 lifts 16 bits to the 24-bit scale, 32767 to 8388352; a mono source goes to both
    // sides.
    int32_t l = PcmSample16(pcm, frame) * 256;
    int32_t r = pcm->channels == 2 ? PcmSample16(pcm, frame + bytes) * 256 : l;
    *left += m->scaled ? Scaled(l, m->scale) : l;
    *right += m->scaled ? Scaled(r, m->scale) : r;
    m->position += m->step;
    m->contributed++;
}

int32_t Clamp24(int64_t v) { return int32_t(v < kMix24Min ? kMix24Min : v > kMix24Max ? kMix24Max : v); }

// The options of one source of MixSample. 0 or an error.
int ReadMixSource(vmstateinfo *L, int idx, double outpitch, mixsourceinfo *m) {
    samplearrayinfo *s;
    if (int err = FindSampleRecord(CheckObjectId(L, idx), &s)) return err;
    vm_CheckTable(L, idx + 1);
    // The sample's own pitch is the default, so without the field it sounds at its set pitch
    // whatever the output's.
    double pitch = s->pitch, offset = 0, scale = 1;
    int threshold = 0, length = -1, loop = 1;
    GetFieldNumber(L, idx + 1, "pitch", &pitch, nullptr);
    GetFieldNumber(L, idx + 1, "offset", &offset, nullptr);
    GetFieldInt(L, idx + 1, "threshold", &threshold, nullptr);
    GetFieldInt(L, idx + 1, "length", &length, nullptr);
    GetFieldInt(L, idx + 1, "loop", &loop, nullptr);
    GetFieldNumber(L, idx + 1, "scale", &scale, nullptr);
    // Written as a negated comparison so that NaN is refused too; the same holds for offset below.
    if (!(pitch >= 1.0)) return ERR_WRONGUSAGE;
    if (!(offset >= 0)) return ERR_SMPRANGE;
    // A sample without frames adds nothing.
    *m = mixsourceinfo{s->pcm,
                       offset,
                       pitch / outpitch,
                       scale,
                       uint32_t(loop != 0),
                       uint32_t(threshold < 0 ? 0 : threshold),
                       0,
                       length < 0 ? -1 : length,
                       scale != 1.0};
    // Without this, MixOne would take the position modulo 0 frames.
    if (s->pcm->frames == 0) m->length = 0;
    return 0;
}

} // namespace

// The "source" field picks the reader, ignoring case, with "pcm" as the default. A count of 0 lets
// ReadPcmValues run to the first Nil but is an error for "file" and "memory". The readers set data
// on success alone, so the error exit has nothing to free.
int CreateSampleCommand(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    if (int need = NeedSoundAudio(L)) return need < 0 ? 0 : need;
    const int format = OptArgInt(L, 4, 0), count = OptArgInt(L, 5, 0);
    const int32_t code = CodeOfFormat(format);
    if (code < 0 || count < 0) return ERR_WRONGUSAGE;
    if (ArgInt(L, 3) < kLowestPitch) return ERR_LOWFREQ;
    const uint32_t pitch = uint32_t(ArgInt(L, 3));
    vm_CheckTable(L, 2);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    FreeNumbered(L, id);
    char source[16] = "pcm";
    GetFieldStringBuf(L, 2, "source", source, sizeof(source), nullptr);
    const uint32_t framesize = GetPcmFrameSize(code);
    // Counted in 64 bits: 1073741825 frames of STEREO16 are 4294967300 bytes, which 32 bits would
    // hold as 4.
    const uint64_t bytes = uint64_t(uint32_t(count)) * framesize;
    uint8_t *data = nullptr;
    uint32_t frames = uint32_t(count);
    int err = 0;
    const bool pcm = strcasecmp(source, "pcm") == 0;
    if (pcm)
        err = ReadPcmValues(L, 2, code, uint32_t(count), &data, &frames);
    else if (strcasecmp(source, "file") != 0 && strcasecmp(source, "memory") != 0)
        err = ERR_WRONGUSAGE;
    else if (count == 0)
        err = ERR_WRONGUSAGE;
    else if (bytes > kMostBytes)
        err = ERR_MEM;
    else {
        err = strcasecmp(source, "file") == 0 ? ReadFileSource(L, 2, bytes, &data)
                                              : ReadMemorySource(L, 2, bytes, &data);
        int swap = 0;
        GetFieldInt(L, 2, "swap", &swap, nullptr);
        // Single bytes have no order to swap, and values from a table never come through this
        // branch.
        if (!err && swap && code >= PCM_S16MONO) Swap16(data, bytes);
    }
    if (err) return err;
    pcmbufferinfo *buffer = NewPcmBuffer(data, frames, pitch, code);
    if (!buffer) return ERR_MEM;
    return AddNewSample(L, id, buffer, nullptr);
}

int MixSampleCommand(vmstateinfo *L) {
    CheckArgs(L, 6, -1, 0, 0);
    const int top = vm_GetTop(L);
    const int32_t code = CodeOfFormat(ArgInt(L, 4));
    const int frames = ArgInt(L, 2);
    // Four fixed arguments are followed by pairs of sample id and options table, so the total must
    // be even; seven arguments are refused.
    if (code < 0 || top % 2 || frames < 1) return ERR_WRONGUSAGE;
    if (ArgInt(L, 3) < kLowestPitch) return ERR_LOWFREQ;
    const uint32_t pitch = uint32_t(ArgInt(L, 3));
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    FreeNumbered(L, id);
    const uint32_t framesize = GetPcmFrameSize(code);
    const int count = (top - 4) / 2;
    uint8_t *out = AllocBytes(uint64_t(uint32_t(frames)) * framesize);
    auto *sources = static_cast<mixsourceinfo *>(ksos_AllocMem(sizeof(mixsourceinfo) * size_t(count), 1));
    int err = out && sources ? 0 : ERR_MEM;
    // Source i takes arguments 5 + 2i and 6 + 2i. The loop stops at the first error, and a failed
    // allocation keeps it from starting.
    for (int i = 0; i < count && !err; i++) err = ReadMixSource(L, 5 + 2 * i, pitch, &sources[i]);
    if (err) {
        ksos_FreeMem(out);
        ksos_FreeMem(sources);
        return err;
    }
    const bool stereo = code == PCM_S8STEREO || code == PCM_S16STEREO, sixteen = code >= PCM_S16MONO;
    for (uint32_t i = 0; i < uint32_t(frames); i++) {
        int64_t left = 0, right = 0;
        for (int s = 0; s < count; s++) MixOne(&sources[s], i, &left, &right);
        // Clamped after all sources are summed, so loud ones may cancel out: 8000000 + 8000000 -
        // 8000000 stays 8000000, where clamping on the way would lose part of it.
        const int32_t l = Clamp24(left), r = Clamp24(right);
        uint8_t *at = out + size_t(i) * framesize;
        if (sixteen) {
            // A shift by 8 returns from 24 to 16 bits. Mono shifts by 9 to average both sides as
            // well: (8388607 + 8388607) >> 9 is 32767. The second value is computed for mono too
            // but not copied.
            const int16_t values[2] = {int16_t(stereo ? l >> 8 : (l + r) >> 9), int16_t(r >> 8)};
            std::memcpy(at, values, stereo ? 4 : 2);
        } else if (stereo) {
            // The top 8 of 24 bits: 8388607 >> 16 is 127. Mono below shifts by one more for the
            // average.
            at[0] = uint8_t(int8_t(l >> 16));
            at[1] = uint8_t(int8_t(r >> 16));
        } else
            at[0] = uint8_t(int8_t((l + r) >> 17));
    }
    ksos_FreeMem(sources);
    pcmbufferinfo *buffer = NewPcmBuffer(out, uint32_t(frames), pitch, code);
    // No free of out here: NewPcmBuffer has already released it.
    if (!buffer) return ERR_MEM;
    return AddNewSample(L, id, buffer, nullptr);
}

int CopySampleCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    samplearrayinfo *source;
    if (int err = FindSampleRecord(CheckObjectId(L, 1), &source)) return err;
    const newobjectidinfo id = CheckNewObjectId(L, 2);
    // Freeing the target's number would destroy the source before it is copied. A source known by
    // handle has no number to collide with.
    if (!id.automatic && !source->header.id.handle && source->header.id.number == id.number)
        return ERR_WRONGUSAGE;
    FreeNumbered(L, id);
    pcmbufferinfo *pcm = CopyPcmBuffer(source->pcm);
    if (!pcm) return ERR_MEM;
    objectdatainfo *data = nullptr;
    // Copied before the new sample is registered, so a failure here leaves no half-made copy in
    // the list.
    if (int err = CopyObjectDataList(L, source->header.data, &data)) {
        FreePcmBuffer(pcm);
        return err;
    }
    samplearrayinfo *copy;
    const int result = AddNewSample(L, id, pcm, &copy);
    // Both 0 and 1 are successes. On an error copy was never set, and the data list still belongs
    // to this function.
    if (result > 1) {
        FreeObjectDataList(L, data);
        return result;
    }
    // The list now belongs to the new sample; the settings that follow replace those it was
    // registered with.
    copy->header.data = data;
    copy->volume = source->volume;
    copy->pitch = source->pitch;
    copy->format = source->format;
    copy->length = source->length;
    copy->panning = source->panning;
    copy->loader = source->loader;
    return result;
}
