// The "sound" library's commands that change or write existing samples: InsertSample (one sample
// spliced into another, converted to its layout by ReadSampleFrames) and SaveSample (RIFF WAVE by
// the inbuilt writer; other formats by the first saver plugin that lists them).
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginmgr.h"
#include "media/sound/channels.h"
#include "media/sound/samplecmds.h"
#include "media/sound/soundlib.h"
#include "media/sound/soundstream.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstddef>
#include <cstring>

namespace {

// Splices one sample into another and writes samples to files. InsertSampleCommand builds the
// joined data in a new block, has ReadSampleFrames fill the gap with converted source frames, and
// swaps the block in after that succeeded, so a failed insert leaves the destination as it was.
// ReadSampleFrames passes each sample through a signed 16-bit value, read by PcmSample16 and
// written by PutSample. SaveSampleCommand sends format 0 to the WAVE writer and positive formats
// to a plugin.
constexpr int kFormatWave = 0;

// The record a sample saver plugin's SaveSample (file name, record) receives.
struct pluginsavesampleinfo {
    const uint8_t *data;
    uint32_t length; // bytes
    uint32_t frames;
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;  // the sample's pitch
    uint32_t flags; // bit 0 big-endian, bit 1 signed
    uint32_t format;
    uint32_t reserved;
};
// Plugins read the record by these offsets, so fields must not move or change size; the layout
// assumes 8-byte pointers.
static_assert(sizeof(pluginsavesampleinfo) == 40 && offsetof(pluginsavesampleinfo, length) == 8 &&
              offsetof(pluginsavesampleinfo, rate) == 24 && offsetof(pluginsavesampleinfo, format) == 32);
typedef int (*pluginsavesamplefunc)(const char *file, const pluginsavesampleinfo *record);

int SaveWithPlugin(const samplearrayinfo *s, uint32_t format, const char *file) {
    const plugindescinfo *saver = FindSaverPlugin(format, PLUGINCAPS_SAVESAMPLE, nullptr);
    if (!saver || !saver->SaveSample) return ERR_UNKNOWNSMPOUT;
    const pcmbufferinfo *pcm = s->pcm;
    pluginsavesampleinfo record{};
    record.data = pcm->data;
    record.length = s->length;
    // The frame count follows from the length in bytes: 400 bytes of 4-byte frames are 100. A
    // frame size of 0 gives 0 instead of a division by zero.
    record.frames = pcm->framesize ? s->length / pcm->framesize : 0;
    record.channels = pcm->channels;
    record.bits = pcm->bits;
    record.rate = s->pitch;
    record.flags = (s->format >= uint32_t(PCM_S8MONO) ? 2u : 0u) | (pcm->flags & PCMF_BIGENDIAN ? 1u : 0u);
    record.format = format;
    auto save = reinterpret_cast<pluginsavesamplefunc>(saver->SaveSample);
    // The entry reports success with a nonzero value, the reverse of the commands, where 0 is
    // success.
    if (CallPluginEntry(saver, save, file, static_cast<const pluginsavesampleinfo *>(&record))) return 0;
    SetErrorString(file);
    return ERR_SAVESAMPLE;
}

// Writes one 16-bit value as a sample of the target layout.
void PutSample(uint8_t *at, int32_t value, const pcmbufferinfo &target) {
    // Bytes are stored one by one, so the result follows the target's flags and not the host's
    // order. For 8 bits the value is divided by 256: -32768 becomes -128 signed or 0 unsigned, and
    // 0 becomes 0 or 128.
    if (target.bits == 16) {
        const auto v = uint16_t(int16_t(value));
        at[0] = (target.flags & PCMF_BIGENDIAN) ? uint8_t(v >> 8) : uint8_t(v);
        at[1] = (target.flags & PCMF_BIGENDIAN) ? uint8_t(v) : uint8_t(v >> 8);
    } else
        at[0] = (target.flags & PCMF_SIGNED) ? uint8_t(int8_t(value / 256)) : uint8_t(value / 256 + 128);
}

} // namespace

void ReadSampleFrameOptions(vmstateinfo *L, int idx, sampleframeoptions *o) {
    if (idx <= 0) return;
    double offset = 0, start = 0, end = 0;
    GetFieldInt(L, idx, "loop", &o->loop, nullptr);
    GetFieldNumber(L, idx, "offset", &offset, nullptr);
    GetFieldNumber(L, idx, "start", &start, nullptr);
    GetFieldNumber(L, idx, "end", &end, nullptr);
    o->offset = vm_NumberToInt64(offset);
    o->start = vm_NumberToInt64(start);
    o->end = vm_NumberToInt64(end);
}

