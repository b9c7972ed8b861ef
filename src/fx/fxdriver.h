// The transition driver: runs one request to its end (synchronous) or hands it to an async-draw
// object that the script advances frame by frame, and the end handling of both.
#pragma once

#include "fx/fxrequest.h"

// 0 (done), 1 (asynchronous: the async-draw handle was pushed) or an error code. *again is set when
// the display's size changed under the transition and the command must start it anew.
int RunTransitionFx(const transitionfxinfo *request, int *again);
// A random effect id; restricted leaves out the effects that move the whole picture.
int32_t PickRandomFx(int restricted);
// The effects that move or fold the whole old and new images.
bool IsBackgroundFx(int32_t effect);

// The end handling and the async-draw callbacks.
int StepAsyncFx(void *ctx, uint32_t *done);
void FinishAsyncFx(void *ctx, uint32_t completed);
void FreeAsyncFx(void *ctx, uint32_t completed);
uint32_t HandleAsyncFxEvent(int code, intptr_t arg, void *ctx);
