// The "video" library: its commands in table order, GetAttribute's video rows, init and cleanup.
#include "media/video/videolib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/shutdown.h"
#include "display/bgpic/bgpic.h"
#include "display/displayvideos.h"
#include "display/displaywindow.h"
#include "display/layers/layerslib.h"
#include "draw/objectdisplay.h"
#include "gfx/blitdisplay.h"
#include "gfx/geometry.h"
#include "gfx/picture/argb.h"
#include "image/brush.h"
#include "image/brushframe.h"
#include "media/sound/soundlib.h"
#include "media/sound/videosound.h"
#include "media/video/videolayers.h"
#include "media/video/videos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <string>

namespace {

// The loader list of later opens: empty is "plugin|inbuilt|native" (main thread).
char g_defaultLoader[256] = "";

// The two answers of ATTRDRIVER. Only VIDEOLOADER_NATIVE gives 0; any other loader, plugins
// included, gives 1.
constexpr int32_t kVideoDriverOs = 0, kVideoDriverOwn = 1;

// Turns the argument at idx into its video and returns 0, or the error that the command passes on.
// The commands that change size or position ask with FINDVIDEO_MODIFY.
int Found(vmstateinfo *L, int idx, videoarrayinfo **v, uint32_t flags = 0) {
    return FindVideo(CheckObjectId(L, idx), v, flags);
}

// The options table {"loader", "adapter"} at idx (when it is a table).
void ReadOpenOptions(vmstateinfo *L, int idx, char *loader, char *adapter) {
    // Without a table both buffers keep what the caller put there: the default loader list and an
    // empty adapter. Each buffer must hold 256 bytes, the size given to the reads below.
    if (vm_GetTop(L) < idx || vm_GetType(L, idx) != VMT_TABLE) return;
    GetFieldStringBuf(L, idx, "loader", loader, 256, nullptr);
    GetFieldStringBuf(L, idx, "adapter", adapter, 256, nullptr);
}

// A coordinate that may be a position constant, against the current display's size.
int32_t PlaceX(int32_t x, uint32_t size) {
    // With no current display the position is resolved against a width of 0 instead of failing.
    const displayarrayinfo *d = CurrentDisplay();
    return ResolveXPosition(x, int32_t(size), d ? d->width : 0, 0.0);
}
int32_t PlaceY(int32_t y, uint32_t size) {
    const displayarrayinfo *d = CurrentDisplay();
    return ResolveYPosition(y, int32_t(size), d ? d->height : 0, 0.0);
}

// The drawing target must be the display itself.
int CheckDisplayTarget(const displayarrayinfo *d) {
    // Selecting a brush, mask, alpha channel or animation redirects drawing away from the display,
    // and each has its own error. Other target kinds pass.
    switch (d->targetkind) {
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_ANIM: return ERR_SELECTANIM;
    case KS_TYPE_BRUSH: return ERR_SELECTBRUSH;
    default: return 0;
    }
}

// Returns an error code or the number of results pushed: 0 for an id chosen by the script, 1 for
// an automatic id.
int OpenVideo(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string file = FindLinkedFile(L, ArgString(L, 2), 0, nullptr);
    char loader[256], adapter[256] = "";
    // The default goes in first so that a "loader" field in the options replaces it. Both arrays
    // are 256 bytes, so the copy fits.
    std::strcpy(loader, g_defaultLoader);
    ReadOpenOptions(L, 3, loader, adapter);
    ksidinfo made{id.number, nullptr};
    // An empty adapter is passed as null, which stands for any adapter.
    if (int err =
            OpenVideoObject(L, &made, id.automatic, file.c_str(), loader, adapter[0] ? adapter : nullptr))
        return err;
    if (!id.automatic) return 0;
    // The script has no number for an automatic id, so it receives the handle as its only way to
    // name the video later.
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

int CloseVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeVideoObject(L, CheckObjectId(L, 1));
}

// Refusals come before any change of the position. The video's state and its layer are tested only
// for play on the display, because with "uselayer" a busy video is copied instead.
int PlayVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    // A position needs both coordinates. A call with x alone keeps the stored position.
    const bool placed = vm_GetTop(L) >= 3;
    const int32_t x = placed ? ArgInt(L, 2) : 0, y = placed ? ArgInt(L, 3) : 0;
    // Scripts count channels from 1 and the player from 0, so channel 3 is passed as 2. A missing
    // channel stays 0 and becomes -1, the value PlayLayerVideo passes too.
    int uselayer = 0, channel = 0;
    if (vm_GetTop(L) >= 4 && vm_GetType(L, 4) == VMT_TABLE) {
        GetFieldInt(L, 4, "uselayer", &uselayer, nullptr);
        GetFieldInt(L, 4, "channel", &channel, nullptr);
    }
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (int err = CheckDisplayTarget(d)) return err;
    // Without layers, a display whose background picture has transparency cannot show a video, and
    // there is nowhere to put a video layer.
    if (!d->layers) {
        if (d->bgpic && BGPicHasTransparency(d->bgpic)) return ERR_VIDEOTRANS;
        if (uselayer) return ERR_NOLAYERS;
    }
    if (VideoDumpState().exists) return ERR_WRONGCMDRECVIDEO;
    // An ended video is stopped before the state tests. VideoForNewLayer would otherwise make a
    // private copy of it, since it takes the video itself only when the state is VIDSTATE_STOPPED.
    if (v->state == VIDSTATE_ENDED) StopVideoPlayback(v, 1);
    // Another layer of a video that plays or that a layer shows plays a private copy of it.
    if (uselayer) return PlayVideoAsLayer(L, v, d, x, y, 4, channel - 1);
    if (v->state == VIDSTATE_PLAYING) return ERR_VIDPLAYING;
    if (v->state == VIDSTATE_PAUSED) return ERR_VIDPAUSED;
    // A suspended video counts as playing for the script.
    if (v->state == VIDSTATE_SUSPENDED) return ERR_VIDPLAYING;
    // A stopped video may still have a layer, for instance one made by DisplayVideoFrame, so the
    // state alone does not decide this.
    if (FindVideoLayer(v)) return ERR_DBVIDEOLAYER;
    // Uses the size set by SetVideoSize rather than the natural one, so position constants fit the
    // video as it will be shown.
    if (placed) {
        v->x = PlaceX(x, v->width);
        v->y = PlaceY(y, v->height);
    }
    // While layer scaling is active, the display's smoothing setting replaces the one given to
    // SetVideoSize.
    if (d->layerscale && d->scalewidth > 0 && d->scaleheight > 0) v->smooth = d->smoothscale;
    return PlayVideoOnDisplay(L, v, d, channel - 1, 0);
}

int StopVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    return StopVideoPlayback(v, 1);
}

int PauseVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    return PauseVideoObject(v);
}

int ResumeVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    return ResumeVideoObject(v);
}

// The position is not checked here. It is passed on as unsigned, so -1 arrives at SeekVideoObject
// as 4294967295, and that function's result is the command's result.
int SeekVideo(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    return SeekVideoObject(v, uint32_t(ArgInt(L, 2)));
}

// Tests the file by opening a complete player with the same loaders OpenVideo would use, then
// closing it. No video object is made.
int IsVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string file = FindLinkedFile(L, ArgString(L, 1), 0, nullptr);
    char loader[256], adapter[256] = "";
    std::strcpy(loader, g_defaultLoader);
    // There is no id argument here, so the options stand at 2 instead of 3.
    if (vm_GetTop(L) == 2) ReadOpenOptions(L, 2, loader, adapter);
    videoplayerinfo *player = nullptr;
    videoopeninfo info{};
    uint32_t kind = 0;
    const int err =
        OpenVideoPlayer(file.c_str(), loader, adapter[0] ? adapter : nullptr, &player, &info, &kind);
    if (!err) CloseVideoPlayer(player);
    // Lack of memory says nothing about the file, so it is reported as an error. Any other failure
    // just means 0, not a video.
    if (err == ERR_MEM) return err;
    vm_PushNumber(L, err == 0);
    return 1;
}

// A rectangle change of a video on a display reaches its player at once.
void MoveOnDisplay(videoarrayinfo *v) {
    // Does nothing for a video without a display; its stored values are used when it plays.
    // Otherwise the order matters: ScaleVideoRect computes the scaled fields, the player receives
    // them, and only then is the display presented.
    displayarrayinfo *d = v->display;
    if (!d) return;
    ScaleVideoRect(d, v);
    SetVideoPlayerRect(v->player, v->scaledx, v->scaledy, int32_t(v->scaledwidth), int32_t(v->scaledheight));
    PresentDisplay(d);
}

