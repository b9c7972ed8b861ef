// Display option tables: window style, regions, position and size, scaling, monitor, fill, title,
// the display mode with its screen size, and the backfill around a full-screen display.
#pragma once

#include "display/display.h"

struct displaytagresult {
    int scalesizegiven, orientationgiven, xgiven, ygiven;
};

// Reads the table at index t into the record (creating: a new display; else a scratch copy of
// reference). 0 or an error code; fields read before an error stay written.
int ParseDisplayTags(vmstateinfo *L, int t, displayarrayinfo *display, displayarrayinfo *reference,
                     int creating, int fullscreenscale, displaytagresult *result);
// Reads the region list under key: at most KS_MAX_DISPLAY_REGIONS entries (more: ERR_WRONGUSAGE).
int ParseRegionTable(vmstateinfo *L, int t, const char *key, ksreginfo *regions, int32_t *count,
                     uint32_t *given);
// "mode", "scrwidth", "scrheight", "scrdepth", "desktop" and the "backfill" table.
int ParseDisplayModeTags(vmstateinfo *L, int t, displayarrayinfo *display);
int ParseBackfillTable(vmstateinfo *L, int t, dispmodeinfo *mode);

const char *GetDisplayModeName(int32_t mode);  // "(not found)" when unknown
const char *GetBackfillTypeName(int32_t type); // "(not found)" when unknown
