// The player's library table: the 25 script libraries in their registration order.
#include "core/events/eventlib.h"
#include "core/runtime.h"
#include "display/displaylib.h"
#include "draw/graphics/graphicslib.h"
#include "services/dos/dos.h"
#include "services/math/mathlib.h"
#include "services/memblock/memblock.h"
#include "services/stringservices.h"
#include "services/system/system.h"

namespace {
// Init of a library whose commands are not built yet: it registers nothing.
int RegisterNothing(vmstateinfo *) { return 0; }
} // namespace

const libinitinfo PlayerLibraries[] = {
    {"string", InitStringLibraryWithServices},
    {"math", InitMathLibrary},
    {"graphics", InitGraphicsLibrary},
    {"draw", RegisterNothing},
    {"moveobject", RegisterNothing},
    {"dos", InitDosLibrary},
    {"event", InitEventLibrary},
    {"system", InitSystemLibrary},
    {"layers", RegisterNothing},
    {"text", RegisterNothing},
    {"anim", RegisterNothing},
    {"display", InitDisplayLibrary},
    {"sound", RegisterNothing},
    {"brush", RegisterNothing},
    {"bgpic", RegisterNothing},
    {"transitionfx", RegisterNothing},
    {"sprite", RegisterNothing},
    {"memblock", InitMemblockLibrary},
    {"vectorgraphics", RegisterNothing},
    {"icon", RegisterNothing},
    {"palette", RegisterNothing},
    {"serial", RegisterNothing},
    {"network", RegisterNothing},
    {"video", RegisterNothing},
    {"arexx", RegisterNothing},
    {nullptr, nullptr},
};