// Works out the whole new size before storing anything, so a refused size leaves the video as it
// was.
int SetVideoSize(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v, FINDVIDEO_MODIFY)) return err;
    // A video playing as a layer takes its size and position from the layer, so both commands
    // refuse it.
    if (v->layer) return ERR_VIDLAYERFUNC;
    // Percentages refer to the natural size, not the current one. Calling twice with 50% on a
    // video 640 wide gives 320 both times.
    const double w = GetNumberOrPercent(L, 2, v->naturalwidth, 1, nullptr);
    const double h = GetNumberOrPercent(L, 3, v->naturalheight, 1, nullptr);
    // Leaving out the fourth argument keeps the current smoothing.
    const uint32_t smooth = vm_GetTop(L) >= 4 ? uint32_t(ArgInt(L, 4) != 0) : v->smooth;
    // Sizes are whole pixels up to 32767; anything else (NaN included) is no size.
    const auto side = [](double d) { return d >= 1 && d < 32768 ? int32_t(d) : d >= 32768 ? 32768 : 0; };
    // Fractions are cut, so 99.9 gives 99 and 0.5 gives 0. Large values stop at 32768 before the
    // cast, because converting a double outside the int32_t range is undefined; the range test
    // below then refuses them.
    int32_t width = side(w), height = side(h);
    // The marker for a side that follows the other is put back over what side made of it, then
    // resolved from the natural proportions. For a video of 640 x 360, a width of 320 with a free
    // height gives 180.
    if (w == kKeepAspectRatio || h == kKeepAspectRatio) {
        width = w == kKeepAspectRatio ? kKeepAspectRatio : width;
        height = h == kKeepAspectRatio ? kKeepAspectRatio : height;
        if (int err =
                ResolveKeepAspectSize(int32_t(v->naturalwidth), int32_t(v->naturalheight), &width, &height))
            return err;
    }
    // Tested after the proportions are resolved, since the computed side can also fall outside 1
    // to 32767.
    if (width < 1 || height < 1 || width > 32767 || height > 32767) return ERR_BADDIMENSIONS;
    // An unchanged request ends here and spares the display a needless present.
    if (uint32_t(width) == v->width && uint32_t(height) == v->height && smooth == v->smooth) return 0;
    v->width = uint32_t(width), v->height = uint32_t(height), v->smooth = smooth;
    // A stopped video has no scaling by a display to work out, so its scaled size simply equals
    // its set size.
    if (v->state == VIDSTATE_STOPPED) {
        v->scaledwidth = v->width, v->scaledheight = v->height;
        return 0;
    }
    MoveOnDisplay(v);
    return 0;
}

// Position constants are resolved once, with the present size. A later SetVideoSize does not place
// the video again.
int SetVideoPosition(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v, FINDVIDEO_MODIFY)) return err;
    if (v->layer) return ERR_VIDLAYERFUNC;
    v->x = PlaceX(ArgInt(L, 2), v->width);
    v->y = PlaceY(ArgInt(L, 3), v->height);
    MoveOnDisplay(v);
    return 0;
}

int SetVideoVolume(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    // The full volume is 64 and the base for percentages, so 50% means 32.
    SetVideoObjectVolume(v, GetNumberOrPercent(L, 2, 64, 1, nullptr));
    return 0;
}

// Makes a brush from one picture of a stopped video. The argument checks all come before
// FreeForNewBrushId, so a refused call does not touch a brush that already has this id.
int GetVideoFrame(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int32_t frame = ArgInt(L, 2);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 3, &v)) return err;
    // Mode 0 names a picture by its number, counted from 1. Mode 1 names a time in milliseconds
    // and needs a seekable video.
    const int mode = OptArgInt(L, 4, 0);
    if (v->state != VIDSTATE_STOPPED) return ERR_FGRABVIDSTATE;
    if (FindVideoLayer(v)) return ERR_WRONGUSAGE;
    if (mode == 1) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        // The last valid time is one below the duration: with 5000, 4999 passes and 5000 fails. A
        // duration of 0 is tested first, since 0 - 1 would wrap to 4294967295 and let every time
        // through.
        if (frame < 0 || v->duration == 0 || uint32_t(frame) > v->duration - 1) return ERR_SEEKRANGE;
    } else if (mode == 0) {
        if (frame < 1) return ERR_VIDEOFRAME;
    } else {
        return ERR_WRONGUSAGE;
    }
    if (int err = FreeForNewBrushId(L, id)) return err;
    const uint32_t *pixels = nullptr;
    int32_t w = 0, h = 0, stride = 0;
    // The player counts pictures from 0, so the script's picture 1 is passed as 0. Times go
    // through unchanged.
    if (int err = GrabVideoFrame(v->player, uint32_t(mode == 0 ? frame - 1 : frame), mode, 0, &pixels, &w, &h,
                                 &stride))
        return err;
    brusharrayinfo parts{};
    if (int err = CreateBitmapFromPixels(pixels, -1, w, h, stride, 0, &parts.rgb, nullptr, nullptr))
        return err;
    // The stride belongs to the player's pixels and matters only while the bitmap is created; the
    // brush's own rows are w long.
    parts.width = w, parts.height = h, parts.rowlength = w;
    parts.depth = 24, parts.transparent = 0xFFFFFFFFu;
    ksidinfo made{id.number, nullptr};
    // Until the node exists nobody else owns the bitmap, so a failure has to delete it here.
    if (int err = AddBrushNode(&made, id.automatic, &parts, nullptr)) {
        DeleteRGBBitmap(parts.rgb);
        return err;
    }
    return NewBrushIdResult(L, id, made);
}

