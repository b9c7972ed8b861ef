// Videos as layers and the display's side of videos, with the display, graphics, brush, layers and
// video libraries in one machine on the dummy video driver: PlayVideo with "uselayer" and the layer
// commands on the video's layer, DisplayVideoFrame's still frames against FFmpeg's pictures, its
// refusals (a video read through a forward-only file adapter cannot seek), and what the display code
// now asks of videos: the video-area mask in the window blit, held frames after a full redraw,
// suspension while the window is made again, and relayout when the display changes its size.
#include "../../draw/drawlibs_fixture.h"
#include "gfx/fills.h"

#include "core/files/filestream.h"
#include "display/displaysize.h"
#include "display/displaywindow.h"
#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "display/videoframes.h"
#include "media/sound/channels.h"
#include "media/video/videolayers.h"
#include "media/video/videolib.h"
#include "media/video/videos.h"
#include "support/xvfb.h"
#include "video_corpus.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace videotest;

constexpr uint32_t kBack = 0x203040;

// A file adapter that reads real files forward only, as a pipe or a network stream would.
struct forwardfile {
    FILE *file;
};
void *ForwardOpen(const char *name, int32_t, const fileadaptertag *tags) {
    FILE *f = std::fopen(name, "rb");
    if (!f) return nullptr;
    *reinterpret_cast<uint32_t *>(tags[0].value) |= FSSTATUS_NOSEEK;
    return new forwardfile{f};
}
int ForwardClose(void *h) {
    auto *f = static_cast<forwardfile *>(h);
    std::fclose(f->file);
    delete f;
    return 0;
}
int64_t ForwardRead(void *h, void *buffer, int64_t count) {
    return int64_t(std::fread(buffer, 1, size_t(count), static_cast<forwardfile *>(h)->file));
}
int ForwardGetC(void *h) { return std::fgetc(static_cast<forwardfile *>(h)->file); }
int64_t ForwardSeek(void *h, int64_t offset, int mode) {
    FILE *f = static_cast<forwardfile *>(h)->file;
    const int64_t old = std::ftell(f);
    std::fseek(f, long(offset), mode == 0 ? SEEK_CUR : mode == 1 ? SEEK_SET : SEEK_END);
    return old;
}
int ForwardEof(void *h) { return std::feof(static_cast<forwardfile *>(h)->file); }
int ForwardFStat(void *h, uint32_t, adapterstatinfo *record, void *) {
    struct stat st {};
    if (fstat(fileno(static_cast<forwardfile *>(h)->file), &st) != 0) return 0;
    record->size = int64_t(st.st_size);
    return 1;
}
fileadapterinfo g_forward{}; // the test's adapter (main thread)
fileadapterinfo *WalkForward(fileadapteriterator *it) {
    if (it->cursor || !CheckLoaderAllowed(it->loaders, g_forward.name, 1)) return nullptr;
    it->cursor = &g_forward;
    return &g_forward;
}

uint32_t GetVideoPlayerStatsDelivered(videoplayerinfo *player) {
    videoplayerstats s{};
    GetVideoPlayerStats(player, &s);
    return s.delivered;
}

