// The raster sets of a background picture kept in step: a loaded picture composed on its fill,
// rendering at a new size from the master set, following a display's scale size, the display's
// own copy of its BGPic and its back buffer, and pictures decoded after preload.
#pragma once

#include "display/bgpic/bgpic.h"
#include "display/display.h"

// A picture's ARGB pixels (or none) turned into rasters; with a fill and transparency the result is
// the picture drawn over the fill, opaque. *alpha comes in as the picture's alpha plane.
int ComposePictureOnFill(vmstateinfo *L, const uint32_t *pixels, displayfillinfo *fill,
                         uint32_t transparentcolor, int32_t width, int32_t height, int32_t rowlength,
                         bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha, bitmapinfo **chunky);
// The same for a picture already in rasters (RGB with a mask or *alpha), which are taken.
int ComposeRastersOnFill(vmstateinfo *L, displayfillinfo *fill, bitmapinfo *rgb, bitmapinfo *mask,
                         int32_t width, int32_t height, bitmapinfo **outrgb, bitmapinfo **outmask,
                         bitmapinfo **alpha, bitmapinfo **outchunky);
// The picture at width x height: re-rendered when scalable, else the master set scaled.
int ScaleBGPicPicture(vmstateinfo *L, const bgpicarrayinfo *record, int32_t width, int32_t height, int smooth,
                      bitmapset *out);
// The base size changes (KEEPASPRAT resolved against it); the master set stays as it is.
int ResizeBGPic(vmstateinfo *L, bgpicarrayinfo *record, int32_t width, int32_t height, int smooth);
int ScaleBGPicToDisplay(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *record, int rebuild);
int UpdateDisplayScaleFactors(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *record);
// The auto-scale engine's window-shape planes: the master's mask (or the mask of its transparent
// pen) and alpha plane scaled to the display's scale size. 0 or the bitmap errors.
int BuildScaledBGPic(bgpicarrayinfo *record, displayarrayinfo *display);
void FreeWindowShapePlanes(displayarrayinfo *display);
// The planes that shape the display's window: the window-shape planes, else the shown BGPic's own
// (a pen picture with a transparent pen gets its shape mask made here). Either may come out NULL.
void GetWindowShapePlanes(displayarrayinfo *display, bitmapinfo **mask, bitmapinfo **alpha);
// The BGPic copy and back buffer at the BGPic's shown size. 0 or the bitmap errors.
int BuildDisplayBuffers(displayarrayinfo *display, bgpicarrayinfo *record);
void FreeDisplayBuffers(displayarrayinfo *display);
// The display's own picture at a new size, filled again with the display's fill: 0, ERR_BITMAP or
// the fill's error. The picture is unchanged on failure.
int ResizeDisplayBGPic(displayarrayinfo *display, int32_t width, int32_t height);
// After the master set changed: the separate base and shown sets are scaled from it again.
int RebuildBGPicScaledRasters(bgpicarrayinfo *record, const bitmapset &master, int replace);
// Pictures loaded before any display existed are decoded now. 0 or the first error.
int DecodeDeferredBGPics(vmstateinfo *L);
