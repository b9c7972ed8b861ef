// Picture saving through the PNG writer, the JPEG memory encoder and the saver plugins.
#include "gfx/picture/save.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginmgr.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/bmp.h"
#include "gfx/picture/codecs.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/ilbm.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/quantizebitmap.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// Turns a bitmap with optional mask, alpha plane or palette into a picture file. SavePicture
// checks the format and size, decides between pens and ARGB pixels, quantises or converts as
// needed, and passes the result to SavePictureFormat, which picks the writer. Temporary buffers
// belong to SavePicture and live until the writer returns; pen bitmaps are locked just around the
// PNG or plugin call that reads them. Results are 0 or an error code, with the file name set as
// the error string where a writer here fails on the file.
int WriteJpegFile(const char *file, const uint32_t *argb, int32_t width, int32_t height, int32_t quality) {
    // Opened before encoding, so a path that cannot be written fails without the cost of
    // compressing the picture.
    filestreaminfo *stream = OpenFileStream(file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    jpegencodeinfo request{};
    request.pixels = argb;
    request.bytesperrow = width * 4;
    request.width = uint32_t(width), request.height = uint32_t(height);
    request.quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;
    EncodeJpegToMemory(&request);
    int error = request.result;
    // A short write counts as a failure, since the size written must match the encoded size
    // exactly.
    if (!error && WriteFileStream(stream, request.data, request.size) != int64_t(request.size))
        error = ERR_WRITE;
    FreeJpegBuffer(request.buffer);
    // The stream is closed on failure too, but a close error is reported only if nothing went
    // wrong earlier, so the first cause survives.
    if (!CloseFileStream(stream) && !error) error = ERR_CLOSEFILE;
    if (error) SetErrorString(file);
    return error;
}

// The saver plugin's entry: SaveImage(file, request), non-zero on success.
typedef int (*pluginsaveimagefunc)(const char *file, const pluginsaveimageinfo *request);

// Fills one request for the plugin from either pens or ARGB pixels; a non-null chunky decides for
// pens, and argb is then ignored.
int SaveWithPlugin(uint32_t format, const uint32_t *argb, int32_t width, int32_t height, const char *file,
                   int32_t transparentpen, bitmapinfo *chunky, const uint32_t *palette, uint32_t depth,
                   uint32_t hasalpha, int32_t quality) {
    int index = 0;
    // FindSaverPlugin also gives the index of the entry for this format, because a plugin can list
    // several savers with different flags.
    const plugindescinfo *saver = FindSaverPlugin(format, PLUGINCAPS_SAVEIMAGE, &index);
    if (!saver || !saver->SaveImage) return ERR_UNKNOWNIMGOUT;
    const uint32_t formatflags = saver->imagesavers[index].flags;
    pluginsaveimageinfo request{};
    request.width = uint32_t(width), request.height = uint32_t(height);
    request.quality = uint32_t(quality);
    request.format = format;
    uintptr_t lock = 0;
    if (chunky) {
        uint8_t *pens = nullptr;
        uint32_t bytesperrow = 0;
        // Nothing else is held at this point, so returning directly leaks nothing.
        if (!(lock = LockPlanePixels(chunky, &pens, &bytesperrow, 0))) return ERR_LOCKBMAP;
        request.pixels = pens;
        request.bytesperrow = bytesperrow;
        request.palette = palette;
        request.palettedata = 1;
        // A depth of 4 gives 16 colours; a depth outside 1 to 8 is treated as a full palette of
        // 256.
        request.colours = depth >= 1 && depth <= 8 ? 1u << depth : 256;
        if (transparentpen >= 0) {
            request.transparentpen = uint32_t(transparentpen);
            request.flags |= PLUGINSAVE_TRANSPARENTPEN;
        }
    } else {
        request.pixels = argb;
        request.bytesperrow = uint32_t(width) * 4;
        // The alpha flag needs both a picture with alpha and a saver that declares support for it.
        if (hasalpha && (formatflags & PLUGINSAVER_ALPHA)) request.flags |= PLUGINSAVE_ALPHA;
    }
    auto save = reinterpret_cast<pluginsaveimagefunc>(saver->SaveImage);
    const int saved = CallPluginEntry(saver, save, file, static_cast<const pluginsaveimageinfo *>(&request));
    // The pens must stay locked during the plugin call because the request points straight into
    // them. The unlock comes before the result is examined, so both outcomes pass through it.
    if (lock) UnlockPlanePixels(lock);
    if (saved) return 0;
    SetErrorString(file);
    return ERR_SAVEIMAGE;
}

// The formats written here; the others go to saver plugins.
bool IsInbuiltSaver(uint32_t format) {
    return format == IMGFMT_PNG || format == IMGFMT_JPEG || format == IMGFMT_GIF || format == IMGFMT_BMP ||
           format == IMGFMT_ILBM;
}

// The flags of a saver plugin's entry for the format; 0 when no plugin saves it.
uint32_t SaverFlags(uint32_t format) {
    int index = 0;
    const plugindescinfo *saver = FindSaverPlugin(format, PLUGINCAPS_SAVEIMAGE, &index);
    // A result of 0 makes both format queries below answer no for a format without a plugin.
    return saver ? saver->imagesavers[index].flags : 0;
}

// A true colour picture reduced to at most 2^depth pens, for a saver of palette data alone.
int QuantizeForSaver(bitmapinfo *rgb, bitmapinfo *mask, const savepictureinfo *p, int32_t width,
                     int32_t height, bitmapinfo **pens, uint32_t **palette, int32_t *transparentpen) {
    // On success the pens and the palette belong to the caller, which releases them after saving.
    // Mask and alpha go in with the source, so hidden pixels can come out as a transparent pen.
    quantizesourceinfo source{};
    source.rgb = rgb, source.mask = mask, source.alpha = p->alpha;
    source.width = width, source.height = height, source.transparentpen = 0xFFFFFFFF;
    // Clamping keeps the count between 2 and 256: depth 0 gives 2 colours, 4 gives 16 and 12 gives
    // 256.
    int32_t colours = 1 << std::clamp(int32_t(p->depth), 1, 8);
    quantizerequestinfo request{};
    request.colours = &colours, request.dither = p->dither;
    request.transparentcolour = 0xFFFFFFFF, request.transparentpen = -1, request.threshold = 256;
    request.outchunky = pens, request.outpalette = palette, request.outtransparentpen = transparentpen;
    return QuantizeBitmap(&source, &request);
}

// One GIF frame from pens: the writer's first error is the result.
int WriteGifFile(const char *file, int32_t width, int32_t height, bitmapinfo *chunky, const uint32_t *palette,
                 uint32_t depth, int32_t transparentpen) {
    // Checked before the writer begins, so a call without pens or palette creates no file.
    if (!chunky || !palette) return ERR_UNKNOWNIMGOUT;
    gifwriterinfo *writer = nullptr;
    int error = BeginGifWriter(file, width, height, &writer);
    if (error) return error;
    error = WriteGifFrame(writer, chunky, 0, palette, depth, transparentpen, 0, 0);
    // Finishing runs even after a failed frame, since the writer has been started; its own error
    // counts only when the frame succeeded.
    const int finished = FinishGifWriter(writer);
    if (!error) error = finished;
    if (error) SetErrorString(file);
    return error;
}

} // namespace

