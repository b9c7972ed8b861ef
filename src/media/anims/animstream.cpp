// Anim streams: format detection by signature over the loader list, and the operations by reader.
#include "media/anims/animstream.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/plugincall.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/loader.h"
#include "gfx/picture/picture.h"
#include "media/anims/formats/avireader.h"
#include "media/anims/formats/iffanim.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The inbuilt readers: the file opened through the adapter, its first 12 bytes naming the reader.
bool OpenInbuilt(const char *file, const char *adapter, uint32_t deinterlace, animstreaminfo *s) {
    const char *loaders = adapter && *adapter ? adapter : nullptr;
    filestreaminfo *f =
        OpenFileStream(file, FSMODE_READ | FSMODE_REGULAR | (loaders ? FSMODE_ADAPTERS : 0), loaders);
    if (!f) return false;
    uint8_t head[12];
    if (IsFileStreamSequential(f) || ReadFileStream(f, head, 12) != 12 || SeekFileStream(f, 0, 1) < 0) {
        CloseFileStream(f);
        return false;
    }
    uint32_t w = 0, h = 0, n = 0;
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "ANIM", 4) == 0) {
        s->handle = OpenIffAnimReader(f, deinterlace, s->loadpalette, s->loadtransparency, &w, &h, &n);
        s->kind = ANIMKIND_IFF;
    } else if (std::memcmp(head, "GIF87", 5) == 0 || std::memcmp(head, "GIF89", 5) == 0) {
        const uint32_t flags = (s->loadpalette ? uint32_t{LOADF_PALETTE | LOADF_WANTPALETTE} : 0u) |
                               (s->loadtransparency ? uint32_t{LOADF_TRANSPARENCY} : 0u);
        s->handle = OpenGifReader(f, flags, &w, &h, nullptr, &n);
        s->kind = ANIMKIND_GIF;
    } else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
        s->handle = OpenAviReader(f, &w, &h, &n);
        s->kind = ANIMKIND_AVI;
    } else {
        CloseFileStream(f);
        return false;
    }
    // Each reader closed the file when it refused it.
    if (!s->handle) return false;
    s->width = w, s->height = h, s->framecount = n;
    return true;
}

// An anim plugin's entry points.
typedef void *(*animopenfunc)(const char *file, pluginanimopeninfo *info);
typedef void *(*animloadframefunc)(void *handle, uint32_t index, pluginanimframeinfo *info);
typedef void (*animfreeframefunc)(void *handle, void *frame);
typedef uint32_t (*animframedelayfunc)(void *handle, uint32_t index);
typedef void (*animclosefunc)(void *handle);
// A vector anim's frame handle (what LoadFrame returned): its pixels at the size rendered last, a
// new rendering, and its release.
typedef uint32_t *(*animgetframefunc)(void *frame, pluginanimframeinfo *info);
typedef int (*animtransformframefunc)(void *frame, imagetransforminfo *transform, int32_t width,
                                      int32_t height);
typedef void (*animfreevectorframefunc)(void *frame);

constexpr uint32_t kMaxSide = 32767, kMaxPixels = uint32_t{1} << 26;

uint32_t PluginMode(const animstreaminfo *s) {
    return (s->loadtransparency ? 1u : 0u) | (s->loadpalette ? 2u : 0u);
}

bool HasVectorFrames(const plugindescinfo *d) {
    // Bound only for a plugin that reports the vector extension.
    return d->GetFrame && d->TransformFrame && d->FreeVectorFrame;
}

