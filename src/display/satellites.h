// Display satellites: a plugin's observers of one display. Each receives every picture update and
// every direct drawing operation of its display as a numbered message, and may detach itself (or
// another satellite) while it is being notified.
#pragma once

#include "display/display.h"

#include <cstdint>

// Message codes.
enum : uint32_t {
    SATMSG_BLIT = 0,        // satelliteblitinfo
    SATMSG_FILLRECT = 1,    // x, y, width, height (i32), colour (u32)
    SATMSG_LINE = 2,        // x1, y1, x2, y2 (i32), colour (u32)
    SATMSG_PIXEL = 3,       // x, y (i32), colour (u32)
    SATMSG_RESIZE = 4,      // new width, new height (i32)
    SATMSG_VSYNC = 5,       // no record
    SATMSG_POINTER = 6,     // kind, 0 (u32), pointer handle
    SATMSG_SHOWPOINTER = 7, // show (u32)
    SATMSG_MOVEPOINTER = 8, // x, y (i32)
};

struct dispsatelliteinfo;
typedef void (*satellitecallback)(dispsatelliteinfo *satellite, uint32_t message, void *record,
                                  void *userdata);

struct dispsatelliteinfo {
    dispsatelliteinfo *next;
    satellitecallback callback;
    void *userdata;
    uint32_t foreigncall;
    uint32_t visited;
    uint32_t vsyncmessages;
    displayarrayinfo *display;
    uint32_t refreshbatching;
    uint32_t unscaled;
    uint32_t pendata;
    uint32_t pointermessages;
};

// Message 0: the rectangle of the display's picture that changed.
struct satelliteblitinfo {
    void *pixels;
    uint32_t kind; // 1 RGB pixels in memory, 2 a video bitmap, 3 an adapter raster, 4 a pen plane
    uint32_t width, height;
    uint32_t rowlength; // pixels per row (kind 1), bytes per row (kind 4)
    uint32_t pixelformat;
    uint32_t reserved;
    void *maskpixels;
    uint32_t maskbytesperrow;
    uint32_t sourcex, sourcey, destx, desty, rectwidth, rectheight;
    void *palette;
};

struct satellitetaginfo {
    uint32_t tag;
    uint32_t pad;
    uint64_t data;
};

// Attaches a satellite to the display with this identifier; NULL when the display does not exist,
// shows transparency or flips in hardware, or memory is short. Tags 1 and 2 receive the size the
// satellite gets, 6 and 7 the picture's size; 3, 4, 5, 8, 9 set the satellite's flags.
dispsatelliteinfo *AttachDisplaySatellite(ksidinfo id, satellitecallback callback, void *userdata,
                                          satellitetaginfo *tags, uint32_t foreigncall);
// Unlinks and frees a satellite; one that no display holds is ignored.
void DetachDisplaySatellite(dispsatelliteinfo *satellite);
// The display that holds the satellite, NULL when none does.
displayarrayinfo *FindDisplayOfSatellite(const dispsatelliteinfo *satellite);
// Sends a message to the display's satellites in list order: each satellite once, even when
// callbacks detach satellites; only the resize message reaches them past an exclusive satellite.
void NotifyDisplaySatellites(displayarrayinfo *display, uint32_t message, void *record);
// Frees every satellite of a display (the display goes away).
void FreeDisplaySatellites(displayarrayinfo *display);
// Whether any satellite of the display wants the picture at the display's scaled size.
int SatelliteWantsScaled(const displayarrayinfo *display);
