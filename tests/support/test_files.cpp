// The places behind testfiles: the source and build folders CMake gives this library.
#include "support/test_files.h"

namespace testfiles {

std::string Fixture(const std::string &name) { return std::string(KS_TEST_FIXTURES) + "/" + name; }

std::string Example(const std::string &name) { return std::string(KS_TEST_BINARY_DIR) + "/examples/" + name; }

std::string Output(const std::string &name) { return std::string(KS_TEST_BINARY_DIR) + "/" + name; }

std::string Player() { return KS_PLAYER_PATH; }

} // namespace testfiles
