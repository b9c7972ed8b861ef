// LoadPicture and ProbePicture: the walk over a loader list and the finishing steps (scaling, alpha,
// transparency, packed rows) of the picture it yields.
#include "gfx/picture/loader.h"

#include "core/errors/errors.h"
#include "core/plugins/pluginabi.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/decode.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Plugins of this kind cannot be called through a plain function pointer here; the three wrappers
// below route them through ksos_CallForeignFunc with an argument count.
bool IsForeignPlugin(const plugindescinfo *d) { return d->callkind == PLUGIN_CALLKIND_FOREIGN; }

// A plugin without this function gives null, which LoadWithPlugin takes as "not recognised", so
// the walk goes on.
void *CallLoadImage(plugindescinfo *d, const char *file, pluginimageinfo *info) {
    if (!d->LoadImage) return nullptr;
    if (IsForeignPlugin(d))
        return reinterpret_cast<void *>(ksos_CallForeignFunc(d->LoadImage, 2, file, info));
    return reinterpret_cast<pluginloadimagefunc>(d->LoadImage)(file, info);
}

// Null, also when the function is missing, makes LoadWithPlugin free the handle and give the
// picture up.
uint32_t *CallGetImage(plugindescinfo *d, void *handle, pluginimageinfo *info) {
    if (!d->GetImage) return nullptr;
    if (IsForeignPlugin(d))
        return reinterpret_cast<uint32_t *>(ksos_CallForeignFunc(d->GetImage, 2, handle, info));
    return reinterpret_cast<plugingetimagefunc>(d->GetImage)(handle, info);
}

void CallFreeImage(plugindescinfo *d, void *handle) {
    if (!d->FreeImage) return;
    if (IsForeignPlugin(d))
        ksos_CallForeignFunc(d->FreeImage, 1, handle);
    else
        reinterpret_cast<pluginfreeimagefunc>(d->FreeImage)(handle);
}

// What one successful loader left: the size and row length of the pixels and whether it is a vector.
struct loadresult {
    // The row length counts pixels, not bytes, and may exceed the width; FinishPicture relies on
    // these values describing the current pixels after each step.
    int32_t width, height, rowlength, vector;
};

// One image plugin's try: 0 on success, ERR_LOADPICTURE2 to go on, or a code to remember.
int LoadWithPlugin(plugindescinfo *d, const char *file, pictureloadinfo *r, pictureinfo *p, loadresult *out) {
    // Starts zeroed, so a plugin that leaves the size unset fails the check below.
    pluginimageinfo info{};
    info.requestwidth = r->width;
    info.requestheight = r->height;
    info.smooth = r->smooth;
    info.adapter = r->adapter;
    info.transparent = -1;
    // Translates request flags into the plugin's own bits: transparency is 2 and palette 4, so
    // both together give 6.
    info.flags = ((r->flags & LOADF_TRANSPARENCY) ? 2 : 0) | ((r->flags & LOADF_PALETTE) ? 4 : 0);
    void *handle = CallLoadImage(d, file, &info);
    if (!handle) return ERR_LOADPICTURE2;
    uint32_t *pixels = CallGetImage(d, handle, &info);
    // Rows shorter than the width would make later steps read beyond a row, so such an image is
    // refused like an unrecognised one.
    if (!pixels || info.width < 1 || info.height < 1 || info.rowlength < info.width) {
        CallFreeImage(d, handle);
        return ERR_LOADPICTURE2;
    }
    // The request gets its own copy of 256 entries of four bytes. If that fails the pointer is
    // reset, so that neither the next loader nor the cleanup in LoadPicture meets a freed block.
    if (r->flags & LOADF_PALETTE) {
        r->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
        if (!r->palette || !info.palette) {
            int error = r->palette ? ERR_NOPALETTE : ERR_MEM;
            ksos_FreeMem(r->palette);
            r->palette = nullptr;
            CallFreeImage(d, handle);
            return error;
        }
        std::memcpy(r->palette, info.palette, 1024);
    }
    // The picture is touched only after all checks have passed, so a failed try leaves p unchanged
    // for the next loader; until here each failure frees the handle itself.
    p->plugin = d;
    p->handle = handle;
    p->pixels = pixels;
    out->width = info.width;
    out->height = info.height;
    out->rowlength = info.rowlength;
    out->vector = info.vector == 1;
    if (out->vector) {
        // A vector image may report a natural size apart from the size it was rendered at; bit 0
        // of the flags says those fields are valid.
        const bool natural = info.flags & 1;
        p->width = natural ? info.naturalwidth : info.width;
        p->height = natural ? info.naturalheight : info.height;
    }
    r->depth = info.depth;
    r->transparentout = info.transparent;
    r->alpha = info.alpha;
    // The plugin can switch alpha on by itself, which sends FinishPicture down its alpha branch
    // even if the caller did not ask.
    if (info.usealpha) r->flags |= LOADF_ALPHA;
    r->loaderused = d;
    return 0;
}

