// The anim library called as the interpreter calls it, with the brush library beside it: anims cut
// from brushes and loaded from IFF ANIM and AVI files, frame counts, copies, scaling, delays, disk
// anims, anims that layers still show, anims loaded during the declarations, and the errors of
// each command.
#include "support/anim_builder.h"

#include "core/attrs.h"
#include "core/shownobjects.h"
#include "display/sprites/spritelib.h"
#include "display/sprites/sprites.h"
#include "gfx/picture/gif.h"
#include "image/brushlib.h"
#include "media/anims/animlib.h"
#include "media/anims/anims.h"
#include "platform/tempdir.h"

#include "../../core/attribute_command.h"
#include "../../gfx/picture_files.h"
#include "../../image/brush_commands_fixture.h"
#include "core/attrquery.h"

#include <cstring>
#include <tuple>

namespace {

using namespace animtest;

// The layers a test pretends to have: the identifiers they show.
std::vector<ksidinfo> g_shownIds; // test thread only

// Answers for anims only: the kind's bit is tested first, so a sprite or brush with the same
// number as an entry in g_shownIds does not count as shown.
bool Shows(const shownkindinfo *kind, const ksidinfo *id) {
    if (kind->bit != SHOWN_ANIM) return false;
    for (const ksidinfo &s : g_shownIds)
        if (SameObjectId(s, *id)) return true;
    return false;
}
// Rewrites each matching entry, since several pretended layers may show one anim, and reports
// whether there was one. The tests later read the new identity straight out of g_shownIds.
bool Repoint(const shownkindinfo *kind, const ksidinfo *id, ksidinfo to) {
    bool any = false;
    if (kind->bit != SHOWN_ANIM) return false;
    for (ksidinfo &s : g_shownIds)
        if (SameObjectId(s, *id)) s = to, any = true;
    return any;
}
// Must outlive the fixture objects, because SetLayerViewer is given its address; TearDown takes it
// back out.
const layerviewerinfo kViewer = {Shows, Repoint};

class AnimLibrary : public BrushCommands {
protected:
    // The base fixture goes first because the libraries need its VM state. The globals table is
    // pushed for the Init calls, and a failure in either is thrown so that Run returns it as an
    // error code. g_shownIds is global and outlives a test, so it is emptied before the viewer
    // that reads it is installed.
    void SetUp() override {
        BrushCommands::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitAnimLibrary(S) != 0 || InitSpriteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        g_shownIds.clear();
        SetLayerViewer(&kViewer);
        ASSERT_EQ(Run(InstallAskAttributeRow), 0);
    }
    // The viewer goes first, so freeing the libraries no longer consults the pretended layers. The
    // declarations attribute is reset here as well because a failed ASSERT can leave a test before
    // its own reset. The base fixture is torn down last, after the libraries that use its state.
    void TearDown() override {
        SetLayerViewer(nullptr);
        SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
        FreeSpriteLibrary(L);
        FreeAnimLibrary(L);
        BrushCommands::TearDown();
    }

