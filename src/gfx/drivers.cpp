// The copy, mask and plane drivers over the kernels.
#include "gfx/drivers.h"

#include "gfx/driverlocks.h"

#include "gfx/geometry.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/planes.h"
#include "gfx/kernels/rows.h"
#include "platform/os/ksos.h"

#include <algorithm>
#include <climits>

namespace gfxdrv {

// ClipBlitRect rewrites the six fields in place, so later code must use r and not the positions it
// was built from. A width or height of zero or less afterwards means that nothing is left, and the
// drivers then return before they ask the adapter or take a lock.
bool Clip(blitrect &r, int32_t sourcewidth, int32_t sourceheight, int32_t destwidth, int32_t destheight) {
    ClipBlitRect(nullptr, &r.sx, &r.sy, &r.dx, &r.dy, &r.width, &r.height, sourcewidth, sourceheight,
                 destwidth, destheight, 0);
    return r.width > 0 && r.height > 0;
}

// Both pointers must be valid; the drivers test them first, directly or through IsPlane.
bool Clip(blitrect &r, const bitmapinfo *source, const bitmapinfo *dest) {
    return Clip(r, static_cast<int32_t>(source->width), static_cast<int32_t>(source->height),
                static_cast<int32_t>(dest->width), static_cast<int32_t>(dest->height));
}

// INT32_MAX takes the place of a source size that is not known, so only dest cuts the rectangle.
// Whoever supplies raw bits must have bits for the whole clipped rectangle.
bool ClipToDest(blitrect &r, const bitmapinfo *dest) {
    return Clip(r, INT32_MAX, INT32_MAX, int32_t(dest->width), int32_t(dest->height));
}

// Only decides, draws nothing. On false *flags is left unwritten, so a caller may read it only
// after true, as CopyRect does with its uninitialised variable.
bool AdapterBlit(const bitmapinfo *source, const bitmapinfo *dest, uint32_t hookbit, bool plaincopy,
                 uint32_t *flags) {
    const bitmapadapterinfo *a = GetBitmapAdapter();
    if (!a || !a->BltBitMap) return false;
    const bool video = a->caps & ADAPTERCAPS_VIDEOBITMAPS;
    // A bitmap's video field counts only while the adapter's caps announce video bitmaps.
    const bool sourcevideo = video && source->video, destvideo = video && dest->video;
    // One video bitmap on either side is enough. Two ordinary bitmaps go to the adapter only if it
    // owns bitmaps and also has the hook bit of this operation.
    if (!sourcevideo && !destvideo && !((a->caps & ADAPTERCAPS_OWNSBITMAPS) && (a->hookbits & hookbit)))
        return false;
    uint32_t f = destvideo ? ADAPTERBLT_DESTVIDEO : ADAPTERBLT_DESTORDINARY;
    if (sourcevideo) f |= ADAPTERBLT_SOURCEVIDEO;
    if (sourcevideo && !source->videotransparency) f |= ADAPTERBLT_COMBOTARGET;
    // TargetFlags is an optional callback, asked only for a video destination. plaincopy arrives
    // as 1 from CopyRect and as 0 from BlitThroughMask.
    if (destvideo && a->TargetFlags) f |= a->TargetFlags(dest->raster, plaincopy ? 1 : 0);
    *flags = f;
    return true;
}

// The adapter and its BltBitMap are used without a test, so this may only follow an AdapterBlit
// that returned true for the same two bitmaps, with the flags it gave and a rectangle already
// clipped.
void CallAdapterBlit(const bitmapinfo *source, const bitmapinfo *dest, const blitrect &r, void *mask,
                     void *alpha, const uint32_t *palette, uint32_t transparentpen, uint32_t flags) {
    // Starts zeroed, so that a field not set below reaches the adapter as zero.
    adapterblitinfo request{};
    request.sourcex = r.sx, request.sourcey = r.sy, request.destx = r.dx, request.desty = r.dy;
    request.width = r.width, request.height = r.height;
    request.mask = mask, request.alpha = alpha;
    request.palette = palette, request.transparentpen = transparentpen;
    GetBitmapAdapter()->BltBitMap(source->raster, dest->raster, &request, flags, 0);
}

} // namespace gfxdrv

