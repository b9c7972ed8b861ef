// The font attributes of GetAttribute, which text objects, fonts and displays share, apart from the
// rest of the text library so that the attribute query can reach them on their own.
#pragma once

#include "vm/vm.h"

#include <cstdint>

struct fontinfo;

// The current font of the text settings.
fontinfo *CurrentTextFont();
// Pushes a font attribute of GetAttribute (ascender, descender, name, size, scalable, anti-aliased,
// depth, palette, transparent pen, type, engine, character map) of the font: 1, or ERR_UNKNOWNATTR
// for any other attribute and for no font.
int PushFontAttribute(vmstateinfo *L, int32_t attribute, const fontinfo *font);
