// The system library's clipboard commands: texts, and brushes as pictures (their colours with the
// mask or alpha channel), over the platform's clipboard.
#include "core/args.h"
#include "gfx/picture/argb.h"
#include "image/brush.h"
#include "platform/os/ksos.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

namespace {

// The script's clipboard kinds (CLIPBOARD_ constants).
constexpr int kClipEmpty = 0;
// These values must equal the CLIPBOARD_ constants in the system library's table.
constexpr int kClipText = 1;
constexpr int kClipImage = 2;

// A new brush with an automatic handle from the platform's pixels, pushed as the second result.
int PushPictureBrush(vmstateinfo *L, const ksos_clipboardinfo &record) {
    // Starts zeroed, so the parts not set below, such as pens and palette, are empty.
    brusharrayinfo parts{};
    const uint32_t flags = record.hasalpha ? uint32_t{BMPIX_ALPHA} : 0u;
    const auto width = int32_t(record.width), height = int32_t(record.height);
    if (int error = CreateBitmapFromPixels(record.argb, -1, width, height, width, flags, &parts.rgb, nullptr,
                                           record.hasalpha ? &parts.alpha : nullptr))
        return error;
    parts.width = width, parts.height = height;
    // Follows the alpha channel: 32 with one, 24 without.
    parts.depth = record.hasalpha ? 32 : 24;
    // This value means "no transparent colour", and SetClipboard tests for the same one.
    parts.transparent = 0xFFFFFFFF;
    ksidinfo id{0, nullptr};
    if (int error = AddBrushNode(&id, 1, &parts, nullptr)) return error;
    vm_PushNumber(L, kClipImage);
    vm_PushLightUserdata(L, id.handle);
    // The count of results. A failure returns an error code the same way, and GetClipboard hands
    // on either one.
    return 2;
}

} // namespace

namespace syslib {

int SetClipboard(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int kind = ArgInt(L, 1);
    ksos_clipboardinfo record{};
    if (kind == kClipText) {
        // The cast is needed because the record's field is not const; the text still belongs to
        // the script.
        record.text = const_cast<char *>(ArgString(L, 2));
        return ksos_SetClipboard(KSOS_CLIP_TEXT, &record);
    }
    if (kind != kClipImage) return ERR_WRONGUSAGE;
    const ksidinfo id = CheckObjectId(L, 2);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_NOVECTOR)) return error;
    record.width = uint32_t(b->width), record.height = uint32_t(b->height);
    record.rgb = b->rgb, record.mask = b->mask, record.alpha = b->alpha;
    // A mask, an alpha channel or a transparent pen in a palette brush makes the picture
    // transparent.
    record.hasalpha = (b->mask || b->alpha || (b->pens && b->transparent != 0xFFFFFFFF)) ? 1 : 0;
    // The transparent pen is passed for palette brushes, and -1 for the others, whose pixels are
    // no pen numbers.
    record.argb = ConvertBitmapToARGB(b->rgb, 0, 0, b->width, b->height, b->mask, b->alpha, b->pens,
                                      b->palette, b->pens ? int32_t(b->transparent) : -1, -1);
    if (!record.argb) return ERR_MEM;
    const int error = ksos_SetClipboard(KSOS_CLIP_IMAGE, &record);
    // The converted picture belongs to this command and is freed whether or not the clipboard took
    // it.
    ksos_FreeMem(record.argb);
    return error;
}

int GetClipboard(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    ksos_clipboardinfo record{};
    int kind = KSOS_CLIP_NONE;
    if (int error = ksos_GetClipboard(L, &record, &kind)) return error;
    if (kind == KSOS_CLIP_TEXT) {
        vm_PushNumber(L, kClipText);
        vm_PushString(L, record.text);
        // Freed after the push, which still reads it.
        ksos_FreeMem(record.text);
        return 2;
    }
    if (kind == KSOS_CLIP_IMAGE) {
        const int results = PushPictureBrush(L, record);
        // Freed on success and on failure alike; the results were counted before.
        ksos_FreeMem(record.argb);
        return results;
    }
    // Kinds other than text and image are reported as empty, with one result instead of two.
    vm_PushNumber(L, kClipEmpty);
    return 1;
}

int PeekClipboard(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    int kind = KSOS_CLIP_NONE;
    if (int error = ksos_PeekClipboard(L, &kind)) return error;
    // Pushes the platform's number without translation, so the KSOS_CLIP_ values have to agree
    // with the script's CLIPBOARD_ constants.
    vm_PushNumber(L, kind);
    return 1;
}

int ClearClipboard(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return ksos_ClearClipboard();
}

} // namespace syslib