    // Gives null for any lookup error, so tests can check for absence with it. Without
    // FINDANIM_PENDING in the flags it does not find an anim that was freed while a layer shows
    // it.
    animarrayinfo *Anim(int number, uint32_t flags = 0) {
        animarrayinfo *a = nullptr;
        return FindAnim(L, ksidinfo{number, nullptr}, &a, flags) == 0 ? a : nullptr;
    }
    // Walks the raw list, so it also counts records that are kept only for layers and that Anim()
    // no longer finds by number.
    int CountRecords() {
        int n = 0;
        for (animarrayinfo *a = *AnimListHead(); a; a = a->next) n++;
        return n;
    }
    // Only the code is passed in; details such as a number or a file name come from the most
    // recent failure, so call this before another command fails.
    std::string Message(int code) {
        char buf[256];
        FormatErrorMessage(code, buf, sizeof(buf));
        return buf;
    }
    // A 4-frame anim (4 x 2 frames of a 8 x 4 grid) of an RGB brush, with an alpha plane when asked.
    void MakeGridAnim(int number, bool alpha = false) {
        // Pixel i is i * 0x010203, so each pixel has its own colour and shows where it was cut
        // from: pixel 1 is 0x010203 and the last, 31, is 0x1F3E5D, with no carry between channels.
        // With alpha, each pixel gets 0x80, which tells the grid's frames from inserted opaque
        // ones.
        std::vector<uint32_t> px(32);
        for (uint32_t i = 0; i < 32; i++) px[i] = (alpha ? 0x80000000u : 0) | i * 0x010203;
        ASSERT_EQ(MakeRgb(50, 8, 4, px, alpha ? 30 : -1), 0);
        // Brush 50 is the source; the frames are 4 x 2, four of them, two a row, which uses up the
        // 8 x 4 grid. A failed ASSERT leaves only this helper, so the calling test goes on.
        ASSERT_EQ(Run2("CreateAnim", {std::to_string(number), "50", "4", "2", "4", "2"}), 0);
    }
    std::string Write(const std::string &name, const std::string &data) {
        const std::string f = dir_ / name;
        TempDir::Write(f, data);
        return f;
    }
    // Fills frame k with 0x102030 * (k + 1), so a colour tells which frame was decoded: the third
    // is 0x306090. Up to five frames the channels stay apart; at the sixth, 6 * 0x30 carries out
    // of the low byte. Give a second clip in one test its own name, or it overwrites the first.
    std::string DibAvi(uint32_t frames, const std::string &name = "clip.avi") {
        avilayout s;
        for (uint32_t k = 0; k < frames; k++) {
            std::vector<uint32_t> px(size_t(s.width) * s.height, 0x102030 * (k + 1));
            s.frames.push_back(DibFrame(px, s.width, s.height));
        }
        return Write(name, BuildAvi(s));
    }
    // Fills frame k with pen k % 8, which keeps the pens inside the eight-colour palette; the
    // second frame is therefore pure red. Each frame has a time of 6 sixtieths of a second, which
    // reads back as a delay of 100 ms.
    std::string IffAnim(uint32_t frames, const std::string &name = "clip.anim") {
        ifflayout s;
        s.palette = {0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x404040, 0x202020};
        for (uint32_t k = 0; k < frames; k++)
            s.frames.push_back(std::vector<uint8_t>(size_t(s.width) * s.height, uint8_t(k % 8)));
        s.reltimes = std::vector<uint32_t>(frames, 6);
        return Write(name, BuildIffAnim(s));
    }
    // Destroyed with the fixture object, which is after TearDown, so disk anims are freed while
    // the directory still exists.
    TempDir dir_;
};

TEST_F(AnimLibrary, FrameCountsCopiesDelaysAndScaling) {
    MakeGridAnim(1);
    ASSERT_NE(Anim(1), nullptr);
    EXPECT_EQ(Anim(1)->framecount, 4);
    // The steps build on each other, so their order matters. The count goes 4, 2, then stays at 2
    // because removing two more would leave no frame, then 1, then 3 when two frames go in at
    // position 2, just past the single frame. Position 5 is too far for three frames, a count of 0
    // is refused, and so is a position given with a removal.
    struct step {
        const char *command;
        std::vector<std::string> args;
        int error;
        int frames; // of anim 1 afterwards
    } steps[] = {
        {"ModifyAnimFrames", {"1", "-2"}, 0, 2},
        {"ModifyAnimFrames", {"1", "-2"}, ERR_WRONGUSAGE, 2},
        {"ModifyAnimFrames", {"1", "-1"}, 0, 1},
        {"ModifyAnimFrames", {"1", "2", "2"}, 0, 3},
        {"ModifyAnimFrames", {"1", "1", "5"}, ERR_WRONGUSAGE, 3},
        {"ModifyAnimFrames", {"1", "0"}, ERR_WRONGUSAGE, 3},
        {"ModifyAnimFrames", {"1", "-2", "3"}, ERR_WRONGUSAGE, 3},
        {"CopyAnim", {"1", "1"}, ERR_WRONGUSAGE, 3},
        {"SetAnimFrameDelay", {"1", "4", "10"}, ERR_ANIMFRAME, 3},
        {"SetAnimFrameDelay", {"1", "3", "-1"}, ERR_WRONGUSAGE, 3},
        {"SetAnimFrameDelay", {"1", "3", "70"}, 0, 3},
        {"GetAnimFrame", {"2", "0", "1"}, ERR_ANIMFRAME, 3},
        {"FreeAnim", {"5"}, ERR_FINDANIM, 3},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(std::string(s.command) + " " + s.args[0] + " " + s.args.back());
        EXPECT_EQ(Run2(s.command, s.args), s.error);
        // Stops before the next line reads through a null pointer; failed steps must leave both
        // the anim and its frame count as they were.
        ASSERT_NE(Anim(1), nullptr);
        EXPECT_EQ(Anim(1)->framecount, s.frames);
    }
    // Relies on the table's last step being the failed FreeAnim of anim 5, whose number the
    // message repeats.
    EXPECT_EQ(Message(ERR_FINDANIM), "Could not find anim 5!");
    // Commands count frames from 1 and this function from 0, so frame 3 of the table is index 2
    // here.
    EXPECT_EQ(GetAnimFrameDelay(Anim(1), 2), 70u);
    // The inserted frames are opaque black; the first keeps the grid's first frame.
    ASSERT_EQ(Run2("GetAnimFrame", {"2", "2", "1"}), 0);
    EXPECT_EQ(Pixels(2), std::vector<uint32_t>(8, 0xFF000000u));
    ASSERT_EQ(Run2("GetAnimFrame", {"3", "1", "1"}), 0);
    // The source brush has no alpha plane, so the grid's pixel 1 comes back with full alpha.
    EXPECT_EQ(Pixels(3)[1], 0xFF010203u);

    // Copies are whole; "50%" twice quarters the size.
    ASSERT_EQ(Run2("CopyAnim", {"1", "7"}), 0);
    ASSERT_EQ(Run2("ScaleAnim", {"7", "40", "20"}), 0);
    // The sizes go from 40 x 20 to 20 x 10 to 10 x 5, so a percentage applies to the current size
    // and not to the one the anim was made with.
    for (int i = 0; i < 2; i++) ASSERT_EQ(Run2("ScaleAnim", {"7", "$50%", "$50%"}), 0);
    EXPECT_EQ(Anim(7)->width, 10);
    EXPECT_EQ(Anim(7)->height, 5);
    // Scaling the copy must not reach the original through shared frames.
    EXPECT_EQ(Anim(1)->width, 4);
    ASSERT_EQ(Run2("GetAnimFrame", {"8", "1", "7"}), 0);
    EXPECT_EQ(Find(8)->width, 10);
    EXPECT_EQ(Anim(7)->framecount, 3);
    // CloseAnim also frees an anim held in memory, not just one opened from disk.
    EXPECT_EQ(Run2("CloseAnim", {"7"}), 0);
    EXPECT_EQ(Anim(7), nullptr);
}

TEST_F(AnimLibrary, InsertedFramesFollowTheFirstFrame) {
    // Pens: depth 8 with an all-zero palette.
    ASSERT_EQ(MakePens(60, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}), 0);
    // Two 2 x 2 frames, side by side in the 4 x 2 pen brush.
    ASSERT_EQ(Run2("CreateAnim", {"1", "60", "2", "2", "2", "2"}), 0);
    // Position 1 puts the new frame in front, so it becomes index 0 and the old first frame moves
    // to index 1.
    ASSERT_EQ(Run2("ModifyAnimFrames", {"1", "1", "1"}), 0);
    const animframeinfo &f = Anim(1)->frames[0];
    ASSERT_NE(f.pens, nullptr);
    EXPECT_EQ(f.depth, 8u);
    ASSERT_NE(f.palette, nullptr);
    for (int i = 0; i < 256; i++) ASSERT_EQ(f.palette[i], 0u);
    // The old frame keeps its own colours, which shows that the zero palette belongs to the
    // inserted frame alone.
    EXPECT_NE(Anim(1)->frames[1].palette[1], 0u);
    // RGB with alpha: opaque black.
    MakeGridAnim(2, true);
    // Without a position the frame goes after the last one: index 4 in the array, frame 5 for the
    // command.
    ASSERT_EQ(Run2("ModifyAnimFrames", {"2", "1"}), 0);
    ASSERT_NE(Anim(2)->frames[4].alpha, nullptr);
    ASSERT_EQ(Run2("GetAnimFrame", {"3", "5", "2"}), 0);
    // The inserted frame takes over the presence of an alpha plane from the first frame, but not
    // its 0x80 values.
    for (uint32_t p : Pixels(3)) EXPECT_EQ(p, 0xFF000000u);
}

