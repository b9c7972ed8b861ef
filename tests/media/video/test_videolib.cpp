// The video library called as the interpreter calls it, with the display and brush libraries beside
// it on the dummy video driver: the commands' errors and edge cases, grabs into brushes, playback
// on a display with its states, frames queued for the display, and DumpVideo's files.
#include "display/bgpic/bgpic.h"
#include "display/videoframes.h"
#include "gfx/bitmap.h"
#include "image/brush.h"
#include "image/brushlib.h"
#include "media/sound/channels.h"
#include "media/video/videolib.h"
#include "media/video/videoplayer.h"
#include "media/video/videos.h"
#include "platform/os/ksos.h"

#include "core/errors/errors.h"
#include "display/display_fixture.h"
#include "video_corpus.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace videotest;

// Every test runs on a fresh display fixture with the brush and video libraries started on top.
// Commands go in through Cmd, which hands back their error code, and the outcome is then read from
// the video's own record, from the display's frame list under its lock, or from files written.
class VideoLibrary : public DisplayLibTest {
protected:
    // The clips are made once for the suite. The result is kept in made_ so that SetUp can fail
    // each test with a message instead of letting it run without clips.
    static void SetUpTestSuite() { made_ = MakeCorpus(); }
    static void TearDownTestSuite() { CloseAudioOutput(); }
    void SetUp() override {
        ASSERT_TRUE(made_) << "tests/media/video/make_video_fixtures failed";
        DisplayLibTest::SetUp();
        // A throw inside Run comes back as a result other than 0, so a library that does not start
        // stops the test here. The globals table is on the stack before either init function is
        // called.
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitBrushLibrary(S) != 0 || InitVideoLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    // The reverse of SetUp: videos go first, while the brush library, the display and L still
    // exist. Tests rely on this to close the clips they leave open.
    void TearDown() override {
        FreeVideoLibrary(L);
        FreeBrushLibrary(L);
        DisplayLibTest::TearDown();
    }
    // Arguments are written as text: "nil" is nil, a leading $ makes a string of the rest, and
    // anything else must be a number that std::stod can read. So "$50%" arrives as the string 50%,
    // "100" as a number and "nan" as a NaN. An empty argument would make std::stod throw.
    int Cmd(const char *command, const std::vector<std::string> &args) {
        return Call(command, [&](vmstateinfo *S) {
            for (const std::string &a : args) {
                if (a == "nil")
                    vm_PushNil(S);
                else if (a[0] == '$')
                    vm_PushString(S, a.c_str() + 1);
                else
                    vm_PushNumber(S, std::stod(a));
            }
        });
    }
    int OpenClip(int id, const std::string &file) {
        return Cmd("OpenVideo", {std::to_string(id), "$" + File(file)});
    }
    // Null when no video has this number. The tests use the result unchecked, so call it only for
    // a clip that has opened.
    videoarrayinfo *Video(int id) {
        videoarrayinfo *v = nullptr;
        return FindVideo(ksidinfo{id, nullptr}, &v, 0) == 0 ? v : nullptr;
    }
    // A display of 320x240 that videos play on.
    void ShowDisplay() {
        ASSERT_EQ(Create(1, {{"width", 320}, {"height", 240}}), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    }
    // A frame is queued on the display (within 20 s).
    static bool FrameQueued(displayarrayinfo *d) {
        // The refresh thread changes the list, so each look takes framelock. It is held for one
        // look only, which lets that thread queue a frame between two polls. False means the time
        // ran out.
        return WaitFor(
            [&] {
                std::lock_guard<std::mutex> hold(*d->framelock);
                return d->videoframes != nullptr;
            },
            20);
    }
    static inline bool made_ = false;
};

TEST_F(VideoLibrary, SeekVolumeAndStateErrors) {
    ASSERT_EQ(OpenClip(1, "h264_aac.mp4"), 0);
    const uint32_t duration = Video(1)->duration;
    ASSERT_GT(duration, 1000u);
    // The rows run in order on one clip that is open but never started, which is why pause, resume
    // and stop are refused. Positions run from 0 to duration - 1. Frame 0 is refused because
    // GetVideoFrame counts pictures from 1, and its fourth argument set to 1 makes the second a
    // time.
    const struct {
        const char *command;
        std::vector<std::string> args;
        int error;
    } cases[] = {
        {"SeekVideo", {"1", std::to_string(duration - 1)}, 0},
        {"SeekVideo", {"1", std::to_string(duration)}, ERR_SEEKRANGE},
        {"SeekVideo", {"1", "-5"}, ERR_SEEKRANGE},
        {"PauseVideo", {"1"}, ERR_VIDNOTPLAYING},
        {"ResumeVideo", {"1"}, ERR_VIDNOTPAUSED},
        {"StopVideo", {"1"}, ERR_VIDSTOPPED},
        {"GetVideoFrame", {"5", "0", "1"}, ERR_VIDEOFRAME},
        {"GetVideoFrame", {"5", "10", "1", "2"}, ERR_WRONGUSAGE},
        {"GetVideoFrame", {"5", std::to_string(duration), "1", "1"}, ERR_SEEKRANGE},
        {"ForceVideoMode", {"1"}, ERR_UNSUPPORTEDFEAT},
        {"SetVideoSize", {"1", "0", "10"}, ERR_BADDIMENSIONS},
        {"SetVideoSize", {"1", "nan", "10"}, ERR_BADDIMENSIONS},
        {"SetVideoSize", {"1", "40000", "10"}, ERR_BADDIMENSIONS},
        {"SetVideoSize", {"1", "100000", "100000"}, ERR_WRONGUSAGE},
        {"PlayVideo", {"9"}, ERR_FINDVIDEO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Cmd(c.command, c.args), c.error);
    }
    // The keep-aspect constant takes the natural proportions (160x120).
    ASSERT_EQ(Cmd("SetVideoSize", {"1", "100000", "60"}), 0);
    // Height 60 is half of the natural 120, so the width becomes half of 160. With the constant
    // given for both sides, as in the table above, there is nothing to scale from.
    EXPECT_EQ(Video(1)->width, 80u);
    EXPECT_EQ(Video(1)->height, 60u);
    const struct {
        const char *value;
        uint32_t volume;
    } volumes[] = {{"$50%", 32}, {"100", 64}, {"-5", 0}, {"64", 64}, {"$100%", 64}};
    // A string with % is a share of 64, so 50% gives 32. A plain number is the volume itself, held
    // to 0..64: 100 becomes 64 and -5 becomes 0.
    for (const auto &c : volumes) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(Cmd("SetVideoVolume", {"1", c.value}), 0);
        EXPECT_EQ(Video(1)->volume, c.volume);
    }
}

TEST_F(VideoLibrary, OpeningAndLoaders) {
    const struct {
        const char *file;
        int error;
    } cases[] = {{"h264_aac.mp4", 0},          {"pal.cdxl", 0},
                 {"audio.m4a", ERR_LOADVIDEO}, {"truncated.mp4", ERR_LOADVIDEO},
                 {"empty.mp4", ERR_LOADVIDEO}, {"huge.y4m", ERR_LOADVIDEO},
                 {"nothere.mp4", ERR_READFILE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(OpenClip(2, c.file), c.error);
        // IsVideo must succeed as a command even for the missing file, and give its verdict as the
        // answer: 1 exactly for the files that OpenVideo takes.
        ASSERT_EQ(Cmd("IsVideo", {"$" + File(c.file)}), 0);
        KeepResult("answer");
        // Starts at -1, so an answer that was never read cannot pass for a 0.
        double answer = -1;
        Run([&](vmstateinfo *S) { PushGlobal(S, "answer"), answer = vm_ToNumber(S, -1); });
        EXPECT_EQ(answer, c.error == 0 ? 1 : 0);
    }
    // ForceVideoDriver(1): the inbuilt decoder and plugins only, so an MP4 is no video any more.
    ASSERT_EQ(Cmd("ForceVideoDriver", {"1"}), 0);
    EXPECT_EQ(OpenClip(3, "h264_aac.mp4"), ERR_LOADVIDEO);
    EXPECT_EQ(std::string(GetErrorString()), File("h264_aac.mp4"));
    EXPECT_EQ(OpenClip(3, "pal.cdxl"), 0);
    ASSERT_EQ(Cmd("ForceVideoDriver", {"0"}), 0);
    // Number 3 still holds the CDXL clip, so this also shows that opening on a number in use is no
    // error.
    EXPECT_EQ(OpenClip(3, "h264_aac.mp4"), 0);
}

TEST_F(VideoLibrary, GrabsBecomeBrushes) {
    ASSERT_EQ(OpenClip(1, "pal.cdxl"), 0);
    // Picture 2 of video 1 goes into brush 7. No size is given, so the brush has the clip's own
    // 40x10.
    ASSERT_EQ(Cmd("GetVideoFrame", {"7", "2", "1"}), 0);
    brusharrayinfo *b = nullptr;
    ksidinfo id{7, nullptr};
    ASSERT_EQ(FindBrush(L, &id, &b, 0), 0);
    EXPECT_EQ(b->width, 40);
    EXPECT_EQ(b->height, 10);
}

TEST_F(VideoLibrary, PlaysOnTheDisplayAndEnds) {
    ShowDisplay();
    ASSERT_EQ(OpenClip(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {"1", "-50", "10"}), 0);
    videoarrayinfo *v = Video(1);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PLAYING});
    // All of these meet a playing video. Picture 1 exists, so the grab is refused for the state
    // alone.
    const struct {
        const char *command;
        std::vector<std::string> args;
        int error;
    } playing[] = {
        {"PlayVideo", {"1"}, ERR_VIDPLAYING},
        {"ResumeVideo", {"1"}, ERR_VIDNOTPAUSED},
        {"GetVideoFrame", {"5", "1", "1"}, ERR_FGRABVIDSTATE},
        {"DumpVideo", {"1"}, ERR_WRONGUSAGE},
    };
    for (const auto &c : playing) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Cmd(c.command, c.args), c.error);
    }
    // At x -50 the queued frames show the part from source x 50 at display x 0.
    displayarrayinfo *d = CurrentDisplay();
    ASSERT_TRUE(FrameQueued(d));
    {
        // The refresh thread can replace the queued frame at any moment, so all its fields are
        // read under one hold of the lock.
        std::lock_guard<std::mutex> hold(*d->framelock);
        EXPECT_EQ(d->videoframes->x, 0);
        EXPECT_EQ(d->videoframes->y, 10);
        EXPECT_EQ(d->videoframes->width, 110);
        EXPECT_EQ(d->videoframes->next, nullptr); // one frame per video at most
    }
    // The visible part covers x 0 to 109 and y 10 to 129. x 115 would be inside the full 160
    // pixels, so it shows that the test for a point uses the clipped width.
    EXPECT_EQ(IsPointOnVideo(d, 5, 20), 1);
    EXPECT_EQ(IsPointOnVideo(d, 115, 20), 0);
    ASSERT_EQ(Cmd("PauseVideo", {"1"}), 0);
    EXPECT_EQ(Cmd("PauseVideo", {"1"}), ERR_VIDNOTPLAYING);
    ASSERT_EQ(Cmd("ResumeVideo", {"1"}), 0);
    // Nothing is drawn here while waiting: the video must reach its end even if the test never
    // takes a frame from the queue.
    ASSERT_TRUE(WaitFor([&] { return v->state.load() == VIDSTATE_ENDED; }, 30));
    // An ended video plays again from the start.
    ASSERT_EQ(Cmd("PlayVideo", {"1"}), 0);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_PLAYING});
    ASSERT_EQ(Cmd("StopVideo", {"1"}), 0);
    EXPECT_EQ(Cmd("StopVideo", {"1"}), ERR_VIDSTOPPED);
    DrawPendingVideoFrames(L);
}