namespace {

using namespace gfxdrv;
using gfxrows::Bit;

// The n (1..8) source bits from bit p of a mask row, the first in the top bit; only the bytes that
// hold those bits are read, so a rectangle at the row's end never reads past it.
inline unsigned SourceBits(const uint8_t *row, int64_t p, int n) {
    // For p = 13 and n = 5 the shift is 5: the first byte gives bits 13 to 15 and, as 5 + 5 > 8,
    // the next byte shifted right by 3 puts the other two below them. Bits after the first n may
    // be left over from the row; the caller has to mask them off.
    const int shift = int(p & 7);
    unsigned v = unsigned(row[p >> 3]) << shift;
    if (shift + n > 8) v |= unsigned(row[(p >> 3) + 1]) >> (8 - shift);
    return v & 0xFFu;
}

// Works on all eight positions at once, including those outside the rectangle; CombineBits takes
// the latter from the old byte again.
inline unsigned CombineByte(unsigned d, unsigned o, uint32_t maskmode) {
    switch (maskmode) {
    case MASKVISIBLE:
    case MASKOR: return d | o;
    case MASKINVISIBLE: return d & ~o;
    case MASKVANILLACOPY: return o;
    case MASKXOR: return d ^ o;
    case MASKAND: return d & o;
    default: return d;
    }
}

// Combines the source bits into the destination bits by a mask mode (no source: all bits set), a
// destination byte at a time: glyphs, clip regions and transition masks all come through here.
void CombineBits(const uint8_t *source, int32_t sourcebpr, uint8_t *dest, int32_t destbpr, const blitrect &r,
                 uint32_t maskmode) {
    for (int32_t j = 0; j < r.height; j++) {
        // The row number is widened to 64 bits before the multiplication, so that the offset into
        // a large plane cannot overflow 32 bits.
        const uint8_t *s = source ? source + int64_t{r.sy + j} * sourcebpr : nullptr;
        uint8_t *d = dest + int64_t{r.dy + j} * destbpr;
        const int64_t end = int64_t{r.dx} + r.width;
        for (int64_t x = r.dx; x < end;) {
            const int offset = int(x & 7);
            const int n = int(std::min<int64_t>(8 - offset, end - x));
            // keep marks the columns of this byte that belong to the rectangle. With dx = 6 and
            // width = 4 the first step has offset 6, n = 2 and keep 0x03, the second offset 0, n =
            // 2 and keep 0xC0. After the first step x is on a byte boundary.
            const unsigned keep = (0xFFu >> offset) & ~(0xFFu >> (offset + n)) & 0xFFu;
            // SourceBits puts its first bit at the top, and the shift by offset brings it under
            // column x. Source and destination may therefore start at different bit positions
            // within their bytes.
            const unsigned o = s ? SourceBits(s, int64_t{r.sx} + (x - r.dx), n) >> offset : 0xFFu;
            uint8_t &byte = d[x >> 3];
            byte = uint8_t((byte & ~keep) | (CombineByte(byte, o, maskmode) & keep));
            x += n;
        }
    }
}

} // namespace

namespace {

// A source that is one solid colour not written yet fills the rectangle instead, so that its pixels
// are never made (a display's picture shown before anything is drawn into it): the whole of a
// destination of the same format takes the same deferred fill.
bool CopyPendingFill(bitmapinfo *source, bitmapinfo *dest, const blitrect &r) {
    // Must run before the source is locked for its pixels. False means that nothing was drawn and
    // CopyRect goes on with the ordinary copy.
    uint32_t pixel = 0, format = 0;
    if (!PendingSolidFill(source, &pixel, &format)) return false;
    const bool whole =
        r.dx == 0 && r.dy == 0 && uint32_t(r.width) == dest->width && uint32_t(r.height) == dest->height;
    // When the fill covers only a part, or DeferSolidPixel declines, the colour is written into
    // the destination's pixels below.
    if (whole && DeferSolidPixel(dest, pixel, format)) return true;
    rgblock d(dest, 0);
    // The pixel value is encoded in the source's format, so it is only right for a destination of
    // that same format. On false the destructor releases this lock before CopyRect takes its own.
    if (!d || d.lock.pixelformat != format || d.lock.bytesperpixel != 4) return false;
    FillPixels32(d.lock.pixels, d.rowlength(), r.dx, r.dy, r.width, r.height, pixel);
    return true;
}

} // namespace

