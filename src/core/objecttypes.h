// The one numbering of the built-in object kinds. Every type number, its name (the script constant
// and the name that listings print) and the way GetAttribute treats the type are made from the list
// below; no other file defines a type number. Besides the object kinds the numbering holds drawing
// targets (MASK, ALPHACHANNEL, DOUBLEBUFFER), undo steps (HIDEBRUSH ... NEXTFRAME2), shapes and
// collision kinds (BRUSH_VS_BOX ...), which share it because commands take them in the same argument.
#pragma once

#include <cstdint>

// How GetAttribute treats a type besides its handler's rows.
enum : uint32_t {
    ATTRTYPE_PLAIN = 0,         // ATTRCOUNT counts the objects of the type
    ATTRTYPE_NOCOUNT = 1,       // ATTRCOUNT is an attribute like any other (layers, event handlers, timers)
    ATTRTYPE_UNKNOWNISNONE = 2, // an attribute the type does not have answers -1 (palettes)
};

// X(name, number, GetAttribute row kind). The rows are grouped by the script library whose constant
// table publishes the name: the graphics library, the drawing library (shapes), the sound library;
// the last group has no script constant. Where two names share a number the first one names it.
#define KS_GRAPHICS_OBJECT_TYPES(X)                                                                          \
    X(BGPIC, 1, PLAIN)                                                                                       \
    X(BRUSH, 3, PLAIN)                                                                                       \
    X(ANIM, 4, PLAIN)                                                                                        \
    X(TEXTOBJECT, 8, PLAIN)                                                                                  \
    X(TEXTOUT, 9, PLAIN)                                                                                     \
    X(UNDO, 10, PLAIN)                                                                                       \
    X(PRINT, 11, PLAIN)                                                                                      \
    X(BRUSHPART, 12, PLAIN)                                                                                  \
    X(BGPICPART, 13, PLAIN)                                                                                  \
    X(DISPLAY, 21, PLAIN)                                                                                    \
    X(LAYER, 22, NOCOUNT)                                                                                    \
    X(HIDEBRUSH, 23, PLAIN)                                                                                  \
    X(INSERTBRUSH, 24, PLAIN)                                                                                \
    X(HIDELAYER, 25, PLAIN)                                                                                  \
    X(REMOVELAYER, 26, PLAIN)                                                                                \
    X(SHAPE, 28, PLAIN)                                                                                      \
    X(MASK, 28, PLAIN)                                                                                       \
    X(NEXTFRAME, 29, PLAIN)                                                                                  \
    X(ALPHACHANNEL, 30, PLAIN)                                                                               \
    X(SPRITE, 32, PLAIN)                                                                                     \
    X(NEXTFRAME2, 34, PLAIN)                                                                                 \
    X(CLIPREGION, 35, PLAIN)                                                                                 \
    X(POINTER, 36, PLAIN)                                                                                    \
    X(ASYNCDRAW, 37, PLAIN)                                                                                  \
    X(DOUBLEBUFFER, 38, PLAIN)                                                                               \
    X(MEMORY, 39, PLAIN)                                                                                     \
    X(EVENTHANDLER, 40, NOCOUNT)                                                                             \
    X(INTERVAL, 41, NOCOUNT)                                                                                 \
    X(TIMEOUT, 42, NOCOUNT)                                                                                  \
    X(FONT, 43, PLAIN)                                                                                       \
    X(FILE, 44, PLAIN)                                                                                       \
    X(DIRECTORY, 45, PLAIN)                                                                                  \
    X(BRUSH_VS_BOX, 46, PLAIN)                                                                               \
    X(LAYER_VS_BOX, 47, PLAIN)                                                                               \
    X(SPRITE_VS_BOX, 48, PLAIN)                                                                              \
    X(VECTORPATH, 49, PLAIN)                                                                                 \
    X(VIDEO, 50, PLAIN)                                                                                      \
    X(MOVELIST, 51, PLAIN)                                                                                   \
    X(ANIMSTREAM, 52, PLAIN)                                                                                 \
    X(TIMER, 53, PLAIN)                                                                                      \
    X(CLIENT, 54, PLAIN)                                                                                     \
    X(SERVER, 55, PLAIN)                                                                                     \
    X(UDPOBJECT, 56, PLAIN)                                                                                  \
    X(MENU, 57, PLAIN)                                                                                       \
    X(SPRITE_VS_BRUSH, 58, PLAIN)                                                                            \
    X(ICON, 59, PLAIN)                                                                                       \
    X(SERIAL, 60, PLAIN)                                                                                     \
    X(ASYNCOBJ, 61, PLAIN)                                                                                   \
    X(PALETTE, 62, UNKNOWNISNONE)

