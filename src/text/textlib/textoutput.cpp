// The road of Print, NPrint, TextOut and InKeyStr's characters to the current drawing target: the
// display's tab stops go into the request and the formatted-text placement draws it.
#include "text/textlib/textlib.h"

#include "display/display.h"
#include "draw/textdisplay.h"
#include "vm/vm_errcodes.h"

int PlaceText(vmstateinfo *L, textlayoutinfo *request, int32_t kind, ksrect *area,
              const drawtransforminfo *transform, drawattrinfo *attrs) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (kind == KS_TYPE_PRINT) SetPrintCursor(request, d);
    textdrawinfo info;
    info.kind = kind;
    info.transform = transform;
    info.attrs = attrs;
    const int err = DrawFormattedText(L, request, &info);
    if (!err && area) *area = ksrect{info.x, info.y, info.width, info.height};
    return err;
}
