// The attribute query behind GetAttribute: the attribute numbers and the table through which every
// library answers for its own object types, so that the query never includes the libraries above
// it. How the query treats each type besides its rows comes from the list of object types.
#pragma once

#include "core/objects.h"
#include "core/objecttypes.h"
#include "vm/vm.h"

#include <cstdint>

// The attribute numbers, in the order the script constants give them.
#define KS_ATTRIBUTES(X)                                                                                     \
    X(ATTRWIDTH, 0)                                                                                          \
    X(ATTRHEIGHT, 1)                                                                                         \
    X(ATTRMAXWIDTH, 2)                                                                                       \
    X(ATTRMAXHEIGHT, 3)                                                                                      \
    X(ATTRBGPIC, 4)                                                                                          \
    X(ATTRTRANSPARENTCOLOR, 5)                                                                               \
    X(ATTRLAYERS, 6)                                                                                         \
    X(ATTRXPOS, 7)                                                                                           \
    X(ATTRYPOS, 8)                                                                                           \
    X(ATTRTYPE, 9)                                                                                           \
    X(ATTRVISIBLE, 10)                                                                                       \
    X(ATTRNUMFRAMES, 11)                                                                                     \
    X(ATTRCURFRAME, 12)                                                                                      \
    X(ATTRLAYERID, 13)                                                                                       \
    X(ATTRDURATION, 14)                                                                                      \
    X(ATTRPITCH, 15)                                                                                         \
    X(ATTRHASMASK, 16)                                                                                       \
    X(ATTRHASALPHA, 17)                                                                                      \
    X(ATTRPOSITION, 18)                                                                                      \
    X(ATTRFORMAT, 19)                                                                                        \
    X(ATTRBITRATE, 20)                                                                                       \
    X(ATTRCURSORX, 21)                                                                                       \
    X(ATTRCURSORY, 22)                                                                                       \
    X(ATTRONSCREEN, 23)                                                                                      \
    X(ATTRBORDERLEFT, 24)                                                                                    \
    X(ATTRBORDERTOP, 25)                                                                                     \
    X(ATTRBORDERRIGHT, 26)                                                                                   \
    X(ATTRBORDERBOTTOM, 27)                                                                                  \
    X(ATTRHOSTWIDTH, 28)                                                                                     \
    X(ATTRHOSTHEIGHT, 29)                                                                                    \
    X(ATTRFONTASCENDER, 30)                                                                                  \
    X(ATTRFONTDESCENDER, 31)                                                                                 \
    X(ATTRFONTNAME, 32)                                                                                      \
    X(ATTRFONTSIZE, 33)                                                                                      \
    X(ATTRFONTSCALABLE, 34)                                                                                  \
    X(ATTRFONTAA, 35)                                                                                        \
    X(ATTRTEXT, 36)                                                                                          \
    X(ATTRFRAMEDELAY, 37)                                                                                    \
    X(ATTRPOINTER, 38)                                                                                       \
    X(ATTRCLIPREGION, 39)                                                                                    \
    X(ATTRSTATE, 40)                                                                                         \
    X(ATTRACTIVE, 41)                                                                                        \
    X(ATTRMODE, 42)                                                                                          \
    X(ATTRSCALEMODE, 43)                                                                                     \
    X(ATTRSCALEWIDTH, 44)                                                                                    \
    X(ATTRSCALEHEIGHT, 45)                                                                                   \
    X(ATTRBORDERLESS, 46)                                                                                    \
    X(ATTRFIXED, 47)                                                                                         \
    X(ATTRSIZEABLE, 48)                                                                                      \
    X(ATTRNOHIDE, 49)                                                                                        \
    X(ATTRNOMODESWITCH, 50)                                                                                  \
    X(ATTRTITLE, 51)                                                                                         \
    X(ATTRMARGINLEFT, 52)                                                                                    \
    X(ATTRMARGINRIGHT, 53)                                                                                   \
    X(ATTROUTPUTDEVICE, 54)                                                                                  \
    X(ATTRDOUBLEBUFFER, 55)                                                                                  \
    X(ATTRHOSTDEPTH, 56)                                                                                     \
    X(ATTRSIZE, 57)                                                                                          \
    X(ATTRFUNCTION, 58)                                                                                      \
    X(ATTRUSERDATA, 59)                                                                                      \
    X(ATTRCOUNT, 60)                                                                                         \
    X(ATTRNOCLOSE, 61)                                                                                       \
    X(ATTRGROUP, 62)                                                                                         \
    X(ATTRMASKMODE, 63)                                                                                      \
    X(ATTRALPHAINTENSITY, 64)                                                                                \
    X(ATTRRAWXPOS, 65)                                                                                       \
    X(ATTRRAWYPOS, 66)                                                                                       \
    X(ATTRRAWWIDTH, 67)                                                                                      \
    X(ATTRRAWHEIGHT, 68)                                                                                     \
    X(ATTRLAYERSON, 69)                                                                                      \
    X(ATTRORIENTATION, 70)                                                                                   \
    X(ATTRKEYBOARD, 71)                                                                                      \
    X(ATTRCANSEEK, 72)                                                                                       \
    X(ATTRHARDWARE, 73)                                                                                      \
    X(ATTRZPOS, 74)                                                                                          \
    X(ATTRDRIVER, 75)                                                                                        \
    X(ATTRPUBSCREEN, 76)                                                                                     \
    X(ATTRDENSITY, 77)                                                                                       \
    X(ATTRXDPI, 78)                                                                                          \
    X(ATTRYDPI, 79)                                                                                          \
    X(ATTRNUMSUBSONGS, 80)                                                                                   \
    X(ATTRCURSUBSONG, 81)                                                                                    \
    X(ATTRID, 82)                                                                                            \
    X(ATTRPLAYING, 83)                                                                                       \
    X(ATTRPAUSED, 84)                                                                                        \
    X(ATTRDISPLAY, 85)                                                                                       \
    X(ATTRMONITOR, 86)                                                                                       \
    X(ATTRADAPTER, 87)                                                                                       \
    X(ATTRMENU, 88)                                                                                          \
    X(ATTRHOSTMONITORS, 89)                                                                                  \
    X(ATTRXSERVER, 90)                                                                                       \
    X(ATTRLOADER, 91)                                                                                        \
    X(ATTRMAXIMIZED, 92)                                                                                     \
    X(ATTRHOSTTITLEBARHEIGHT, 93)                                                                            \
    X(ATTRHOSTTASKBAR, 94)                                                                                   \
    X(ATTRSPRITES, 95)                                                                                       \
    X(ATTRHOSTSCALEX, 96)                                                                                    \
    X(ATTRHOSTSCALEY, 97)                                                                                    \
    X(ATTRNUMENTRIES, 98)                                                                                    \
    X(ATTRSTANDARD, 99)                                                                                      \
    X(ATTRHOSTSCALE, 100)                                                                                    \
    X(ATTRIMMERSIVEMODE, 101)                                                                                \
    X(ATTRSYSTEMBARS, 102)                                                                                   \
    X(ATTRDEPTH, 103)                                                                                        \
    X(ATTRPALETTE, 104)                                                                                      \
    X(ATTRTRANSPARENTPEN, 105)                                                                               \
    X(ATTRCYCLE, 106)                                                                                        \
    X(ATTRPEN, 107)                                                                                          \
    X(ATTRPALETTEMODE, 108)                                                                                  \
    X(ATTRDITHERMODE, 109)                                                                                   \
    X(ATTRELAPSE, 110)                                                                                       \
    X(ATTRSHADOWPEN, 111)                                                                                    \
    X(ATTRBORDERPEN, 112)                                                                                    \
    X(ATTRFONTDEPTH, 113)                                                                                    \
    X(ATTRFONTPALETTE, 114)                                                                                  \
    X(ATTRFONTTRANSPARENTPEN, 115)                                                                           \
    X(ATTRFONTTYPE, 116)                                                                                     \
    X(ATTRFONTENGINE, 117)                                                                                   \
    X(ATTRFONTCHARMAP, 118)                                                                                  \
    X(ATTRBULLETPEN, 119)                                                                                    \
    X(ATTRINTERPOLATE, 120)                                                                                  \
    X(ATTRSCALESWITCH, 121)                                                                                  \
    X(ATTRENCODING, 122)                                                                                     \
    X(ATTRBUTTON, 123)

