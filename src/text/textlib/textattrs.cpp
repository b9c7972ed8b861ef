// GetAttribute's rows of text objects and font objects, and the font attributes that text objects,
// fonts and displays share.
#include "text/textlib/textattrs.h"

#include "text/textlib/textlib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "text/fonts/fonts.h"
#include "vm/vm_errcodes.h"

namespace {

// Answers attribute queries about text objects and fonts by pushing the value on the VM's stack
// and returning 1 as the result count, or an error code with nothing pushed. Both row handlers
// look up the object named by argument 2 first. Text objects answer a few attributes themselves
// and pass the rest, with their layout's font, to the shared font switch, where font objects go
// directly. The handlers take effect once they are registered, and registering null pointers takes
// them out again.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The script's font types: bitmap, colour bitmap and every scalable kind as vector.
enum : int32_t { FONTTYPE_BITMAP = 0, FONTTYPE_COLOR = 1, FONTTYPE_VECTOR = 2 };

int Push(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

// The kind alone is not enough: a colour font without a pen bitmap still reports FONTTYPE_COLOR
// below, but its depth, palette and transparent pen are answered as for a plain font.
bool IsColourFont(const fontinfo *font) { return font->fontkind == FONTKIND_COLOR && font->penbitmap; }

int TextObjectRows(vmstateinfo *L, int32_t, int32_t attribute) {
    textobjectinfo *n = nullptr;
    if (int err = FindTextObject(L, CheckObjectId(L, 2), &n, 0)) return err;
    // Text objects keep RGB pictures: colour fonts' pens are turned into their colours.
    const bool pens = n->set.chunky && n->set.palette;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, n->width);
    case ATTRHEIGHT: return Push(L, n->height);
    case ATTRTEXT: vm_PushString(L, n->layout ? n->layout->text.c_str() : ""); return 1;
    case ATTRDEPTH: return Push(L, pens ? 8 : 32);
    case ATTRPALETTE: PushAttributePalette(L, pens ? n->set.palette : nullptr, 8); return 1;
    case ATTRTRANSPARENTPEN: PushAttributeUnsigned(L, pens ? 0 : kNone); return 1;
    // An object without a layout passes no font, so font attributes end in ERR_UNKNOWNATTR instead
    // of reading a null pointer.
    default: return PushFontAttribute(L, attribute, n->layout ? n->layout->request.style.font : nullptr);
    }
}

int FontRows(vmstateinfo *L, int32_t, int32_t attribute) {
    fontinfo *font = nullptr;
    if (int err = FindFontObject(CheckObjectId(L, 2), &font)) return err;
    return PushFontAttribute(L, attribute, font);
}

} // namespace

// The fallback is returned but not stored, so asking for the font leaves the settings unchanged.
fontinfo *CurrentTextFont() {
    textstateinfo *st = GetTextState();
    return st->font ? st->font : GetCurrentFont();
}

int PushFontAttribute(vmstateinfo *L, int32_t attribute, const fontinfo *font) {
    if (!font) return ERR_UNKNOWNATTR;
    const bool colour = IsColourFont(font);
    switch (attribute) {
    case ATTRFONTASCENDER: return Push(L, font->baseline);
    // The part of the line below the baseline: height 20 with baseline 15 gives 5.
    case ATTRFONTDESCENDER: return Push(L, font->height - font->baseline);
    case ATTRFONTNAME: vm_PushString(L, font->name); return 1;
    case ATTRFONTSIZE: return Push(L, font->size);
    case ATTRFONTSCALABLE: return Push(L, font->scalable != 0);
    case ATTRFONTAA: return Push(L, font->antialiased != 0);
    // Plain fonts report what their glyphs need: 8 bits of coverage when anti-aliased, otherwise 1
    // bit.
    case ATTRFONTDEPTH: return Push(L, colour ? font->depth : font->antialiased ? 8 : 1);
    case ATTRFONTPALETTE:
        PushAttributePalette(L, colour ? font->palette : nullptr, int32_t(font->depth));
        return 1;
    case ATTRFONTTRANSPARENTPEN: PushAttributeUnsigned(L, colour ? 0 : kNone); return 1;
    case ATTRFONTTYPE:
        return Push(L, font->fontkind == FONTKIND_BITMAP  ? FONTTYPE_BITMAP
                       : font->fontkind == FONTKIND_COLOR ? FONTTYPE_COLOR
                                                          : FONTTYPE_VECTOR);
    case ATTRFONTENGINE: return Push(L, font->engine);
    case ATTRFONTCHARMAP: return Push(L, font->charmap);
    default: return ERR_UNKNOWNATTR;
    }
}

void RegisterTextAttributeRows(bool on) {
    RegisterAttributeHandler(KS_TYPE_TEXTOBJECT, on ? TextObjectRows : nullptr);
    RegisterAttributeHandler(KS_TYPE_FONT, on ? FontRows : nullptr);
}