TEST_F(AnimLibrary, LoadingFromFiles) {
    const std::string avi = DibAvi(3), iff = IffAnim(2);
    ASSERT_EQ(Run2("LoadAnim", {"1", "$" + avi}), 0);
    EXPECT_EQ(Anim(1)->framecount, 3);
    ASSERT_EQ(Run2("LoadAnim", {"2", "$" + iff}), 0);
    EXPECT_EQ(Anim(2)->framecount, 2);
    EXPECT_EQ(GetAnimFrameDelay(Anim(2), 1), 100u);
    ASSERT_EQ(Run2("GetAnimFrame", {"5", "2", "2"}), 0);
    // Frame 2 is filled with pen 1, which is red in the palette that IffAnim sets.
    EXPECT_EQ(Pixels(5)[0] & 0xFFFFFF, 0xFF0000u);

    // LoadAnimFrame: -1 the last frame, 0 none.
    ASSERT_EQ(Run2("LoadAnimFrame", {"6", "-1", "$" + avi}), 0);
    EXPECT_EQ(Pixels(6)[0] & 0xFFFFFF, 0x102030u * 3);
    EXPECT_EQ(Run2("LoadAnimFrame", {"6", "0", "$" + avi}), ERR_ANIMFRAME);

    // Options and files that fail.
    Run([](vmstateinfo *S) {
        // Run2 takes an argument such as "@skip" from the global of that name, so each option
        // table is stored there first: key, then table, then its field, then the assignment that
        // uses up both.
        vm_PushString(S, "skip");
        vm_NewTable(S);
        SetFieldInt(S, "skiploopframes", 1);
        vm_SetTable(S, VM_GLOBALSINDEX);
        vm_PushString(S, "alpha");
        vm_NewTable(S);
        SetFieldInt(S, "loadalpha", 1);
        vm_SetTable(S, VM_GLOBALSINDEX);
    });
    // The second file is a well-formed IFF container of the wrong type, so recognising IFF alone
    // is not enough to accept it as an anim.
    const std::string text = Write("notes.txt", "not an animation"),
                      ilbm = Write("pic.iff", IffForm("ILBM", ""));
    // A missing file gives a read error, while a file that exists but that no loader accepts gives
    // ERR_OPENANIM2.
    struct failing {
        std::vector<std::string> args;
        int error;
    } cases[] = {
        {{"3", "$" + iff, "@skip"}, ERR_WRONGUSAGE},
        {{"3", "$" + avi, "@alpha"}, ERR_NOALPHA},
        {{"3", "$" + (dir_ / "missing.avi")}, ERR_READFILE},
        {{"3", "$" + text}, ERR_OPENANIM2},
        {{"3", "$" + ilbm}, ERR_OPENANIM2},
    };
    for (const failing &c : cases) {
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(Run2("LoadAnim", c.args), c.error);
        // A failed load must leave no half-made record behind; number 3 is used again for each
        // case.
        EXPECT_EQ(Anim(3), nullptr);
    }
    // Run once more because the last case of the loop failed on the ILBM file, and the message
    // names the file of the latest failure.
    EXPECT_EQ(Run2("LoadAnim", {"3", "$" + text}), ERR_OPENANIM2);
    EXPECT_NE(Message(ERR_OPENANIM2).find("\"notes.txt\""), std::string::npos) << Message(ERR_OPENANIM2);
    // "skiploopframes" on an AVI leaves its frames.
    ASSERT_EQ(Run2("LoadAnim", {"3", "$" + avi, "@skip"}), 0);
    EXPECT_EQ(Anim(3)->framecount, 3);

    // IsAnim: a one-frame AVI is an anim, a one-frame GIF a picture.
    gifwriterinfo *g = nullptr;
    const std::string gif = dir_ / "one.gif";
    ASSERT_EQ(BeginGifWriter(gif.c_str(), 2, 2, &g), 0);
    bitmapinfo *pens = CreateChunkyBitmap(2, 2, 1);
    uint32_t palette[256] = {0, 0xFFFFFF};
    ASSERT_EQ(WriteGifFrame(g, pens, 0, palette, 1, -1, 0, 0), 0);
    // The file has to be finished before it is probed below.
    ASSERT_EQ(FinishGifWriter(g), 0);
    DeleteChunkyBitmap(pens);
    // The values are doubles because Result() gives the VM's number. The one-frame AVI has its own
    // name, so clip.avi is left alone.
    const std::pair<std::string, double> probes[] = {
        {DibAvi(1, "one.avi"), 1}, {gif, 0}, {text, 0}, {iff, 1}};
    for (const auto &p : probes) {
        ASSERT_EQ(Run2("IsAnim", {"$" + p.first}), 0);
        EXPECT_EQ(Result(), p.second) << p.first;
    }
}

