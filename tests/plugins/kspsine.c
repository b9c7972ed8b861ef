/* A sound plugin that streams a sine: it opens files that begin with "SINE" followed by three
 * little-endian words (rate, frames, channels); frames 0 makes an open-ended stream without a
 * length. Each file has three subsongs: subsong index i lasts (i + 1) x frames. Samples are signed 16-bit: frame i holds round(10000 sin(2 pi 1000 i / rate)) on every
 * channel. */
#include "ksptest.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

typedef struct {
    uint32_t rate, frames, channels, position;
} sinestream;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_SOUND;
    d->modulename = "kspsine";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

static uint32_t ksp_word(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The request: frames, channels, bits, rate, flags out; subsong index and subsongs. */
KSP_EXPORT void *OpenStream(const char *file, unsigned char *request) {
    unsigned char head[16];
    FILE *f = fopen(file, "rb");
    sinestream *s;
    uint32_t values[5];
    if (!f) return NULL;
    if (fread(head, 1, 16, f) != 16 || memcmp(head, "SINE", 4) != 0) {
        fclose(f);
        return NULL;
    }
    fclose(f);
    s = calloc(1, sizeof *s);
    if (!s) return NULL;
    s->rate = ksp_word(head + 4);
    memcpy(values, request + 20, 4); /* the subsong index */
    s->frames = ksp_word(head + 8) * (values[0] < 3 ? values[0] + 1 : 1);
    s->channels = ksp_word(head + 12);
    values[0] = s->frames;
    values[1] = s->channels;
    values[2] = 16;
    values[3] = s->rate;
    values[4] = 2u | 4u | (s->frames == 0 ? 8u : 0u); /* signed, seekable, open-ended */
    memcpy(request, values, sizeof values);
    values[0] = 3;
    memcpy(request + 24, values, 4); /* subsongs */
    return s;
}

KSP_EXPORT void CloseStream(void *handle) { free(handle); }

KSP_EXPORT void SeekStream(void *handle, uint32_t frame) { ((sinestream *)handle)->position = frame; }

/* The read record: destination, frames wanted (8), frames delivered (12), end flag (16). */
KSP_EXPORT void StreamSamples(void *handle, unsigned char *read) {
    sinestream *s = handle;
    int16_t *out;
    uint32_t wanted, n, i, c, end = 0;
    memcpy(&out, read, sizeof out);
    memcpy(&wanted, read + 8, 4);
    n = wanted;
    if (s->frames && s->frames - s->position < n) {
        n = s->frames - s->position;
        end = 1;
    }
    for (i = 0; i < n; i++) {
        const double x = sin(2 * 3.14159265358979323846 * 1000.0 * (double)(s->position + i) / s->rate);
        for (c = 0; c < s->channels; c++) out[i * s->channels + c] = (int16_t)lround(10000 * x);
    }
    s->position += n;
    memcpy(read + 12, &n, 4);
    memcpy(read + 16, &end, 4);
}

KSP_EXPORT const char *GetFormatName(void *handle) {
    (void)handle;
    return "Sine";
}
