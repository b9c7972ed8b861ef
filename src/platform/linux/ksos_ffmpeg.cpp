#include "platform/linux/ksos_ffmpeg.h"

#include <dlfcn.h>
#include <mutex>

namespace {

// The libraries by the names of the major versions the player was built against (a library of
// another major version has another interface). Each pulls in what it needs itself.
constexpr const char *kLibraries[] = {KS_SONAME_AVUTIL, KS_SONAME_SWSCALE, KS_SONAME_AVCODEC,
                                      KS_SONAME_AVFORMAT, KS_SONAME_SWRESAMPLE};

ffmpegapi g_api;
const ffmpegapi *g_opened = nullptr;
std::once_flag g_once;

void *FindFunction(void *const *handles, const char *name) {
    for (size_t i = 0; i < std::size(kLibraries); i++)
        if (void *p = dlsym(handles[i], name)) return p;
    return nullptr;
}

void Open() {
    void *handles[std::size(kLibraries)] = {};
    for (size_t i = 0; i < std::size(kLibraries); i++)
        if (!(handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL))) return;
    bool complete = true;
#define KS_FFMPEG_FUNCTION(name)                                                                             \
    g_api.name = reinterpret_cast<decltype(g_api.name)>(FindFunction(handles, #name));                       \
    complete = complete && g_api.name;
#include "platform/linux/ksos_ffmpeg.inc"
#undef KS_FFMPEG_FUNCTION
    if (complete) g_opened = &g_api;
}

} // namespace

const ffmpegapi *ksos_OpenFfmpeg() {
    std::call_once(g_once, Open);
    return g_opened;
}
