// The inline tag language of formatted text: [b], [i], [u], their closing forms, and the long tags
// color, bulletcolor, bulletpen, pen, shadow and edge/border with their values.
#pragma once

#include "text/fonts/fontrecords.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct vmstateinfo;

// The colours and pens that colour and pen tags replaced, innermost last; it grows with the text.
using textcolorstack = std::vector<uint32_t>;

// Parses the tag that starts at text[0] == '[' (not "[["), changing the style. *consumed receives
// the bytes of the tag, *tagsseen is set to 1 by any long tag. 0 or the tag's error code. L may be
// NULL: a '#' constant then gives ERR_VALUEEXPECTED.
int ParseTextTag(vmstateinfo *L, const char *text, textstateinfo *style, textcolorstack *stack,
                 int palettemode, int32_t *tagsseen, size_t *consumed);