// The enumerators are unscoped, so they are visible to every file that includes this header and
// share the global namespace with everything else there. The fixed int32_t base lets them pass as
// the attribute argument of a handler, or stand as case labels against it, without a cast. Each
// row states its number outright, so moving or deleting a row does not shift the others. The
// compiler rejects a name that is used twice, but two names with the same number are accepted here
// and clash only where both are case labels of one switch.
enum : int32_t {
// Turns one row into one enumerator: X(ATTRWIDTH, 0) becomes "ATTRWIDTH = 0," and X(ATTRBUTTON,
// 123) becomes "ATTRBUTTON = 123,". The comma after the last one is allowed in an enum, so the
// final row needs no special form. The helper is defined just before its use and undefined right
// after it, so the name does not stay behind in the including files. Another expansion of the
// list, such as a table of names, can pass its own two-argument macro in the same way and keeps in
// step with the numbers.
#define KS_ATTRIBUTE_ENUM(name, value) name = value,
    KS_ATTRIBUTES(KS_ATTRIBUTE_ENUM)
#undef KS_ATTRIBUTE_ENUM
};
// The highest number of the list, inclusive: the rows run from 0 to 123 without a gap, so the test
// 0 <= attribute <= kLastAttribute accepts exactly the listed numbers, and an array indexed by
// attribute needs kLastAttribute + 1 = 124 elements. It names the last row by hand, and nothing
// ties it to the list. When a row is added after ATTRBUTTON, this line must change with it, or the
// new number falls outside every range built on this constant. A constexpr at this level is local
// to each source file, so defining it in a header causes no duplicate symbol.
constexpr int32_t kLastAttribute = ATTRBUTTON;

