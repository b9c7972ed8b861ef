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
int RenderRect(transitionfxinfo *ctx, int *done);
int RenderRectBack(transitionfxinfo *ctx, int *done);
int RenderFlow(transitionfxinfo *ctx, int *done);
void FreeFlowFx(transitionfxinfo *ctx, int completed);
int RenderGate(transitionfxinfo *ctx, int *done);
int RenderPush(transitionfxinfo *ctx, int *done);
int RenderSlide(transitionfxinfo *ctx, int *done);
int RenderCard(transitionfxinfo *ctx, int *done);
int RenderCrossfadeFx(transitionfxinfo *ctx, int *done);
void FreeCrossfadeFx(transitionfxinfo *ctx, int completed);
int RenderFadeFx(transitionfxinfo *ctx, int *done);
void FreeFadeFx(transitionfxinfo *ctx, int completed);
int RenderTurnDown(transitionfxinfo *ctx, int *done);
void FreeTurnDownFx(transitionfxinfo *ctx, int completed);

// The renderer of an effect id 0-139; {NULL, NULL} for the families not built yet and for 113.
fxrendererinfo GetFxRenderer(int32_t effect);

// Whether the effect mixes the old and the new image (it needs the back image).
bool FxNeedsBackImage(int32_t effect, bool realtime);
