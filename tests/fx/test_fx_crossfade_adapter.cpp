// The crossfade's fast path for display adapters that mix a crossfade themselves (display feature
// 2): with the recording adapter (tests/plugins/kspadapter.c) the renderer hands over the finished
// picture on every frame with blit flags 3 and the last one with 4, straight onto the display and
// for a layer; without the feature, or where the display would not show that picture plainly, it
// mixes as always.
#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/displaybridge.h"
#include "fx/fx_fixture.h"
#include "gfx/blitset.h"
#include "platform/tempdir.h"

#include <fstream>

namespace {

struct framenote {
    uint32_t blitflags;
    int32_t fadelevel;
};

std::vector<framenote> &Notes() {
    static std::vector<framenote> notes;
    return notes;
}
std::string &FramePath() {
    static std::string path;
    return path;
}
// What the adapter's window and the display's window picture showed after frame 1: 0xRRGGBB words.
fxtest::frame &AdapterFrameOne() {
    static fxtest::frame f;
    return f;
}
fxtest::frame &WindowFrameOne() {
    static fxtest::frame f;
    return f;
}

// The adapter's picture of its first window ("KSPF", width, height, 0xAARRGGBB words).
fxtest::frame ReadAdapterFrame() {
    std::ifstream in(FramePath(), std::ios::binary);
    char magic[4] = {};
    uint32_t w = 0, h = 0;
    in.read(magic, 4);
    in.read(reinterpret_cast<char *>(&w), 4);
    in.read(reinterpret_cast<char *>(&h), 4);
    fxtest::frame out;
    if (!in || std::string(magic, 4) != "KSPF" || w != uint32_t(fxtest::kWidth) ||
        h != uint32_t(fxtest::kHeight))
        return out;
    out.resize(size_t(w) * h);
    in.read(reinterpret_cast<char *>(out.data()), std::streamsize(out.size() * 4));
    for (uint32_t &p : out) p &= 0xFFFFFF;
    return in ? out : fxtest::frame{};
}

void Note(transitionfxinfo *ctx) {
    Notes().push_back({ctx->blitflags, ctx->fadelevel});
    if (ctx->frame != 1) return;
    AdapterFrameOne() = ReadAdapterFrame();
    if (ctx->display) WindowFrameOne() = fxtest::ReadWindow(ctx->display->windowbitmap);
}

class FxCrossfadeAdapter : public FxTest {
protected:
    void SetUp() override {
        FxTest::SetUp();
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        FramePath() = dir_ / "frame.kspf";
        setenv("KSPADAPTER_FRAME", FramePath().c_str(), 1);
        SetPluginApiTable(GetPluginApi());
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspadapter.ksp").c_str(), 0, &node), 0);
        adapter_ = node->handle->descriptor;
        Notes().clear();
        AdapterFrameOne().clear();
        SetFxFrameObserver(Note);
    }
    void TearDown() override {
        SetFxFrameObserver(nullptr);
        FreeDisplayLibraryAtShutdown(L); // the adapter closes the windows it still has
        FreePluginLibraries(L);
        FreeLoaderChains();
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        unsetenv("KSPTEST_LOG");
        unsetenv("KSPADAPTER_FRAME");
        FxTest::TearDown();
    }
    // The adapter becomes the display adapter with these display features.
    void Install(uint32_t features) {
        const plugintaginfo tags[] = {{3, 0, features}, {0, 0, 0}};
        ASSERT_EQ(InstallDisplayAdapter(adapter_, 0, tags), 0);
    }

