// The display's links to the videos that play on it.
#include "display/displayvideos.h"

namespace {

// The video library's links (main thread: set at the library's init and cleanup).
displayvideolinks g_videoLinks{};

} // namespace

void SetDisplayVideoLinks(const displayvideolinks *links) {
    g_videoLinks = links ? *links : displayvideolinks{};
}

const displayvideolinks &DisplayVideoLinks() { return g_videoLinks; }