// Only VIDSTATE_PLAYING gives 1; a paused, suspended or ended video gives 0.
int IsVideoPlaying(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    vm_PushNumber(L, v->state == VIDSTATE_PLAYING);
    return 1;
}

// Accepts the call with whatever arguments and answers that the feature is not supported.
int ForceVideoMode(vmstateinfo *L) {
    CheckArgs(L, 0, -1, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

// Changes the loader list for later OpenVideo and IsVideo calls that name no loader. Videos
// already open keep theirs, and modes other than 0 and 1 leave the list as it is.
int ForceVideoDriver(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int mode = ArgInt(L, 1);
    if (mode == 0) std::strcpy(g_defaultLoader, "native");
    if (mode == 1) std::strcpy(g_defaultLoader, "inbuilt|plugin");
    return 0;
}

int DumpVideo(vmstateinfo *L) {
    CheckArgs(L, 1, 5, 0, 0);
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    const int32_t x = OptArgInt(L, 2, 0), y = OptArgInt(L, 3, 0);
    // A nil in fourth place counts as no name, so a format can follow it. Without a name the
    // pictures are shown but neither they nor the sound are saved.
    const bool named = vm_GetTop(L) >= 4 && vm_GetType(L, 4) != VMT_NIL;
    const std::string base = named ? ArgString(L, 4) : "";
    const int format = OptArgInt(L, 5, 0);
    // The format indexes the five file extensions in DumpVideoFrames, so the limit of 4 must grow
    // together with that list. It is checked even when nothing is saved.
    if (v->state != VIDSTATE_STOPPED || format < 0 || format > 4) return ERR_WRONGUSAGE;
    return DumpVideoFrames(L, v, CurrentDisplay(), PlaceX(x, v->width), PlaceY(y, v->height),
                           named ? base.c_str() : nullptr, uint32_t(format));
}

// The picture becomes a layer, so the display must have layers enabled. No brush is involved,
// unlike GetVideoFrame.
int DisplayVideoFrame(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    if (int err = CheckDisplayTarget(d)) return err;
    if (!d->layers) return ERR_NOLAYERS;
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 1, &v)) return err;
    const int32_t time = ArgInt(L, 4);
    // Time 0 is the beginning and needs no seek, so it is allowed for every video, even one with
    // an unknown duration of 0.
    if (time != 0 && !v->seekable) return ERR_SEEKFORMAT;
    if (time != 0 && (time < 0 || v->duration == 0 || uint32_t(time) > v->duration - 1)) return ERR_SEEKRANGE;
    // The second argument is 1 only for a video that did not play into a layer, as in
    // PlayLayerVideo. Once stopped, the video can supply the frame itself if no layer shows it.
    if (v->state == VIDSTATE_ENDED) StopVideoPlayback(v, !v->layer);
    // A still frame comes from a stopped video that no layer shows; one that plays or that a layer
    // shows is left undisturbed, and a private copy of it gives the frame.
    return ShowVideoFrameAsLayer(L, v, ArgInt(L, 2), ArgInt(L, 3), uint32_t(time), 5);
}

// ---- GetAttribute's rows of videos ----

int PushNumber(vmstateinfo *L, double value) {
    // Returns the number of results, which lets a row push its value and return in one statement.
    vm_PushNumber(L, value);
    return 1;
}