// The query of one object type. Arguments on the stack as the script gave them: 1 type, 2 identifier,
// 3 attribute, 4 and 5 a frame or entry number. Returns the number of results pushed, or an error
// code (1000 or more).
typedef int (*attributehandler)(vmstateinfo *L, int32_t type, int32_t attribute);

// Registers (NULL removes) the handler of an object type; a type has one handler at most.
void RegisterAttributeHandler(int32_t type, attributehandler handler);
// Gives NULL for a type that was never registered and for one whose handler was removed, so the
// result needs a test before it is called. The search adds no entry for an unknown type. What
// comes back is a copy of the function pointer: a later RegisterAttributeHandler for the same type
// changes what the next search finds, not a pointer already fetched. The handler receives the type
// as an argument, so one function may be registered under several types and tell them apart. Like
// registration, the search belongs to the main thread.
attributehandler FindAttributeHandler(int32_t type);

// Result helpers of the handlers: an unsigned 32-bit value (so -1 arrives as 4294967295), and an
// object reference (its number, its handle as light userdata, or -1 for none).
void PushAttributeUnsigned(vmstateinfo *L, uint32_t value);
// Pushes exactly one value in either case, so a handler that answers with a single call to it
// returns 1. The same count holds for PushAttributeUnsigned, PushAttributePalette and
// PushAttributeCycleRanges. PushAttributeCycleRange is the exception: it stores into a table that
// is already on the stack and leaves nothing new, so it must not be counted. A missing object is
// passed as a null id, which needs no test in the handler; the script then gets the number -1, not
// nil.
void PushAttributeObject(vmstateinfo *L, const ksidinfo *id);
// A palette as a table indexed from 0 to 2^depth - 1 (empty for no palette or a depth outside 1..8).
void PushAttributePalette(vmstateinfo *L, const uint32_t *palette, int32_t depth);
// Colour-cycling ranges as a table indexed from 0 of tables with the integer fields "active" (bit 0
// of the range flags), "reverse" (bit 1), "rate", "low" and "high". A range is a picture's cycling
// record (fields flags, rate, low, high), whose layout the graphics core owns; PushAttributeCycleRange
// stores one range at the index of the table on top of the stack.
void PushAttributeCycleRange(vmstateinfo *L, int32_t index, uint32_t flags, int32_t rate, int32_t low,
                             int32_t high);
// A template, so that this header needs no definition of the record: any type whose flags, rate,
// low and high convert to the parameter types of PushAttributeCycleRange will do, and narrower
// integer fields widen on the way. The body has to stay in the header because each caller
// instantiates it with its own record type. That type is deduced from the pointer, so a bare
// nullptr does not compile; a null pointer of the record's type does. For example, one record with
// flags 3, rate 100, low 4 and high 7 gives a table whose entry 0 has active 1, reverse 1, rate
// 100, low 4 and high 7.
template <typename cyclerange>
void PushAttributeCycleRanges(vmstateinfo *L, const cyclerange *ranges, int32_t count) {
    // Made before the ranges are looked at, so a null pointer or a count of 0 still leaves one
    // empty table and the handler's result count stays the same. This table must be on top of the
    // stack at each call in the loop, since PushAttributeCycleRange builds its own table above it
    // and stores that at -2. Anything pushed between the two and left there would take its place
    // as the target.
    vm_NewTable(L);
    // The pointer is tested first in the condition, so a null one ends the loop before any record
    // is read, even with a positive count. A negative count ends it at once too, as 0 < -1 is
    // false. The count is otherwise taken as given: the caller must have that many readable
    // records behind the pointer. The same i picks the record and serves as the key, so three
    // records fill the keys 0, 1 and 2. Inactive ranges are not skipped; they appear with active
    // 0, which keeps the keys equal to the positions in the picture's record.
    for (int32_t i = 0; ranges && i < count; i++)
        PushAttributeCycleRange(L, i, ranges[i].flags, ranges[i].rate, ranges[i].low, ranges[i].high);
}