class VideoLayers : public DrawLibrariesTest {
protected:
    static void SetUpTestSuite() { made_ = MakeCorpus(); }
    static void TearDownTestSuite() { CloseAudioOutput(); }
    void SetUp() override {
        ASSERT_TRUE(made_) << "tests/media/video/make_video_fixtures failed";
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0 || InitVideoLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        SetFileAdapterWalker(nullptr);
        FreeVideoLibrary(L);
        DrawLibrariesTest::TearDown();
        FreeLayersLibrary(nullptr);
    }
    // Display 1, 320 x 240, layers on or off.
    void Show(bool layers) {
        ASSERT_EQ(
            Create(
                1,
                {{"width", 320}, {"height", 240}, {"color", double(kBack)}, {"layers", layers ? 1.0 : 0.0}}),
            0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
    }
    int Open(int id, const std::string &file, const char *adapter = nullptr) {
        return Call("OpenVideo", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, File(file).c_str());
            if (adapter) PushTags(S, {{"adapter", 0, adapter}});
        });
    }
    // A command with number arguments and, when given, a table last.
    int Cmd(const char *command, const std::vector<double> &args, const std::vector<tagvalue> &table = {}) {
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            if (!table.empty()) PushTags(S, table);
        });
    }
    videoarrayinfo *Video(int id) {
        videoarrayinfo *v = nullptr;
        return FindVideo(ksidinfo{id, nullptr}, &v, 0) == 0 ? v : nullptr;
    }
    uint32_t Window(int x, int y) { return Pixel(d->windowbitmap, x, y); }
    // The window's pixels as a PNG in the build folder, for a look.
    bool SaveWindow(const std::string &name) {
        xvfb::shot shot{int(d->width), int(d->height), {}};
        for (int y = 0; y < shot.height; y++)
            for (int x = 0; x < shot.width; x++) shot.rgb.push_back(Window(x, y) & 0xFFFFFF);
        return xvfb::SaveShot(shot, name);
    }
    // The records on the video list, closed ones and copies included.
    static int Videos() {
        int n = 0;
        for (videoarrayinfo *v = *VideoListHead(); v; v = v->next) n++;
        return n;
    }
    // The main thread's part: queued frames are drawn until the condition holds (deadline seconds).
    bool Pump(const std::function<bool()> &done, double seconds) {
        return WaitFor(
            [&] {
                DrawPendingVideoFrames(L);
                return done();
            },
            seconds);
    }
    // PSNR of the window's w x h area at x, y against frame n of FFmpeg's BGRA decode of a clip.
    double WindowPsnr(int x, int y, int w, int h, const std::string &bgra, int n) {
        const std::string theirs = TempDir::Read(File(bgra));
        const size_t size = size_t(w) * h * 4;
        if (theirs.size() < size * (n + 1)) return 0;
        std::vector<uint32_t> ours;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) ours.push_back(Window(x + i, y + j));
        return Psnr(ours.data(), reinterpret_cast<const uint8_t *>(theirs.data()) + size * n, ours.size());
    }
    static inline bool made_ = false;
    displayarrayinfo *d = nullptr;
};

TEST_F(VideoLayers, PlayVideoIntoALayerAndTheLayerCommands) {
    Show(true);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 20, 30}, {{"uselayer", 1}}), 0);
    bgpicarrayinfo *target = CurrentDrawTarget();
    ASSERT_EQ(CountLayers(target), 1);
    EXPECT_EQ(GetLayerByIndex(target, 1)->type, KS_TYPE_VIDEO);
    videoarrayinfo *v = Video(1);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PLAYING});
    // The layer starts black and then shows the pictures, at the layer's place only.
    ASSERT_TRUE(Pump([&] { return Window(20 + 80, 30 + 60) != 0; }, 20));
    EXPECT_EQ(Window(19, 30), kBack);
    EXPECT_EQ(Window(20 + 160, 30), kBack);
    // Layer videos are no rectangles on the display: no hit, no mask, no direct commands.
    EXPECT_EQ(IsPointOnVideo(d, 25, 35), 0);
    EXPECT_EQ(BuildVideoAreaMask(d->windowbitmap, d), nullptr);
    const struct {
        const char *command;
        std::vector<double> args;
        int error;
    } refused[] = {
        {"SetVideoPosition", {1, 0, 0}, ERR_VIDLAYERFUNC},
        {"SetVideoSize", {1, 10, 10}, ERR_VIDLAYERFUNC},
        {"PlayVideo", {1}, ERR_VIDPLAYING},
        {"ResumeLayer", {1}, ERR_VIDNOTPAUSED},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Cmd(c.command, c.args), c.error);
    }
    // The layers library reaches the layer's video.
    ASSERT_EQ(Cmd("PauseLayer", {1}), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PAUSED});
    ASSERT_EQ(Cmd("ResumeLayer", {1}), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PLAYING});
    ASSERT_TRUE(Pump([&] { return v->state.load() == VIDSTATE_ENDED; }, 30));
    DrawPendingVideoFrames(L);
    // The last picture stays on the layer.
    EXPECT_NE(Window(20 + 80, 30 + 60), 0u);
    EXPECT_NE(Window(20 + 80, 30 + 60), kBack);
    // Removing the layer stops its video, which then plays on the display again.
    ASSERT_EQ(Cmd("RemoveLayer", {1}), 0);
    EXPECT_EQ(CountLayers(target), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_STOPPED});
    EXPECT_EQ(Window(20 + 80, 30 + 60), kBack);
    ASSERT_EQ(Cmd("PlayVideo", {1}), 0);
    EXPECT_EQ(IsPointOnVideo(d, 5, 5), 1);
    ASSERT_EQ(Cmd("StopVideo", {1}), 0);
    // Without layers a layer cannot be asked for.
    ASSERT_EQ(Cmd("DisableLayers", {}), 0);
    EXPECT_EQ(Cmd("PlayVideo", {1, 0, 0}, {{"uselayer", 1}}), ERR_NOLAYERS);
}

