// Gradients in script tables (reading and writing them under a field prefix) and the builders of
// BGPics and brushes that consist entirely of a gradient or a tiled texture.
#pragma once

#include "core/applet/declarations.h"
#include "vm/vm.h"

// The table on top of the stack receives prefix + "style", "startcolor", "endcolor", "angle",
// "centerx", "centery", "balance", "border" and, with stops, "colors" {colour, position, ...} from 0.
void PushGradientInfo(vmstateinfo *L, const char *prefix, const ksgradientinfo *gradient);
// The optional centre, balance and border fields (radial and conical only; each in 0..1) and the
// stops table. ERR_WRONGUSAGE, ERR_INTERNAL (over 64 stops), ERR_NUMTABLEARG, ERR_MISSINGPARAMTR.
int ParseGradientColors(vmstateinfo *L, int t, ksgradientinfo *gradient, const char *centerxkey,
                        const char *centerykey, const char *balancekey, const char *borderkey,
                        const char *colorskey, int *hasstops);
// The angle argument at idx (linear and conical) and the table that may follow it.
int ParseGradientStyle(vmstateinfo *L, int idx, ksgradientinfo *gradient);
// "gradientstyle", "gradientstartcolor", "gradientendcolor", "gradientangle" and the stop fields.
int ReadGradientOptions(vmstateinfo *L, int t, ksgradientinfo *gradient, int32_t style, int initialise);

enum : int32_t {
    GRADIENTOBJECT_BGPIC = 0,
    GRADIENTOBJECT_BRUSH = 1,
};

// indices: style, start colour, end colour, width, height, angle. Returns the command's result.
int CreateGradientObject(vmstateinfo *L, int32_t kind, const int indices[6]);
int CreateTexturedObject(vmstateinfo *L, int32_t kind);
