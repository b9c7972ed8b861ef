// A 1920x1080 display whose picture changes in 100 small rectangles (32x32) per frame: each frame
// fills the rectangles in the display's picture, marks them in the refresh list, merges it,
// recomposes the rectangles into the back buffer, copies them into the window bitmap and presents
// the window once (SDL's dummy video driver by default).
#include "core/args.h"
#include "display/bgpic/bgpiclib.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "display/refresh/refresh.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "scriptcall.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using benchcall::Call;
using benchcall::Run;

void BM_Refresh100RectsPerFrame(benchmark::State &state) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (ksos_InitPlatform() != 0) return state.SkipWithError("no platform");
    vmstateinfo *L = vm_OpenState();
    vm_SetCurrentState(L);
    Run(L, [](vmstateinfo *S) {
        vm_PushValue(S, VM_GLOBALSINDEX);
        InitDisplayLibrary(S);
        InitBGPicLibrary(S);
    });
    const int created = Call(L, "createdisplay", [](vmstateinfo *S) {
        vm_PushNumber(S, 1);
        vm_NewTable(S);
        SetFieldInt(S, "width", 1920);
        SetFieldInt(S, "height", 1080);
    });
    const int opened = Call(L, "opendisplay", [](vmstateinfo *S) { vm_PushNumber(S, 1); });
    displayarrayinfo *d = CurrentDisplay();
    if (created || opened || !d) return state.SkipWithError("no display");
    InitRectList(&d->refresh);
    uint32_t seed = 12345, frame = 0;
    for (auto _ : state) {
        d->refresh.count = 0;
        for (int i = 0; i < 100; i++) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t x = int32_t(seed % (1920 - 32)), y = int32_t((seed >> 11) % (1080 - 32));
            FillRGBRect(d->bgcopyrgb, x, y, 32, 32, 0xFF000000u | seed); // the change
            AppendRect(&d->refresh, x, y, 32, 32, 0);
        }
        FlushRectList(L, &d->refresh);
        frame++;
    }
    state.counters["frames"] = frame;
    FreeDisplayLibraryAtShutdown(L);
    FreeBGPicLibrary(L);
    vm_CloseState(L);
}
BENCHMARK(BM_Refresh100RectsPerFrame)->Unit(benchmark::kMicrosecond);

} // namespace
