// Replays fuzz inputs through a fuzz target's entry point without libFuzzer: every file of the
// folders (and every file) named on the command line is handed to LLVMFuzzerTestOneInput once, in
// name order. A fault ends the run under the sanitizers; a clean run prints the count and exits 0.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> InputsOf(const std::string &path) {
    std::vector<std::string> files;
    DIR *dir = opendir(path.c_str());
    if (!dir) return {path};
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name.rfind("README", 0) == 0) continue;
        files.push_back(path + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv) {
    size_t count = 0;
    for (int i = 1; i < argc; i++) {
        for (const std::string &file : InputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) continue; // a folder that does not exist holds no inputs
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::printf("%s (%zu bytes)\n", file.c_str(), data.size());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(data.data(), data.size());
            count++;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return 0;
}
