// The effect table: one row per effect id, its renderer and free function.
#include "fx/renderers/fxrenderers.h"

namespace {

// A run of neighbouring effect ids, both ends included, that share a renderer and its free
// function; a single id has first equal to last.
struct fxrow {
    int32_t first, last;
    fxrendererinfo pair;
};

// The runs must not overlap, since the search takes the first match. Id 113 falls between two rows
// and so finds none.
constexpr fxrow kFamilies[] = {
    {0, 13, {RenderStripes, nullptr}},
    {14, 23, {RenderBlinds, nullptr}},
    {24, 27, {RenderCurtains, nullptr}},
    {28, 28, {RenderBars, nullptr}},
    {29, 29, {RenderQuarters, nullptr}},
    {30, 33, {RenderReveal, nullptr}},
    {34, 37, {RenderLines, nullptr}},
    {38, 46, {RenderRect, nullptr}},
    {47, 54, {RenderScrollFx, FreeScrollFx}},
    {55, 69, {RenderStretchZoom, nullptr}},
    {70, 73, {RenderFlow, FreeFlowFx}},
    {74, 77, {RenderGate, nullptr}},
    {78, 81, {RenderPush, nullptr}},
    {82, 82, {RenderPuzzle, FreePuzzleFx}},
    {83, 83, {RenderDiagonal, nullptr}},
    {84, 87, {RenderRollFx, FreeRollFx}},
    {88, 96, {RenderRectBack, nullptr}},
    {97, 97, {RenderClockWipeFx, FreeClockWipeFx}},
    {98, 98, {RenderStarFx, FreeStarFx}},
    {99, 100, {RenderStrangePushFx, FreeStrangePushFx}},
    {101, 104, {RenderSlide, nullptr}},
    {105, 105, {RenderSpiral, nullptr}},
    {106, 106, {RenderSwiss, nullptr}},
    {107, 107, {RenderQuadRect, nullptr}},
    {108, 109, {RenderSplit, nullptr}},
    {110, 110, {RenderUpNDown, nullptr}},
    {111, 112, {RenderCard, nullptr}},
    {114, 114, {RenderSunFx, FreeSunFx}},
    {115, 115, {RenderCrossfadeFx, FreeCrossfadeFx}},
    {116, 117, {RenderFadeFx, FreeFadeFx}},
    {118, 119, {RenderZoomFx, nullptr}},
    {120, 123, {RenderCrushFx, nullptr}},
    {124, 127, {RenderFlipCoinFx, nullptr}},
    {128, 131, {RenderTurnDown, FreeTurnDownFx}},
    {132, 133, {RenderPixelZoomFx, FreePixelZoomFx}},
    {134, 137, {RenderWaterFx, FreeWaterFx}},
    {138, 138, {RenderStrudelFx, FreeStrudelFx}},
    {139, 139, {RenderDissolveFx, FreeDissolveFx}},
};

} // namespace

fxrendererinfo GetFxRenderer(int32_t effect) {
    // Id 72 fails each row up to 55-69, then matches 70-73 and gets the flow renderer with its
    // free function.
    for (const fxrow &row : kFamilies)
        if (effect >= row.first && effect <= row.last) return row.pair;
    return fxrendererinfo{nullptr, nullptr};
}

// These id lists stand apart from kFamilies, so an id moved to another family has to be checked
// here as well.
bool FxNeedsBackImage(int32_t e, bool realtime) {
    // Needed in direct mode only: the flow ids 70-73, for instance, put the old picture back under
    // a transparent image there and skip that step in layer mode.
    const bool mixing = (e >= 55 && e <= 73) || (e >= 84 && e <= 87) || (e >= 97 && e <= 100) || e == 114 ||
                        e == 116 || e == 117 || e == 132 || (e >= 134 && e <= 139);
    const bool always = e == 74 || e == 76 || (e >= 78 && e <= 81) || (e >= 101 && e <= 104) || e == 111 ||
                        e == 112 || e == 115 || (e >= 118 && e <= 131) || e == 133;
    // Ids 75 and 77 turn the test round: true in layer mode, false in direct mode.
    return (mixing && !realtime) || always || ((e == 75 || e == 77) && realtime);
}
