// Where the tests find the files they read and put the pictures they save: the small files in real
// formats under tests/fixtures, what the build makes of examples/ (applets and the pictures beside
// them), and the build folder for screenshots kept for a look.
#pragma once

#include <string>

namespace testfiles {

// tests/fixtures/<name>, e.g. "catalogs/iff.catalog".
std::string Fixture(const std::string &name);

// The built example <name>, e.g. "display.ksa" or "picture.png".
std::string Example(const std::string &name);

// <name> in the build folder, where the window tests leave their screenshots.
std::string Output(const std::string &name);

// The kestrelle executable.
std::string Player();

} // namespace testfiles
