// The per-type records of text, shape and vector path layers in their state blocks' tails: making
// them with their defaults, copying them with their owned parts and freeing them.
#include "display/layers/layertypedata.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <type_traits>

namespace {

// A copy of n bytes from the runtime allocator (NULL for none or on failure).
void *Duplicate(const void *from, size_t n) {
    // A NULL source and a zero length both give NULL without an allocation, so a caller that must
    // tell "nothing to copy" from "out of memory" has to check the source first, as ReplaceOwned()
    // and the CopyParts() overloads do.
    if (!from || !n) return nullptr;
    void *to = ksos_AllocMem(n, 0);
    if (to) std::memcpy(to, from, n);
    return to;
}

// Replaces *slot with a copy of n bytes: 0 or ERR_MEM (the slot keeps what it had).
template <typename T>
int ReplaceOwned(T **slot, const T *from, size_t n) {
    // n counts elements of T, not bytes. The copy is made before the old block is freed, so a
    // failure loses nothing and from may even point into *slot itself. A NULL or empty source ends
    // with *slot freed and set to NULL.
    T *copy = nullptr;
    if (from && n) {
        copy = static_cast<T *>(Duplicate(from, n * sizeof(T)));
        if (!copy) return ERR_MEM;
    }
    ksos_FreeMem(*slot);
    *slot = copy;
    return 0;
}

// Only some fields are set here; the others, owned pointers included, keep what the allocation in
// GetData() gave them.
void Defaults(shapelayerdata *s) {
    s->color = 0xFFFFFF;
    s->fill.fillstyle = 0;
    s->fill.formstyle = LAYERSTYLE_NORMAL;
    InitGradientInfo(&s->fill.gradient, 0);
    s->thickness = 1;
}

void Defaults(pathlayerdata *p) {
    p->color = 0xFFFFFF;
    p->fill.formstyle = LAYERSTYLE_NORMAL;
    InitGradientInfo(&p->fill.gradient, 0);
    p->miterlimit = 10;
}

void Defaults(textlayerdata *t) {
    t->color = 0xFFFFFF;
    t->fontstyle = LAYERSTYLE_NORMAL;
    t->fontcache = 1;
    t->encoding = 1;
    t->framecount = 1;
    t->bulletcolor = 0xFFFFFF;
    t->layoutstale = 1;
}

// Deep copies of the owned parts into a record that was copied bytewise: false when one failed (the
// record then owns only what was copied, so freeing it is safe).
bool CopyParts(shapelayerdata *s) {
    // The bytewise copy still points at the source's vertices, so the pointer is replaced at once;
    // freeing the copy could otherwise free the original's array. A polygon of 3 points copies 6
    // numbers, 24 bytes.
    const int32_t *v = s->vertices;
    s->vertices = static_cast<int32_t *>(Duplicate(v, size_t(s->numvertices) * 2 * sizeof(int32_t)));
    // The count goes to 0 with the lost array so that the two stay in step.
    if (v && !s->vertices) return s->numvertices = 0, false;
    return true;
}
bool CopyParts(pathlayerdata *p) {
    const uint8_t *items = p->items;
    const double *dashes = p->dashes;
    // Both pointers are replaced before either result is checked. Returning after a failed first
    // copy would leave dashes pointing into the source record, and FreeTail() would then free the
    // source's dashes.
    p->items = static_cast<uint8_t *>(Duplicate(items, p->itembytes));
    p->dashes = static_cast<double *>(Duplicate(dashes, size_t(p->dashcount) * sizeof(double)));
    bool ok = true;
    if (items && !p->items) p->itembytes = 0, ok = false;
    if (dashes && !p->dashes) p->dashcount = 0, ok = false;
    return ok;
}
// The text layers' links (main thread; set while the text layers are installed).
const textlayerlinks *g_textLayerLinks = nullptr;

bool CopyParts(textlayerdata *t) {
    const char *text = t->text;
    void *engine = t->engine;
    t->text = static_cast<char *>(Duplicate(text, text ? std::strlen(text) + 1 : 0));
    // A record with render state cannot be copied while no links are set: engine becomes NULL and
    // the result below is false, so the whole copy fails rather than dropping the state silently.
    t->engine = engine && g_textLayerLinks ? g_textLayerLinks->copy(engine) : nullptr;
    return (!text || t->text) && (!engine || t->engine);
}

void FreeParts(shapelayerdata *s) { ksos_FreeMem(s->vertices); }
void FreeParts(pathlayerdata *p) {
    ksos_FreeMem(p->items);
    ksos_FreeMem(p->dashes);
}
void FreeParts(textlayerdata *t) {
    ksos_FreeMem(t->text);
    if (t->engine && g_textLayerLinks) g_textLayerLinks->free(t->engine);
}

// The owned parts go first because their pointers are stored in the tail itself.
template <typename T>
void FreeTail(void *tail) {
    if (!tail) return;
    FreeParts(static_cast<T *>(tail));
    ksos_FreeMem(tail);
}

template <typename T>
void *CopyTail(const void *tail) {
    // The bytewise duplicate shares its pointers with the source until CopyParts() has replaced
    // them.
    auto *copy = static_cast<T *>(Duplicate(tail, sizeof(T)));
    if (copy && !CopyParts(copy)) {
        FreeTail<T>(copy);
        return nullptr;
    }
    return copy;
}

// One table exists per record type, and its address doubles as the type tag of a tail: GetData()
// and FindData() compare tailops with it before they cast.
template <typename T>
const layertailops kOps = {CopyTail<T>, FreeTail<T>};

template <typename T>
T *GetData(layerstateinfo *block) {
    if (!block) return nullptr;
    // A tail with other operations is neither replaced nor cast, so the caller gets NULL and the
    // block stays as it was.
    if (block->tail) return block->tailops == &kOps<T> ? static_cast<T *>(block->tail) : nullptr;
    auto *data = static_cast<T *>(ksos_AllocMem(sizeof(T), 1));
    if (!data) return nullptr;
    Defaults(data);
    if constexpr (std::is_same_v<T, textlayerdata>) {
        // A one-byte text is allocated at once, since a text record promises that text is not NULL
        // once made.
        data->text = static_cast<char *>(ksos_AllocMem(1, 1));
        if (!data->text) return ksos_FreeMem(data), nullptr;
    }
    // The block is touched only when the record is complete, so a failure above leaves it without
    // a tail.
    block->tail = data, block->tailops = &kOps<T>;
    return data;
}

template <typename T>
const T *FindData(const layerstateinfo *block) {
    return block && block->tail && block->tailops == &kOps<T> ? static_cast<const T *>(block->tail) : nullptr;
}

} // namespace