// The end of the stream sets state 4 and posts OnVideoEnd once, with the video's number; the video
// keeps that state until it is stopped.
TEST_F(VideoLibrary, TheEndIsPostedOnce) {
    ASSERT_EQ(ksos_InitMessageQueue(), 0);
    ShowDisplay();
    ASSERT_EQ(OpenClip(1, "silent.mp4"), 0);
    // The switch outlives this test, so its old value is put back at the end.
    const uint32_t saved = AudioEventSwitches().videoend;
    AudioEventSwitches().videoend = 1;
    // Counts the end messages of video 1 in the queue, emptying it.
    const auto ends = [] {
        int n = 0;
        uint32_t type, a, b;
        ksidinfo id{};
        // Messages of every type are taken out, but only the wanted ones count. A null handle
        // means the video is known by its number.
        while (ksos_GetMessage(&type, &id, &a, &b))
            n += type == KSOS_MSG_VIDEOEND && id.handle == nullptr && id.number == 1;
        return n;
    };
    // Throws away whatever is already queued, so the later count covers this playback alone.
    ends();
    ASSERT_EQ(Cmd("PlayVideo", {"1"}), 0);
    videoarrayinfo *v = Video(1);
    ASSERT_TRUE(WaitFor(
        [&] {
            // Drawing on every poll plays the part of the main loop.
            DrawPendingVideoFrames(L);
            return v->state.load() == VIDSTATE_ENDED;
        },
        30));
    DrawPendingVideoFrames(L);
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(v->state.load(), uint32_t{VIDSTATE_ENDED});
    EXPECT_EQ(Cmd("PauseVideo", {"1"}), ERR_VIDNOTPLAYING);
    ASSERT_EQ(Cmd("StopVideo", {"1"}), 0);
    // The count above emptied the queue, so anything found now would come from the stop.
    EXPECT_EQ(ends(), 0);
    AudioEventSwitches().videoend = saved;
    ksos_FreeMessageQueue();
}

