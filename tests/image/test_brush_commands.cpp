// Every processing, pixel and geometry command of the brush library: its main path and its first
// error, on fresh brushes for each row.
#include "brush_commands_fixture.h"

namespace {

// Runs a table of script commands against small known brushes and compares the code each call
// returns with the one its row expects. MakeFixtures builds the brushes and the global tables that
// the rows refer to, the test body runs one row through Run2, and the brushes are then freed by
// number before the next row starts. Rows are tied to the fixtures by brush number, size and
// global name, so a change to a fixture can change what a row should expect. Only the returned
// code is compared here; pixels and return values are not looked at.
struct commandrow {
    const char *command;
    // Every argument is written as text, numbers included. One that starts with @ names a global
    // made in MakeFixtures, such as @pairs or @depth9. The list needs at least one entry, because
    // the failure message reads args[0].
    std::vector<std::string> args;
    // The expected code, where 0 means the command succeeded.
    int error;
};

// Brushes of every row: 1 an opaque RGB 8 x 6, 2 a palette brush (16 colours) 8 x 6, 3 an RGB brush
// with an alpha channel, 4 an RGB brush with a mask.
class EveryCommand : public BrushCommands {
protected:
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves this method only,
    // so the test body would still go on to run its row.
    void MakeFixtures() {
        ASSERT_EQ(MakeRgb(1, 8, 6, Ramp(8, 6)), 0);
        // One pen for each pixel: 8 * 6 = 48.
        std::vector<uint32_t> pens(48);
        // Pens run from 0 to 15 and repeat, so pixel 17 gets pen 1 and each pen occurs three
        // times. Pen 16 is therefore the first one outside the palette, which the FloodFill and
        // WriteBrushPixel rows on brush 2 use to get ERR_PENRANGE.
        for (size_t i = 0; i < pens.size(); i++) pens[i] = uint32_t(i % 16);
        ASSERT_EQ(MakePens(2, 8, 6, pens), 0);
        // The alpha rows depend on this brush alone having an alpha channel: InvertAlphaChannel
        // succeeds on 3 and is refused on 4, which has only a mask.
        ASSERT_EQ(MakeRgb(3, 8, 6, Ramp(8, 6, 0x80000000), 30), 0);
        ASSERT_EQ(MakeRgb(4, 8, 6, Ramp(8, 6), 28), 0);
        MakeNumbers("pairs", {0xFF000020, 0x123456});
        MakeList("badpairs", {"1"});
        // Four values fill a 2 x 2 brush exactly. The PenArrayToBrush row that asks for 3 x 2
        // needs six and so expects ERR_NOTENOUGHPIXELS.
        MakeNumbers("four", {1, 2, 3, 4});
        Run([](vmstateinfo *S) {
            // The global's name goes on the stack before its table, since vm_SetTable at the end
            // takes the two as key and value.
            vm_PushString(S, "depth9");
            vm_NewTable(S);
            // The QuantizeBrush row passes this table to get ERR_DEPTHRANGE.
            SetFieldInt(S, "depth", 9);
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
    }
};

TEST_F(EveryCommand, MainPathAndFirstError) {
    // Rows that share a command differ mostly in the one argument that triggers the error. Several
    // sit right at a limit: brush 1 is 8 pixels wide, so x = 8 is the first column outside it, and
    // ScaleBrush expects ERR_MEM at 99999 but ERR_WRONGUSAGE at 100000. Number 99 must stay
    // unused, as the ERR_FINDBRUSH rows count on it.
    const commandrow rows[] = {
        {"TintBrush", {"1", "16711680", "128"}, 0},
        {"TintBrush", {"99", "0", "128"}, ERR_FINDBRUSH},
        {"ReplaceColors", {"1", "@pairs"}, 0},
        {"ReplaceColors", {"1", "@badpairs"}, ERR_WRONGUSAGE},
        {"InvertBrush", {"2"}, 0},
        {"InvertBrush", {"99"}, ERR_FINDBRUSH},
        {"FlipBrush", {"1", "1"}, 0},
        {"FlipBrush", {"2", "0"}, 0},
        {"MixBrush", {"1", "3", "128"}, 0},
        {"MixBrush", {"1", "99", "128"}, ERR_FINDBRUSH},
        {"BrushToGray", {"1"}, 0},
        {"FloodFill", {"1", "0", "0", "-1", "255"}, 0},
        {"FloodFill", {"1", "-1", "0", "-1", "255"}, ERR_NEGCOORDS},
        {"FloodFill", {"1", "8", "0", "-1", "255"}, ERR_COORDSRANGE},
        {"FloodFill", {"2", "0", "0", "-1", "16"}, ERR_PENRANGE},
        {"FloodFill", {"1", "0", "0"}, ERR_NUMEXPECTED},
        {"BlurBrush", {"1", "2"}, 0},
        {"BlurBrush", {"1", "-1"}, ERR_WRONGUSAGE},
        {"BlurBrush", {"1", "nan"}, ERR_WRONGUSAGE},
        {"EmbossBrush", {"1", "1"}, 0},
        {"EmbossBrush", {"2", "1"}, ERR_NOPALETTEIMAGE},
        {"EdgeBrush", {"1", "1"}, 0},
        {"EdgeBrush", {"1", "-2"}, ERR_WRONGUSAGE},
        {"SharpenBrush", {"3", "1"}, 0},
        {"SharpenBrush", {"2"}, ERR_NOPALETTEIMAGE},
        {"SolarizeBrush", {"1", "$50%"}, 0},
        {"SolarizeBrush", {"99", "1"}, ERR_FINDBRUSH},
        {"GammaBrush", {"1", "2", "1", "0.5"}, 0},
        {"GammaBrush", {"1", "nan", "1", "1"}, ERR_WRONGUSAGE},
        {"ContrastBrush", {"1", "1"}, 0},
        {"ContrastBrush", {"1", "1", "0"}, ERR_WRONGUSAGE},
        {"ModulateBrush", {"2", "1.2", "1", "1"}, 0},
        {"ModulateBrush", {"1", "-1", "1", "1"}, ERR_WRONGUSAGE},
        {"SepiaToneBrush", {"1", "$50%"}, 0},
        {"SepiaToneBrush", {"2", "100"}, ERR_NOPALETTEIMAGE},
        {"CharcoalBrush", {"1", "1"}, 0},
        {"CharcoalBrush", {"1", "-1"}, ERR_WRONGUSAGE},
        {"SwirlBrush", {"1", "90"}, 0},
        {"SwirlBrush", {"2", "90"}, 0},
        {"PixelateBrush", {"4", "6"}, 0},
        {"PixelateBrush", {"1", "7"}, ERR_WRONGUSAGE},
        {"PixelateBrush", {"1", "0"}, ERR_WRONGUSAGE},
        {"BrushToMonochrome", {"1"}, 0},
        {"BrushToMonochrome", {"2"}, ERR_NOPALETTEIMAGE},
        {"ChangeBrushTransparency", {"1", "30"}, 0},
        {"ChangeBrushTransparency", {"1", "5"}, ERR_WRONGUSAGE},
        {"ChangeBrushTransparency", {"2", "28"}, ERR_NOPALETTEIMAGE},
        {"CreateShadowBrush", {"10", "3", "0"}, 0},
        {"CreateShadowBrush", {"1", "1", "0"}, ERR_WRONGUSAGE},
        {"CreateBorderBrush", {"11", "2", "65280", "2"}, 0},
        {"CreateBorderBrush", {"11", "1", "0", "0"}, ERR_WRONGUSAGE},
        {"CreateBorderBrush", {"11", "99", "0"}, ERR_FINDBRUSH},
        {"WaterRippleBrush", {"1"}, 0},
        {"WaterRippleBrush", {"1", "32", "1", "0", "nan"}, ERR_WRONGUSAGE},
        {"OilPaintBrush", {"1", "1"}, 0},
        {"OilPaintBrush", {"1", "-1"}, ERR_WRONGUSAGE},
        {"PerspectiveDistortBrush", {"1", "1", "0", "7", "1", "8", "6", "0", "5"}, 0},
        {"PerspectiveDistortBrush", {"1", "1", "0"}, ERR_WRONGUSAGE},
        {"ArcDistortBrush", {"1", "60"}, 0},
        {"ArcDistortBrush", {"2", "nan"}, ERR_WRONGUSAGE},
        {"PolarDistortBrush", {"3", "4"}, 0},
        {"BarrelDistortBrush", {"4", "0.1", "0", "0"}, 0},
        {"BarrelDistortBrush", {"99", "0.1", "0", "0"}, ERR_FINDBRUSH},
        {"CreateGradientBrush", {"12", "16", "8", "2", "16711680", "255"}, 0},
        {"CreateGradientBrush", {"12", "0", "8", "2", "16711680", "255"}, ERR_BADDIMENSIONS},
        {"CreateTexturedBrush", {"13", "1", "16", "16"}, 0},
        {"CreateTexturedBrush", {"13", "13", "16", "16"}, ERR_WRONGUSAGE},
        {"QuantizeBrush", {"1", "4"}, 0},
        {"QuantizeBrush", {"1", "@depth9"}, ERR_DEPTHRANGE},
        {"SetMaskMode", {"3"}, 0},
        {"SetMaskMode", {"6"}, ERR_WRONGUSAGE},
        {"SetAlphaIntensity", {"-1"}, 0},
        {"SetAlphaIntensity", {"$50%"}, 0},
        {"SetAlphaIntensity", {"-2"}, ERR_WRONGUSAGE},
        {"SetAlphaIntensity", {"256"}, ERR_WRONGUSAGE},
        {"DeleteAlphaChannel", {"3"}, 0},
        {"DeleteAlphaChannel", {"2"}, ERR_NOPALETTEIMAGE},
        {"InvertMask", {"4"}, 0},
        {"InvertMask", {"1"}, ERR_WRONGUSAGE},
        {"InvertAlphaChannel", {"3"}, 0},
        {"InvertAlphaChannel", {"4"}, ERR_WRONGUSAGE},
        {"DeleteMask", {"4"}, 0},
        {"DeleteMask", {"99"}, ERR_FINDBRUSH},
        {"RasterizeBrush", {"1"}, ERR_WRONGUSAGE},
        {"BrushToRGBArray", {"1"}, 0},
        {"BrushToRGBArray", {"99"}, ERR_FINDBRUSH},
        {"RGBArrayToBrush", {"20", "@four", "2", "2"}, 0},
        {"RGBArrayToBrush", {"20", "@four", "0", "2"}, ERR_BADDIMENSIONS},
        {"RGBArrayToBrush", {"20", "@four", "40000", "40000"}, ERR_MEM},
        {"ReadBrushPixel", {"1", "0", "0"}, 0},
        {"ReadBrushPixel", {"99", "0", "0"}, ERR_FINDBRUSH},
        {"WriteBrushPixel", {"1", "0", "0", "255"}, 0},
        {"WriteBrushPixel", {"2", "0", "0", "16"}, ERR_PENRANGE},
        {"ReduceAlphaChannel", {"3", "128"}, 0},
        {"ReduceAlphaChannel", {"1", "128"}, ERR_WRONGUSAGE},
        {"ReduceAlphaChannel", {"3", "300"}, ERR_WRONGUSAGE},
        {"RemapBrush", {"1", "99"}, ERR_FINDPALETTE},
        {"RemoveBrushPalette", {"2"}, 0},
        {"RemoveBrushPalette", {"1"}, ERR_NEEDPALETTEIMAGE},
        {"SetBrushPen", {"2", "1", "255"}, 0},
        {"GetBrushPen", {"2", "1"}, 0},
        {"SetBrushDepth", {"2", "5"}, 0},
        {"SetBrushTransparentPen", {"2", "3"}, 0},
        {"SetBrushPalette", {"2", "99"}, ERR_FINDPALETTE},
        {"BrushToPenArray", {"2"}, 0},
        {"BrushToPenArray", {"1"}, ERR_NEEDPALETTEIMAGE},
        {"PenArrayToBrush", {"21", "@four", "2", "2"}, 0},
        {"PenArrayToBrush", {"21", "@four", "3", "2"}, ERR_NOTENOUGHPIXELS},
        {"ScaleBrush", {"1", "16", "12"}, 0},
        {"ScaleBrush", {"1", "0", "5"}, ERR_BADDIMENSIONS},
        {"ScaleBrush", {"1", "99999", "99999"}, ERR_MEM},
        {"ScaleBrush", {"1", "100000", "100000"}, ERR_WRONGUSAGE},
        {"RotateBrush", {"1", "90"}, 0},
        {"RotateBrush", {"1", "30", "0"}, ERR_WRONGUSAGE},
        {"CropBrush", {"1", "0", "0", "4", "4"}, 0},
        {"CropBrush", {"1", "0", "0", "0", "4"}, ERR_BADDIMENSIONS},
        {"CropBrush", {"1", "8", "0", "4", "4"}, ERR_COORDSRANGE},
        {"TransformBrush", {"1", "1", "0.5", "0", "1"}, 0},
        {"TransformBrush", {"1", "0", "0", "0", "1"}, ERR_WRONGUSAGE},
        {"TrimBrush", {"1"}, 0},
        {"TrimBrush", {"99"}, ERR_FINDBRUSH},
    };
    for (const commandrow &row : rows) {
        // Rebuilt for each row because commands change brushes in place. If the brush scaled to 16
        // x 12 lived on, the later CropBrush row with x = 8 would be inside it and no longer give
        // ERR_COORDSRANGE.
        MakeFixtures();
        // EXPECT rather than ASSERT, so a failing row is reported with its command and first
        // argument while the frees below and the remaining rows still run.
        EXPECT_EQ(Run2(row.command, row.args), row.error) << row.command << " " << row.args[0];
        // The fixtures 1 to 4, then the numbers that rows create: 10 to 13, 20 and 21. A new row
        // that creates another number has to add it here, or its brush stays for the rows after
        // it. Most rows create none of the later ones, so the result of the free is ignored.
        for (int n : {1, 2, 3, 4, 10, 11, 12, 13, 20, 21}) {
            // With a null handle the brush is identified by its number.
            ksidinfo id{n, nullptr};
            FreeBrushNode(L, &id, 0);
        }
    }
}

} // namespace
