// The player's library table: the 25 script libraries in their registration order.
#include "core/events/eventlib.h"
#include "core/prefslinks.h"
#include "core/runtime.h"
#include "display/bgpic/bgpiclib.h"
#include "display/displaylib.h"
#include "display/layers/layerslib.h"
#include "display/sprites/movelib.h"
#include "display/sprites/spritelib.h"
#include "draw/graphics/graphicslib.h"
#include "draw/palettes/palettelib.h"
#include "draw/shapes/drawlib.h"
#include "draw/vector/pathlib.h"
#include "fx/transitionfxlib.h"
#include "image/brushlib.h"
#include "image/icons/iconlib.h"
#include "media/anims/animlib.h"
#include "media/sound/soundlib.h"
#include "media/video/videolib.h"
#include "services/dos/dos.h"
#include "services/math/mathlib.h"
#include "services/memblock/memblock.h"
#include "services/network/netlib.h"
#include "services/serial/seriallib.h"
#include "services/system/prefs.h"
#include "services/system/system.h"
#include "text/stringservices.h"
#include "text/textlib/textlib.h"

namespace {
// The display library with the preferences file of the system library for its window placements.
int ReadPrefsTable(vmstateinfo *L) { return ReadPrefsFile(L, 0, nullptr); }
// Reading and writing both pass a null last argument, and reading uses index 0. ReadPrefsTable
// fits that call into the one-argument signature that the links expect, and this wrapper does the
// same for the caller's stack index.
int WritePrefsTable(vmstateinfo *L, int idx) { return WritePrefsFile(L, idx, nullptr); }
// Stands in for the plain display initialiser in the table below. The links must be set before
// InitDisplayLibrary runs, so that the display library has them from its first step. The result of
// InitDisplayLibrary is passed on unchanged.
int InitDisplayLibraryWithPrefs(vmstateinfo *L) {
    const prefslinks links{ReadPrefsTable, WritePrefsTable};
    SetPrefsLinks(&links);
    return InitDisplayLibrary(L);
}
} // namespace

// The array is handed to RunPlayer without a count, so the pair of null pointers must stay last to
// mark its end. A new library goes above that pair. Its place among the entries is part of the
// registration order, so inserting one in the middle shifts those after it.
const libinitinfo PlayerLibraries[] = {
    {"string", InitStringLibraryWithServices},
    {"math", InitMathLibrary},
    {"graphics", InitGraphicsLibrary},
    {"draw", InitDrawLibrary},
    {"moveobject", InitMoveObjectLibrary},
    {"dos", InitDosLibrary},
    {"event", InitEventLibrary},
    {"system", InitSystemLibrary},
    {"layers", InitLayersLibrary},
    {"text", InitTextLibrary},
    {"anim", InitAnimLibrary},
    {"display", InitDisplayLibraryWithPrefs},
    {"sound", InitSoundLibrary},
    {"brush", InitBrushLibrary},
    {"bgpic", InitBGPicLibrary},
    {"transitionfx", InitTransitionFxLibrary},
    {"sprite", InitSpriteLibrary},
    {"memblock", InitMemblockLibrary},
    {"vectorgraphics", InitVectorGraphicsLibrary},
    {"icon", InitIconLibrary},
    {"palette", InitPaletteLibrary},
    {"serial", InitSerialLibrary},
    {"network", InitNetworkLibrary},
    {"video", InitVideoLibrary},
    {"arexx", InitArexxLibrary},
    {nullptr, nullptr},
};