// A plugin that knows the file gives a handle and the anim's size. A vector anim needs the plugin's
// three vector-frame functions; sizes the readers refuse are refused too.
bool OpenPlugin(const char *file, const char *adapter, plugindescinfo *d, animstreaminfo *s,
                uint32_t *alpha) {
    if (!d || !d->OpenAnim || !d->LoadFrame || !d->CloseAnim) return false;
    pluginanimopeninfo info{};
    info.adapter = adapter && *adapter ? adapter : nullptr;
    info.mode = PluginMode(s);
    void *handle = CallPluginEntry(d, SlotAs<animopenfunc>(d->OpenAnim), file, &info);
    if (!handle) return false;
    const bool vector = info.animtype == ANIMTYPE_VECTOR && HasVectorFrames(d);
    if ((info.animtype != ANIMTYPE_RASTER && !vector) || info.width < 1 || info.height < 1 ||
        info.framecount < 1 || info.width > kMaxSide || info.height > kMaxSide ||
        uint64_t{info.width} * info.height > kMaxPixels) {
        CallPluginEntry(d, SlotAs<animclosefunc>(d->CloseAnim), handle);
        return false;
    }
    s->handle = handle, s->kind = ANIMKIND_PLUGIN, s->plugin = d;
    s->width = info.width, s->height = info.height, s->framecount = info.framecount;
    s->animtype = vector ? ANIMTYPE_VECTOR : ANIMTYPE_RASTER;
    *alpha = info.alpha != 0;
    return true;
}

// The plugin's LoadFrame with the request record zeroed, the pen preset to none.
void *LoadPluginFrame(animstreaminfo *s, int32_t index, uint32_t loadalpha, pluginanimframeinfo *info) {
    auto *d = static_cast<plugindescinfo *>(s->plugin);
    *info = pluginanimframeinfo{};
    info->transparent = -1;
    info->loadalpha = loadalpha;
    info->mode = PluginMode(s);
    return CallPluginEntry(d, SlotAs<animloadframefunc>(d->LoadFrame), s->handle, uint32_t(index), info);
}

// A vector frame behind a callback picture. The plugin's GetFrame takes the same request record as
// its LoadFrame, so the picture's get-pixels callback is ours: it asks the plugin with that record
// and reports the pixels in the picture layer's frame layout (row length, alpha flag), at the size
// the frame was rendered at last (its natural size at first).
struct vectorframeinfo {
    plugindescinfo *plugin;
    void *frame;
    int32_t width, height;
    uint32_t loadalpha, mode;
};

uint32_t *VectorFramePixels(void *handle, pluginimageinfo *out) {
    auto *v = static_cast<vectorframeinfo *>(handle);
    pluginanimframeinfo info{};
    info.transparent = -1;
    info.loadalpha = v->loadalpha;
    info.mode = v->mode;
    uint32_t *pixels =
        CallPluginEntry(v->plugin, SlotAs<animgetframefunc>(v->plugin->GetFrame), v->frame, &info);
    out->width = v->width, out->height = v->height, out->rowlength = v->width;
    out->alpha = out->usealpha = info.alpha != 0;
    out->depth = info.alpha ? 32 : 24;
    return pixels;
}

int RenderVectorFrame(void *handle, imagetransforminfo *transform, int32_t width, int32_t height) {
    auto *v = static_cast<vectorframeinfo *>(handle);
    if (!CallPluginEntry(v->plugin, SlotAs<animtransformframefunc>(v->plugin->TransformFrame), v->frame,
                         transform, width, height))
        return 0;
    v->width = width, v->height = height;
    return 1;
}

void FreeVectorFrame(void *handle) {
    auto *v = static_cast<vectorframeinfo *>(handle);
    CallPluginEntry(v->plugin, SlotAs<animfreevectorframefunc>(v->plugin->FreeVectorFrame), v->frame);
    ksos_FreeMem(v);
}