// Formats above IMGFMT_ILBM are answered from the plugin's flags. For the others it just excludes
// GIF and does not test that a saver exists; SavePicture settles that first with IsInbuiltSaver.
int CanSaveTrueColorFormat(uint32_t format) {
    if (format > IMGFMT_ILBM) return (SaverFlags(format) & PLUGINSAVER_TRUECOLOR) ? 1 : 0;
    return format != IMGFMT_GIF;
}
int CanSaveIndexedFormat(uint32_t format) {
    if (format > IMGFMT_ILBM) return (SaverFlags(format) & PLUGINSAVER_PALETTE) ? 1 : 0;
    return format != IMGFMT_JPEG;
}

// The caller must fill in the defaults beforehand: absent fields, and a call where argindex is not
// the last argument, leave them as they are. A plain number sets the quality and skips the depth
// check.
int ParseSaveOptions(vmstateinfo *L, int argindex, saveoptionsinfo *o) {
    if (vm_GetTop(L) != argindex) return 0;
    if (vm_GetType(L, argindex) != VMT_TABLE) {
        o->quality = ArgInt(L, argindex);
        return 0;
    }
    int value = 0, found = 0, colours = 0;
    unsigned colour = 0;
    // The readers leave the found flag alone for an absent field: one flag per field.
    GetFieldInt(L, argindex, "format", &value, &found);
    if (found) o->format = uint32_t(value);
    found = 0;
    GetFieldUInt(L, argindex, "fillcolor", &colour, &found);
    if (found) o->fill = int32_t(colour);
    GetFieldInt(L, argindex, "quality", &o->quality, nullptr);
    GetFieldInt(L, argindex, "dither", &o->dither, nullptr);
    GetFieldInt(L, argindex, "depth", &o->depth, nullptr);
    found = 0;
    GetFieldInt(L, argindex, "colors", &colours, &found);
    if (found) {
        // Finds the smallest depth that holds the colours: 16 gives 4, 17 gives 5, and 1 or less
        // gives 1. The 64-bit shift stays defined up to the loop's limit. A count of 300 gives 9,
        // which the range check below refuses.
        int depth = 1;
        while (depth < 32 && (int64_t{1} << depth) < colours) depth++;
        // Read after "depth", so "colors" wins when a table has both.
        o->depth = depth;
    }
    return o->depth < 1 || o->depth > 8 ? ERR_DEPTHRANGE : 0;
}

