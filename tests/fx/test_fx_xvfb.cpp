// The transitions example run by the player on a private X server: every effect is looked up by
// its constant's name and runs to its end through DisplayTransitionFX, DisplayBrushFX (a brush with
// an alpha channel), ShowLayerFX, HideLayerFX, RemoveLayerFX and UndoFX; an async ShowLayerFX
// stepped by AsyncDrawFrame waits for a key at its middle frame while the window is saved, and its
// end shows the layer whole. Ctrl-C during a long transition, synchronous or async, ends the player
// with status 0 before the next line runs. The sweep looks up all 145 constants by name and runs
// every effect to its end on the window: through DisplayTransitionFX, and the object effects also
// through DisplayBrushFX and HideLayerFX; each end is compared with the picture it must leave.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TransitionsExample = XvfbPlayerTest;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kGreen = 0x20A040, kRed = 0xD02020, kYellow = 0xF0D020;

TEST_F(TransitionsExample, RunsEveryKindOfTransitionToItsEnd) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("middle", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    // Halfway: the async layer's centre is shown, its corners not yet.
    const xvfb::shot middle = xserver.AwaitWindow(
        kWidth, kHeight,
        [](const xvfb::shot &s) { return s.At(160, 100) == kRed && s.At(125, 110) == kGreen; }, &w);
    ASSERT_EQ(middle.rgb.size(), size_t(kWidth) * kHeight) << "no 320x240 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(middle, "transitions_middle.png"));
    ExpectSpots(middle, {
                            {"the crossfaded picture", 5, 5, kGreen},
                            {"the brush with alpha, drawn whole", 30, 30, kYellow},
                            {"the removed layer's place", 300, 200, kGreen},
                            {"the undone layer's place", 15, 200, kGreen},
                        });
    EXPECT_EQ(xserver.PressKey(w, "m"), 0);
    ASSERT_TRUE(player.ReadUntil("done", xvfb::kPatience)) << player.text;
    const xvfb::shot end = xserver.AwaitWindow(
        kWidth, kHeight, [](const xvfb::shot &s) { return s.At(101, 61) == kRed && s.At(218, 138) == kRed; });
    EXPECT_TRUE(xvfb::SaveShot(end, "transitions_end.png"));
    ExpectSpots(end, {
                         {"the layer's top left", 100, 60, kRed},
                         {"the layer's bottom right", 219, 139, kRed},
                         {"beside the layer", 221, 141, kGreen},
                         {"above the layer", 150, 58, kGreen},
                     });
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the key did not end the example";
}