    TempDir dir_;
    plugindescinfo *adapter_ = nullptr;
};

constexpr uint32_t kPlainFrame = BLITF_BACKGROUND | BLITF_NOSHOW;
constexpr uint32_t kHandOver = BLITF_IGNOREREGION | BLITF_NOREPAIR; // 3
constexpr uint32_t kLastHandOver = BLITF_BACKGROUND;                // 4

struct fastpathcase {
    const char *what;
    uint32_t features;
    bool layers;
    bool covered; // ShowLayerFX of a layer that another layer covers in part, else DisplayBrushFX
    bool fast;
};
const fastpathcase kFastPathCases[] = {
    {"feature 2, straight onto the display", 2, false, false, true},
    {"feature 2, on a layer", 2, true, false, true},
    {"other features only", 1 | 16, false, false, false},
    {"no features, on a layer", 0, true, false, false},
    {"feature 2, a layer covered by another", 2, true, true, false},
};

// The covering layer: an 8x8 brush at 10, 10.
bool InCover(int32_t x, int32_t y) { return x >= 10 && x < 18 && y >= 10 && y < 18; }

class FxCrossfadeFastPath : public FxCrossfadeAdapter, public ::testing::WithParamInterface<fastpathcase> {
protected:
    // What is shown: straight drawing reaches the adapter's window at once; the layer engine
    // composes the display's window picture, which the adapter takes when the display presents.
    fxtest::frame Shown(bool layers) { return layers ? Window() : ReadAdapterFrame(); }
};

// A byte moved from the old picture's b toward the new one's n at the level, as the mixing does.
uint32_t Mixed(uint32_t b, uint32_t n, uint32_t level) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((b >> shift) & 0xFF) * (256 - level) + ((n >> shift) & 0xFF) * level) >> 8) << shift;
    return out;
}

TEST_P(FxCrossfadeFastPath, HandsOverTheFinishedPictureOnlyWhereAllowed) {
    const fastpathcase &r = GetParam();
    Install(r.features);
    OpenScene(r.layers);
    uint32_t cover = 0;
    if (r.covered) {
        MakeBrush(4, CreateRGBBitmap(8, 8, 1, nullptr), nullptr);
        ASSERT_EQ(Fx("InsertLayer", {0, KS_TYPE_BRUSH, 1, 0, 0, 1}), 0);
        ASSERT_EQ(Fx("InsertLayer", {0, KS_TYPE_BRUSH, 4, 10, 10}), 0);
        cover = Window()[size_t(12) * fxtest::kWidth + 12];
        ASSERT_NE(cover, fxtest::NewPixel(12, 12));
    }
    Notes().clear();
    AdapterFrameOne().clear();
    WindowFrameOne().clear();
    if (r.covered)
        ASSERT_EQ(Fx("ShowLayerFX", {1, FX_CROSSFADE, FXSPEED_NORMAL}), 0);
    else
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, FX_CROSSFADE, FXSPEED_NORMAL}), 0);
    ASSERT_EQ(Notes().size(), 26u);
    for (size_t i = 0; i < Notes().size(); i++) {
        const uint32_t expected = !r.fast ? kPlainFrame : i + 1 < Notes().size() ? kHandOver : kLastHandOver;
        EXPECT_EQ(Notes()[i].blitflags, expected) << "frame " << i + 1;
        EXPECT_EQ(Notes()[i].fadelevel, std::min<int32_t>(10 * int32_t(i + 1), 255)) << "frame " << i + 1;
    }
    // The fast path hands the adapter the finished picture at once; otherwise the window shows
    // level 10.
    const fxtest::frame newpicture = fxtest::Expected(fxtest::NewPixel);
    if (r.fast) {
        EXPECT_EQ(fxtest::Differences(AdapterFrameOne(), newpicture), 0u);
    }
    const fxtest::frame &one = r.layers ? WindowFrameOne() : AdapterFrameOne();
    ASSERT_EQ(one.size(), newpicture.size());
    if (!r.fast) {
        EXPECT_EQ(one[size_t(150) * fxtest::kWidth + 150],
                  Mixed(fxtest::OldPixel(150, 150), fxtest::NewPixel(150, 150), 10));
    }
    // Either way the end is the new picture (under the covering layer).
    fxtest::frame end = newpicture;
    for (int32_t y = 0; y < fxtest::kHeight && r.covered; y++)
        for (int32_t x = 0; x < fxtest::kWidth; x++)
            if (InCover(x, y)) end[size_t(y) * fxtest::kWidth + size_t(x)] = cover;
    EXPECT_EQ(fxtest::Differences(Shown(r.layers), end), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FxCrossfadeFastPath, ::testing::ValuesIn(kFastPathCases));

} // namespace
