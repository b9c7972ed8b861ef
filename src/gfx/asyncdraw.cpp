// The list of asynchronous drawing objects and its queries.
#include "gfx/asyncdraw.h"

#include "core/errors/errors.h"
#include "vm/vm_errcodes.h"

namespace {

// Singly linked in order of creation; the queries below return the first match, so the oldest
// object wins.
asyncdrawarrayinfo *g_first = nullptr;
void *(*g_currentDisplay)(void) = nullptr;

// Walks the links rather than the records, so the head needs no special case. An object that is
// not in the list changes nothing.
void Unlink(asyncdrawarrayinfo *object) {
    for (asyncdrawarrayinfo **p = &g_first; *p; p = &(*p)->next) {
        if (*p == object) {
            *p = object->next;
            return;
        }
    }
}

// The object must be unlinked already. The release callback runs first, while the record and its
// data items still exist.
void Free(vmstateinfo *L, asyncdrawarrayinfo *object, uint32_t finished) {
    if (object->release) object->release(object->user, finished);
    FreeObjectDataList(L, object->header.data);
    ksos_FreeMem(object);
}

} // namespace

void SetAsyncDrawDisplayHook(void *(*currentdisplay)(void)) { g_currentDisplay = currentdisplay; }

int CreateAsyncDraw(uint32_t kind, asyncdrawfunc draw, void *reserved, asyncfinishfunc finish,
                    asyncreleasefunc release, asynccontrolfunc control, void *user,
                    asyncdrawarrayinfo **out) {
    // The 1 asks for cleared memory: next and done must start at 0, because the code below does
    // not set them.
    auto *object = static_cast<asyncdrawarrayinfo *>(ksos_AllocMem(sizeof(asyncdrawarrayinfo), 1));
    if (!object) return ERR_MEM;
    object->header.type = KS_TYPE_ASYNCDRAW;
    object->header.id = {0, object};
    object->display = g_currentDisplay ? g_currentDisplay() : nullptr;
    object->kind = kind;
    object->draw = draw, object->reserved = reserved, object->finish = finish;
    object->release = release, object->control = control, object->user = user;
    // Finds the last null link, which is g_first itself when the list is empty.
    asyncdrawarrayinfo **tail = &g_first;
    while (*tail) tail = &(*tail)->next;
    *tail = object;
    if (out) *out = object;
    return 0;
}

int FindAsyncDraw(ksidinfo id, asyncdrawarrayinfo **out) {
    for (asyncdrawarrayinfo *o = g_first; o; o = o->next) {
        if (SameObjectId(o->header.id, id)) {
            *out = o;
            return 0;
        }
    }
    // Only an identifier without a handle leaves its number behind as error argument. *out stays
    // untouched on both failures.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDASYNCDRAW;
}

void ReleaseAsyncDraw(vmstateinfo *L, asyncdrawarrayinfo *object, uint32_t finished) {
    // Unlinked before release runs, so a query made from that callback no longer meets the object.
    Unlink(object);
    Free(L, object, finished);
}

void FreeAllAsyncDraws(vmstateinfo *L) {
    // Takes the head afresh on each turn instead of keeping a next pointer, so a release callback
    // may itself drop other objects.
    while (asyncdrawarrayinfo *o = g_first) {
        g_first = o->next;
        Free(L, o, 0);
    }
}

int HasAsyncDrawOnDisplay(const void *display) {
    for (asyncdrawarrayinfo *o = g_first; o; o = o->next)
        if (o->display == display) return 1;
    return 0;
}

int IsAsyncDrawTarget(const void *layer) {
    for (asyncdrawarrayinfo *o = g_first; o; o = o->next) {
        // The callback's return value is ignored; the answer arrives through target, which stays
        // null if the callback does not fill it.
        void *target = nullptr;
        if (o->control &&
            (o->control(ADCTRL_GETLAYER, reinterpret_cast<intptr_t>(&target), o->user), target == layer))
            return 1;
    }
    return 0;
}

// The next link is read after the callback returns, so a callback must not free its own object
// here. ERR_INTERNAL therefore only marks it as done.
int NotifyAsyncDraws(int code, void *layer) {
    for (asyncdrawarrayinfo *o = g_first; o; o = o->next)
        if (o->control && o->control(code, reinterpret_cast<intptr_t>(layer), o->user) == ERR_INTERNAL)
            o->done = 1;
    return 0;
}

void *QueryAsyncDraws(void) {
    for (asyncdrawarrayinfo *o = g_first; o; o = o->next) {
        if (o->kind != ADF_FX || !o->control) continue;
        void *target = nullptr;
        o->control(ADCTRL_GETTARGET, reinterpret_cast<intptr_t>(&target), o->user);
        if (target) return target;
    }
    return nullptr;
}

int64_t AsyncDrawControl(asyncdrawarrayinfo *object, int code, intptr_t argument) {
    // The callback returns an unsigned 32-bit value, which is never negative once widened, so -1
    // cannot be mistaken for an answer.
    if (!object->control) return -1;
    return object->control(code, argument, object->user);
}

void **AsyncDrawListHead(void) { return reinterpret_cast<void **>(&g_first); }