namespace {

const layertailops *g_shapeTailOps[4]; // main thread: tails that begin with a shapelayerdata

bool IsShapeTail(const layerstateinfo *block) {
    if (!block || !block->tail) return false;
    // Unused slots are NULL and are skipped, so they cannot match a block whose tailops is NULL.
    for (const layertailops *ops : g_shapeTailOps)
        if (ops && block->tailops == ops) return true;
    return false;
}

} // namespace

// Registering the same operations again changes nothing; new ones take the first empty slot. There
// is no removal, so the used slots stay packed at the front.
void AddShapeLayerTailOps(const layertailops *ops) {
    for (const layertailops *&slot : g_shapeTailOps) {
        if (slot == ops) return;
        if (!slot) {
            slot = ops;
            return;
        }
    }
}

namespace {

const layertailops *g_pathTailOps; // main thread: the vector-path layers' tail (begins with pathlayerdata)

bool IsPathTail(const layerstateinfo *block) {
    return block && block->tail && g_pathTailOps && block->tailops == g_pathTailOps;
}

} // namespace

void SetPathLayerTailOps(const layertailops *ops) { g_pathTailOps = ops; }

shapelayerdata *GetShapeLayerData(layerstateinfo *block) {
    // Registered tails are tested first because GetData() accepts only its own kOps and would
    // answer NULL for them. The cast relies on the shapelayerdata being the first member of the
    // larger record.
    if (IsShapeTail(block)) return static_cast<shapelayerdata *>(block->tail);
    return GetData<shapelayerdata>(block);
}
pathlayerdata *GetPathLayerData(layerstateinfo *block) {
    if (IsPathTail(block)) return static_cast<pathlayerdata *>(block->tail);
    return GetData<pathlayerdata>(block);
}
textlayerdata *GetTextLayerData(layerstateinfo *block) { return GetData<textlayerdata>(block); }
const shapelayerdata *FindShapeLayerData(const layerstateinfo *block) {
    if (IsShapeTail(block)) return static_cast<const shapelayerdata *>(block->tail);
    return FindData<shapelayerdata>(block);
}
const pathlayerdata *FindPathLayerData(const layerstateinfo *block) {
    if (IsPathTail(block)) return static_cast<const pathlayerdata *>(block->tail);
    return FindData<pathlayerdata>(block);
}
const textlayerdata *FindTextLayerData(const layerstateinfo *block) { return FindData<textlayerdata>(block); }

// points counts x, y pairs, so twice as many numbers are read from vertices: 4 points need 8
// numbers.
int SetShapeVertices(shapelayerdata *shape, const int32_t *vertices, int32_t points) {
    if (points < 0) return ERR_MEM;
    if (int error = ReplaceOwned(&shape->vertices, vertices, size_t(points) * 2)) return error;
    // The count follows the stored array, so a NULL source or 0 points clears the polygon and
    // leaves numvertices 0.
    shape->numvertices = shape->vertices ? points : 0;
    return 0;
}

// NULL or 0 bytes removes the items. The length is written only after the swap succeeded, so a
// failure leaves the old buffer with its old length.
int SetPathItems(pathlayerdata *path, const uint8_t *items, size_t bytes) {
    if (int error = ReplaceOwned(&path->items, items, bytes)) return error;
    path->itembytes = path->items ? bytes : 0;
    return 0;
}

// A count of 0 frees the dashes and leaves the pointer NULL, whatever pointer was passed.
int SetPathDashes(pathlayerdata *path, const double *dashes, int32_t count) {
    if (count < 0) return ERR_MEM;
    if (int error = ReplaceOwned(&path->dashes, dashes, size_t(count))) return error;
    path->dashcount = path->dashes ? count : 0;
    return 0;
}

void SetTextLayerLinks(const textlayerlinks *links) { g_textLayerLinks = links; }
const textlayerlinks *GetTextLayerLinks(void) { return g_textLayerLinks; }

// NULL is stored as an empty string, which keeps text non-NULL. The copy comes before the free, so
// value may be the record's own text.
int SetLayerText(textlayerdata *text, const char *value) {
    const char *v = value ? value : "";
    char *copy = static_cast<char *>(Duplicate(v, std::strlen(v) + 1));
    if (!copy) return ERR_MEM;
    ksos_FreeMem(text->text);
    text->text = copy;
    // A cached line layout belongs to the old text and must be made again.
    text->layoutstale = 1;
    return 0;
}