// Frames that the refresh thread queues while the main thread draws none replace each other: the
// display's list holds one frame of the video, the newest (testsrc2's pictures differ frame by frame).
TEST_F(VideoLibrary, OfTwoQueuedFramesTheNewerStays) {
    ShowDisplay();
    ASSERT_EQ(OpenClip(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {"1", "0", "0"}), 0);
    videoarrayinfo *v = Video(1);
    // Three deliveries with nothing drawn in between mean that the queued frame has been replaced
    // at least twice.
    ASSERT_TRUE(WaitFor(
        [&] {
            videoplayerstats stats{};
            GetVideoPlayerStats(v->player, &stats);
            return stats.delivered >= 3;
        },
        30));
    // Paused first, so that playback does not move on between copying the shown frame and looking
    // at the list.
    ASSERT_EQ(Cmd("PauseVideo", {"1"}), 0);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> shown = GetVideoPlayerShownFrame(v->player, &w, &h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(size_t(w) * h, shown.size());
    displayarrayinfo *d = CurrentDisplay();
    {
        std::lock_guard<std::mutex> hold(*d->framelock);
        ASSERT_NE(d->videoframes, nullptr);
        EXPECT_EQ(d->videoframes->next, nullptr);
        bitmaplockinfo lock{};
        ASSERT_NE(LockBitmapPixels(d->videoframes->bitmap, LOCKF_READONLY, &lock), 0u);
        ASSERT_EQ(lock.bytesperpixel, 4u);
        size_t differing = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t pixel;
                // The bitmap's rows are rowlength pixels apart, which may be more than w, while
                // the copy in shown is packed w to a row.
                std::memcpy(&pixel, lock.pixels + (size_t(y) * lock.rowlength + x) * 4, 4);
                // Only the colour is compared; the top byte is masked off on both sides.
                differing += (pixel & 0xFFFFFF) != (shown[size_t(y) * w + x] & 0xFFFFFF);
            }
        UnlockBitmapPixels(&lock);
        EXPECT_EQ(differing, 0u);
    }
    ASSERT_EQ(Cmd("StopVideo", {"1"}), 0);
}

