// Fuzz target: the readers of the inbuilt table format and of function files. The first byte picks
// the reader: a whole image from memory, a table file from a stream ("KST0" or "KST1") or a
// function file from a stream ("KSF0" or "KSF1"). A table that was read must write and read back.
#include "core/files/filestream.h"
#include "services/dos/kstable.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
int ReadFromStream(vmstateinfo *L, const uint8_t *data, size_t size, bool function) {
    memorynameinfo name;
    MakeMemoryName(&name, data, uint32_t(size));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&name), FSMODE_READ, nullptr);
    if (!stream) return -1;
    dosstreaminfo io;
    InitDosStream(&io, stream);
    const int err = function ? ReadFunctionFile(L, &io) : ReadTableFile(L, &io);
    CloseFileStream(stream);
    return err;
}

void CheckRoundTrip(vmstateinfo *L) {
    std::vector<uint8_t> image;
    if (SerializeTableImage(L, -1, &image) != 0) __builtin_trap();
    if (DeserializeTableImage(L, image.data(), image.size()) != 0) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 0xFFFFFF) return 0;
    vmstateinfo *L = vm_OpenState();
    if (!L) return 0;
    vm_SetCurrentState(L);
    const uint8_t mode = data[0] % 3;
    int err;
    if (mode == 0)
        err = DeserializeTableImage(L, data + 1, size - 1);
    else
        err = ReadFromStream(L, data + 1, size - 1, mode == 2);
    if (err == 0 && mode != 2) CheckRoundTrip(L);
    vm_SetTop(L, 0);
    vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    return 0;
}