// A second layer of a video, or a still frame of one that plays, comes from a private copy of it:
// the same file under an identifier of its own, free pending from its birth, which goes once no
// layer shows it; the video itself plays on undisturbed.
TEST_F(VideoLayers, AnotherLayerOfAVideoShowsAPrivateCopy) {
    Show(true);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("SetVideoVolume", {1, 20}), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 0, 0}, {{"uselayer", 1}}), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 160, 0}, {{"uselayer", 1}}), 0);
    bgpicarrayinfo *target = CurrentDrawTarget();
    ASSERT_EQ(CountLayers(target), 2);
    const ksidinfo source = GetLayerByIndex(target, 2)->source;
    EXPECT_EQ(source.number, 0);
    videoarrayinfo *copy = nullptr;
    ASSERT_EQ(FindVideo(source, &copy, FINDVIDEO_PENDING), 0);
    ASSERT_NE(copy, Video(1));
    EXPECT_EQ(copy->shown.freepending, 1u);
    EXPECT_EQ(copy->volume, 20u);
    EXPECT_EQ(copy->state.load(), uint32_t{VIDSTATE_PLAYING});
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_PLAYING});
    ASSERT_TRUE(Pump([&] { return Window(80, 60) != 0 && Window(160 + 80, 60) != 0; }, 20));
    // A still frame of the playing video: one more copy.
    ASSERT_EQ(Cmd("DisplayVideoFrame", {1, 0, 120, 0}), 0);
    EXPECT_EQ(CountLayers(target), 3);
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_PLAYING});
    EXPECT_EQ(Videos(), 3);
    // Each copy goes with its layer; the video stays with its own.
    ASSERT_EQ(Cmd("RemoveLayer", {3}), 0);
    EXPECT_EQ(Videos(), 2);
    ASSERT_EQ(Cmd("RemoveLayer", {2}), 0);
    EXPECT_EQ(Videos(), 1);
    EXPECT_EQ(FindVideo(source, &copy, FINDVIDEO_PENDING), ERR_FINDARRAY);
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_PLAYING});
    ASSERT_EQ(Cmd("StopVideo", {1}), 0);
}

