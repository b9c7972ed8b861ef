// Move requests: an object (a brush, an anim, a text object, a layer or a sprite) moved from one
// position to another along a line or a curve, with bounce and easing effects, changing frames on
// the way. This engine prepares the path, advances one step at a time and draws each step; the
// "moveobject" library builds requests from script arguments and runs them blocking or as
// asynchronous drawing objects.
#pragma once

#include "core/objects.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

struct ksLayer;
struct moveobjectinfo;

// Objects whose records live above this engine (anims) are reached through links their library
// installs: finding the object for a move, loading one frame's bitmaps, a frame's own delay and the
// object inserted as a new top layer when layers are on.
struct moveobjectlinks {
    // The object of request->id: size, frame count, depth, lock raised (request->lock) and the
    // record in request->object. 0 or the look-up's error.
    int (*find)(vmstateinfo *L, moveobjectinfo *request);
    // Frame index (from 0) into request->frame (with depth and transparent pen); sets
    // request->framesowned when the bitmaps are the request's to free. 0 or an error code.
    int (*loadframe)(moveobjectinfo *request, int32_t index);
    // Milliseconds the frame (from 0) wants to be shown.
    int32_t (*framedelay)(moveobjectinfo *request, int32_t index);
    // A new top layer of the object at request->x, request->y, drawn. 0 or an error code.
    int (*insertlayer)(vmstateinfo *L, moveobjectinfo *request);
};
// Installs (or removes, NULL) the links of an object type; only KS_TYPE_ANIM is linked.
void SetMoveObjectLinks(int32_t type, const moveobjectlinks *links);
const moveobjectlinks *MoveObjectLinks(int32_t type);

// Effects.
enum : int32_t {
    MOVEFX_NONE = 0,
    MOVEFX_BOUNCE = 1,
    MOVEFX_SMOOTHOUT = 2,
    MOVEFX_DAMPED = 3,
    MOVEFX_SINE = 4,
    MOVEFX_BIGSINE = 5,
    MOVEFX_LOWERCURVE = 6,
    MOVEFX_UPPERCURVE = 7,
};

// Speeds as scripts give them.
enum : int32_t {
    MOVESPEED_NORMAL = -1,
    MOVESPEED_FAST = -2,
    MOVESPEED_SLOW = -3,
    MOVESPEED_DEFAULT = -4, // anims: their own frame delays
};

// The most path-table entries a move may have: a table is four bytes an entry.
constexpr int64_t kMaxMovePathEntries = int64_t{1} << 22;

struct moveobjectinfo {
    vmstateinfo *state;
    // What a direct move draws, and its two buffers (the display's picture kept, and scratch).
    bitmapset frame;
    bitmapinfo *workrgb, *backgroundrgb, *workpens, *backgroundpens;
    int32_t transparentpen;
    int32_t type; // KS_TYPE_BRUSH, ANIM, TEXTOBJECT, LAYER, SPRITE, or NOOBJECT (driven by a caller)
    ksidinfo id;  // for LAYER the number is the 1-based index
    int32_t effect;
    int32_t x, y, destx, desty, prevx, prevy;
    int32_t width, height;
    uint32_t depth;
    int32_t speed, unit;
    int32_t frameinterval; // milliseconds per frame; -4: the anim's own delays
    int32_t phase;
    int32_t smoothdistance, deceleration;
    int32_t frameindex, framecount;
    int32_t direction; // 0 up, 1 up right, 2 right ... 7 up left
    int32_t wavestep, waveindex;
    double curve[79]; // the arch factor in [0], or the 79 wave values
    ksLayer *layer;
    int32_t layerindex;
    uint32_t async;
    uint32_t drivenbycaller;
    int64_t nextframe; // monotonic milliseconds when the next frame is due
    uint32_t *lock;    // the moved object's lock word, raised while the move lives
    uint32_t **linkedlocks;
    uint32_t verticalpath;
    int32_t pathindex, pathentries;
    int32_t *path;
    uint32_t reversed;
    uint32_t fulltarget;
    uint32_t blitflags; // extra BLITF_ flags of a direct move's final blit (BLITF_FORCEBACKGROUND)
    uint32_t curvemove;
    uint32_t done;
    int32_t offsetx, offsety;     // added to the resolved positions (a text object's drawing offsets)
    const moveobjectlinks *links; // a linked object's (an anim's), also once it moves as a layer
    void *object;                 // the record of a linked object
    uint32_t framesowned;         // the frame's bitmaps were made for this request and are freed with it
    // A request driven by its caller (see PrepareCallerMove): the step and the release stored for it.
    int (*step)(void *request, uint32_t *done);
    void (*release)(moveobjectinfo *request, int completed);
};

// The start and end of a path: the direction, the smooth-out parameters and the path (a curve or
// a table). 0, ERR_WRONGUSAGE (a speed whose bounce or damping reach cannot make a sane path) or
// ERR_MEM (a table beyond kMaxMovePathEntries, or no memory).
int PrepareMovePath(moveobjectinfo *request);
// One step of the geometry: x and y advance; *done when the destination is reached.
void AdvanceMovePath(moveobjectinfo *request, uint32_t *done);

// Speeds: -1, -2, -3 become 10, 15, 5 pixels a step; 0 or below -3: ERR_WRONGUSAGE.
int ResolveMoveSpeed(int32_t speed, int32_t *pixels);
// Frame interval in milliseconds of an anim speed (-4 stays for anims, 60 for sprites).
int32_t ResolveFrameInterval(int32_t animspeed, int32_t type);

// The clock of frame changes: monotonic milliseconds (tests put a fake clock here; NULL: the real).
void SetMoveClock(int64_t (*now)(void));
int64_t MoveClockNow();

// Milliseconds until the frame after frame index (from 0) is due: the frame interval, or for an
// anim's own delays (MOVESPEED_DEFAULT) that frame's delay.
int64_t MoveFrameInterval(moveobjectinfo *request, int32_t index);

// One whole step: geometry, drawing (a sprite frame, a layer's place, or the buffers of a direct
// move) and the frame change. 0 or the drawing's error; *done at the end.
int MoveStep(void *request, uint32_t *done);
// (Re)makes the two buffers of a direct move at the current display's picture size and keeps the
// picture in the background buffer. 0, ERR_BITMAP or ERR_ALLOCCHUNKY.
int AllocMoveBuffers(moveobjectinfo *request);
// Lowers the locks, frees buffers and the path; the request itself unless driven by its caller.
void FreeMoveRequest(moveobjectinfo *request);

// The move engine's transition mode: a request of type NOOBJECT (the frame's bitmaps or a layer
// given directly, drivenbycaller set) is prepared where it lies, its start drawn, and its step and
// release stored; no frame runs here. The caller calls the step once a frame until it reports the
// end, then the release once with whether the move completed; the release frees what the engine
// holds but leaves the request's memory and the frame's bitmaps to the caller. Start and end as
// position arguments within the current display's picture (the layer's anchor for a layer); a start
// equal to the end begins 10 pixels left of and above it. 0, or ERR_WRONGUSAGE (a speed of 0 or a
// negative one that is no speed constant, a request that is not the caller's), ERR_FINDDISPLAY,
// ERR_MEM or the drawing's error, with what the engine held released.
int PrepareCallerMove(vmstateinfo *L, moveobjectinfo *request);
