// The palette library's pen commands for drawing: the draw, shadow, border and bullet pens of the
// draw style and of the text settings. (Apart from the other palette commands because the draw
// style's header and the BGPic headers both name the shadow directions.)
#include "draw/palettes/palettepenslib.h"

#include "core/args.h"
#include "draw/shapes/drawstyle.h"
#include "gfx/drawmodes.h"
#include "text/fonts/fonts.h"
#include "vm/vm_errcodes.h"

namespace palettecommands {

namespace {

// A drawing pen argument: 0..255 (a negative number arrives as a large unsigned one).
int ReadDrawPen(vmstateinfo *L, int32_t *pen) {
    CheckArgs(L, 1, 1, 0, 0);
    const uint32_t value = ArgUInt(L, 1);
    if (value > 255) return ERR_PENRANGE;
    *pen = int32_t(value);
    return 0;
}

} // namespace

// The draw pen is the drivers' pen, the shapes' pen and the text's pen and bullet pen at once.
int SetDrawPen(vmstateinfo *L) {
    int32_t pen = 0;
    if (int error = ReadDrawPen(L, &pen)) return error;
    DrawModes().pen = pen;
    GetDrawState()->drawpen = pen;
    textstateinfo *text = GetTextState();
    text->pen = pen, text->bulletpen = pen;
    return 0;
}

int SetShadowPen(vmstateinfo *L) {
    int32_t pen = 0;
    if (int error = ReadDrawPen(L, &pen)) return error;
    GetDrawState()->shadowpen = pen;
    GetTextState()->shadowpen = pen;
    return 0;
}

int SetBorderPen(vmstateinfo *L) {
    int32_t pen = 0;
    if (int error = ReadDrawPen(L, &pen)) return error;
    GetDrawState()->borderpen = pen;
    GetTextState()->borderpen = pen;
    return 0;
}

int SetBulletPen(vmstateinfo *L) {
    int32_t pen = 0;
    if (int error = ReadDrawPen(L, &pen)) return error;
    GetTextState()->bulletpen = pen;
    return 0;
}

} // namespace palettecommands
