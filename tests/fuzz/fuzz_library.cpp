// Fuzz target: the check that a library file must pass before the dynamic loader maps it (a regular
// file whose ELF header, program headers and segments lie inside it), on arbitrary bytes written
// to a file in a private folder. The file is only checked, never loaded.
#include "platform/os/ksos.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

const std::string &LibraryPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/ksfuzz.XXXXXX";
        return std::string(mkdtemp(folder) ? folder : "/tmp") + "/library.so";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = LibraryPath();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    if (!written) return 0;
    const char *reason = nullptr;
    ksos_IsSafeToLoad(path.c_str(), &reason);
    return 0;
}
