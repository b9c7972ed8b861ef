// Text objects: texts rendered once into bitmaps and kept under an id, the look-up with the lock
// and copy-on-write rules, the copies that layers keep, drawing them (directly or as layers), and
// scaling and rotating them by rendering the kept request again.
#include "text/textlib/textlib.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "draw/drawoptions.h"
#include "draw/objectdisplay.h"
#include "draw/textdisplay.h"
#include "gfx/geometry.h"
#include "gfx/scalebitmap.h"
#include "platform/os/ksos.h"
#include "text/fonts/fonts.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>

namespace {

// Main thread: the text objects, in order of creation.
textobjectinfo *g_textObjects = nullptr;

// Declared ahead because the kind record below holds its address, while its body needs that
// record.
void PurgeTextObjects(vmstateinfo *L);

// The address of this record stands for the text-object kind in the keep, purge and detach calls,
// so all of them must be given this one instance.
const shownkindinfo kTextObjectKind = {SHOWN_TEXTOBJECT, KS_TYPE_TEXTOBJECT, 0, PurgeTextObjects};

// Releases what the record owns, then the record itself. It does not touch the list, so callers
// take the node out first; otherwise the list would run through freed memory.
void FreeNode(vmstateinfo *L, textobjectinfo *n) {
    DeleteBitmapSet(&n->set);
    FreeTextLayerState(n->layout);
    FreeObjectDataList(L, n->header.data);
    ksos_FreeMem(n);
}

// Walks the links rather than the nodes, so removing the head needs no case of its own. A node
// that is not in the list changes nothing.
void Unlink(textobjectinfo *n) {
    for (textobjectinfo **p = &g_textObjects; *p; p = &(*p)->next)
        if (*p == n) {
            *p = n->next;
            return;
        }
}

// Does not set n->next, which must already be null or the list would run on into whatever it
// points to. CopyRecord clears it for that reason after copying the whole struct.
void Append(textobjectinfo *n) {
    textobjectinfo **tail = &g_textObjects;
    while (*tail) tail = &(*tail)->next;
    *tail = n;
}

void PurgeTextObjects(vmstateinfo *L) {
    for (textobjectinfo *n = g_textObjects, *next = nullptr; n; n = next) {
        // The successor is read first because FreeNode may release n.
        next = n->next;
        if (IsPurgeableObject(&kTextObjectKind, n->header.id, &n->shown)) {
            Unlink(n);
            FreeNode(L, n);
        }
    }
}

// A full copy under id (a number, or {0, NULL} for a handle of the copy's own); appended.
int CopyRecord(vmstateinfo *L, const textobjectinfo *from, ksidinfo id, textobjectinfo **out) {
    bitmapset set{};
    if (int err = CopyBitmapRegion(&from->set, 0, 0, from->width, from->height, &set)) return err;
    auto *n = static_cast<textobjectinfo *>(ksos_AllocMem(sizeof(textobjectinfo), 1));
    // The copy gets a layout of its own, so it can be scaled or rotated later, and freed, without
    // touching the source's request.
    textlayertail *layout =
        from->layout ? CopyTextLayerState(&from->layout->request, from->layout->raw) : nullptr;
    objectdatainfo *data = nullptr;
    const int dataerr = n ? CopyObjectDataList(L, from->header.data, &data) : 0;
    // The allocations are checked together, and any of them failing is reported as ERR_MEM, also
    // when the data list gave another code.
    if (!n || (from->layout && !layout) || dataerr) {
        DeleteBitmapSet(&set);
        FreeTextLayerState(layout);
        ksos_FreeMem(n);
        return ERR_MEM;
    }
    *n = *from;
    // The struct assignment also copied the source's pointers. Every field that owns memory or
    // ties the record to the source is replaced from here on; a bitmap set left shared would be
    // freed twice.
    n->next = nullptr;
    // An empty id makes the record's own address its handle, which is unique as long as the record
    // lives.
    n->header.id = id.handle || id.number ? id : ksidinfo{0, n};
    n->header.data = data;
    n->set = set;
    n->layout = layout;
    // Neither the lock nor the shown state is inherited: the copy starts unlocked, with no layers
    // showing it and no free pending.
    n->locked = 0;
    n->shown = shownobjectinfo{};
    Append(n);
    *out = n;
    return 0;
}

// Callback for DetachObjectFromLayers: the layers' copy is an ordinary record in the list under a
// handle of its own. The returned shown state lies inside that record and lives only as long as it
// does.
int CopyForLayer(vmstateinfo *L, void *record, ksidinfo *id, shownobjectinfo **copy) {
    textobjectinfo *n = nullptr;
    if (int err = CopyRecord(L, static_cast<textobjectinfo *>(record), ksidinfo{0, nullptr}, &n)) return err;
    *id = n->header.id;
    *copy = &n->shown;
    return 0;
}

// Renders the kept request at the object's transform: a scalable font is drawn at its final size,
// what is left of the transform (mirroring exactly, rotation) is applied to the finished bitmaps.
// Coverage-only renderings get an RGB plane of their colour and a colour font's pens become their
// palette's colours, so that every object draws and becomes a layer the same way. A transformed
// object's bitmaps start at its origin.
int RenderObject(vmstateinfo *L, textlayoutinfo *request, int raw, const drawtransforminfo *tf,
                 textbitmapsinfo *out) {
    *out = textbitmapsinfo{};
    int err = RenderFormattedText(L, nullptr, request, KS_TYPE_TEXTOBJECT, raw, 0, out, tf);
    if (!err) err = TextBitmapsToRGB(out);
    // An identity matrix skips this step, so the text keeps the offsets it was rendered with. The
    // conversion to RGB has to come before it, as the transform works on the finished planes.
    if (!err && tf && !IsIdentityMatrix(tf->matrix)) {
        err = DrawTextBitmapTransformed(out, tf, request->style.font);
        // Callers store these as the object's offsets. A text with left -3 shown at x = 100 has
        // its bitmaps at 97; once transformed, they start at 100.
        out->left = out->top = 0;
    }
    // Partial results are released here, so callers can return the error without any clean-up.
    if (err) FreeTextBitmaps(out);
    return err;
}

int NotFound(ksidinfo id) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDTEXTOBJECT;
}