// Walks the list until one loader reads the file; 0, or the remembered code, ERR_LOADPICTURE2 or
// ERR_READFILE.
int RunLoaders(const char *file, pictureloadinfo *r, pictureinfo *p, loadresult *out) {
    loaderlistinfo it;
    InitLoaderList(&it, r->loader, PLUGINCAPS_IMAGE, 1);
    // One stream serves all inbuilt and native tries. It is opened at the first of them, so a
    // plugin-only walk does not open it, and unopenable prevents a second attempt after a failure.
    filestreaminfo *stream = nullptr;
    bool unopenable = false;
    int remembered = 0, result = -1;
    for (int kind; result != 0 && (kind = NextLoader(&it)) != LOADER_END;) {
        int error;
        if (kind == LOADER_PLUGIN) {
            if (r->flags & LOADF_NOPLUGINS) continue;
            error = LoadWithPlugin(it.current, file, r, p, out);
        } else {
            if (!stream && !unopenable) {
                stream = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS | FSMODE_SEEKREAD, r->adapter);
                unopenable = !stream;
            } else if (stream) {
                // The previous decoder has read from the stream, so it is repositioned before the
                // next one starts.
                SeekFileStream(stream, 0, 1);
            }
            if (!stream) continue;
            decodedimageinfo *decoded = nullptr;
            uint32_t w = 0, h = 0;
            error = DecodeImageFile(stream, kind == LOADER_INBUILT ? DECODE_INBUILT : DECODE_NATIVE, r,
                                    &decoded, &w, &h);
            if (!error) {
                p->handle = decoded;
                p->pixels = GetDecodedImagePixels(decoded);
                *out = {int32_t(w), int32_t(h), int32_t(w), 0};
                // The decoder's -2 turns a transparency request into an alpha one: the flags are
                // exchanged and alpha is set, so FinishPicture extracts an alpha plane instead of
                // looking for a transparent colour.
                if (r->transparentout == -2) {
                    r->transparentout = -1;
                    r->flags = (r->flags | LOADF_ALPHA) & ~LOADF_TRANSPARENCY;
                    r->alpha = 1;
                }
            }
        }
        if (error == 0)
            result = 0;
        else if (error != ERR_LOADPICTURE2)
            remembered = error;
    }
    // Closed on success too, so a decoded image must not depend on the stream afterwards.
    if (stream) CloseFileStream(stream);
    if (result == 0) return 0;
    // The latest specific code wins over the general one: a plugin's ERR_NOPALETTE is reported
    // even if later loaders merely did not recognise the file.
    if (remembered) return remembered;
    // With nothing better to report, a file that opens is an unknown format and one that does not
    // is a read error.
    return FileCanBeOpened(file, r->adapter) ? ERR_LOADPICTURE2 : ERR_READFILE;
}

// The size the request asks for: a scale factor, or per direction a percentage (negative), 0 for
// the picture's own; never below 1.
void TargetSize(const pictureloadinfo *r, int32_t width, int32_t height, int32_t *tw, int32_t *th) {
    // A usable scale factor overrides width and height; 0 and 1 both mean no scaling. A 100 x 50
    // picture at 0.5 becomes 50 x 25, and at 0.001 it is held at 1 x 1.
    if (r->scale != 0.0 && r->scale != 1.0 && r->scale > 0.0 && r->scale < 32768.0) {
        double w = width * r->scale, h = height * r->scale;
        *tw = w < 1.0 ? 1 : w > 32767.0 ? 32767 : int32_t(w);
        *th = h < 1.0 ? 1 : h > 32767.0 ? 32767 : int32_t(h);
        return;
    }
    // For a picture side of 200, asking -50 gives 100, 0 gives 200, and 40000 is cut to 32767.
    auto resolve = [](int32_t asked, int32_t own) {
        int64_t v = asked;
        if (v < 0) v = int64_t(own * (-double(v) / 100.0));
        if (v <= 0) v = own;
        return int32_t(v > 32767 ? 32767 : v);
    };
    *tw = resolve(r->width, width);
    *th = resolve(r->height, height);
}

