// fontconfig's start and end, and its configured font folders.
#include "text/fonts/fontconfigsetup.h"

#include <fontconfig/fontconfig.h>

namespace {

// Main thread: fontconfig has been started.
bool g_fcStarted = false;

} // namespace

bool StartFontconfig(void) {
    if (!g_fcStarted) g_fcStarted = FcInit() == FcTrue;
    return g_fcStarted;
}

void StopFontconfig(void) {
    if (g_fcStarted) FcFini();
    g_fcStarted = false;
}

void GetNativeFontFolders(std::vector<std::string> *folders) {
    if (!StartFontconfig()) return;
    FcStrList *dirs = FcConfigGetFontDirs(nullptr);
    if (!dirs) return;
    while (FcChar8 *d = FcStrListNext(dirs)) folders->emplace_back(reinterpret_cast<const char *>(d));
    FcStrListDone(dirs);
}
