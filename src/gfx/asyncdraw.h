// Asynchronous drawing objects: a long drawing operation (a transition, a move-object run, an anim
// playback) that the script advances one frame at a time. The owning engine supplies the callbacks;
// this module keeps the list, the protocol and the queries the display and layer code use.
#pragma once

#include "core/objects.h"

#include <cstdint>

enum : uint32_t {
    ADF_FX = 0,
    ADF_MOVEOBJECT = 1,
    ADF_ANIM = 2,
};

// Control codes of the engines' control callback.
enum : int {
    ADCTRL_LAYERREPLACED = 0, // argument: the old layer
    ADCTRL_LAYERREBUILT = 1,  // argument: the layer; ERR_INTERNAL = finish now
    ADCTRL_FRAMECOUNT = 2,
    ADCTRL_CURRENTFRAME = 3,
    ADCTRL_DRAWFRAME = 4, // argument: pointer to the frame number
    ADCTRL_REDRAWLAYER = 5,
    ADCTRL_GETLAYER = 6,   // argument: pointer to a pointer that receives the layer
    ADCTRL_GETTARGET = 7,  // argument: pointer to a pointer that receives the internal target
    ADCTRL_BGPICFRAME = 8, // argument: 1 before, 0 after a frame drawn into the background picture
};

typedef int (*asyncdrawfunc)(void *user, uint32_t *done);
typedef void (*asyncfinishfunc)(void *user, uint32_t done);
typedef void (*asyncreleasefunc)(void *user, uint32_t finished);
typedef uint32_t (*asynccontrolfunc)(int code, intptr_t argument, void *user);

struct asyncdrawarrayinfo {
    objectheaderinfo header; // the identifier is always a handle to the record itself
    asyncdrawarrayinfo *next;
    void *display; // the display that was current when the object was made
    uint32_t kind;
    uint32_t done;
    asyncdrawfunc draw;
    void *reserved;
    asyncfinishfunc finish; // may be NULL
    asyncreleasefunc release;
    asynccontrolfunc control; // may be NULL
    void *user;
};

// The display that new objects belong to (the display layer fills it; NULL: none).
void SetAsyncDrawDisplayHook(void *(*currentdisplay)(void));

// 0 or ERR_MEM; *out (when given) receives the new record, appended at the tail of the list.
int CreateAsyncDraw(uint32_t kind, asyncdrawfunc draw, void *reserved, asyncfinishfunc finish,
                    asyncreleasefunc release, asynccontrolfunc control, void *user, asyncdrawarrayinfo **out);
// 0 and *out, or ERR_FINDARRAY for a handle / ERR_FINDASYNCDRAW with the number as error argument.
int FindAsyncDraw(ksidinfo id, asyncdrawarrayinfo **out);
// Unlinks the object, calls release(user, finished) and frees it with its data items.
void ReleaseAsyncDraw(vmstateinfo *L, asyncdrawarrayinfo *object, uint32_t finished);
// Drops every object (release with 0); the list is empty afterwards.
void FreeAllAsyncDraws(vmstateinfo *L);
int HasAsyncDrawOnDisplay(const void *display);
int IsAsyncDrawTarget(const void *layer);
// Passes a layer event (code 0 or 1) to every object; an answer of ERR_INTERNAL sets its done flag.
int NotifyAsyncDraws(int code, void *layer);
// The first internal target that a transition object names, else NULL.
void *QueryAsyncDraws(void);
// control(code) of the object, or -1 when it has no control callback.
int64_t AsyncDrawControl(asyncdrawarrayinfo *object, int code, intptr_t argument);
// The list head for the object registry.
void **AsyncDrawListHead(void);
