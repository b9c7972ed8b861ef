// Assembles applet text (the ".applet" directive is added in front) into a file in a temporary
// folder, for the tests that run applets through the real player.
#pragma once

#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string AssembleApplet(const TempDir &dir, const char *name, const std::string &text) {
    ksasm::Function main;
    ksasm::AppletDescription desc;
    ksasm::Error error;
    std::vector<uint8_t> chunk;
    EXPECT_TRUE(ksasm::ParseApplet(".applet\n" + text, &main, &desc, &error))
        << error.message << " in line " << error.line;
    EXPECT_TRUE(ksasm::WriteChunk(main, &chunk, &error)) << error.message;
    ksasm::AppletWriter writer;
    EXPECT_TRUE(ksasm::BuildApplet(desc, chunk, dir.path(), &writer, &error)) << error.message;
    std::string path = dir / name, message;
    EXPECT_TRUE(writer.WriteFile(path, desc.packed, &message)) << message;
    return path;
}

// Assembles a bare program (no ".applet" description) into an applet of version 9.1.
inline std::string WriteProgramApplet(const TempDir &dir, const char *name, const std::string &program) {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(program, &chunk, &error)) << ksasm::FormatError(name, error);
    ksasm::AppletWriter w;
    w.Version(9, 1).Program(chunk);
    std::string path = dir / name, message;
    EXPECT_TRUE(w.WriteFile(path, false, &message)) << message;
    return path;
}