// CloseVideo of a video that a layer shows: the layer keeps it and goes on showing it, the number
// answers no more and opens a new video at once, and the old one is freed with its last layer.
TEST_F(VideoLayers, AClosedVideoLivesOnInItsLayer) {
    Show(true);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 0, 0}, {{"uselayer", 1}}), 0);
    ASSERT_EQ(Cmd("PauseLayer", {1}), 0);
    videoarrayinfo *v = Video(1);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(Cmd("CloseVideo", {1}), 0);
    bgpicarrayinfo *target = CurrentDrawTarget();
    const ksidinfo anonymous{0, v};
    EXPECT_TRUE(SameObjectId(GetLayerByIndex(target, 1)->source, anonymous));
    EXPECT_EQ(v->shown.freepending, 1u);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PAUSED});
    videoarrayinfo *found = nullptr;
    EXPECT_EQ(FindVideo(anonymous, &found, 0), ERR_FINDARRAY);
    EXPECT_EQ(FindVideo(anonymous, &found, FINDVIDEO_PENDING), 0);
    EXPECT_EQ(found, v);
    // The script's number no longer reaches it.
    const struct {
        const char *command;
        std::vector<double> args;
    } gone[] = {{"PlayVideo", {1}},           {"StopVideo", {1}},         {"ResumeVideo", {1}},
                {"SeekVideo", {1, 10}},       {"SetVideoVolume", {1, 5}}, {"DisplayVideoFrame", {1, 0, 0, 0}},
                {"GetVideoFrame", {5, 1, 1}}, {"CloseVideo", {1}}};
    for (const auto &c : gone) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Cmd(c.command, c.args), ERR_FINDVIDEO);
    }
    // The number opens another video while the closed one plays on in its layer to its end.
    ASSERT_EQ(Open(1, "pal.cdxl"), 0);
    ASSERT_NE(Video(1), v);
    EXPECT_EQ(Video(1)->naturalwidth, 40u);
    EXPECT_EQ(Videos(), 2);
    ASSERT_EQ(Cmd("ResumeLayer", {1}), 0);
    ASSERT_TRUE(Pump([&] { return v->state.load() == VIDSTATE_ENDED; }, 30));
    DrawPendingVideoFrames(L);
    EXPECT_NE(Window(80, 60), 0u);
    EXPECT_NE(Window(80, 60), kBack);
    // Opening a number over a video that a layer shows closes it the same way.
    ASSERT_EQ(Cmd("DisplayVideoFrame", {1, 200, 150, 0}), 0);
    videoarrayinfo *cdxl = Video(1);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    EXPECT_NE(Video(1), cdxl);
    EXPECT_EQ(cdxl->shown.freepending, 1u);
    EXPECT_EQ(Videos(), 3);
    EXPECT_TRUE(SaveWindow("video_closed_layers.png"));
    // Each closed video goes with its last layer; the open one stays.
    ASSERT_EQ(Cmd("RemoveLayer", {1}), 0);
    EXPECT_EQ(Videos(), 2);
    ASSERT_EQ(Cmd("RemoveLayer", {1}), 0);
    EXPECT_EQ(Videos(), 1);
    EXPECT_EQ(*VideoListHead(), Video(1));
    // A video that no layer shows is freed at once.
    ASSERT_EQ(Cmd("CloseVideo", {1}), 0);
    EXPECT_EQ(Videos(), 0);
}

