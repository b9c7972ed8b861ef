// ksasm: assembles a text file into a compiled chunk, or into an applet when the text holds applet
// directives (.applet, .packed, ...) or one of the options asks for it.
//   ksasm INPUT -o OUTPUT [--applet | --packed]
#include "ksasm/ksapplet.h"
#include "ksasm/ksasm.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Returns 2, so a bad command line differs from a failed run, which returns 1.
static int Usage() {
    fprintf(stderr, "usage: ksasm INPUT -o OUTPUT [--applet | --packed]\n");
    return 2;
}

// Reading, parsing and chunk writing all finish in memory before the output is opened, so an error
// in the text leaves an existing output file as it was.
int main(int argc, char **argv) {
    std::string input, output;
    bool applet = false, packed = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-o") {
            // Steps on to the option's value; a missing value or a second -o is a usage error.
            if (++i >= argc || !output.empty()) return Usage();
            output = argv[i];
        } else if (arg == "--applet") {
            applet = true;
        } else if (arg == "--packed") {
            // packed is looked at only in the applet branch, so the option has to set both flags.
            applet = packed = true;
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

    ksasm::Function main;
    ksasm::AppletDescription desc;
    ksasm::Error error;
    std::vector<uint8_t> chunk;
    // WriteChunk runs only on text that parsed, and both fill the same error, so one report serves
    // either step.
    if (!ksasm::ParseApplet(text, &main, &desc, &error) || !ksasm::WriteChunk(main, &chunk, &error)) {
        fprintf(stderr, "%s\n", ksasm::FormatError(input, error).c_str());
        return 1;
    }
    // The options add to what the text asks for; none of them turns a directive off.
    applet = applet || desc.applet;
    packed = packed || desc.packed;

    if (applet) {
        // The folder of the input goes to BuildApplet: "a/b.txt" gives "a" and a bare "b.txt"
        // gives ".".
        size_t slash = input.rfind('/');
        std::string folder = slash == std::string::npos ? "." : input.substr(0, slash);
        ksasm::AppletWriter writer;
        std::string message;
        if (!ksasm::BuildApplet(desc, chunk, folder, &writer, &error)) {
            fprintf(stderr, "%s\n", ksasm::FormatError(input, error).c_str());
            return 1;
        }
        if (!writer.WriteFile(output, packed, &message)) {
            fprintf(stderr, "ksasm: %s\n", message.c_str());
            return 1;
        }
        return 0;
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
    // Closing flushes the buffer and records a failure in the stream, so the test has to come
    // after it.
    out.close();
    if (!out) {
        fprintf(stderr, "ksasm: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
