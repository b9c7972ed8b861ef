// Fuzz target: the applet loader's section reader (plain applets, and packed ones unpacked into
// memory first) and the header pre-scan, on arbitrary bytes read as a memory file.
#include "core/applet/applet.h"
#include "core/applet/declarations.h"
#include "core/files/packed.h"
#include "core/files/vfile.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

void ReadSections(vmstateinfo *L, const uint8_t *data, size_t size) {
    auto args = std::make_unique<clargsinfo>();
    auto applet = std::make_unique<appletinfo>();
    applet->compilerversion = KS_VERSION_MAJOR;
    applet->compilerrevision = KS_VERSION_MINOR;
    ResetAppletOptions(applet.get());
    snprintf(args->appletpath, sizeof args->appletpath, "/fuzz/applet.ksa");

    PrescanAppletHeader(data, size < 2048 ? size : 2048, applet.get());

    memorynameinfo name;
    MakeMemoryName(&name, data, uint32_t(size));
    if (filestreaminfo *s = OpenFileStream(reinterpret_cast<const char *>(&name), FSMODE_READ, nullptr)) {
        appletsourceinfo source = {};
        source.stream = s;
        source.start = 4;
        source.end = int64_t(size);
        source.base = 0;
        source.container = args->appletpath;
        ReadAppletSections(L, args.get(), applet.get(), &source);
        CloseFileStream(s);
    }
    FreeAppletRecord(applet.get());
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > (1u << 24)) return 0;
    vmstateinfo *L = vm_OpenState();
    if (!L) return 0;
    vm_SetCurrentState(L);
    if (memcmp(data, "KSA", 4) == 0) {
        ReadSections(L, data, size);
    } else if (memcmp(data, "KSZ", 4) == 0) {
        // A packed applet unpacks into at most 1 MB here; a full area counts as success.
        memorynameinfo name;
        MakeMemoryName(&name, data, uint32_t(size));
        std::vector<uint8_t> plain(1 << 20);
        int64_t unpacked = 0;
        if (DecompressPackedFile(PACKTAG_APPLET, reinterpret_cast<const char *>(&name), 0, nullptr, nullptr,
                                 plain.data(), plain.size(), &unpacked, nullptr) == 0 &&
            unpacked >= 5 && memcmp(plain.data(), "KSA", 4) == 0)
            ReadSections(L, plain.data(), size_t(unpacked));
    }
    vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    return 0;
}
