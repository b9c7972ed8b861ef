// The effect renderers and the table that maps effect ids to them.
#pragma once

#include "fx/fxrequest.h"

int RenderStripes(transitionfxinfo *ctx, int *done);
int RenderBlinds(transitionfxinfo *ctx, int *done);
int RenderCurtains(transitionfxinfo *ctx, int *done);
int RenderBars(transitionfxinfo *ctx, int *done);
int RenderQuarters(transitionfxinfo *ctx, int *done);
int RenderReveal(transitionfxinfo *ctx, int *done);
int RenderLines(transitionfxinfo *ctx, int *done);
int RenderScrollFx(transitionfxinfo *ctx, int *done);
void FreeScrollFx(transitionfxinfo *ctx, int completed);
// The scroll's layer was replaced or rendered anew: the motion goes on with the request's layer,
// which shows its source whole.
void RenewScrollFxLayer(transitionfxinfo *ctx);
int RenderStretchZoom(transitionfxinfo *ctx, int *done);
int RenderRollFx(transitionfxinfo *ctx, int *done);
void FreeRollFx(transitionfxinfo *ctx, int completed);
int RenderRect(transitionfxinfo *ctx, int *done);
int RenderPuzzle(transitionfxinfo *ctx, int *done);
void FreePuzzleFx(transitionfxinfo *ctx, int completed);
int RenderDiagonal(transitionfxinfo *ctx, int *done);
int RenderRectBack(transitionfxinfo *ctx, int *done);
int RenderFlow(transitionfxinfo *ctx, int *done);
void FreeFlowFx(transitionfxinfo *ctx, int completed);
int RenderGate(transitionfxinfo *ctx, int *done);
int RenderPush(transitionfxinfo *ctx, int *done);
int RenderSlide(transitionfxinfo *ctx, int *done);
int RenderCard(transitionfxinfo *ctx, int *done);
int RenderClockWipeFx(transitionfxinfo *ctx, int *done);
void FreeClockWipeFx(transitionfxinfo *ctx, int completed);
int RenderStarFx(transitionfxinfo *ctx, int *done);
void FreeStarFx(transitionfxinfo *ctx, int completed);
int RenderStrangePushFx(transitionfxinfo *ctx, int *done);
void FreeStrangePushFx(transitionfxinfo *ctx, int completed);
// The strange push's two combs of the source's visibility (odd rows, even rows); 0 or an error.
int BuildInterlacePlanes(transitionfxinfo *ctx);
int RenderSunFx(transitionfxinfo *ctx, int *done);
void FreeSunFx(transitionfxinfo *ctx, int completed);
int RenderSpiral(transitionfxinfo *ctx, int *done);
int RenderSwiss(transitionfxinfo *ctx, int *done);
int RenderQuadRect(transitionfxinfo *ctx, int *done);
int RenderSplit(transitionfxinfo *ctx, int *done);
int RenderUpNDown(transitionfxinfo *ctx, int *done);
int RenderCrossfadeFx(transitionfxinfo *ctx, int *done);
void FreeCrossfadeFx(transitionfxinfo *ctx, int completed);
int RenderFadeFx(transitionfxinfo *ctx, int *done);
void FreeFadeFx(transitionfxinfo *ctx, int completed);
int RenderTurnDown(transitionfxinfo *ctx, int *done);
void FreeTurnDownFx(transitionfxinfo *ctx, int completed);
int RenderZoomFx(transitionfxinfo *ctx, int *done);
int RenderCrushFx(transitionfxinfo *ctx, int *done);
int RenderFlipCoinFx(transitionfxinfo *ctx, int *done);
int RenderPixelZoomFx(transitionfxinfo *ctx, int *done);
void FreePixelZoomFx(transitionfxinfo *ctx, int completed);
int RenderDissolveFx(transitionfxinfo *ctx, int *done);
void FreeDissolveFx(transitionfxinfo *ctx, int completed);
int RenderWaterFx(transitionfxinfo *ctx, int *done);
void FreeWaterFx(transitionfxinfo *ctx, int completed);
int RenderStrudelFx(transitionfxinfo *ctx, int *done);
void FreeStrudelFx(transitionfxinfo *ctx, int completed);

// The renderer of an effect id 0-139; {NULL, NULL} for the families not built yet and for 113.
fxrendererinfo GetFxRenderer(int32_t effect);

// Whether the effect mixes the old and the new image (it needs the back image).
bool FxNeedsBackImage(int32_t effect, bool realtime);