TEST_F(VideoLibrary, SuspendAndResumeWithTheWindow) {
    ShowDisplay();
    ASSERT_EQ(OpenClip(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {"1"}), 0);
    displayarrayinfo *d = CurrentDisplay();
    SuspendDisplayVideos(d);
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_SUSPENDED});
    ResumeDisplayVideos(d);
    EXPECT_EQ(Video(1)->state.load(), uint32_t{VIDSTATE_PLAYING});
    // The mask is clear exactly over the video.
    bitmapinfo *mask = BuildVideoAreaMask(d->windowbitmap, d);
    ASSERT_NE(mask, nullptr);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(mask, &bits, &bpr, 0);
    ASSERT_NE(lock, 0u);
    // One bit a pixel, the leftmost in the top bit. x 159 is the lowest bit of byte 19 and x 160
    // the top bit of byte 20, so the checks below sit on both sides of the video's right edge.
    auto set = [&](int x, int y) { return (bits[size_t(y) * bpr + (x >> 3)] >> (7 - (x & 7))) & 1; };
    EXPECT_EQ(set(0, 0), 0);
    EXPECT_EQ(set(159, 119), 0);
    EXPECT_EQ(set(160, 119), 1);
    EXPECT_EQ(set(159, 120), 1);
    UnlockPlanePixels(lock);
    DeleteMaskBitmap(mask);
    ASSERT_EQ(Cmd("StopVideo", {"1"}), 0);
}