// Passing chunky adds locked pens to the request, and without it the request carries just the ARGB
// pixels. A failed lock returns before the PNG writer is called.
int SavePNGPicture(const char *file, const uint32_t *argb, int32_t width, int32_t height, bitmapinfo *chunky,
                   const uint32_t *palette, uint32_t depth, int32_t transparentpen, uint32_t hasalpha) {
    pngwriteinfo request{};
    request.file = file;
    request.pixels = argb;
    request.pixelbytesperrow = width * 4;
    request.palette = palette;
    request.transparentpen = transparentpen;
    request.width = width, request.height = height;
    request.depth = depth;
    request.alpha = hasalpha;
    uintptr_t lock = 0;
    if (chunky) {
        uint8_t *pens = nullptr;
        uint32_t bytesperrow = 0;
        if (!(lock = LockPlanePixels(chunky, &pens, &bytesperrow, 0))) return ERR_LOCKBMAP;
        request.pens = pens;
        request.penbytesperrow = int32_t(bytesperrow);
    }
    WritePng(&request);
    // WritePng reports through request.result, so the pens can be released before the result is
    // looked at.
    if (lock) UnlockPlanePixels(lock);
    if (request.result) SetErrorString(file);
    return request.result;
}

// Picks the writer without converting anything, so the caller must already hold the data in a form
// the format takes: GIF needs chunky and palette, JPEG needs argb. Arguments a writer has no use
// for are dropped, such as hasalpha for BMP and ILBM.
int SavePictureFormat(uint32_t format, const uint32_t *argb, int32_t width, int32_t height, const char *file,
                      int32_t transparentpen, bitmapinfo *chunky, const uint32_t *palette, uint32_t depth,
                      uint32_t hasalpha, int32_t quality) {
    switch (format) {
    case IMGFMT_PNG:
        return SavePNGPicture(file, argb, width, height, chunky, palette, depth, transparentpen, hasalpha);
    case IMGFMT_JPEG: return argb ? WriteJpegFile(file, argb, width, height, quality) : ERR_UNKNOWNIMGOUT;
    case IMGFMT_GIF: return WriteGifFile(file, width, height, chunky, palette, depth, transparentpen);
    case IMGFMT_BMP: return WriteBmp(file, argb, width, height, chunky, palette, depth);
    case IMGFMT_ILBM: return WriteIlbm(file, argb, width, height, chunky, palette, depth, transparentpen);
    default:
        return SaveWithPlugin(format, argb, width, height, file, transparentpen, chunky, palette, depth,
                              hasalpha, quality);
    }
}

