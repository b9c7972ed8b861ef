// 500 layers of 64x64 pixels with alpha moving 1 to 3 pixels per frame on a 1920x1080 display: each
// frame places every layer (its old and new areas go to the layer engine's rectangle list), merges
// the list, recomposes the merged rectangles from the background and the layers into the back
// buffer and the window's picture, and presents the window (SDL's dummy video driver by default).
// bench/layers/run.sh puts the time per frame beside bench/layers/pixman_peer.c, which composites the
// same sprites with pixman into a 1920x1080 buffer from scratch every frame.
#include "core/args.h"
#include "display/bgpic/bgpiclib.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "gfx/blit.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "layers/sprites.h"
#include "platform/os/ksos_present.h"
#include "scriptcall.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using benchcall::Call;
using benchcall::Run;

// The sprite's image: the colour of its index, alpha as the peer makes it.
bitmapset SpriteImage(int index) {
    bitmapset s{};
    s.rgb = CreateRGBBitmap(KS_SPRITE_SIZE, KS_SPRITE_SIZE, 0, nullptr);
    s.alpha = CreateAlphaBitmap(KS_SPRITE_SIZE, KS_SPRITE_SIZE, 0, nullptr, 0);
    FillRGBRect(s.rgb, 0, 0, KS_SPRITE_SIZE, KS_SPRITE_SIZE, 0xFF000000u | ks_sprite_color(index));
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(s.alpha, &bits, &bpr, 1);
    for (int y = 0; y < KS_SPRITE_SIZE; y++)
        for (int x = 0; x < KS_SPRITE_SIZE; x++) bits[size_t(y) * bpr + size_t(x)] = ks_sprite_alpha(x, y);
    UnlockPlanePixels(lock);
    return s;
}

void BM_Layers500Moving(benchmark::State &state) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (ksos_InitPlatform() != 0) return state.SkipWithError("no platform");
    vmstateinfo *L = vm_OpenState();
    vm_SetCurrentState(L);
    Run(L, [](vmstateinfo *S) {
        vm_PushValue(S, VM_GLOBALSINDEX);
        InitDisplayLibrary(S);
        InitBGPicLibrary(S);
        InitLayersLibrary(S);
    });
    const int created = Call(L, "createdisplay", [](vmstateinfo *S) {
        vm_PushNumber(S, 1);
        vm_NewTable(S);
        SetFieldInt(S, "width", KS_SCREEN_WIDTH);
        SetFieldInt(S, "height", KS_SCREEN_HEIGHT);
        SetFieldInt(S, "color", 0x204060);
        SetFieldInt(S, "layers", 1);
    });
    const int opened = Call(L, "opendisplay", [](vmstateinfo *S) { vm_PushNumber(S, 1); });
    displayarrayinfo *d = CurrentDisplay();
    if (created || opened || !d || !d->layers) return state.SkipWithError("no display");
    std::vector<ks_sprite> sprites(KS_SPRITE_COUNT);
    std::vector<ksLayer *> layers;
    for (int i = 0; i < KS_SPRITE_COUNT; i++) {
        ks_sprite_start(&sprites[size_t(i)], i);
        newlayerinfo r{};
        r.type = KS_TYPE_BRUSH;
        r.x = r.imagex = sprites[size_t(i)].x, r.y = r.imagey = sprites[size_t(i)].y;
        r.width = r.height = KS_SPRITE_SIZE;
        r.bitmaps = SpriteImage(i);
        r.insertpos = -1;
        r.flags = LAYERF_QUIET;
        r.key = -1;
        ksLayer *layer = nullptr;
        if (CreateLayerItem(L, &r, &layer) != 0) return state.SkipWithError("no layer");
        layers.push_back(layer);
    }
    RefreshDisplayRect(L, 0, 0, KS_SCREEN_WIDTH, KS_SCREEN_HEIGHT, 0);
    uint32_t frames = 0;
    for (auto _ : state) {
        LayerRectList()->count = 0;
        for (int i = 0; i < KS_SPRITE_COUNT; i++) {
            ks_sprite_step(&sprites[size_t(i)]);
            PlaceLayer(L, layers[size_t(i)], nullptr, sprites[size_t(i)].x, sprites[size_t(i)].y, 0,
                       LayerRectList());
        }
        FlushLayerRects(L);
        ksos_PresentPendingDisplays(0);
        frames++;
    }
    state.counters["frames"] = frames;
    FreeDisplayLibraryAtShutdown(L);
    FreeBGPicLibrary(L);
    FreeLayersLibrary(L);
    vm_CloseState(L);
}
// KS_BENCH_FRAMES=N runs exactly N frames: short rounds (bench/layers/rounds.sh FRAMES=N), or a
// cache simulator's counts of a known number of frames.
void Frames(benchmark::internal::Benchmark *b) {
    const char *frames = std::getenv("KS_BENCH_FRAMES");
    const long n = frames ? std::strtol(frames, nullptr, 10) : 0;
    if (n > 0)
        b->Iterations(n);
    else
        b->MinTime(3.0);
}

BENCHMARK(BM_Layers500Moving)->Unit(benchmark::kMillisecond)->Apply(Frames);

// The same frame as the pixman peer's through our own blit: the background filled, then the 500
// sprites blended over it. The floor of our kernels for a full recomposition.
void BM_BlitFloor500(benchmark::State &state) {
    bitmapinfo *screen = CreateRGBBitmap(KS_SCREEN_WIDTH, KS_SCREEN_HEIGHT, 1, nullptr);
    std::vector<ks_sprite> sprites(KS_SPRITE_COUNT);
    std::vector<bitmapset> images;
    for (int i = 0; i < KS_SPRITE_COUNT; i++)
        ks_sprite_start(&sprites[size_t(i)], i), images.push_back(SpriteImage(i));
    for (auto _ : state) {
        FillRGBRect(screen, 0, 0, KS_SCREEN_WIDTH, KS_SCREEN_HEIGHT, 0xFF204060u);
        for (int i = 0; i < KS_SPRITE_COUNT; i++) {
            ks_sprite_step(&sprites[size_t(i)]);
            blitsetinfo b;
            b.source = images[size_t(i)].rgb, b.alpha = images[size_t(i)].alpha;
            b.destrgb = screen;
            b.destx = sprites[size_t(i)].x, b.desty = sprites[size_t(i)].y;
            b.width = b.height = b.sourcewidth = b.sourceheight = KS_SPRITE_SIZE;
            b.destwidth = KS_SCREEN_WIDTH, b.destheight = KS_SCREEN_HEIGHT;
            b.flags = BLITF_PLAIN | BLITF_IGNOREREGION;
            BlitBitmapSet(nullptr, &b);
        }
    }
    for (bitmapset &s : images) DeleteBitmapSet(&s);
    DeleteRGBBitmap(screen);
}
BENCHMARK(BM_BlitFloor500)->Unit(benchmark::kMillisecond)->Apply(Frames);

} // namespace
