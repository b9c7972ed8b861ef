// modwriter SCORE OUT: writes the module file that a text score describes (see modwriter.h).
#include "modwriter/modwriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// The whole score is turned into bytes before the output is opened, so a bad line does not touch
// an existing file.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: modwriter score.txt out.mod\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const std::vector<uint8_t> bytes = modwriter::WriteScore(text.str(), &error);
    // Empty can only mean an error: even a score without statements gives a header and one
    // pattern, 2108 bytes.
    if (bytes.empty()) {
        std::fprintf(stderr, "modwriter: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