int ReadSampleFrames(const pcmbufferinfo *source, const sampleframeoptions &o, uint8_t *output,
                     const pcmbufferinfo &target, uint32_t frames) {
    const int64_t end = o.end > 0 ? o.end : int64_t(source->frames);
    // o.end is tested as well as end, because a negative one was replaced by the frame count above
    // and would pass unnoticed.
    if (o.offset < 0 || o.start < 0 || o.end < 0 || end > int64_t(source->frames)) return ERR_SMPRANGE;
    // An empty range would wrap by zero.
    if (o.start >= end) return ERR_SMPRANGE;
    const int64_t range = end - o.start;
    const uint32_t bytes = source->bits / 8, outbytes = target.bits / 8;
    int64_t offset = o.offset;
    for (uint32_t i = 0; i < frames; i++) {
        uint8_t *out = output + size_t(i) * target.framesize;
        // The offset counts from start, not from the sample's beginning: with the range 100..150,
        // an offset of 60 wraps to 10 and reads frame 110.
        if (offset >= range) {
            // The offset stays put here, so all remaining output frames are silent too.
            if (!o.loop) {
                for (uint32_t c = 0; c < target.channels; c++) PutSample(out + c * outbytes, 0, target);
                continue;
            }
            offset %= range;
        }
        const uint8_t *frame = source->data + size_t(o.start + offset) * source->framesize;
        offset++;
        for (uint32_t c = 0; c < target.channels; c++) {
            // A mono source feeds both target channels; a stereo source gives a mono target its
            // first channel, without mixing the two.
            const uint32_t channel = source->channels == 2 && target.channels == 2 ? c : 0;
            PutSample(out + c * outbytes, PcmSample16(source, frame + channel * bytes), target);
        }
    }
    return 0;
}

int InsertSampleCommand(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const ksidinfo sourceid = CheckObjectId(L, 1), destinationid = CheckObjectId(L, 2);
    if (SameObjectId(sourceid, destinationid)) return ERR_WRONGUSAGE;
    samplearrayinfo *source, *destination;
    if (int err = FindSampleRecord(sourceid, &source)) return err;
    if (int err = FindSampleRecord(destinationid, &destination)) return err;
    pcmbufferinfo *pcm = destination->pcm;
    // The old data block is freed below, which must not happen while a channel plays from it.
    if (IsPcmBufferPlaying(pcm)) return ERR_MODIFYPSMP;
    const int64_t position = ArgInt64(L, 3);
    const int length = OptArgInt(L, 4, 0);
    sampleframeoptions options;
    if (vm_GetTop(L) >= 5 && vm_GetType(L, 5) != VMT_NIL) {
        vm_CheckTable(L, 5);
        ReadSampleFrameOptions(L, 5, &options);
    }
    uint32_t n = source->pcm->frames;
    // A length below 1 or beyond the source means as many frames as the source has.
    if (length >= 1 && uint32_t(length) < n) n = uint32_t(length);
    if (n == 0) return 0;
    const uint32_t frames = pcm->frames;
    // Out of range positions are clamped: -5 inserts at the front, and one past the end appends.
    const uint32_t at = position < 0 ? 0 : position > int64_t(frames) ? frames : uint32_t(position);
    const uint64_t bytes = (uint64_t(frames) + n) * pcm->framesize;
    if (bytes > 0xFFFFFFFFu) return ERR_MEM;
    auto *data = static_cast<uint8_t *>(ksos_AllocMem(bytes ? size_t(bytes) : 1, 0));
    if (!data) return ERR_MEM;
    const size_t before = size_t(at) * pcm->framesize, gap = size_t(n) * pcm->framesize;
    std::memcpy(data, pcm->data, before);
    // The tail moves behind the gap. Inserting at frame 25 of 100 with 4-byte frames copies 100
    // bytes before the gap and 300 after it.
    std::memcpy(data + before + gap, pcm->data + before, size_t(frames) * pcm->framesize - before);
    if (int err = ReadSampleFrames(source->pcm, options, data + before, *pcm, n)) {
        ksos_FreeMem(data);
        return err;
    }
    // The layout stays the destination's: only data and frames change.
    ksos_FreeMem(pcm->data);
    pcm->data = data;
    pcm->frames = frames + n;
    // The length in bytes must follow the data, since saving goes by it.
    destination->length = uint32_t(bytes);
    return 0;
}

int SaveSampleCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    samplearrayinfo *s;
    if (int err = FindSampleRecord(CheckObjectId(L, 1), &s)) return err;
    const char *file = ArgString(L, 2);
    const int format = OptArgInt(L, 3, kFormatWave);
    if (format != kFormatWave)
        return format > 0 ? SaveWithPlugin(s, uint32_t(format), file) : ERR_UNKNOWNSMPOUT;
    return WriteWaveFile(s->pcm, s->length, s->pitch, file);
}