TEST_F(AnimLibrary, AttributeRows) {
    MakeGridAnim(1, true);
    ASSERT_EQ(Run2("SetAnimFrameDelay", {"1", "2", "40"}), 0);
    const std::string avi = DibAvi(3);
    ASSERT_EQ(Run2("OpenAnim", {"2", "$" + avi}), 0);
    // Anim 1 is in memory with alpha, anim 2 is on disk, and anim 3 does not exist. Frames outside
    // 1 to 4 are refused for anim 1. The missing transparent pen is -1 read as an unsigned 32-bit
    // number, hence 4294967295.
    const struct {
        int id, attribute;
        std::vector<std::string> frame;
        int error;
        double value;
    } rows[] = {
        {1, ATTRWIDTH, {}, 0, 4},
        {1, ATTRHEIGHT, {}, 0, 2},
        {1, ATTRNUMFRAMES, {}, 0, 4},
        {1, ATTRTYPE, {}, 0, 0},
        {1, ATTRHASALPHA, {}, 0, 1},
        {1, ATTRHASMASK, {}, 0, 0},
        {1, ATTRFRAMEDELAY, {"2"}, 0, 40},
        {1, ATTRFRAMEDELAY, {"1"}, 0, 0},
        {1, ATTRDEPTH, {}, 0, 32},
        {1, ATTRDEPTH, {"5"}, ERR_ANIMFRAME, 0},
        {1, ATTRDEPTH, {"0"}, ERR_ANIMFRAME, 0},
        {1, ATTRTRANSPARENTPEN, {}, 0, 4294967295.0},
        {2, ATTRWIDTH, {}, 0, 16},
        {2, ATTRNUMFRAMES, {}, 0, 3},
        {2, ATTRDEPTH, {"3"}, 0, 24},
        {2, ATTRHASALPHA, {}, 0, 0},
        {3, ATTRWIDTH, {}, ERR_FINDANIM, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " " + std::to_string(r.attribute));
        const int err = Call("GetAttribute", [&](vmstateinfo *S) {
            vm_PushNumber(S, KS_TYPE_ANIM), vm_PushNumber(S, r.id), vm_PushNumber(S, r.attribute);
            for (const std::string &f : r.frame) vm_PushNumber(S, std::stod(f));
        });
        EXPECT_EQ(err, r.error);
        // A failed call leaves no result to compare, so the value in rows that expect an error is
        // not used.
        if (!err) {
            EXPECT_EQ(Result(), r.value);
        }
    }
}