// Frees an object (report: a missing one is an error). Shown objects are kept for their layers.
int UnlinkTextObject(vmstateinfo *L, ksidinfo id, bool report) {
    textobjectinfo *n = nullptr;
    // FINDTEXT_NODETACH because a shown object is kept itself for its layers; copying it for them
    // first would be wasted. A locked object still refuses.
    if (int err = FindTextObject(L, id, &n, FINDTEXT_MODIFY | FINDTEXT_NODETACH)) {
        const bool missing = err == ERR_FINDTEXTOBJECT || err == ERR_FINDARRAY;
        // Create and copy free the target number in advance whether or not it is in use, so for
        // them a missing object counts as success. A locked one stays an error.
        return missing && !report ? 0 : err;
    }
    // When the object is kept, it stays in the list with its bitmaps, and PurgeTextObjects frees
    // it once it has become purgeable.
    if (KeepShownObject(&kTextObjectKind, &n->header, &n->shown, n)) return 0;
    Unlink(n);
    FreeNode(L, n);
    return 0;
}

// Returns the number of script results: the handle for an automatic id, nothing for a number the
// script chose. The pushed pointer equals the handle stored in the header.
int PushNewId(vmstateinfo *L, const newobjectidinfo &id, textobjectinfo *n) {
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, n);
    return 1;
}

