// ksasm: assembles a text file into a compiled chunk.
//   ksasm INPUT -o OUTPUT
#include "ksasm/ksasm.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static int Usage() {
    fprintf(stderr, "usage: ksasm INPUT -o OUTPUT\n");
    return 2;
}

int main(int argc, char **argv) {
    std::string input, output;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-o") {
            if (++i >= argc || !output.empty()) return Usage();
            output = argv[i];
        } else if (input.empty() && !arg.empty() && arg[0] != '-') {
            input = arg;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty()) return Usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        fprintf(stderr, "ksasm: cannot open %s\n", input.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fprintf(stderr, "ksasm: cannot read %s\n", input.c_str());
        return 1;
    }

    std::vector<uint8_t> chunk;
    ksasm::Error error;
    if (!ksasm::Assemble(text, &chunk, &error)) {
        fprintf(stderr, "%s\n", ksasm::FormatError(input, error).c_str());
        return 1;
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
    out.close();
    if (!out) {
        fprintf(stderr, "ksasm: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