#define KS_DRAW_OBJECT_TYPES(X)                                                                              \
    X(BOX, 14, PLAIN)                                                                                        \
    X(CIRCLE, 15, PLAIN)                                                                                     \
    X(ELLIPSE, 16, PLAIN)                                                                                    \
    X(LINE, 17, PLAIN)                                                                                       \
    X(PLOT, 18, PLAIN)                                                                                       \
    X(POLYGON, 27, PLAIN)                                                                                    \
    X(ARC, 31, PLAIN)

#define KS_SOUND_OBJECT_TYPES(X)                                                                             \
    X(SAMPLE, 2, PLAIN)                                                                                      \
    X(MUSIC, 33, PLAIN)

// A layer carries NOOBJECT for a moment while it is being erased.
#define KS_INTERNAL_OBJECT_TYPES(X) X(NOOBJECT, 7, PLAIN)

#define KS_OBJECT_TYPES(X)                                                                                   \
    KS_GRAPHICS_OBJECT_TYPES(X) KS_DRAW_OBJECT_TYPES(X) KS_SOUND_OBJECT_TYPES(X) KS_INTERNAL_OBJECT_TYPES(X)

// KS_TYPE_BGPIC, KS_TYPE_BRUSH, ... (plain int32_t, as the record headers store them).
#define KS_OBJECT_TYPE_CONSTANT(name, number, rows) constexpr int32_t KS_TYPE_##name = number;
KS_OBJECT_TYPES(KS_OBJECT_TYPE_CONSTANT)
#undef KS_OBJECT_TYPE_CONSTANT

// Kinds that plugins register get numbers from here upward.
constexpr int32_t KS_FIRST_PLUGIN_TYPE = 63;

struct objecttyperow {
    const char *name;
    int32_t number;
    uint32_t attributerows; // ATTRTYPE_
};

inline constexpr objecttyperow kObjectTypeRows[] = {
#define KS_OBJECT_TYPE_ROW(name, number, rows) {#name, number, ATTRTYPE_##rows},
    KS_OBJECT_TYPES(KS_OBJECT_TYPE_ROW)
#undef KS_OBJECT_TYPE_ROW
};

constexpr bool AllObjectTypesBuiltin() {
    for (const objecttyperow &row : kObjectTypeRows)
        if (row.number < 1 || row.number >= KS_FIRST_PLUGIN_TYPE) return false;
    return true;
}
static_assert(AllObjectTypesBuiltin(), "built-in kinds are numbered 1 to 62");

// The first row with that number; NULL for numbers without a built-in kind (plugin kinds included).
constexpr const objecttyperow *FindObjectTypeRow(int32_t type) {
    for (const objecttyperow &row : kObjectTypeRows)
        if (row.number == type) return &row;
    return nullptr;
}

// "BGPIC", "SAMPLE", "BRUSH" ...; NULL for a number without a built-in kind.
constexpr const char *ObjectTypeName(int32_t type) {
    const objecttyperow *row = FindObjectTypeRow(type);
    return row ? row->name : nullptr;
}

// ATTRTYPE_PLAIN for plugin kinds and unknown numbers.
constexpr uint32_t ObjectTypeAttributeRows(int32_t type) {
    const objecttyperow *row = FindObjectTypeRow(type);
    return row ? row->attributerows : ATTRTYPE_PLAIN;
}