// The object display finds text objects through this source.
int TextObjectSource(vmstateinfo *L, ksidinfo id, int32_t, uint32_t flags, drawsourceinfo *out) {
    textobjectinfo *n = nullptr;
    const uint32_t pending =
        flags & (DRAWOBJ_REPLACE | DRAWOBJ_INCLUDEPENDING) ? uint32_t{FINDTEXT_PENDING} : 0u;
    if (int err = FindTextObject(L, id, &n, pending)) return err;
    // Only the set's pointers are copied. The record remains the owner, so the receiver must not
    // free them.
    out->bitmaps = n->set;
    out->width = n->width, out->height = n->height;
    out->transparentpen = out->transparentcolor = 0xFFFFFFFF;
    out->object = n;
    return 0;
}

// The image of a text-object layer: the object it shows, also when its free is pending.
int TextObjectLayerImage(vmstateinfo *L, ksLayer *layer, const layerstateinfo *, int32_t,
                         layerimageinfo *out) {
    textobjectinfo *n = nullptr;
    if (int err = FindTextObject(L, layer->source, &n, FINDTEXT_PENDING)) return err;
    out->bitmaps = n->set;
    out->width = n->width, out->height = n->height;
    out->key = -1;
    return 0;
}

const layerrendererinfo kTextObjectLayers = {nullptr, TextObjectLayerImage};

// True from -119999 to -50000: -50000 is a constant, -49999 and -120000 are plain coordinates.
// Drawing offsets must not be added to a constant, as -50000 - 3 would no longer be the same one.
bool IsPositionConstant(int32_t v) { return v <= -50000 && v > -120000; }

// Size checks before rendering: a bitmap this big could never be made.
bool FitsBitmap(double w, double h) {
    // Counts four bytes per pixel, in double so that the product cannot overflow: 40000 x 40000 x
    // 4 is 6.4e9, beyond 32 bits.
    return std::isfinite(w) && std::isfinite(h) && w <= kMaxBitmapSide && h <= kMaxBitmapSide &&
           w * h * 4 <= double(kMaxBitmapBytes);
}

// A TEXTOBJECT layer that shows the object with its bitmaps' corner at (x, y) (position constants
// resolve against the object's size and the transform's anchors), inserted at insertpos (-1 top).
int MakeObjectLayer(vmstateinfo *L, textobjectinfo *n, int32_t x, int32_t y, const drawtransforminfo *tf,
                    const drawattrinfo *at, int32_t insertpos, uint32_t flags, ksLayer **out) {
    const bgpicarrayinfo *target = CurrentDrawTarget();
    // Without a current target the size counts as 0, and without a transform the anchor does.
    x = ResolveXPosition(x, n->width, target ? target->width : 0, tf ? tf->anchorx : 0);
    y = ResolveYPosition(y, n->height, target ? target->height : 0, tf ? tf->anchory : 0);
    newlayerinfo r{};
    r.type = KS_TYPE_TEXTOBJECT;
    // The layer refers to the object by id and does not own its bitmaps; TextObjectLayerImage
    // looks them up again when the image is needed.
    r.source = &n->header.id;
    r.x = r.imagex = x, r.y = r.imagey = y;
    r.width = n->width, r.height = n->height;
    r.transform = tf, r.attrs = at;
    r.insertpos = insertpos;
    r.flags = LAYERF_DRAWNSTATE | LAYERF_QUIET | flags;
    r.key = -1;
    return CreateLayerItem(L, &r, out);
}

// origin: (x, y) is where the text's origin goes, so the drawing offsets are added.
int InsertObjectLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t insertpos, uint32_t flags,
                      bool origin, ksLayer **out) {
    *out = nullptr;
    textobjectinfo *n = nullptr;
    if (int err = FindTextObject(L, id, &n, 0)) return err;
    // Each axis is decided on its own, so x may be a constant while y is a coordinate. With
    // offsetx -3, x = 100 becomes 97.
    if (origin && !IsPositionConstant(x)) x += n->offsetx;
    if (origin && !IsPositionConstant(y)) y += n->offsety;
    return MakeObjectLayer(L, n, x, y, nullptr, nullptr, insertpos, flags, out);
}

