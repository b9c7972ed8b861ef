// The sample list.
#include "media/sound/samples.h"

#include "core/errors/errors.h"
#include "media/sound/channels.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

namespace {

// Main thread: the list of samples.
samplearrayinfo *g_samples = nullptr;

// Frees the parts before the record, because their pointers are read from it. It neither unlinks
// nor stops anything: callers must have done both.
void FreeRecord(vmstateinfo *L, samplearrayinfo *s) {
    FreePcmBuffer(s->pcm);
    FreeObjectDataList(L, s->header.data);
    ksos_FreeMem(s);
}

} // namespace

samplearrayinfo **SampleListHead() { return &g_samples; }

int FindSampleRecord(ksidinfo id, samplearrayinfo **sample) {
    for (samplearrayinfo *s = g_samples; s; s = s->next)
        if (SameObjectId(s->header.id, id)) {
            *sample = s;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDSAMPLE;
}

int AddSampleRecord(ksidinfo id, bool automatic, pcmbufferinfo *pcm, plugindescinfo *loader,
                    samplearrayinfo **sample) {
    auto *s = static_cast<samplearrayinfo *>(ksos_AllocMem(sizeof(samplearrayinfo), 1));
    if (!s) {
        FreePcmBuffer(pcm);
        return ERR_MEM;
    }
    s->header.type = KS_TYPE_SAMPLE;
    // An automatic sample is identified by its own address, so LoadSample can hand that pointer to
    // the script as the handle.
    s->header.id = automatic ? ksidinfo{0, s} : id;
    s->pcm = pcm;
    s->volume = 64;
    s->pitch = pcm->rate;
    s->format = pcm->format;
    // Length counts bytes: 1000 frames of 4 bytes give 4000.
    s->length = pcm->frames * pcm->framesize;
    s->panning = 128;
    s->loader = loader;
    // Walks the addresses of the links, so an empty list needs no case of its own.
    samplearrayinfo **tail = &g_samples;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    if (sample) *sample = s;
    return 0;
}

int FreeSampleRecord(vmstateinfo *L, ksidinfo id) {
    samplearrayinfo *s;
    if (int err = FindSampleRecord(id, &s)) return err;
    for (samplearrayinfo **link = &g_samples; *link; link = &(*link)->next)
        if (*link == s) {
            *link = s->next;
            break;
        }
    // Must come before the free, since a playing channel still reads this buffer.
    StopPcmPlayback(s->pcm, -1);
    FreeRecord(L, s);
    return 0;
}

void FreeAllSamples(vmstateinfo *L) {
    while (samplearrayinfo *s = g_samples) {
        // The head moves on before the record is freed, so the loop never reads a freed next
        // pointer.
        g_samples = s->next;
        StopPcmPlayback(s->pcm, -1);
        FreeRecord(L, s);
    }
}