// A vector frame: the plugin's frame handle becomes a callback picture (the caller's when picture
// is given, else released) and its pixels at the natural size are copied into memory of our own.
void *ReadVectorFrame(animstreaminfo *s, int32_t index, uint32_t loadalpha, uint32_t *depth, int32_t *pen,
                      pictureinfo **picture) {
    auto *d = static_cast<plugindescinfo *>(s->plugin);
    pluginanimframeinfo info{};
    void *frame = LoadPluginFrame(s, index, loadalpha, &info);
    if (!frame) return nullptr;
    auto *v = static_cast<vectorframeinfo *>(ksos_AllocMem(sizeof(vectorframeinfo), 1));
    pictureinfo *made = v ? CreateCallbackPicture(v, VectorFramePixels, FreeVectorFrame, RenderVectorFrame,
                                                  nullptr, int32_t(s->width), int32_t(s->height), 0, 1)
                          : nullptr;
    if (!made) {
        ksos_FreeMem(v);
        CallPluginEntry(d, SlotAs<animfreevectorframefunc>(d->FreeVectorFrame), frame);
        return nullptr;
    }
    *v = vectorframeinfo{d, frame, int32_t(s->width), int32_t(s->height), loadalpha, PluginMode(s)};
    pluginimageinfo got{};
    const uint32_t *pixels = VectorFramePixels(v, &got);
    const size_t bytes = size_t(s->width) * s->height * 4;
    void *copy = pixels ? ksos_AllocMem(bytes, 0) : nullptr;
    if (!copy) {
        ReleasePicture(made);
        return nullptr;
    }
    std::memcpy(copy, pixels, bytes);
    if (depth) *depth = got.usealpha ? 32 : 24;
    if (pen) *pen = got.usealpha ? -2 : -1;
    if (picture)
        *picture = made;
    else
        ReleasePicture(made);
    return copy;
}

// A plugin's frame copied into memory of our own (so that it lives and is freed like the readers'
// frames) and handed back to the plugin at once.
void *ReadPluginFrame(animstreaminfo *s, int32_t index, uint32_t loadalpha, uint32_t **palette,
                      uint32_t *depth, int32_t *pen) {
    auto *d = static_cast<plugindescinfo *>(s->plugin);
    pluginanimframeinfo info{};
    void *frame = LoadPluginFrame(s, index, loadalpha, &info);
    if (!frame) return nullptr;
    const size_t bytes = size_t(s->width) * s->height * (s->loadpalette ? 1 : 4);
    void *copy = ksos_AllocMem(bytes, 0);
    uint32_t *colours = nullptr;
    if (copy) std::memcpy(copy, frame, bytes);
    if (copy && s->loadpalette) {
        colours = info.palette ? static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0)) : nullptr;
        if (colours) {
            std::memcpy(colours, info.palette, 256 * sizeof(uint32_t));
        } else {
            ksos_FreeMem(copy);
            copy = nullptr;
        }
    }
    if (d->FreeFrame) CallPluginEntry(d, SlotAs<animfreeframefunc>(d->FreeFrame), s->handle, frame);
    if (!copy) return nullptr;
    if (palette)
        *palette = colours;
    else
        ksos_FreeMem(colours);
    if (depth)
        *depth = s->loadpalette ? (info.depth >= 1 && info.depth <= 8 ? info.depth : 8)
                 : info.alpha   ? 32
                                : 24;
    if (pen) *pen = info.alpha ? -2 : info.transparent;
    return copy;
}

} // namespace

int OpenAnimStream(const char *file, const char *loaders, const char *adapter, uint32_t deinterlace,
                   uint32_t loadpalette, uint32_t loadtransparency, animstreaminfo **stream, int32_t *width,
                   int32_t *height, int32_t *framecount, uint32_t *alpha, uint32_t *animtype, void **plugin) {
    *stream = nullptr;
    auto *s = static_cast<animstreaminfo *>(ksos_AllocMem(sizeof(animstreaminfo), 1));
    if (!s) return ERR_MEM;
    s->loadpalette = loadpalette, s->loadtransparency = loadtransparency;
    loaderlistinfo it;
    InitLoaderList(&it, loaders, PLUGINCAPS_ANIM, 1);
    bool opened = false;
    uint32_t hasalpha = 0;
    for (int step; !opened && (step = NextLoader(&it)) != LOADER_END;) {
        // This platform has no native anim decoder: the inbuilt readers and plugins open files.
        if (step == LOADER_INBUILT) opened = OpenInbuilt(file, adapter, deinterlace, s);
        if (step == LOADER_PLUGIN) opened = OpenPlugin(file, adapter, it.current, s, &hasalpha);
    }
    if (!opened) {
        ksos_FreeMem(s);
        const int exists = FileCanBeOpened(file, adapter && *adapter ? adapter : nullptr);
        SetErrorString(file);
        return exists ? ERR_OPENANIM2 : ERR_READFILE;
    }
    s->references = 1;
    *stream = s;
    if (width) *width = int32_t(s->width);
    if (height) *height = int32_t(s->height);
    if (framecount) *framecount = int32_t(s->framecount);
    if (alpha) *alpha = hasalpha;
    if (animtype) *animtype = s->animtype;
    if (plugin) *plugin = s->plugin;
    return 0;
}

