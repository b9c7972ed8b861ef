// Console output in both string encodings, forced flushing, and the foreign-call gate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/os/ksos.h"

namespace {

// Redirects standard output into a pipe for the fixture's lifetime.
class KsosConsole : public ::testing::Test {
protected:
    void SetUp() override {
        // Text buffered earlier must leave for the old destination first, or it would turn up in
        // the pipe and in the next comparison.
        std::fflush(stdout);
        ASSERT_EQ(pipe(fds), 0);
        // Both pipe ends stay open in this process, so a blocking read on an empty pipe would hang
        // Drain; non-blocking makes it return -1 and ends the loop.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        saved = dup(STDOUT_FILENO);
        ASSERT_GE(saved, 0);
        dup2(fds[1], STDOUT_FILENO);
    }
    void TearDown() override {
        // Leftover text goes into the pipe while it is still standard output, not onto the
        // restored stream.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fds[0]);
        close(fds[1]);
        // Encoding and forced flush outlive the fixture object, and
        // StartsInUtf8AndPassesBytesUnchanged relies on the UTF-8 state.
        ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
        ksos_SetConsoleForceFlush(0);
    }
    // What has reached the pipe so far, without flushing stdio.
    std::string Drain() {
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    std::string Flushed() {
        std::fflush(stdout);
        return Drain();
    }
    int fds[2] = {-1, -1};
    int saved = -1;
};

} // namespace

TEST_F(KsosConsole, StartsInUtf8AndPassesBytesUnchanged) {
    EXPECT_EQ(ksos_GetStringEncoding(), KSOS_ENCODING_UTF8);
    ksos_ConsolePrintf("caf%s %d\n", "\xE9\xC3\xA9", 42);
    EXPECT_EQ(Flushed(), "caf\xE9\xC3\xA9 42\n");
}

TEST_F(KsosConsole, Latin1ModeConvertsToUtf8) {
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(ksos_GetStringEncoding(), KSOS_ENCODING_ISO8859_1);
    // Bytes E9 80 BF FF become C3A9 C280 C2BF C3BF, and the %c argument C0 becomes C380. The
    // literal is split because "a" would otherwise extend the hex escape.
    ksos_ConsolePrintf("[%s|%c|%d]\n",
                       "\xE9\x80\xBF\xFF"
                       "a",
                       '\xC0', -7);
    EXPECT_EQ(Flushed(), "[\xC3\xA9\xC2\x80\xC2\xBF\xC3\xBF"
                         "a|\xC3\x80|-7]\n");
    ksos_ConsolePrintf("%s", "");
    EXPECT_EQ(Flushed(), "");
}

TEST_F(KsosConsole, ForceFlushWritesThrough) {
    for (int encoding : {KSOS_ENCODING_UTF8, KSOS_ENCODING_ISO8859_1}) {
        ksos_SetStringEncoding(encoding);
        ksos_SetConsoleForceFlush(0);
        ksos_ConsolePrintf("held");
        EXPECT_EQ(Drain(), "");
        ksos_SetConsoleForceFlush(1);
        // Forcing the flush also pushes out the earlier "held", hence "heldnow".
        ksos_ConsolePrintf("%s", "now");
        EXPECT_EQ(Drain(), "heldnow") << "encoding " << encoding;
    }
}

TEST(KsosForeignCall, CallsNothingAndYieldsZero) {
    static int calls = 0;
    // The unary plus turns the captureless lambda into a plain function pointer, which the cast
    // needs.
    auto func = +[]() -> intptr_t { return ++calls; };
    EXPECT_EQ(ksos_CallForeignFunc(reinterpret_cast<void *>(func), 2, 1, 2), 0);
    EXPECT_EQ(calls, 0);
}