// Sets either the size or the angle in a copy of the stored transform and keeps the other part.
// The kept request is rendered anew, so losses do not add up and values are absolute: rotating by
// 30 twice gives 30, not 60.
int TransformTextObject(vmstateinfo *L, bool rotate) {
    const ksidinfo id = CheckObjectId(L, 1);
    textobjectinfo *n = nullptr;
    // Layers that show the object are given a copy here, so they keep the look it had before the
    // change.
    if (int err = FindTextObject(L, id, &n, FINDTEXT_MODIFY)) return err;
    drawtransforminfo tf = n->transform;
    if (rotate) {
        double angle = ArgNumber(L, 2);
        if (!std::isfinite(angle)) angle = 0;
        // The sign is kept: 370 becomes 10, -370 becomes -10 and 360 becomes 0.
        tf.rotate = std::fmod(angle, 360.0);
        tf.smoothscale = OptArgFlag(L, 3, false);
    } else {
        int pw = 0, ph = 0;
        // Measured against the untransformed size: with a base width of 200, 50 percent is 100
        // whatever the current scale.
        double w = GetNumberOrPercent(L, 2, n->basewidth, 1, &pw);
        double h = GetNumberOrPercent(L, 3, n->baseheight, 1, &ph);
        // Must come before the casts, since converting a double outside the int32_t range is
        // undefined.
        if (!std::isfinite(w) || !std::isfinite(h) || std::fabs(w) > 1e9 || std::fabs(h) > 1e9)
            return ERR_MEM;
        int32_t iw = int32_t(w), ih = int32_t(h);
        if (int err = ResolveKeepAspectSize(n->basewidth, n->baseheight, &iw, &ih)) return err;
        if (!FitsBitmap(iw, ih)) return ERR_MEM;
        tf.width = iw, tf.height = ih;
        // A base of 200 x 50 scaled to 100 x 100 gives 0.5 and 2.
        tf.scalex = double(iw) / n->basewidth, tf.scaley = double(ih) / n->baseheight;
        tf.smoothscale = OptArgFlag(L, 4, false);
    }
    // The rotated bounding box of the scaled text must fit as well.
    const double diag = std::hypot(n->basewidth * tf.scalex, n->baseheight * tf.scaley);
    // The diagonal bounds the box at every angle: 300 x 400 has to fit as 500 x 500.
    if (!FitsBitmap(diag, diag) && tf.rotate != 0) return ERR_MEM;
    // Rebuilt from all three values, because tf still holds the previous matrix and RenderObject
    // tests it. Going back to scale 1 and angle 0 gives the identity, and with it the original
    // rendering.
    InitTransformMatrix(&tf.matrix, 0, 0, 0, 0, tf.scalex, tf.scaley, tf.rotate);
    tf.rotatedandscaled = tf.rotate != 0 && (tf.scalex != 1 || tf.scaley != 1);
    textbitmapsinfo bm;
    if (int err = RenderObject(L, &n->layout->request, n->layout->raw, &tf, &bm)) return err;
    // The old bitmaps go only after the new ones exist, so a failed rendering leaves the object's
    // image and transform as they were.
    DeleteBitmapSet(&n->set);
    n->set = bm.set;
    // The base size stays untouched, as later scaling is measured against it.
    n->width = bm.width, n->height = bm.height;
    n->offsetx = bm.left, n->offsety = bm.top;
    n->transform = tf;
    return 0;
}