TEST_F(AnimLibrary, PicturesAsAnims) {
    // A 40 x 20 PNG of eight 10 x 10 cells, cell k of colour 0x10 * (k + 1) in red.
    std::vector<uint32_t> px(800);
    // At x 25, y 15 the cell is 1 * 4 + 2 = 6, so its red is 0x10 * 7 = 0x70. The other channels
    // stay 0, so one pixel is enough to identify a cell.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++)
            px[size_t(y) * 40 + size_t(x)] = 0xFF000000u | uint32_t(0x10 * ((y / 10) * 4 + x / 10 + 1)) << 16;
    const std::string png = dir_ / "cells.png";
    ASSERT_TRUE(picturefiles::WriteRgbaPng(png, 40, 20, px));
    ASSERT_EQ(Run2("IsAnim", {"$" + png}), 0);
    EXPECT_EQ(Result(), 0);
    // IsAnim says no to a still picture, yet LoadAnim accepts it; without options the whole
    // picture becomes the one frame.
    ASSERT_EQ(Run2("LoadAnim", {"1", "$" + png}), 0);
    EXPECT_EQ(Anim(1)->framecount, 1);
    EXPECT_EQ(Anim(1)->width, 40);
    // Globals "cut" and "toobig": 10 x 10 frames from x 10, three and four a row.
    for (const auto &[name, frames, fpr] : {std::tuple{"cut", 6, 3}, std::tuple{"toobig", 8, 4}})
        Run([&](vmstateinfo *S) {
            vm_PushString(S, name);
            vm_NewTable(S);
            SetFieldInt(S, "frames", frames);
            SetFieldInt(S, "width", 10);
            SetFieldInt(S, "height", 10);
            SetFieldInt(S, "fpr", fpr);
            SetFieldInt(S, "x", 10);
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
    ASSERT_EQ(Run2("LoadAnim", {"2", "$" + png, "@cut"}), 0);
    EXPECT_EQ(Anim(2)->framecount, 6);
    EXPECT_EQ(Anim(2)->width, 10);
    // Frames are cut row by row from (10, 0), three a row: frame 5 is cell 6 (second row, third).
    ASSERT_EQ(Run2("GetAnimFrame", {"3", "5", "2"}), 0);
    EXPECT_EQ(Pixels(3)[0] & 0xFFFFFF, 0x700000u);
    // Four frames of 10 from x 10 would need 50 pixels in a picture 40 wide. The three a row of
    // "cut" end exactly at 40.
    EXPECT_EQ(Run2("LoadAnim", {"4", "$" + png, "@toobig"}), ERR_BRUSHSIZE);
}

TEST_F(AnimLibrary, SpritesFromAnimsAndAnimFiles) {
    MakeGridAnim(1);
    // The 4 selects an anim as the source and the 1 is its number, as the ERR_FINDANIM for number
    // 9 below confirms.
    ASSERT_EQ(Run2("CreateSprite", {"1", "4", "1"}), 0);
    spritearrayinfo *sprite = nullptr;
    ASSERT_EQ(FindSprite(ksidinfo{1, nullptr}, &sprite, 0), 0);
    EXPECT_EQ(sprite->framecount, 4);
    EXPECT_EQ(sprite->width, 4);
    EXPECT_EQ(Run2("CreateSprite", {"2", "4", "1", "5"}), ERR_TOOMANYARGS);
    EXPECT_EQ(Run2("CreateSprite", {"2", "4", "9"}), ERR_FINDANIM);
    const struct {
        std::string file;
        int frames, width;
    } files[] = {{DibAvi(3), 3, 16}, {IffAnim(2), 2, 32}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        ASSERT_EQ(Run2("LoadSprite", {"3", "$" + f.file}), 0);
        // Looked up again on each pass, because loading into number 3 a second time replaces the
        // sprite and the earlier pointer must not be used.
        ASSERT_EQ(FindSprite(ksidinfo{3, nullptr}, &sprite, 0), 0);
        EXPECT_EQ(sprite->framecount, f.frames);
        EXPECT_EQ(sprite->width, f.width);
    }
}

TEST_F(AnimLibrary, DiskAnims) {
    const std::string avi = DibAvi(3);
    ASSERT_EQ(Run2("OpenAnim", {"1", "$" + avi}), 0);
    animarrayinfo *a = Anim(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ondisk, 1u);
    // The frames of a disk anim stay in its file, so its frame list cannot be changed.
    EXPECT_EQ(Run2("ModifyAnimFrames", {"1", "-1"}), ERR_ANIMDISK);
    // Each request decodes anew and the caller owns the result.
    bitmapset one{}, two{};
    ASSERT_EQ(GetAnimFrameBitmaps(L, a, 1, 0, 0, &one, nullptr, nullptr), 0);
    ASSERT_EQ(GetAnimFrameBitmaps(L, a, 1, 0, 0, &two, nullptr, nullptr), 0);
    EXPECT_NE(one.rgb, nullptr);
    // Different pointers show that no cached bitmap is handed out twice, so deleting both sets
    // below frees nothing twice.
    EXPECT_NE(one.rgb, two.rgb);
    DeleteBitmapSet(&one);
    DeleteBitmapSet(&two);
    // Scaling sets the size the frames come out in; a copy keeps it.
    ASSERT_EQ(Run2("ScaleAnim", {"1", "32", "4"}), 0);
    ASSERT_EQ(Run2("CopyAnim", {"1", "2"}), 0);
    for (int n : {1, 2}) {
        ASSERT_EQ(Run2("GetAnimFrame", {"9", "3", std::to_string(n)}), 0);
        ASSERT_NE(Find(9), nullptr);
        EXPECT_EQ(Find(9)->width, 32);
        EXPECT_EQ(Find(9)->height, 4);
        // Each frame has a single colour, so scaling cannot blend it and an exact comparison holds
        // at the new size.
        EXPECT_EQ(Pixels(9)[5] & 0xFFFFFF, 0x102030u * 3);
    }
}

TEST_F(AnimLibrary, AnimsThatLayersShowAreFreedLater) {
    MakeGridAnim(5);
    g_shownIds.push_back(ksidinfo{5, nullptr});
    // Freeing succeeds although a layer shows the anim: the record leaves its number but stays in
    // the list, and the viewer's Repoint moves the layer to it.
    ASSERT_EQ(Run2("FreeAnim", {"5"}), 0);
    EXPECT_EQ(Anim(5), nullptr);
    EXPECT_EQ(Run2("FreeAnim", {"5"}), ERR_FINDANIM);
    EXPECT_EQ(CountRecords(), 1);
    // The layer follows the record to its own identity; the number is free at once.
    ASSERT_TRUE(g_shownIds[0].handle != nullptr);
    animarrayinfo *kept = nullptr;
    // The flag is needed because the record now waits to be freed and an ordinary lookup passes
    // over it.
    ASSERT_EQ(FindAnim(L, g_shownIds[0], &kept, FINDANIM_PENDING), 0);
    EXPECT_EQ(kept->framecount, 4);
    MakeGridAnim(5);
    EXPECT_EQ(CountRecords(), 2);
    // Changing an anim a layer shows leaves the layer its own copy.
    g_shownIds.push_back(ksidinfo{5, nullptr});
    // Removes three of the four frames. The layer must go on showing all four, so its entry is
    // moved to a separate record before the change takes effect.
    ASSERT_EQ(Run2("ModifyAnimFrames", {"5", "-3"}), 0);
    EXPECT_EQ(Anim(5)->framecount, 1);
    ASSERT_TRUE(g_shownIds[1].handle != nullptr);
    ASSERT_EQ(FindAnim(L, g_shownIds[1], &kept, FINDANIM_PENDING), 0);
    EXPECT_EQ(kept->framecount, 4);
    // The three are the first anim 5 awaiting release, the layer's four-frame copy, and the
    // current anim 5.
    EXPECT_EQ(CountRecords(), 3);
    // The records go with the layers.
    g_shownIds.clear();
    // With the list empty the viewer reports no anim as shown, so both waiting records go and only
    // the current anim 5 is left.
    PurgePendingObjects(L, SHOWN_ANIM);
    EXPECT_EQ(CountRecords(), 1);
}

TEST_F(AnimLibrary, AnimsLoadedDuringTheDeclarationsKeepRawFrames) {
    const std::string avi = DibAvi(2);
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 1);
    ASSERT_EQ(Run2("LoadAnim", {"1", "$" + avi}), 0);
    // Read from the list head and not through Anim(), so the checks see the record just as loading
    // left it, with no lookup in between.
    animarrayinfo *a = *AnimListHead();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->frames[0].raw, nullptr);
    EXPECT_EQ(a->frames[0].rgb, nullptr);
    EXPECT_NE(a->stream, nullptr);
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    // Once the declarations are over and the anim has been looked up, the same record, still held
    // in a, has its raw frames turned into bitmaps and its stream released.
    ASSERT_NE(Anim(1), nullptr);
    EXPECT_EQ(a->frames[1].raw, nullptr);
    EXPECT_NE(a->frames[1].rgb, nullptr);
    EXPECT_EQ(a->stream, nullptr);
    ASSERT_EQ(Run2("GetAnimFrame", {"4", "2", "1"}), 0);
    EXPECT_EQ(Pixels(4)[0] & 0xFFFFFF, 0x102030u * 2);
}

} // namespace