int SavePicture(uint32_t format, bitmapinfo *rgb, int32_t width, int32_t height, const char *file,
                bitmapinfo *mask, const savepictureinfo *p) {
    const bool plugin = format > IMGFMT_ILBM;
    if (!plugin && !IsInbuiltSaver(format)) return ERR_UNKNOWNIMGOUT;
    // Finding the plugin before any conversion avoids quantising or allocating for a format nobody
    // can save.
    if (plugin && !FindSaverPlugin(format, PLUGINCAPS_SAVEIMAGE, nullptr)) return ERR_UNKNOWNIMGOUT;
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Palette data stays palette data where the format takes it; JPEG takes true colour only; a
    // saver of palette data alone gets a true colour picture quantised.
    savepictureinfo params = *p;
    bitmapinfo *quantised = nullptr;
    uint32_t *quantisedpalette = nullptr;
    // Applies when the source has no complete pens and palette pair and the format refuses true
    // colour. A true colour picture saved as GIF comes here; the same picture saved as PNG does
    // not.
    if ((plugin || format == IMGFMT_GIF) && !(p->chunky && p->palette) && !CanSaveTrueColorFormat(format)) {
        if (!CanSaveIndexedFormat(format)) return ERR_UNKNOWNIMGOUT;
        if (int error = QuantizeForSaver(rgb, mask, p, width, height, &quantised, &quantisedpalette,
                                         &params.transparentpen))
            return error;
        // Mask and alpha have already gone into the quantised pens, and transparency is now
        // carried by params.transparentpen. The changes go to the local copy, so the caller's
        // parameters stay intact.
        params.chunky = quantised, params.palette = quantisedpalette, params.alpha = nullptr, mask = nullptr;
        // Uses the same clamp as QuantizeForSaver, so the depth given to the writer matches the
        // number of colours requested.
        params.depth = uint32_t(std::clamp(int32_t(p->depth), 1, 8));
    }
    const bool palettesource = params.chunky && params.palette;
    // A palette source is still expanded to ARGB for JPEG or for a plugin that takes no palette
    // data.
    const bool pens = palettesource && (plugin ? CanSaveIndexedFormat(format) != 0 : format != IMGFMT_JPEG);
    uint32_t *argb = nullptr;
    int error = 0;
    if (!pens) {
        // Mask, alpha plane, transparent pen and fill colour are all resolved in this one
        // conversion, leaving the writer a single pixel array.
        argb = ConvertBitmapToARGB(rgb, 0, 0, width, height, mask, params.alpha, params.chunky,
                                   params.palette, params.transparentpen, params.fill);
        if (!argb) error = ERR_MEM;
    }
    // Alpha matters for ARGB output alone, and can stem from an alpha plane, a mask or the
    // transparent pen of an expanded palette picture.
    const uint32_t hasalpha =
        !pens && (params.alpha || mask || (params.chunky && params.transparentpen >= 0));
    // The transparent pen goes along only with pens; after expansion to ARGB no pen numbers
    // remain, so -1 is passed.
    if (!error)
        error = SavePictureFormat(format, argb, width, height, file, pens ? params.transparentpen : -1,
                                  pens ? params.chunky : nullptr, params.palette, params.depth, hasalpha,
                                  params.quality);
    // Reached after success and failure of the writer alike. Buffers of a path not taken are still
    // null, and the caller's own chunky and palette are not released, because quantised and
    // quantisedpalette hold just what was made here.
    ksos_FreeMem(argb);
    DeleteChunkyBitmap(quantised);
    ksos_FreeMem(quantisedpalette);
    return error;
}