namespace {

// Shared body of the plain and the streamed copy. The order matters: the adapter works on the
// rasters and needs no pixel lock from here, and the pending fill has to be tried before the
// source is locked.
void CopyRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
              int32_t width, int32_t height, bool stream) {
    if (!source || !dest) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, source, dest)) return;
    uint32_t flags;
    if (AdapterBlit(source, dest, ADAPTERHOOK_COPY, true, &flags))
        return CallAdapterBlit(source, dest, r, nullptr, nullptr, nullptr, 0, flags);
    if (CopyPendingFill(source, dest, r)) return;
    rgblock s(source, LOCKF_READONLY), d(dest, 0);
    // The pixels are moved without conversion, so both bitmaps must have the same pixel size.
    if (!s || !d || s.lock.bytesperpixel != d.lock.bytesperpixel) return;
    const auto srl = int32_t(s.lock.rowlength), drl = int32_t(d.lock.rowlength);
    const uint32_t bpp = s.lock.bytesperpixel;
    // A copy within one bitmap may overlap itself, so it takes the kernels below even when stream
    // is set.
    if (stream && source != dest && (bpp == 4 || bpp == 2)) {
        // ksos_StreamRows counts in bytes, the row lengths in pixels. At 4 bytes a pixel a row
        // length of 100 gives a pitch of 400, and dx = 3, dy = 2 starts at byte 2 * 400 + 12 =
        // 812.
        const size_t spitch = size_t(srl) * bpp, dpitch = size_t(drl) * bpp;
        ksos_StreamRows(d.lock.pixels + size_t(r.dy) * dpitch + size_t(r.dx) * bpp, dpitch,
                        s.lock.pixels + size_t(r.sy) * spitch + size_t(r.sx) * bpp, spitch,
                        size_t(r.width) * bpp, size_t(r.height));
        return;
    }
    copypixelsinfo c{s.lock.pixels, d.lock.pixels, r.sx, r.sy, r.dx, r.dy, r.width, r.height, srl, drl};
    if (bpp == 4)
        CopyPixels32(&c);
    else if (bpp == 2)
        CopyPixels16(&c);
}

} // namespace

void CopyBitmapRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                    int32_t width, int32_t height) {
    CopyRect(source, sx, sy, dest, dx, dy, width, height, false);
}

void StreamBitmapRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                      int32_t width, int32_t height) {
    CopyRect(source, sx, sy, dest, dx, dy, width, height, true);
}

// The mask is read at the source's position and the rectangle is clipped to source and dest only,
// so the mask has to cover the same area as the source.
void BlitThroughMask(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, bitmapinfo *mask) {
    if (!source || !dest || !mask) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, source, dest)) return;
    uint32_t flags;
    if (AdapterBlit(source, dest, ADAPTERHOOK_MASKED, false, &flags))
        return CallAdapterBlit(source, dest, r, mask->raster, nullptr, nullptr, 0, flags);
    rgblock s(source, LOCKF_READONLY), d(dest, 0);
    planelock m(mask, 0);
    // m is also false for a bitmap that is not a plane, because planelock then takes no lock.
    if (!s || !d || !m || s.lock.bytesperpixel != d.lock.bytesperpixel) return;
    maskedcopyinfo c{};
    c.source = s.lock.pixels, c.destination = d.lock.pixels, c.mask = m.pixels;
    c.sourcex = r.sx, c.sourcey = r.sy, c.destx = r.dx, c.desty = r.dy, c.width = r.width,
    c.height = r.height;
    c.sourcerowlength = int32_t(s.lock.rowlength), c.maskbytesperrow = int32_t(m.bytesperrow);
    c.destrowlength = int32_t(d.lock.rowlength);
    if (s.lock.bytesperpixel == 4)
        CopyPixelsMasked32(&c);
    else if (s.lock.bytesperpixel == 2)
        CopyPixelsMasked16(&c);
}

void CopyPlaneRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                   int32_t width, int32_t height, int32_t planemode, uint32_t parameter) {
    if (!IsPlane(source) || !IsPlane(dest)) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, source, dest)) return;
    // The second argument is the write flag: the source is locked for reading, the destination for
    // writing.
    planelock s(source, 0), d(dest, 1);
    if (!s || !d) return;
    planeblitinfo p{};
    p.source = s.pixels, p.sourcex = r.sx, p.sourcey = r.sy;
    p.destination = d.pixels, p.destx = r.dx, p.desty = r.dy, p.width = r.width, p.height = r.height;
    p.sourcebytesperrow = int32_t(s.bytesperrow), p.destbytesperrow = int32_t(d.bytesperrow);
    p.planemode = planemode, p.parameter = parameter;
    CombinePlanes(&p);
}

// sourcergb alone decides, and the pair of pointers not chosen is ignored. A null destination of
// the chosen pair draws nothing, since both drivers test for it.
void CopyBitmapOrPlaneRect(bitmapinfo *sourcergb, bitmapinfo *sourceplane, int32_t sx, int32_t sy,
                           bitmapinfo *destrgb, bitmapinfo *destplane, int32_t dx, int32_t dy, int32_t width,
                           int32_t height) {
    if (sourcergb)
        CopyBitmapRect(sourcergb, sx, sy, destrgb, dx, dy, width, height);
    else
        CopyPlaneRect(sourceplane, sx, sy, destplane, dx, dy, width, height, 0, 0);
}