TEST_F(TransitionsExample, CtrlCEndsALongTransition) {
    for (const char *mode : {"vlines", "asyncvlines"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(StartPlayer(testfiles::Example("transitions.ksa"), {"-forceflush", "-mode", mode}));
        ASSERT_TRUE(player.ReadUntil("vlines", xvfb::kPatience)) << player.text;
        // The transition runs: its first columns reach the window.
        const xvfb::shot running = xserver.AwaitWindow(
            kWidth, kHeight, [](const xvfb::shot &s) { return s.At(0, 100) == 0x8030C0; });
        ASSERT_EQ(running.rgb.size(), size_t(kWidth) * kHeight);
        EXPECT_EQ(player.Stop(SIGINT, 30), 0) << player.text;
        EXPECT_EQ(player.text.find("after"), std::string::npos) << "the next line ran";
    }
}

// The effects in id order, and whether only a background picture can run them.
struct sweepeffect {
    const char *name;
    bool background;
};
const sweepeffect kEffects[] = {
    {"HSTRIPES", false},
    {"HSTRIPES2", false},
    {"HSTRIPES4", false},
    {"HSTRIPES8", false},
    {"HSTRIPES16", false},
    {"HSTRIPES32", false},
    {"HSTRIPES64", false},
    {"VSTRIPES", false},
    {"VSTRIPES2", false},
    {"VSTRIPES4", false},
    {"VSTRIPES8", false},
    {"VSTRIPES16", false},
    {"VSTRIPES32", false},
    {"VSTRIPES64", false},
    {"HBLINDS8", false},
    {"HBLINDS16", false},
    {"HBLINDS32", false},
    {"HBLINDS64", false},
    {"HBLINDS128", false},
    {"VBLINDS8", false},
    {"VBLINDS16", false},
    {"VBLINDS32", false},
    {"VBLINDS64", false},
    {"VBLINDS128", false},
    {"VOPENCURTAIN", false},
    {"VCLOSECURTAIN", false},
    {"HOPENCURTAIN", false},
    {"HCLOSECURTAIN", false},
    {"BARS", false},
    {"QUARTERS", false},
    {"REVEALLEFT", false},
    {"REVEALRIGHT", false},
    {"REVEALTOP", false},
    {"REVEALBOTTOM", false},
    {"VLINES2", false},
    {"HLINES2", false},
    {"HLINES", false},
    {"VLINES", false},
    {"RECTCENTER", false},
    {"RECTNORTH", false},
    {"RECTNORTHEAST", false},
    {"RECTEAST", false},
    {"RECTSOUTHEAST", false},
    {"RECTSOUTH", false},
    {"RECTSOUTHWEST", false},
    {"RECTWEST", false},
    {"RECTNORTHWEST", false},
    {"SCROLLLEFT", false},
    {"SCROLLRIGHT", false},
    {"SCROLLTOP", false},
    {"SCROLLBOTTOM", false},
    {"SCROLLNORTHEAST", false},
    {"SCROLLSOUTHEAST", false},
    {"SCROLLSOUTHWEST", false},
    {"SCROLLNORTHWEST", false},
    {"STRETCHLEFT", false},
    {"STRETCHRIGHT", false},
    {"STRETCHTOP", false},
    {"STRETCHBOTTOM", false},
    {"HSTRETCHCENTER", false},
    {"VSTRETCHCENTER", false},
    {"ZOOMCENTER", false},
    {"ZOOMNORTH", false},
    {"ZOOMNORTHEAST", false},
    {"ZOOMEAST", false},
    {"ZOOMSOUTHEAST", false},
    {"ZOOMSOUTH", false},
    {"ZOOMSOUTHWEST", false},
    {"ZOOMWEST", false},
    {"ZOOMNORTHWEST", false},
    {"HFLOWTOP", false},
    {"HFLOWBOTTOM", false},
    {"VFLOWLEFT", false},
    {"VFLOWRIGHT", false},
    {"HOPENGATE", true},
    {"HCLOSEGATE", true},
    {"VOPENGATE", true},
    {"VCLOSEGATE", true},
    {"PUSHLEFT", true},
    {"PUSHRIGHT", true},
    {"PUSHTOP", true},
    {"PUSHBOTTOM", true},
    {"PUZZLE", false},
    {"DIAGONAL", false},
    {"ROLLTOP", false},
    {"ROLLLEFT", false},
    {"WALLPAPERTOP", false},
    {"WALLPAPERLEFT", false},
    {"RECTBACKCENTER", false},
    {"RECTBACKNORTH", false},
    {"RECTBACKNORTHEAST", false},
    {"RECTBACKEAST", false},
    {"RECTBACKSOUTHEAST", false},
    {"RECTBACKSOUTH", false},
    {"RECTBACKSOUTHWEST", false},
    {"RECTBACKWEST", false},
    {"RECTBACKNORTHWEST", false},
    {"CLOCKWIPE", false},
    {"STAR", false},
    {"HSTRANGEPUSH", false},
    {"VSTRANGEPUSH", false},
    {"SLIDELEFT", true},
    {"SLIDERIGHT", true},
    {"SLIDETOP", true},
    {"SLIDEBOTTOM", true},
    {"SPIRAL", false},
    {"SWISS", false},
    {"QUADRECT", false},
    {"HSPLIT", false},
    {"VSPLIT", false},
    {"UPNDOWN", false},
    {"CARDTOP", true},
    {"CARDBOTTOM", true},
    {"SUN", false},
    {"CROSSFADE", false},
    {"FADE", false},
    {"BLEND", false},
    {"ZOOMIN", true},
    {"ZOOMOUT", true},
    {"CRUSHLEFT", true},
    {"CRUSHRIGHT", true},
    {"CRUSHTOP", true},
    {"CRUSHBOTTOM", true},
    {"VFLIPCOIN", true},
    {"VLOWFLIPCOIN", true},
    {"HFLIPCOIN", true},
    {"HLOWFLIPCOIN", true},
    {"TURNDOWNTOP", true},
    {"TURNDOWNBOTTOM", true},
    {"TURNDOWNLEFT", true},
    {"TURNDOWNRIGHT", true},
    {"PIXELZOOM1", false},
    {"PIXELZOOM2", true},
    {"WATER1", false},
    {"WATER2", false},
    {"WATER3", false},
    {"WATER4", false},
    {"STRUDEL", false},
    {"DISSOLVE", false},
};
static_assert(std::size(kEffects) == 139, "every effect id but 113");

constexpr uint32_t kBlue = 0x2040C0;

// What the window must show: the whole picture in one colour, and a rectangle in another.
struct sweepmodel {
    uint32_t picture = 0, rect = 0;
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t At(int px, int py) const {
        return px >= x && px < x + w && py >= y && py < y + h ? rect : picture;
    }
    // The first pixel of the shot that differs: its x + y * width, else -1.
    int FirstDifference(const xvfb::shot &s) const {
        if (s.width != kWidth || s.height != kHeight) return 0;
        for (int py = 0; py < kHeight; py++)
            for (int px = 0; px < kWidth; px++)
                if (s.At(px, py) != At(px, py)) return px + py * kWidth;
        return -1;
    }
};

// The effects to sweep: the names KS_FX_SWEEP lists (separated by commas), else every effect.
std::vector<sweepeffect> SweptEffects() {
    const char *only = std::getenv("KS_FX_SWEEP");
    std::vector<sweepeffect> chosen;
    const std::string list = only ? "," + std::string(only) + "," : "";
    for (const sweepeffect &e : kEffects)
        if (list.empty() || list.find("," + std::string(e.name) + ",") != std::string::npos)
            chosen.push_back(e);
    return chosen;
}

TEST_F(TransitionsExample, SweepsEveryEffectToItsEnd) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    const std::vector<sweepeffect> effects = SweptEffects();
    std::vector<std::string> args = {"-forceflush", "-mode", "sweep"};
    if (std::getenv("KS_FX_SWEEP")) {
        std::string list = ",";
        for (const sweepeffect &e : effects) list += std::string(e.name) + ",";
        args.insert(args.end(), {"-effects", list});
    }
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions.ksa"), args));
    ASSERT_TRUE(player.ReadUntil("constants 145\n", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    int step = 0;
    sweepmodel model{};
    // One end: the player names it, the window comes to show the model, the key n goes on.
    // With a png name the end is saved, to be looked at.
    auto end = [&](const std::string &line, const std::string &what, const std::string &png = "") {
        SCOPED_TRACE(what);
        if (!player.ReadUntil(line + "\n", xvfb::kPatience)) {
            ADD_FAILURE() << "no \"" << line << "\": " << player.text;
            return false;
        }
        const xvfb::shot shown = xserver.AwaitWindow(
            kWidth, kHeight, [&](const xvfb::shot &s) { return model.FirstDifference(s) < 0; },
            w ? nullptr : &w);
        const int at = model.FirstDifference(shown);
        if (at >= 0) {
            xvfb::SaveShot(shown, "sweep_failed.png");
            ADD_FAILURE() << "pixel " << at % kWidth << ", " << at / kWidth
                          << " of the end differs (saved as "
                          << "sweep_failed.png)";
            return false;
        }
        if (!png.empty()) {
            EXPECT_TRUE(xvfb::SaveShot(shown, png));
        }
        return xserver.PressKey(w, "n") == 0;
    };
    // Pass 1: each effect brings the other picture, green (3) and blue (4) in turn.
    uint32_t picture = kGreen;
    for (size_t i = 0; i < effects.size(); i++) {
        model = sweepmodel{picture};
        ASSERT_TRUE(end("end " + std::to_string(step++) + " " + effects[i].name, "DisplayTransitionFX",
                        i + 1 == effects.size() ? "sweep_pictures.png" : ""));
        picture = picture == kGreen ? kBlue : kGreen;
    }
    // Pass 2: red and yellow brushes in turn at 100, 60 over the last picture.
    const uint32_t clean = picture, drawn = model.picture;
    uint32_t brush = kRed;
    for (const sweepeffect &e : effects) {
        if (e.background) continue;
        model = sweepmodel{drawn, brush, 100, 60, 120, 80};
        ASSERT_TRUE(end("end " + std::to_string(step++) + " " + e.name, "DisplayBrushFX",
                        brush == kYellow ? "sweep_brushes.png" : ""));
        brush = brush == kRed ? kYellow : kRed;
    }
    // Pass 3: a picture no brush touched, layers on; a red layer at 180, 140 is hidden each time.
    model = sweepmodel{clean};
    ASSERT_TRUE(end("layers " + std::to_string(clean == kGreen ? 3 : 4), "EnableLayers"));
    for (const sweepeffect &e : effects) {
        if (e.background) continue;
        ASSERT_TRUE(end("end " + std::to_string(step++) + " " + e.name, "HideLayerFX", "sweep_layers.png"));
    }
    ASSERT_TRUE(player.ReadUntil("swept " + std::to_string(step), xvfb::kPatience)) << player.text;
    EXPECT_EQ(player.Finish(30), 0) << player.text;
}

} // namespace
