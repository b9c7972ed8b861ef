// Vector paths: the path record of a script's VECTORPATH object, its style snapshot, the packed
// item buffer that holds its drawing instructions, and the operations that find paths and append
// items. Main thread only.
#pragma once

#include "core/objects.h"
#include "draw/shapes/drawstyle.h"

#include <cstddef>
#include <cstdint>

// Item kinds of the buffer. Kind 4 is never written; readers step over it and every kind above 9 as
// a 4-byte item.
enum : uint32_t {
    PATHITEM_END = 0,
    PATHITEM_MOVETO = 1,
    PATHITEM_LINETO = 2,
    PATHITEM_CURVETO = 3,
    PATHITEM_NEWSUBPATH = 5,
    PATHITEM_CLOSEPATH = 6,
    PATHITEM_ARC = 7,
    PATHITEM_BOX = 8,
    PATHITEM_TEXT = 9,
};

// Fixed item sizes in bytes (the kind word included); a text item is 16 + PathTextBytes(L).
constexpr uint32_t kPathItemMoveSize = 24;   // kinds 1, 2: u32 rel, f64 x, f64 y
constexpr uint32_t kPathItemCurveSize = 56;  // u32 rel, six f64
constexpr uint32_t kPathItemMarkSize = 4;    // kinds 5, 6 and every unknown kind
constexpr uint32_t kPathItemArcSize = 56;    // f64 xc, yc, ra, rb, start, end; u32 clockwise
constexpr uint32_t kPathItemBoxSize = 52;    // f64 x, y, width, height; i32 corners a..d
constexpr uint32_t kPathItemTextHeader = 16; // u64 font handle, u32 size
// The least the buffer grows by.
constexpr uint32_t kPathGrowMin = 1024;
// Room for the fixed values of one item, besides its text.
constexpr uint32_t kPathItemSlack = 128;

// The bytes a text of length L takes: the text, its NUL and 1 to 4 padding bytes.
inline uint64_t PathTextBytes(uint64_t length) { return 4 * ((length + 1) / 4 + 1); }

struct pathstyleinfo {
    int32_t join;
    int32_t cap;
    double dashoffset;
    int32_t dashcount;
    double *dashes; // owned; NULL when dashcount is 0
    int32_t fillrule;
    double miterlimit;
    drawstyleinfo drawstyle;
};

struct patharrayinfo {
    objectheaderinfo header; // type VECTORPATH
    patharrayinfo *next;
    uint8_t *items; // NULL while the path holds no item
    int32_t capacity;
    uint8_t *cursor; // at the end marker
    pathstyleinfo *style;
};

// A value of AppendPathItem.
enum : uint32_t {
    PATHVALUE_INT = 0,    // 4 bytes
    PATHVALUE_DOUBLE = 1, // 8 bytes
    PATHVALUE_STRING = 2, // PathTextBytes(L) bytes
    PATHVALUE_U64 = 3,    // 8 bytes
};
struct pathvalueinfo {
    uint32_t tag; // any other tag is skipped
    int32_t i;
    double d;
    const char *s;
    uint64_t u;
};

// The path style every new path takes a snapshot of: joins mitered, butt caps, solid, winding,
// miter limit 10, and the draw style as it stands.
pathstyleinfo *GetCurrentPathStyle(void);
// Frees the current dash pattern and sets the current style back to its defaults.
void ResetCurrentPathStyle(void);
// The address of the path list's head (for the object registry).
void *PathListHead(void);

// Creates an empty path with the identifier (number, or the record's own address as handle when
// id->handle is requested through automatic) at the list's tail, with a snapshot of the current
// style. 0 or ERR_MEM.
int NewPath(const ksidinfo *id, int automatic, patharrayinfo **out);
// Unlinks and frees the path.
void FreePath(patharrayinfo *path);
// Frees every path.
void FreeAllPaths(void);
// ERR_FINDPATH for a number that is not there, ERR_FINDARRAY for a handle.
int FindPath(const ksidinfo *id, patharrayinfo **out);
// Empties the path's items (the buffer is freed).
void ClearPath(patharrayinfo *path);

// Appends one item: the kind word and the values at the cursor, then the end marker. 0, ERR_MEM
// (the path is unchanged) or a FindPath error.
int AppendPathItem(const ksidinfo *id, uint32_t kind, const pathvalueinfo *values, int32_t count);
// Ensures room for need bytes beyond the used ones, growing by max(need, 1024). 0 or ERR_MEM.
int GrowPathBuffer(patharrayinfo *path, uint64_t need);
// The used length: cursor minus items.
inline size_t PathUsedBytes(const patharrayinfo *path) {
    return path->items ? static_cast<size_t>(path->cursor - path->items) : 0;
}

// NULL on allocation failure (nothing left allocated).
pathstyleinfo *ClonePathStyle(const pathstyleinfo *style);
// Gives dest its own copy of source's dashes. 0 or ERR_MEM (dest then has none).
int CopyPathStyleDash(pathstyleinfo *dest, const pathstyleinfo *source);
void FreePathStyleDash(pathstyleinfo *style);
void FreePathStyle(pathstyleinfo *style);

// Reading and writing item fields: doubles sit at 4-byte alignment, so never through a cast pointer.
double ReadPathDouble(const uint8_t *at);
void WritePathDouble(uint8_t *at, double value);
uint32_t ReadPathU32(const uint8_t *at);
void WritePathU32(uint8_t *at, uint32_t value);
// The size of the item at `at` (its kind word included), never past `end`; 0 at the end marker.
size_t PathItemSize(const uint8_t *at, const uint8_t *end);