// GetAttribute's arguments are still on the stack, with the video's id in second place. Each row
// returns 1 with its value pushed, or an error code with nothing pushed.
int VideoRows(vmstateinfo *L, int32_t, int32_t attribute) {
    videoarrayinfo *v = nullptr;
    if (int err = Found(L, 2, &v)) return err;
    switch (attribute) {
    case ATTRWIDTH: return PushNumber(L, v->width);
    case ATTRHEIGHT: return PushNumber(L, v->height);
    case ATTRNUMFRAMES: return PushNumber(L, GetVideoFrameCount(v->player));
    case ATTRPOSITION: return PushNumber(L, GetVideoPositionMs(v->player));
    case ATTRDURATION: return PushNumber(L, v->duration);
    case ATTRFORMAT: vm_PushString(L, GetVideoFormatName(v->player)); return 1;
    case ATTRSCALEMODE: {
        const displayarrayinfo *d = v->display;
        // Layer scaling is tested first and wins when both are set. A video without a display
        // reports 0.
        return PushNumber(L, d ? (d->layerscale ? 1 : d->autoscale ? 2 : 0) : 0);
    }
    // The size on the display after scaling, whereas ATTRWIDTH and ATTRHEIGHT give the size the
    // script set.
    case ATTRSCALEWIDTH: return PushNumber(L, v->scaledwidth);
    case ATTRSCALEHEIGHT: return PushNumber(L, v->scaledheight);
    case ATTRCANSEEK: return PushNumber(L, v->seekable);
    case ATTRDRIVER:
        return PushNumber(L, v->loaderkind == VIDEOLOADER_NATIVE ? kVideoDriverOs : kVideoDriverOwn);
    case ATTRPLAYING: return PushNumber(L, v->state == VIDSTATE_PLAYING);
    case ATTRPAUSED: return PushNumber(L, v->state == VIDSTATE_PAUSED);
    case ATTRLOADER: vm_PushString(L, GetVideoLoaderName(v->player)); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// Both registrations in InitVideoLibrary receive the table without a count, so the null entry must
// stay last.
const commandinfo kCommands[] = {
    {"OpenVideo", OpenVideo},
    {"CloseVideo", CloseVideo},
    {"PlayVideo", PlayVideo},
    {"StopVideo", StopVideo},
    {"PauseVideo", PauseVideo},
    {"ResumeVideo", ResumeVideo},
    {"SeekVideo", SeekVideo},
    {"IsVideo", IsVideo},
    {"SetVideoSize", SetVideoSize},
    {"SetVideoPosition", SetVideoPosition},
    {"SetVideoVolume", SetVideoVolume},
    {"GetVideoFrame", GetVideoFrame},
    {"IsVideoPlaying", IsVideoPlaying},
    {"ForceVideoMode", ForceVideoMode},
    {"ForceVideoDriver", ForceVideoDriver},
    {"DumpVideo", DumpVideo},
    {"DisplayVideoFrame", DisplayVideoFrame},
    {nullptr, nullptr},
};

// Filled by position, so the order must match the fields of layervideolinks.
const layervideolinks kLayerLinks = {PlayLayerVideo,   StopLayerVideoObject, PauseLayerVideo,
                                     ResumeLayerVideo, SeekLayerVideo,       SetLayerVideoVolume};

} // namespace

// Connects the library to the display, layer and sound code, which call it through function
// pointers. The registrations that can fail run first, so an error returns before any of these
// links is set.
int InitVideoLibrary(vmstateinfo *L) {
    // Drops a choice made by ForceVideoDriver, so a fresh start uses the standard loader order
    // again.
    g_defaultLoader[0] = 0;
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "video")) return err;
    if (int err = RegisterObjectList(VideoListHead())) return err;
    SetLibraryCleanup(CLEANUP_VIDEOS, FreeVideoLibrary);
    RegisterAttributeHandler(KS_TYPE_VIDEO, VideoRows);
    // Value initialization leaves each link that is not assigned below null.
    displayvideolinks links{};
    links.suspend = SuspendDisplayVideos, links.resume = ResumeDisplayVideos;
    links.relayout = RelayoutDisplayVideos, links.refresh = RefreshDisplayVideos;
    links.playing = IsVideoPlayingOutsideLayers, links.mask = BuildVideoAreaMask;
    links.layerframe = ShowVideoLayerFrame;
    SetDisplayVideoLinks(&links);
    SetLayerVideoLinks(&kLayerLinks);
    SetVideoSoundCheck(OpenAudioForPlayback);
    SetVideoStopLink(StopVideoOfChannel);
    RegisterShownKind(&kVideoShownKind);
    return 0;
}

// Takes back the links before the videos are freed, so that display, layer and sound code cannot
// call into a video that is being destroyed. A link added to InitVideoLibrary needs its
// counterpart here, ahead of FreeAllVideos.
void FreeVideoLibrary(vmstateinfo *L) {
    SetLayerVideoLinks(nullptr);
    SetVideoSoundCheck(nullptr);
    SetVideoStopLink(nullptr);
    UnregisterShownKind(&kVideoShownKind);
    SetDisplayVideoLinks(nullptr);
    RegisterAttributeHandler(KS_TYPE_VIDEO, nullptr);
    FreeAllVideos(L);
}