// Raw bits win over source, which may then be null. sx and sy count columns and rows in the raw
// bits too, and they move along when clipping cuts the left or top edge.
void CombineMaskRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, uint32_t maskmode, const uint8_t *rawbits,
                     int32_t rawbytesperrow) {
    if (!IsPlane(dest) || (!rawbits && !IsPlane(source))) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!(rawbits ? ClipToDest(r, dest) : Clip(r, source, dest))) return;
    planelock d(dest, 1);
    if (rawbits) {
        if (d) CombineBits(rawbits, rawbytesperrow, d.pixels, int32_t(d.bytesperrow), r, maskmode);
        return;
    }
    planelock s(source, 0);
    if (s && d) CombineBits(s.pixels, int32_t(s.bytesperrow), d.pixels, int32_t(d.bytesperrow), r, maskmode);
}

// The position serves as source and destination alike, so that clipping moves both together: x =
// -3 with width 10 leaves columns 0 to 6. With all source bits set, VISIBLE, OR and VANILLACOPY
// set the rectangle, INVISIBLE clears it, XOR flips it and AND leaves it alone.
void ApplyMaskModeRect(bitmapinfo *mask, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t maskmode) {
    if (!IsPlane(mask)) return;
    blitrect r{x, y, x, y, width, height};
    if (!ClipToDest(r, mask)) return;
    planelock d(mask, 1);
    if (d) CombineBits(nullptr, 0, d.pixels, int32_t(d.bytesperrow), r, maskmode);
}

void BuildMaskFromPlane(bitmapinfo *plane, int32_t sx, int32_t sy, bitmapinfo *mask, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, uint32_t maskmode, uint32_t equal, uint32_t key) {
    if (!IsPlane(plane) || !IsPlane(mask)) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, plane, mask)) return;
    planelock s(plane, 0), d(mask, 1);
    if (!s || !d) return;
    planekeyinfo k{};
    // After clipping the positions are not negative and the sizes are positive, so the casts to
    // unsigned keep their values.
    k.planex = uint32_t(r.sx), k.planey = uint32_t(r.sy), k.maskx = uint32_t(r.dx), k.masky = uint32_t(r.dy);
    k.width = uint32_t(r.width), k.height = uint32_t(r.height), k.equal = equal, k.key = key;
    BuildMaskFromPlaneBytes(s.pixels, d.pixels, int32_t(s.bytesperrow), int32_t(d.bytesperrow), maskmode, &k);
}

void ExpandMaskToAlpha(bitmapinfo *mask, int32_t sx, int32_t sy, bitmapinfo *alpha, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, uint8_t value) {
    if (!IsPlane(mask) || !IsPlane(alpha)) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, mask, alpha)) return;
    planelock s(mask, 0), d(alpha, 1);
    if (!s || !d) return;
    for (int32_t j = 0; j < r.height; j++) {
        const uint8_t *m = s.pixels + int64_t{r.sy + j} * s.bytesperrow;
        // The alpha row holds a byte for each pixel, so dx goes into the pointer; the mask row
        // holds bits, so its column stays an index for Bit.
        uint8_t *a = d.pixels + int64_t{r.dy + j} * d.bytesperrow + r.dx;
        for (int32_t i = 0; i < r.width; i++) a[i] = Bit(m, int64_t{r.sx} + i) ? value : 0;
    }
}

void FillPlaneThroughMask(bitmapinfo *mask, int32_t sx, int32_t sy, bitmapinfo *plane, int32_t dx, int32_t dy,
                          int32_t width, int32_t height, uint8_t value, const uint8_t *rawbits,
                          int32_t rawbytesperrow) {
    if (!IsPlane(plane) || (!rawbits && !IsPlane(mask))) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!(rawbits ? ClipToDest(r, plane) : Clip(r, mask, plane))) return;
    planelock d(plane, 1);
    // With raw bits this lock gets a null plane and stays empty. That is no error, so the test
    // below asks for s only when there are no raw bits.
    planelock s(rawbits ? nullptr : mask, 0);
    if (!d || (!rawbits && !s)) return;
    valuemaskinfo v{};
    v.mask = rawbits ? rawbits : s.pixels, v.maskx = r.sx, v.masky = r.sy;
    v.maskbytesperrow = rawbits ? rawbytesperrow : int32_t(s.bytesperrow);
    v.plane = d.pixels, v.planex = r.dx, v.planey = r.dy, v.planebytesperrow = int32_t(d.bytesperrow);
    v.width = r.width, v.height = r.height, v.value = value;
    WriteValueThroughMask(&v);
}

// Like ApplyMaskModeRect it passes one position twice to the clipping and then reads the
// destination side of r.
void FillPlaneRect(bitmapinfo *plane, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value) {
    if (!IsPlane(plane)) return;
    blitrect r{x, y, x, y, width, height};
    if (!ClipToDest(r, plane)) return;
    planelock d(plane, 1);
    if (d) FillPlaneBytes(d.pixels, r.dx, r.dy, r.width, r.height, int32_t(d.bytesperrow), value);
}
