// Anims: the anim record and list, look-ups with copy-on-write for layers, deferred freeing, frame
// access for memory and disk anims, copies, frame-count changes and the builder of new anims from
// brush grids and anim streams.
#pragma once

#include "core/objects.h"
#include "core/shownobjects.h"
#include "display/sprites/animframe.h"
#include "gfx/bitmap.h"
#include "media/anims/animstream.h"
#include "vm/vm.h"

#include <cstdint>

struct animarrayinfo {
    objectheaderinfo header;
    animarrayinfo *next;
    animframeinfo *frames;
    uint32_t vector;
    int32_t width, height; // the size frames are delivered in
    int32_t framecount;
    uint32_t ondisk;
    int32_t rawwidth, rawheight; // the size the stream delivers
    uint32_t smooth;
    uint32_t lockcount;
    shownobjectinfo shown;
    uint32_t loadalpha, loadpalette, loadtransparency;
    uint32_t palettemode;
    animstreaminfo *stream; // one reference, or NULL
    char *filename;         // disk anims
    uint32_t deinterlace;
    char adapter[256];
    uint32_t scaled;
};

// FindAnim flags.
enum : uint32_t {
    FINDANIM_MODIFY = 1,      // locked anims fail; layers that show it keep a private copy
    FINDANIM_PENDING = 2,     // free-pending records are found too
    FINDANIM_NOLAYERCOPY = 4, // with FINDANIM_MODIFY: no copy for layers
};

extern const shownkindinfo kAnimShownKind;

animarrayinfo **AnimListHead();
// 0, ERR_FINDARRAY (a handle), ERR_FINDANIM (a number), ERR_LOCKEDOBJ, or the copy's error.
int FindAnim(vmstateinfo *L, const ksidinfo &id, animarrayinfo **out, uint32_t flags);
// report 0: a missing anim is no error (before its number is reused).
int FreeAnimById(vmstateinfo *L, const ksidinfo &id, int report);
// Frees every free-pending anim no layer shows any more.
void PurgeFreedAnims(vmstateinfo *L);
void FreeAllAnims(vmstateinfo *L);

// The bitmaps of frame index (from 0). Memory anims lend their own bitmaps unless copy is set;
// disk anims always hand out a new set (the caller's). Every out may be NULL.
int GetAnimFrameBitmaps(vmstateinfo *L, animarrayinfo *anim, int32_t index, int copy, int noscale,
                        bitmapset *out, uint32_t *depth, int32_t *pen);
// Milliseconds: the frame's own delay, else a disk anim's stream delay, else 0.
uint32_t GetAnimFrameDelay(animarrayinfo *anim, int32_t index);
// Reads frame index from the stream into entry (width x height, the stream's size). keepraw: the
// ARGB frame stays in entry->raw for later decoding. keeppicture: a vector frame keeps its picture
// in entry->picture, from which it is rendered again at other sizes. 0 or an error code.
int DecodeAnimFrame(animstreaminfo *stream, int32_t index, animframeinfo *entry, int32_t width,
                    int32_t height, uint32_t loadalpha, uint32_t loadpalette, uint32_t loadtransparency,
                    const char *file, int keepraw, int keeppicture = 0);
// A full copy under *newid (automatic: the handle is written back). 0 or an error code.
int CopyAnimObject(vmstateinfo *L, animarrayinfo *source, ksidinfo *newid, int automatic);
// Adds (n > 0) or removes (n < 0) frames at position (from 1; 0 = the end).
int SetAnimFrameCount(vmstateinfo *L, const ksidinfo &id, int32_t n, int32_t position, int forlayers);
// Scales every frame (memory anims) or only the delivered size (disk anims).
int ScaleAnimObject(animarrayinfo *anim, int32_t width, int32_t height, int smooth);
// Turns the raw frames of anims loaded during the declarations into bitmaps.
int DecodePendingAnimFrames(vmstateinfo *L);

// What a new anim is made from.
struct animrequestinfo {
    animstreaminfo *stream; // stream source (borrowed: the anim takes a reference when it keeps it)
    const char *filename;
    int32_t width, height, framecount;
    uint32_t ondisk, loadalpha, loadpalette, loadtransparency, deinterlace;
    int32_t transparent;
    const char *adapter;
    // Bitmap source: frames cut from a grid of these planes (argument form 7) or the whole set.
    const bitmapset *planes;
    uint32_t depth;
    int32_t framewidth, frameheight, perrow, x, y;
    int32_t grid;
};
// Appends a new anim under *id. 0 or an error code; nothing is left behind on failure.
int BuildAnim(vmstateinfo *L, ksidinfo *id, int automatic, const animrequestinfo *request);
// Appends a new anim under *id made of count frames of width x height, which it takes over in every
// case. 0 or ERR_MEM.
int AdoptAnimFrames(ksidinfo *id, int automatic, animframeinfo *frames, int32_t count, int32_t width,
                    int32_t height);
