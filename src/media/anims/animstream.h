// Anim streams: an open animation file behind one reference-counted handle, whatever reads it (the
// GIF reader of the picture loaders, the AVI reader, the IFF ANIM reader), with one set of
// operations: open with format detection, frame n as ARGB or pens, frame n's delay, close.
#pragma once

#include <cstdint>

struct pictureinfo;

enum : uint32_t { ANIMTYPE_RASTER = 0, ANIMTYPE_VECTOR = 1 };
enum : uint32_t {
    ANIMKIND_GIF = 0,
    ANIMKIND_AVI = 1,
    ANIMKIND_IFF = 2,
    ANIMKIND_NATIVE = 3,
    ANIMKIND_PLUGIN = 4
};

struct animstreaminfo {
    void *handle;
    uint32_t animtype;
    uint32_t kind;
    uint32_t width, height;
    uint32_t loadpalette, loadtransparency;
    uint32_t references;
    void *plugin;
    uint32_t framecount;
};

// 0, ERR_MEM, ERR_OPENANIM2 (no reader knows the file) or ERR_READFILE (it cannot be opened); the
// file name is the error argument. Every out but the stream may be NULL.
int OpenAnimStream(const char *file, const char *loaders, const char *adapter, uint32_t deinterlace,
                   uint32_t loadpalette, uint32_t loadtransparency, animstreaminfo **stream, int32_t *width,
                   int32_t *height, int32_t *framecount, uint32_t *alpha, uint32_t *animtype, void **plugin);
// Frame index as width x height ARGB words (pens: one byte a pixel, with *palette), or NULL. *pen:
// -1 none, -2 the transparency is in the alpha bytes, else a pen.
void *ReadAnimStreamFrame(animstreaminfo *stream, int32_t index, uint32_t loadalpha, uint32_t **palette,
                          uint32_t *depth, int32_t *pen, pictureinfo **picture);
uint32_t GetAnimStreamFrameDelay(animstreaminfo *stream, int32_t index);
void FreeAnimStreamFrame(animstreaminfo *stream, void *frame);
void RetainAnimStream(animstreaminfo *stream);
void ReleaseAnimStream(animstreaminfo *stream);
// Whether the file opens as an anim; a GIF of one frame is a picture.
int IsAnimFile(const char *file, const char *loaders, const char *adapter);
int IsIffAnimStream(const animstreaminfo *stream);