TEST_F(VideoLibrary, DumpWritesNumberedPicturesAndTheSoundtrack) {
    TempDir dir;
    ASSERT_EQ(OpenClip(1, "pal.cdxl"), 0);
    ASSERT_EQ(Cmd("DumpVideo", {"1", "0", "0", "$" + (dir / "out"), "1"}), 0);
    // Six chunks give out0.png to out5.png, numbered from 0; out6.png must not exist.
    for (int n = 0; n < 6; n++)
        EXPECT_FALSE(TempDir::Read(dir / ("out" + std::to_string(n) + ".png")).empty()) << n;
    EXPECT_TRUE(TempDir::Read(dir / "out6.png").empty());
    const std::string wave = TempDir::Read(dir / "out.wav");
    ASSERT_GE(wave.size(), 44u);
    uint32_t riff, data;
    // In the 44-byte WAV header the RIFF size is at byte 4 and the data size at byte 40.
    std::memcpy(&riff, wave.data() + 4, 4);
    std::memcpy(&data, wave.data() + 40, 4);
    // 6 chunks of 64 samples, 2 bytes each, are 768 bytes. That is already a multiple of 4, so the
    // RIFF size is 768 + 36 = 804.
    EXPECT_EQ(data, 6u * 64 * 2);
    EXPECT_EQ(riff, ((data + 3) & ~3u) + 36);
    EXPECT_EQ(Cmd("DumpVideo", {"1", "0", "0", "nil", "5"}), ERR_WRONGUSAGE);
    // The MP4's AAC track equals FFmpeg's 16-bit decode within 1 a sample.
    ASSERT_EQ(OpenClip(2, "h264_aac.mp4"), 0);
    ASSERT_EQ(Cmd("DumpVideo", {"2", "0", "0", "$" + (dir / "mp4"), "1"}), 0);
    const std::string ours = TempDir::Read(dir / "mp4.wav"), theirs = TempDir::Read(File("h264_aac.s16"));
    ASSERT_GT(ours.size(), 44u);
    std::memcpy(&data, ours.data() + 40, 4);
    EXPECT_EQ(data, theirs.size());
    // The reference is raw samples without a header. The shorter length is used because the check
    // above does not stop the test when the sizes differ.
    const size_t n = std::min<size_t>(data, theirs.size()) / 2;
    int worst = 0;
    for (size_t i = 0; i < n; i++) {
        int16_t a, b;
        std::memcpy(&a, ours.data() + 44 + 2 * i, 2);
        std::memcpy(&b, theirs.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, 1);
    // A soundtrack of 6 bytes (3 chunks of one 8-bit sample, as 16-bit samples): data 6, RIFF 44 and
    // two zero pad bytes.
    const std::string odd = dir / "odd.cdxl";
    ASSERT_EQ(std::system(("python3 " + testfiles::Fixture("video/make_cdxl.py") + " " + odd +
                           " --width 16 --height 4 --planes 1 --frames 3 --sound 1")
                              .c_str()),
              0);
    ASSERT_EQ(Cmd("OpenVideo", {"3", "$" + odd}), 0);
    ASSERT_EQ(Cmd("DumpVideo", {"3", "0", "0", "$" + (dir / "odd"), "1"}), 0);
    const std::string small = TempDir::Read(dir / "odd.wav");
    ASSERT_EQ(small.size(), 44u + 6 + 2);
    std::memcpy(&riff, small.data() + 4, 4);
    std::memcpy(&data, small.data() + 40, 4);
    EXPECT_EQ(data, 6u);
    // 6 rounds up to 8, and 8 + 36 is 44. The data size stays 6, so the padding is not taken for
    // sound.
    EXPECT_EQ(riff, 44u);
    EXPECT_EQ(small.substr(50), std::string(2, '\0'));
}

// The library's cleanup while a video plays (as at shutdown) joins every thread the video started.
TEST_F(VideoLibrary, CleanupWhilePlayingJoinsTheThreads) {
    // Linux lists one entry a thread here; names that begin with a dot are the directory's own
    // entries.
    const auto threads = [] {
        int n = 0;
        if (DIR *d = opendir("/proc/self/task")) {
            while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    ShowDisplay();
    // Counted after the display is open, so that threads it may have started belong to the
    // baseline. The clip has no sound, which keeps audio output out of the count.
    const int before = threads();
    ASSERT_EQ(OpenClip(1, "silent.mp4"), 0);
    ASSERT_EQ(Cmd("PlayVideo", {"1"}), 0);
    displayarrayinfo *d = CurrentDisplay();
    // Waits for a queued frame, so the cleanup meets threads that are at work.
    ASSERT_TRUE(FrameQueued(d));
    EXPECT_GT(threads(), before);
    FreeAllVideos(L);
    EXPECT_EQ(threads(), before);
    // The list is empty before TearDown frees the library, so that cleanup must also cope with
    // having no videos.
    EXPECT_EQ(*VideoListHead(), nullptr);
}

} // namespace
