/* A video decoder of a tiny format of its own: "KSPW", then width, height, frame count, frames per
 * second and flags as 16-bit little-endian words (flag 1: pictures as Y, U, V planes, else 32-bit
 * BGRA32 words; flag 2: a mono 8000 Hz soundtrack; flag 4: seeks by bytes, at 2000 bytes a second).
 * Frame k is one colour: red 20 k, green 255 - 20 k, blue 128 (in the planes: grey level 16 + 10 k
 * with neutral chroma). After each picture packet comes a sound packet of the frame's time, every
 * sample k + 1. Every seek is traced with its position and flag. */
#include "ksptest.h"

#include <string.h>

#define KSP_MODULE "kspvideo"

typedef struct kspvideo {
    uint32_t width, height, count, fps, flags;
    uint32_t next;  /* the frame whose packets come next */
    uint32_t sound; /* the sound packet of frame next - 1 comes first */
    uint8_t *y, *u, *v;
} kspvideo;

typedef struct ksppacket {
    uint32_t frame, audio;
} ksppacket;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_VIDEO;
    d->modulename = KSP_MODULE;
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT void *OpenVideo(const char *file, pluginvideoopeninfo *info) {
    unsigned char h[14];
    FILE *f = fopen(file, "rb");
    kspvideo *v = NULL;
    if (!f) return NULL;
    const size_t got = fread(h, 1, 14, f);
    fclose(f);
    if (got != 14 || memcmp(h, "KSPW", 4) != 0) return NULL;
    v = calloc(1, sizeof *v);
    if (!v) return NULL;
    v->width = h[4] | h[5] << 8;
    v->height = h[6] | h[7] << 8;
    v->count = h[8] | h[9] << 8;
    v->fps = h[10] | h[11] << 8;
    v->flags = h[12] | h[13] << 8;
    if (v->fps == 0) v->fps = 25;
    ksp_logf("openvideo filesize %lld", (long long)info->filesize);
    info->width = v->width;
    info->height = v->height;
    info->duration = v->count * 1000 / v->fps;
    info->audiorate = v->flags & 2 ? 8000 : 0;
    info->audiochannels = v->flags & 2 ? 1 : 0;
    info->seekbybytes = v->flags & 4 ? 1 : 0;
    info->byterate = 2000;
    info->pixels32 = v->flags & 1 ? 0 : 1;
    info->flags = PLUGINVIDEO_SEEKABLE;
    info->frameduration = 1.0 / v->fps;
    if (v->flags & 1) {
        const size_t pixels = (size_t)v->width * v->height;
        v->y = malloc(pixels ? pixels : 1);
        v->u = malloc(pixels / 4 + v->width + v->height + 1);
        v->v = malloc(pixels / 4 + v->width + v->height + 1);
        if (!v->y || !v->u || !v->v) {
            free(v->y), free(v->u), free(v->v), free(v);
            return NULL;
        }
    }
    return v;
}

KSP_EXPORT void CloseVideo(void *handle) {
    kspvideo *v = handle;
    free(v->y), free(v->u), free(v->v), free(v);
    ksp_trace("closevideo", KSP_MODULE);
}

KSP_EXPORT int NextPacket(void *handle, pluginvideopacketinfo *packet) {
    kspvideo *v = handle;
    ksppacket *p = NULL;
    if (v->sound) {
        v->sound = 0;
        p = calloc(1, sizeof *p);
        if (!p) return -2;
        p->frame = v->next - 1;
        p->audio = 1;
        packet->stream = 1;
    } else {
        if (v->next >= v->count) return -1;
        p = calloc(1, sizeof *p);
        if (!p) return -2;
        p->frame = v->next++;
        v->sound = (v->flags & 2) != 0;
        packet->stream = 0;
    }
    packet->data = p;
    packet->size = 100;
    packet->time = (double)p->frame / v->fps;
    return 0;
}

KSP_EXPORT void FreePacket(void *data) { free(data); }

KSP_EXPORT int DecodeVideoFrame(void *handle, void *data, pluginvideopictureinfo *picture) {
    kspvideo *v = handle;
    const ksppacket *p = data;
    const uint32_t k = p->frame;
    picture->time1 = (double)k / v->fps;
    if (v->flags & 1) {
        memset(v->y, (int)(16 + 10 * k), (size_t)v->width * v->height);
        memset(v->u, 128, (size_t)v->width * v->height / 4 + v->width + v->height + 1);
        memset(v->v, 128, (size_t)v->width * v->height / 4 + v->width + v->height + 1);
        picture->planes[0] = v->y, picture->planes[1] = v->u, picture->planes[2] = v->v;
        picture->pitches[0] = (int32_t)v->width;
        picture->pitches[1] = picture->pitches[2] = (int32_t)(v->width + 1) / 2;
        return 0;
    }
    /* BGRA32 words: 0xBBGGRRAA. */
    const uint32_t word = 128u << 24 | (255u - 20u * k) << 16 | (20u * k) << 8 | 0xFFu;
    for (uint32_t y = 0; y < v->height; y++) {
        uint32_t *row = (uint32_t *)(picture->planes[0] + (size_t)y * (size_t)picture->pitches[0]);
        for (uint32_t x = 0; x < v->width; x++) row[x] = word;
    }
    return 0;
}

KSP_EXPORT void DecodeAudioFrame(void *handle, void *data, pluginvideoaudioinfo *audio) {
    kspvideo *v = handle;
    const ksppacket *p = data;
    const uint32_t samples = 8000 / v->fps;
    int16_t *out = (int16_t *)audio->buffer;
    for (uint32_t i = 0; i < samples && 2 * (i + 1) <= audio->capacity; i++) out[i] = (int16_t)(p->frame + 1);
    audio->produced = 2 * samples;
    audio->finished = 1;
}

KSP_EXPORT int SeekVideo(void *handle, uint32_t position, uint32_t bybytes) {
    kspvideo *v = handle;
    ksp_logf("seek %u %u", position, bybytes);
    const uint32_t ms = bybytes ? position / 2 : position;
    const uint32_t frame = ms * v->fps / 1000;
    if (frame >= v->count && v->count) return 1;
    v->next = frame;
    v->sound = 0;
    return 0;
}

KSP_EXPORT void FlushAudio(void *handle) { (void)handle; }
KSP_EXPORT void FlushVideo(void *handle) { (void)handle; }

KSP_EXPORT uint32_t GetVideoFrames(void *handle) {
    kspvideo *v = handle;
    return v->count;
}

KSP_EXPORT const char *GetVideoFormat(void *handle) {
    (void)handle;
    return "KSP test video";
}