// The options of CreateTextObject: a table third, or align, wordwrap and encoding.
int ReadCreateOptions(vmstateinfo *L, textlayoutinfo *r) {
    const int top = vm_GetTop(L);
    int wrap = 0;
    // A table counts only as the third and last argument; otherwise the positional form is read.
    // Fields the table leaves out keep the values already in the request.
    if (top == 3 && vm_GetType(L, 3) == VMT_TABLE) {
        GetFieldInt(L, 3, "align", &r->align, nullptr);
        if (GetFieldInt(L, 3, "wordwrap", &wrap, nullptr)) r->rightmargin = wrap;
        GetFieldInt(L, 3, "encoding", &r->encoding, nullptr);
        GetFieldUInt(L, 3, "color", &r->style.color, nullptr);
        GetFieldInt(L, 3, "pen", &r->style.pen, nullptr);
    } else {
        r->align = OptArgInt(L, 3, TEXTALIGN_LEFT);
        r->rightmargin = OptArgInt(L, 4, 0);
        r->encoding = OptArgInt(L, 5, r->encoding);
    }
    // Only encodings 0 and 1 pass. The caller checks this before it frees an object already using
    // the number.
    return r->encoding < 0 || r->encoding > 1 ? ERR_WRONGUSAGE : 0;
}

} // namespace

int FindTextObject(vmstateinfo *L, ksidinfo id, textobjectinfo **out, uint32_t flags) {
    *out = nullptr;
    textobjectinfo *n = g_textObjects;
    // A free-pending record does not end the search, so a later live object with the same id is
    // still found.
    while (n && !(SameObjectId(n->header.id, id) && (!n->shown.freepending || (flags & FINDTEXT_PENDING))))
        n = n->next;
    if (!n) return NotFound(id);
    if (flags & FINDTEXT_MODIFY) {
        // Tested before detaching, so a refused call makes no copy for the layers.
        if (n->locked) return ERR_LOCKEDOBJ;
        if (!(flags & FINDTEXT_NODETACH)) {
            // The layers go over to the copy while the caller goes on with n, the original, under
            // its old id. The copy's id is not needed here.
            ksidinfo copyid{};
            if (int err = DetachObjectFromLayers(L, &kTextObjectKind, n->header.id, CopyForLayer, n, &copyid))
                return err;
        }
    }
    *out = n;
    return 0;
}

int InsertTextObjectLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t insertpos,
                          uint32_t flags, ksLayer **out) {
    return InsertObjectLayer(L, id, x, y, insertpos, flags, false, out);
}

int InsertTextObjectLayerAt(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t insertpos,
                            uint32_t flags, ksLayer **out) {
    return InsertObjectLayer(L, id, x, y, insertpos, flags, true, out);
}

int Cmd_CreateTextObject(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string text = ArgString(L, 2);
    textlayoutinfo request{};
    InitTextRequest(&request, GetTextEncoding());
    request.rightmargin = 0;
    if (int err = ReadCreateOptions(L, &request)) return err;
    // The previous object under this number is gone before the new text is rendered, so an error
    // after this point leaves the number unused.
    if (!id.automatic)
        if (int err = UnlinkTextObject(L, ksidinfo{id.number, nullptr}, false)) return err;
    // Borrows the local string's buffer, so this request is valid only within the call. The record
    // keeps the state made by CopyTextLayerState instead.
    request.text = text.c_str();
    textbitmapsinfo bm;
    if (int err = RenderObject(L, &request, 0, nullptr, &bm)) return err;
    auto *n = static_cast<textobjectinfo *>(ksos_AllocMem(sizeof(textobjectinfo), 1));
    textlayertail *layout = n ? CopyTextLayerState(&request, 0) : nullptr;
    if (!n || !layout) {
        FreeTextBitmaps(&bm);
        ksos_FreeMem(n);
        FreeTextLayerState(layout);
        return ERR_MEM;
    }
    n->header.type = KS_TYPE_TEXTOBJECT;
    n->header.id = id.automatic ? ksidinfo{0, n} : ksidinfo{id.number, nullptr};
    // Ownership of the bitmaps passes to the record, so bm must not be freed from here on.
    n->set = bm.set;
    n->colour = bm.colour;
    n->width = n->basewidth = bm.width;
    n->height = n->baseheight = bm.height;
    n->offsetx = bm.left, n->offsety = bm.top;
    n->layout = layout;
    GetDefaultTransform(&n->transform);
    Append(n);
    return PushNewId(L, id, n);
}