namespace {

TEST_F(AnimLibrary, PalettePicturesLoadAsPenFrames) {
    // An 8 x 2 palette PNG of pens 0..7 per column, cut into four 2 x 2 frames.
    picturefiles::pngimage png{8, 2, PNG_COLOR_TYPE_PALETTE, 8, {}, {}, {}};
    for (int y = 0; y < 2; y++)
        for (uint8_t x = 0; x < 8; x++) png.rows.push_back(x);
    // Red rises and blue falls by 30 for each pen, so pen 7 is 210, 0, 45, the 0xD2002D checked
    // below.
    for (int i = 0; i < 8; i++) png.palette.push_back(png_color{uint8_t(i * 30), 0, uint8_t(255 - i * 30)});
    // Writes an empty file just to get the path; the PNG writer then replaces its contents.
    const std::string file = Write("pens.png", "");
    ASSERT_TRUE(picturefiles::WritePngFile(file, png));
    const struct {
        const char *what;
        std::vector<std::string> options; // key, value pairs
        int error;
    } cases[] = {
        {"pens", {"loadpalette", "1", "width", "2", "height", "2", "frames", "4"}, 0},
        {"a pen in range", {"loadpalette", "1", "transparentpen", "7"}, 0},
        {"a pen beyond the depth", {"loadpalette", "1", "transparentpen", "300"}, ERR_PENRANGE},
        {"no transparent pen in the file", {"loadpalette", "1", "loadtransparency", "1"}, ERR_NOTRANSPARENCY},
    };
    // Goes up only after a successful load, so the two good cases are anims 20 and 21 and the
    // failing ones both try 22.
    int id = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int err = Call("LoadAnim", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, file.c_str());
            vm_NewTable(S);
            for (size_t i = 0; i + 1 < c.options.size(); i += 2)
                SetFieldInt(S, c.options[i].c_str(), std::stoi(c.options[i + 1]));
        });
        EXPECT_EQ(err, c.error);
        if (err) continue;
        animarrayinfo *a = Anim(id);
        ASSERT_NE(a, nullptr);
        // The last frame: the fourth when the options cut the picture up, otherwise the only one.
        const animframeinfo &f = a->frames[a->framecount - 1];
        ASSERT_NE(f.pens, nullptr);
        EXPECT_EQ(f.rgb, nullptr);
        ASSERT_NE(f.palette, nullptr);
        EXPECT_EQ(f.palette[7] & 0xFFFFFF, 0xD2002Du);
        // Eight pens need at least three bits.
        EXPECT_GE(f.depth, 3u);
        id++;
    }
    EXPECT_EQ(Anim(20)->framecount, 4);
    uint8_t *pens = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(Anim(20)->frames[3].pens, &pens, &bpr, 0);
    // A lock of 0 means failure and leaves pens unset; a successful lock has to be given back with
    // UnlockPlanePixels.
    ASSERT_NE(lock, 0u);
    // Frame 4 covers columns 6 and 7 of the picture, so its second pixel is pen 7.
    EXPECT_EQ(pens[1], 7);
    UnlockPlanePixels(lock);
    EXPECT_EQ(Anim(21)->frames[0].transparent, 7);
}

} // namespace