// Vectors are rendered anew at the target size through TransformPicture, while bitmaps are
// resampled into p->scaled. Either way res is updated only on success.
int ScalePicture(pictureloadinfo *r, pictureinfo *p, loadresult *res, int32_t tw, int32_t th) {
    if (res->vector) {
        // Factors are relative to the size the loader delivered: 100 wide with a target of 200
        // gives 2.0.
        const double matrix[4] = {double(tw) / res->width, 0, 0, double(th) / res->height};
        uint32_t *pixels = nullptr;
        int32_t row = 0;
        int error = TransformPicture(p, matrix, 0, 0, tw, th, -1, &pixels, nullptr, nullptr, nullptr, &row);
        if (error) return error;
        p->pixels = pixels;
        res->rowlength = row;
    } else {
        // Palette pictures hold one byte per pixel, a pen number, and must not be scaled as
        // colours.
        const uint32_t format = (r->flags & LOADF_PALETTE) ? PIXFMT_PLANE8 : PIXFMT_ARGB32;
        void *scaled = ScalePixelsToBuffer(GetPicturePixels(p), 0, 0, res->width, res->height, nullptr, 0, 0,
                                           tw, th, res->rowlength, 0, format, r->smooth ? 1 : 0);
        if (!scaled) return ERR_MEM;
        // The earlier buffer goes only after the new one exists, so ERR_MEM leaves the picture as
        // it was.
        ksos_FreeMem(p->scaled);
        p->scaled = static_cast<uint32_t *>(scaled);
        res->rowlength = tw;
    }
    res->width = tw;
    res->height = th;
    return 0;
}

// Copies the rows without their padding. With width 300, row length 320 and 4 bytes per pixel, row
// 1 is read at byte 1280 and written at 1200.
int RepackRows(const pictureloadinfo *r, pictureinfo *p, loadresult *res) {
    const size_t bpp = (r->flags & LOADF_PALETTE) ? 1 : 4;
    auto *packed = static_cast<uint8_t *>(ksos_AllocMem(size_t(res->width) * size_t(res->height) * bpp, 0));
    if (!packed) return ERR_MEM;
    const auto *from = reinterpret_cast<const uint8_t *>(GetPicturePixels(p));
    for (int32_t y = 0; y < res->height; y++)
        std::memcpy(packed + size_t(y) * res->width * bpp, from + size_t(y) * res->rowlength * bpp,
                    res->width * bpp);
    p->repacked = reinterpret_cast<uint32_t *>(packed);
    res->rowlength = res->width;
    return 0;
}

// The steps after a loader succeeded; 0 or an error code.
int FinishPicture(pictureloadinfo *r, pictureinfo *p, loadresult *res) {
    // When only the palette is wanted, size, alpha and row packing are skipped altogether.
    if (r->flags & LOADF_PALETTEONLY) return r->palette ? 0 : ERR_NOPALETTE;
    int32_t tw, th;
    TargetSize(r, res->width, res->height, &tw, &th);
    // The request also serves as output: the caller finds the final pixel size here in place of a
    // percentage or zero.
    r->width = tw;
    r->height = th;
    if (tw != res->width || th != res->height)
        if (int error = ScalePicture(r, p, res, tw, th)) return error;
    if (r->flags & LOADF_ALPHA) {
        if (!r->alpha) {
            // A missing alpha channel is an error unless the request marked it optional.
            if (!(r->flags & LOADF_ALPHAOPTIONAL)) return ERR_NOALPHA;
        } else if (!(r->flags & LOADF_PALETTE)) {
            r->alphaplane = CreateAlphaFromARGB(GetPicturePixels(p), res->width, res->height, res->rowlength);
            if (!r->alphaplane) return ERR_MEM;
        }
    } else if ((r->flags & LOADF_TRANSPARENCY) && !(r->flags & LOADF_TRANSPARENCYOPTIONAL) &&
               r->transparentout == -1) {
        // Tested only when alpha is off, so a picture with alpha in force does not fail for want
        // of a transparent colour.
        return ERR_NOTRANSPARENCY;
    }
    if ((r->flags & LOADF_PACKROWS) && res->rowlength != res->width) return RepackRows(r, p, res);
    return 0;
}

} // namespace