int Cmd_DisplayTextObject(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    int32_t x = ArgInt(L, 2), y = ArgInt(L, 3);
    const int options = vm_GetTop(L) >= 4 ? 4 : 0;
    textobjectinfo *n = nullptr;
    if (int err = FindTextObject(L, id, &n, 0)) return err;
    if (!IsPositionConstant(x)) x += n->offsetx;
    if (!IsPositionConstant(y)) y += n->offsety;
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    // Without layers, or when drawing goes to something other than the display, the object is
    // drawn at once and no layer is made.
    if (!d->layers || d->targetkind != KS_TYPE_DISPLAY) {
        drawobjectinfo r{};
        r.type = KS_TYPE_TEXTOBJECT, r.id = n->header.id, r.x = x, r.y = y, r.optionsindex = options;
        return DrawObjectTransformed(L, &r);
    }
    // With layers on the object becomes a layer that shows it.
    const int smooth = (n->layout->request.style.style & TEXTSTYLE_ANTIALIAS) ? 1 : 0;
    drawtransforminfo tf;
    drawattrinfo at;
    if (options) {
        if (int err = ParseDrawTags(L, options, n->width, n->height, 0, 0, smooth, &tf, &at,
                                    DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE))
            return err;
    } else {
        InitDrawOptions(&tf, &at, 0, 0, smooth, 0);
    }
    ksLayer *layer = nullptr;
    if (int err = MakeObjectLayer(L, n, x, y, &tf, &at, -1, 0, &layer)) return err;
    // The layer was created without being drawn; this puts it on the display.
    if (layer) RedrawLayer(L, layer, 0);
    return 0;
}

int Cmd_FreeTextObject(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return UnlinkTextObject(L, CheckObjectId(L, 1), true);
}

int Cmd_CopyTextObject(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo source = CheckObjectId(L, 1);
    const newobjectidinfo id = CheckNewObjectId(L, 2);
    textobjectinfo *from = nullptr;
    if (int err = FindTextObject(L, source, &from, 0)) return err;
    // Copying object 5 to number 5 is refused, because freeing the target's old object below would
    // free the source before it is copied.
    if (!id.automatic && !source.handle && source.number == id.number) return ERR_WRONGUSAGE;
    if (!id.automatic)
        if (int err = UnlinkTextObject(L, ksidinfo{id.number, nullptr}, false)) return err;
    textobjectinfo *n = nullptr;
    const ksidinfo made = id.automatic ? ksidinfo{0, nullptr} : ksidinfo{id.number, nullptr};
    if (int err = CopyRecord(L, from, made, &n)) return err;
    return PushNewId(L, id, n);
}

int Cmd_ScaleTextObject(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    return TransformTextObject(L, false);
}

int Cmd_RotateTextObject(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    return TransformTextObject(L, true);
}

int InstallTextObjects() {
    g_textObjects = nullptr;
    // Hands over the address of the list head, not its current value, so the registration stays
    // valid as the list changes. On failure nothing else has been registered.
    if (int err = RegisterObjectList(&g_textObjects)) return err;
    RegisterShownKind(&kTextObjectKind);
    RegisterDrawSource(KS_TYPE_TEXTOBJECT, TextObjectSource);
    SetLayerRenderer(KS_TYPE_TEXTOBJECT, &kTextObjectLayers);
    return 0;
}

void FreeTextObjects(vmstateinfo *L) {
    // Frees every record, also locked, shown and free-pending ones, without asking
    // KeepShownObject. The head moves on before its node is freed.
    while (textobjectinfo *n = g_textObjects) {
        g_textObjects = n->next;
        FreeNode(L, n);
    }
    UnregisterShownKind(&kTextObjectKind);
    RegisterDrawSource(KS_TYPE_TEXTOBJECT, nullptr);
    SetLayerRenderer(KS_TYPE_TEXTOBJECT, nullptr);
}