// The soundtrack's channel of a closed video follows it to its anonymous identifier: the channel
// reports it, and a sound taking that channel stops the closed video, not a new one of the number.
TEST_F(VideoLayers, AClosedVideosChannelFollowsIt) {
    Show(true);
    ASSERT_EQ(Open(1, "h264_aac.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 0, 0}, {{"uselayer", 1}, {"channel", 2}}), 0);
    ASSERT_EQ(Cmd("PauseLayer", {1}), 0);
    videoarrayinfo *closed = Video(1);
    const auto status = [](ksidinfo *id) {
        int32_t type = 0;
        return GetChannelStatus(1, &type, id) == 0 ? type : -1;
    };
    ksidinfo owner{};
    ASSERT_EQ(status(&owner), KS_TYPE_VIDEO) << "the soundtrack has no channel";
    EXPECT_TRUE(SameObjectId(owner, ksidinfo{1, nullptr}));
    ASSERT_EQ(Cmd("CloseVideo", {1}), 0);
    ASSERT_EQ(status(&owner), KS_TYPE_VIDEO);
    EXPECT_TRUE(SameObjectId(owner, ksidinfo{0, closed}));
    ASSERT_EQ(Open(1, "h264_aac.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 160, 120}, {{"channel", 3}}), 0);
    ASSERT_EQ(Cmd("PauseVideo", {1}), 0);
    ASSERT_EQ(StopChannelSound(1), 0);
    EXPECT_EQ(closed->state.load(), uint32_t{VIDSTATE_STOPPED});
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_PAUSED});
    ASSERT_EQ(Cmd("StopVideo", {1}), 0);
    ASSERT_EQ(Cmd("RemoveLayer", {1}), 0);
    EXPECT_EQ(Videos(), 1);
}

// PlayLayer on a layer whose video plays into another layer, or that another layer shows, starts a
// private copy into this layer, and the layer takes the copy's identifier: its commands then reach
// the copy, and the other layer keeps its own video.
TEST_F(VideoLayers, PlayLayerOfASharedVideoPlaysACopyInThatLayer) {
    Show(true);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    videoarrayinfo *v = Video(1);
    ASSERT_EQ(Cmd("PlayVideo", {1, 0, 0}, {{"uselayer", 1}}), 0);
    ASSERT_EQ(Cmd("PauseLayer", {1}), 0);
    ASSERT_EQ(Cmd("CopyLayer", {1, 0}), 0);
    ASSERT_EQ(Cmd("TranslateLayer", {2, 160, 0}), 0);
    bgpicarrayinfo *target = CurrentDrawTarget();
    ksLayer *second = GetLayerByIndex(target, 2);
    EXPECT_TRUE(SameObjectId(second->source, v->header.id));
    ASSERT_EQ(Cmd("PlayLayer", {2}), 0);
    ASSERT_EQ(Cmd("PauseLayer", {2}), 0);
    second = GetLayerByIndex(target, 2);
    videoarrayinfo *copy = nullptr;
    ASSERT_EQ(FindVideo(second->source, &copy, FINDVIDEO_PENDING), 0);
    ASSERT_NE(copy, v);
    EXPECT_EQ(second->source.number, 0);
    EXPECT_EQ(copy->shown.freepending, 1u);
    EXPECT_EQ(FindVideoLayer(copy), second);
    EXPECT_EQ(copy->state.load(), uint32_t{VIDSTATE_PAUSED});
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PAUSED});
    // Each layer reaches its own video.
    EXPECT_EQ(Cmd("PlayLayer", {1}), ERR_VIDPAUSED);
    EXPECT_EQ(Cmd("PlayLayer", {2}), ERR_VIDPAUSED);
    ASSERT_EQ(Cmd("ResumeLayer", {2}), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PAUSED});
    ASSERT_TRUE(Pump([&] { return copy->state.load() == VIDSTATE_ENDED; }, 30));
    DrawPendingVideoFrames(L);
    EXPECT_NE(Window(160 + 80, 60), 0u);
    EXPECT_NE(Window(160 + 80, 60), kBack);
    EXPECT_TRUE(SaveWindow("video_playlayer_copy.png"));
    EXPECT_EQ(Videos(), 2);
    ASSERT_EQ(Cmd("RemoveLayer", {2}), 0);
    EXPECT_EQ(Videos(), 1);
    ASSERT_EQ(Cmd("RemoveLayer", {1}), 0);
    // A stopped video that two layers show as a still frame: each layer plays a video of its own.
    ASSERT_EQ(Cmd("DisplayVideoFrame", {1, 0, 0, 0}), 0);
    ASSERT_EQ(Cmd("CopyLayer", {1, 0}), 0);
    for (int layer : {2, 1}) {
        SCOPED_TRACE(layer);
        ASSERT_EQ(Cmd("PlayLayer", {double(layer)}), 0);
    }
    const ksidinfo first = GetLayerByIndex(target, 1)->source, other = GetLayerByIndex(target, 2)->source;
    EXPECT_FALSE(SameObjectId(first, other));
    EXPECT_EQ(Videos(), 2);
    for (const ksidinfo &id : {first, other}) {
        videoarrayinfo *shown = nullptr;
        ASSERT_EQ(FindVideo(id, &shown, FINDVIDEO_PENDING), 0);
        EXPECT_NE(shown->state.load(), uint32_t{VIDSTATE_STOPPED});
        EXPECT_EQ(shown->layer, 1u);
    }
    ASSERT_EQ(Cmd("RemoveLayer", {2}), 0);
    ASSERT_EQ(Cmd("RemoveLayer", {1}), 0);
    EXPECT_EQ(Videos(), 1);
}

