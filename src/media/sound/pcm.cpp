// PCM buffers and format codes.
#include "media/sound/pcm.h"

#include "platform/os/ksos.h"

#include <cstring>

// Maps sample layouts to format codes and creates, copies and frees the records that own PCM data.
// A record and its data are two allocations with one owner: NewPcmBuffer takes the data over even
// when it fails, and CopyPcmBuffer gives the copy data of its own. PcmSample16 reads one sample as
// a signed 16-bit value.
uint32_t GetPcmFrameSize(int32_t code) {
    static const uint32_t kSizes[] = {1, 2, 1, 2, 2, 4};
    return code >= 0 && code <= PCM_S16STEREO ? kSizes[code] : 0;
}

int32_t PcmFormatCode(uint32_t bits, uint32_t channels, uint32_t flags) {
    const bool stereo = channels == 2;
    if (bits == 16) return stereo ? PCM_S16STEREO : PCM_S16MONO;
    if (bits != 8) return -1;
    if (flags & PCMF_SIGNED) return stereo ? PCM_S8STEREO : PCM_S8MONO;
    return stereo ? PCM_U8STEREO : PCM_U8MONO;
}

pcmbufferinfo *NewPcmBuffer(uint8_t *data, uint32_t frames, uint32_t rate, int32_t code) {
    auto *pcm = code >= PCM_S8MONO && code <= PCM_S16STEREO
                    ? static_cast<pcmbufferinfo *>(ksos_AllocMem(sizeof(pcmbufferinfo), 1))
                    : nullptr;
    if (!pcm) {
        // The caller gave data up with the call, so it must not free them again after a NULL
        // result.
        ksos_FreeMem(data);
        return nullptr;
    }
    pcm->data = data;
    pcm->bits = code >= PCM_S16MONO ? 16 : 8;
    pcm->channels = code == PCM_S8STEREO || code == PCM_S16STEREO ? 2 : 1;
    pcm->framesize = GetPcmFrameSize(code);
    pcm->flags = PCMF_SIGNED;
    pcm->frames = frames;
    pcm->format = static_cast<uint32_t>(code);
    pcm->rate = rate;
    return pcm;
}

void FreePcmBuffer(pcmbufferinfo *pcm) {
    if (!pcm) return;
    ksos_FreeMem(pcm->data);
    ksos_FreeMem(pcm);
}

pcmbufferinfo *CopyPcmBuffer(const pcmbufferinfo *pcm) {
    const size_t bytes = size_t(pcm->frames) * pcm->framesize;
    auto *copy = static_cast<pcmbufferinfo *>(ksos_AllocMem(sizeof(pcmbufferinfo), 1));
    auto *data = static_cast<uint8_t *>(ksos_AllocMem(bytes ? bytes : 1, 0));
    if (!copy || !data) {
        ksos_FreeMem(copy);
        ksos_FreeMem(data);
        return nullptr;
    }
    *copy = *pcm;
    if (bytes) std::memcpy(data, pcm->data, bytes);
    // The record copy brought the source's pointer along; left in place, both records would free
    // the same block.
    copy->data = data;
    return copy;
}

int32_t PcmSample16(const pcmbufferinfo *pcm, const uint8_t *at) {
    // Unsigned samples centre on 128: 0 gives -32768, 128 gives 0, 255 gives 32512.
    if (pcm->bits == 8) return (pcm->flags & PCMF_SIGNED) ? int8_t(*at) * 256 : (int32_t(*at) - 128) * 256;
    return int16_t((pcm->flags & PCMF_BIGENDIAN) ? at[0] << 8 | at[1] : at[1] << 8 | at[0]);
}