// Runs the loaders, then the finishing steps, and undoes everything if either fails. A null
// request is replaced by zeroed defaults, so the rest of the code need not test for it.
int LoadPicture(const char *file, pictureloadinfo *request, pictureinfo **picture, int32_t *width,
                int32_t *height, int32_t *rowlength, int32_t *vector) {
    pictureloadinfo defaults{};
    pictureloadinfo *r = request ? request : &defaults;
    // Means "no transparent colour" until a loader says otherwise; zero would count as a colour
    // found.
    r->transparentout = -1;
    if (picture) *picture = nullptr;
    pictureinfo *p = CreateEmptyPicture();
    if (!p) return ERR_MEM;
    loadresult res{};
    int error = RunLoaders(file, r, p, &res);
    if (!error) error = FinishPicture(r, p, &res);
    // The request may belong to the caller, so its pointers are cleared as well as freed, leaving
    // nothing stale behind.
    if (error) {
        ksos_FreeMem(r->palette);
        r->palette = nullptr;
        DeleteAlphaBitmap(r->alphaplane);
        r->alphaplane = nullptr;
        ReleasePicture(p);
        SetErrorString(file);
        return error;
    }
    // The alpha plane is handed over only to callers that declare they take it; otherwise it is
    // dropped although loading succeeded.
    if (!(r->flags & LOADF_HANDALPHA)) {
        DeleteAlphaBitmap(r->alphaplane);
        r->alphaplane = nullptr;
    }
    // The caller becomes the owner of the picture if it asked for one; if not, only the sizes are
    // wanted and the picture is released at once.
    if (picture)
        *picture = p;
    else
        ReleasePicture(p);
    if (width) *width = res.width;
    if (height) *height = res.height;
    if (rowlength) *rowlength = (r->flags & LOADF_PALETTEONLY) && !r->loaderused ? 0 : res.rowlength;
    if (vector) *vector = res.vector;
    // Without a request nobody can receive the palette held in the local defaults.
    if (!request) ksos_FreeMem(defaults.palette);
    return 0;
}

// Walks the list as RunLoaders does but stops at recognition, without loading pixels. The output
// pointers are written without a test, so they must be valid; when 0 is returned they keep the
// caller's values.
int ProbePicture(const char *file, const char *loaders, const char *adapters, int32_t *vector,
                 uint32_t *format, uint32_t *width, uint32_t *height, uint32_t *depth, uint32_t *alpha,
                 uint32_t *transparency) {
    loaderlistinfo it;
    InitLoaderList(&it, loaders, PLUGINCAPS_IMAGE, 1);
    filestreaminfo *stream = nullptr;
    bool unopenable = false, found = false;
    for (int kind; !found && (kind = NextLoader(&it)) != LOADER_END;) {
        if (kind == LOADER_PLUGIN) {
            plugindescinfo *d = it.current;
            pluginimageinfo info{};
            info.adapter = adapters;
            // Stays 0 for a plugin without an IsImage function, which is then passed over.
            int known = 0;
            if (d->IsImage)
                known = IsForeignPlugin(d) ? int(ksos_CallForeignFunc(d->IsImage, 2, file, &info))
                                           : reinterpret_cast<pluginisimagefunc>(d->IsImage)(file, &info);
            if (!known) continue;
            *format = IMGFMT_PLUGIN;
            *width = uint32_t(info.width), *height = uint32_t(info.height), *depth = info.depth;
            *vector = info.vector == 1, *alpha = info.alpha, *transparency = (info.flags & 2) ? 1 : 0;
            found = true;
            continue;
        }
        if (!stream && !unopenable) {
            stream = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS | FSMODE_SEEKREAD, adapters);
            unopenable = !stream;
        } else if (stream) {
            SeekFileStream(stream, 0, 1);
        }
        if (!stream) continue;
        pictureloadinfo r{};
        // Asks the decoder for the header alone, which is enough for the values reported here.
        r.flags = LOADF_HEADERONLY;
        decodedimageinfo *decoded = nullptr;
        uint32_t w = 0, h = 0;
        if (DecodeImageFile(stream, kind == LOADER_INBUILT ? DECODE_INBUILT : DECODE_NATIVE, &r, &decoded, &w,
                            &h) != 0)
            continue;
        // A probe reports no palette, so one that the decoder left in the request is freed.
        ksos_FreeMem(r.palette);
        *format = r.format, *width = w, *height = h, *depth = r.depth, *alpha = r.alpha;
        *transparency = r.transparency, *vector = 0;
        found = true;
    }
    if (stream) CloseFileStream(stream);
    return found ? 1 : 0;
}