TEST_F(VideoLayers, DisplayVideoFrameShowsFfmpegsPictureAsALayer) {
    Show(true);
    ASSERT_EQ(Open(1, "h264_aac.mp4"), 0);
    const uint32_t duration = Video(1)->duration;
    // 1000 ms is picture 25 at 25 pictures a second; 0 the first.
    const struct {
        uint32_t time;
        int x, y, frame;
    } cases[] = {{1000, 10, 20, 25}, {0, 150, 100, 0}, {1040, 0, 0, 26}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_EQ(Cmd("DisplayVideoFrame", {1, double(c.x), double(c.y), double(c.time)}), 0);
        EXPECT_GE(WindowPsnr(c.x, c.y, 160, 120, "h264_aac.bgra", c.frame), 45.0);
    }
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 3);
    EXPECT_EQ(GetLayerByIndex(CurrentDrawTarget(), 3)->type, KS_TYPE_VIDEO);
    const struct {
        std::vector<double> args;
        int error;
    } refused[] = {
        {{1, 0, 0, double(duration)}, ERR_SEEKRANGE},
        {{1, 0, 0, -5}, ERR_SEEKRANGE},
        {{9, 0, 0, 0}, ERR_FINDVIDEO},
    };
    for (const auto &c : refused) EXPECT_EQ(Cmd("DisplayVideoFrame", c.args), c.error);
    // A video that layers show grabs no brushes.
    EXPECT_EQ(Cmd("GetVideoFrame", {5, 1, 1}), ERR_WRONGUSAGE);
    ASSERT_EQ(Cmd("DisableLayers", {}), 0);
    EXPECT_EQ(Cmd("DisplayVideoFrame", {1, 0, 0, 0}), ERR_NOLAYERS);
}

TEST_F(VideoLayers, AForwardOnlyVideoShowsOnlyItsFirstPicture) {
    g_forward = fileadapterinfo{};
    g_forward.name = "forwardfs";
    g_forward.FOpen = ForwardOpen, g_forward.FClose = ForwardClose, g_forward.FRead = ForwardRead;
    g_forward.FGetC = ForwardGetC, g_forward.FSeek = ForwardSeek, g_forward.FEof = ForwardEof;
    g_forward.FStat = ForwardFStat;
    SetFileAdapterWalker(WalkForward);
    Show(true);
    ASSERT_EQ(Open(1, "pal.cdxl", "forwardfs"), 0);
    EXPECT_EQ(Video(1)->seekable, 0u);
    const struct {
        const char *command;
        std::vector<double> args;
        int error;
    } cases[] = {
        {"DisplayVideoFrame", {1, 0, 0, 10}, ERR_SEEKFORMAT},
        {"SeekVideo", {1, 10}, ERR_SEEKFORMAT},
        {"DisplayVideoFrame", {1, 0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Cmd(c.command, c.args), c.error);
    }
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 1);
    EXPECT_GE(WindowPsnr(0, 0, 40, 10, "pal.bgra", 0), 45.0);
}