void *ReadAnimStreamFrame(animstreaminfo *s, int32_t index, uint32_t loadalpha, uint32_t **palette,
                          uint32_t *depth, int32_t *pen, pictureinfo **picture) {
    if (palette) *palette = nullptr;
    if (depth) *depth = 0;
    if (pen) *pen = -1;
    if (picture) *picture = nullptr;
    if (!s || index < 0 || uint32_t(index) >= s->framecount) return nullptr;
    switch (s->kind) {
    case ANIMKIND_GIF: {
        uint32_t d = 0;
        int32_t p = -1;
        void *frame =
            DecodeGifFrame(static_cast<gifreaderinfo *>(s->handle), uint32_t(index), palette, &d, &p);
        if (depth) *depth = s->loadpalette ? d : (p == -2 ? 32 : 24);
        if (pen) *pen = p;
        return frame;
    }
    case ANIMKIND_AVI:
        if (depth) *depth = 24;
        return ReadAviFrame(static_cast<avireaderinfo *>(s->handle), uint32_t(index));
    case ANIMKIND_IFF:
        return RenderIffAnimFrame(static_cast<iffanimreaderinfo *>(s->handle), uint32_t(index), palette,
                                  depth, pen);
    case ANIMKIND_PLUGIN:
        // Vector frames are ARGB pictures: a palette is not theirs to give.
        if (s->animtype == ANIMTYPE_VECTOR)
            return s->loadpalette ? nullptr : ReadVectorFrame(s, index, loadalpha, depth, pen, picture);
        return ReadPluginFrame(s, index, loadalpha, palette, depth, pen);
    default: return nullptr;
    }
}

uint32_t GetAnimStreamFrameDelay(animstreaminfo *s, int32_t index) {
    if (!s || index < 0) return 0;
    switch (s->kind) {
    case ANIMKIND_GIF: return GetGifFrameDelay(static_cast<gifreaderinfo *>(s->handle), uint32_t(index));
    case ANIMKIND_IFF:
        return GetIffAnimFrameDelay(static_cast<iffanimreaderinfo *>(s->handle), uint32_t(index));
    case ANIMKIND_PLUGIN: {
        auto *d = static_cast<plugindescinfo *>(s->plugin);
        return d->GetFrameDelay ? CallPluginEntry(d, SlotAs<animframedelayfunc>(d->GetFrameDelay), s->handle,
                                                  uint32_t(index))
                                : 0;
    }
    default: return 0;
    }
}

void FreeAnimStreamFrame(animstreaminfo *, void *frame) { ksos_FreeMem(frame); }

void RetainAnimStream(animstreaminfo *s) {
    if (s) s->references++;
}

void ReleaseAnimStream(animstreaminfo *s) {
    if (!s || --s->references > 0) return;
    switch (s->kind) {
    case ANIMKIND_GIF: CloseGifReader(static_cast<gifreaderinfo *>(s->handle)); break;
    case ANIMKIND_AVI: CloseAviReader(static_cast<avireaderinfo *>(s->handle)); break;
    case ANIMKIND_IFF: CloseIffAnimReader(static_cast<iffanimreaderinfo *>(s->handle)); break;
    case ANIMKIND_PLUGIN: {
        auto *d = static_cast<plugindescinfo *>(s->plugin);
        CallPluginEntry(d, SlotAs<animclosefunc>(d->CloseAnim), s->handle);
        break;
    }
    default: break;
    }
    ksos_FreeMem(s);
}

int IsAnimFile(const char *file, const char *loaders, const char *adapter) {
    animstreaminfo *s = nullptr;
    if (OpenAnimStream(file, loaders, adapter, 0, 0, 0, &s, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr))
        return 0;
    const int anim = s->kind != ANIMKIND_GIF || s->framecount >= 2;
    ReleaseAnimStream(s);
    return anim;
}

int IsIffAnimStream(const animstreaminfo *s) { return s && s->kind == ANIMKIND_IFF; }