// Without layers a video cannot play over a BGPic that has transparency; a layer can show it.
TEST_F(VideoLayers, TransparentBGPicsTakeVideosOnlyAsLayers) {
    ASSERT_NE(MakeHalfAlphaBGPic(7, 0x112233), nullptr);
    ASSERT_EQ(Create(1, {{"bgpic", 7}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    d = Display(1);
    ASSERT_EQ(Open(1, "pal.cdxl"), 0);
    EXPECT_EQ(Cmd("PlayVideo", {1}), ERR_VIDEOTRANS);
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_STOPPED});
    ASSERT_EQ(Cmd("EnableLayers", {}), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 0, 0}, {{"uselayer", 1}}), 0);
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_PLAYING});
    ASSERT_EQ(Cmd("StopVideo", {1}), 0);
}

TEST_F(VideoLayers, TheWindowBlitLeavesPlayingVideosAlone) {
    Show(false);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, -50, 10}), 0);
    videoarrayinfo *v = Video(1);
    // The frames arrive at display x 0 with the source's x 50.
    ASSERT_TRUE(Pump([&] { return Window(5, 15) != kBack; }, 20));
    // A full redraw of the display (a new colour under the video) keeps the video's area.
    FillRGBRect(d->bgpic->bitmaps.rgb, 0, 0, 320, 240, 0x00FF00);
    PresentDisplay(d);
    EXPECT_EQ(Window(200, 200), 0x00FF00u);
    EXPECT_NE(Window(5, 15), 0x00FF00u);
    EXPECT_EQ(Window(5, 130 + 5), 0x00FF00u);
    // Paused, the frame is held across a full present, which draws it again.
    ASSERT_EQ(Cmd("PauseVideo", {1}), 0);
    DrawPendingVideoFrames(L);
    const uint32_t held = Window(5, 15);
    PresentDisplay(d);
    EXPECT_EQ(Window(5, 15), held);
    ASSERT_EQ(Cmd("ResumeVideo", {1}), 0);
    // The window is closed and made again: the video is suspended meanwhile and goes on.
    ASSERT_EQ(Cmd("CloseDisplay", {1}), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_SUSPENDED});
    ASSERT_EQ(Cmd("OpenDisplay", {1}), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PLAYING});
    const uint32_t before = v->player ? GetVideoPlayerStatsDelivered(v->player) : 0;
    ASSERT_TRUE(Pump([&] { return GetVideoPlayerStatsDelivered(v->player) > before + 2; }, 20));
    ASSERT_EQ(Cmd("StopVideo", {1}), 0);
    EXPECT_EQ(Window(5, 15), 0x00FF00u);
}

// A display that scales its layers to a window of a new size takes its videos' rectangles with it.
TEST_F(VideoLayers, AResizedScalingDisplayMovesItsVideos) {
    ASSERT_EQ(
        Create(
            1,
            {{"width", 320}, {"height", 240}, {"scalemode", 2}, {"scalewidth", 320}, {"scaleheight", 240}}),
        0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    d = Display(1);
    ASSERT_EQ(Open(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {1, 10, 20}), 0);
    videoarrayinfo *v = Video(1);
    const struct {
        int width, height;
        int x, y, w, h; // the video's rectangle on the display afterwards
    } sizes[] = {{640, 480, 20, 40, 320, 240}, {160, 120, 5, 10, 80, 60}, {320, 240, 10, 20, 160, 120}};
    for (const auto &c : sizes) {
        SCOPED_TRACE(c.width);
        // As when the user drags the window to that size.
        ASSERT_EQ(
            ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, c.width, c.height, 0, 0, 0, RESIZE_USER),
            0);
        EXPECT_EQ(v->scaledx, c.x);
        EXPECT_EQ(v->scaledy, c.y);
        int32_t x, y, w, h;
        GetVideoPlayerRect(v->player, &x, &y, &w, &h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(IsPointOnVideo(d, c.x + c.w - 1, c.y), 1);
        EXPECT_EQ(IsPointOnVideo(d, c.x + c.w, c.y), 0);
    }
    ASSERT_EQ(Cmd("StopVideo", {1}), 0);
}

} // namespace
