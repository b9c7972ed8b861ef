// An applet that ends while its anim writer streams are open: the player's shutdown finishes them
// into complete files that FFmpeg reads.
#include "animwriter_files.h"
#include "assemble_applet.h"
#include "run_command.h"
#include "support/test_files.h"

namespace {

using namespace animwritertest;

// Both streams are begun and never finished. The jump to check makes FORSTEP step the counter
// first, so from 0 with limit 3 and step 1 the body runs for 1, 2 and 3: three frames for each
// file.
const char kOpenStreams[] = R"(.function main
  GETGLOBAL r0 "createbrush"
  LOADCONST r1 1
  LOADCONST r2 64
  LOADCONST r3 48
  LOADCONST r4 3355545
  CALL r0 5 1
  GETGLOBAL r0 "beginanimstream"
  LOADCONST r1 1
  LOADCONST r2 "end.avi"
  LOADCONST r3 64
  LOADCONST r4 48
  LOADCONST r5 1
  CALL r0 6 1
  GETGLOBAL r0 "beginanimstream"
  LOADCONST r1 2
  LOADCONST r2 "end.anim"
  LOADCONST r3 64
  LOADCONST r4 48
  LOADCONST r5 2
  CALL r0 6 1
  LOADCONST r10 0
  LOADCONST r11 3
  LOADCONST r12 1
  JUMP check
body:
  GETGLOBAL r0 "writeanimframe"
  LOADCONST r1 1
  LOADCONST r2 1
  CALL r0 3 1
  GETGLOBAL r0 "writeanimframe"
  LOADCONST r1 2
  LOADCONST r2 1
  CALL r0 3 1
check:
  FORSTEP r10 body
  RETURN r0 1
.end
)";

TEST(AnimSavePlayer, StreamsOpenAtTheEndAreFinished) {
    TempDir dir;
    AssembleApplet(dir, "streams.ksa", kOpenStreams);
    // The applet names its files without a folder, so it is run from inside the temporary one. The
    // dummy drivers let it run without a display or sound device.
    const RunResult r =
        RunCommand("cd '" + dir.path() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" +
                   testfiles::Player() + "' streams.ksa -QUIET -PRINTERROR");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string avi = dir / "end.avi";
    EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                    "-of csv=p=0 " +
                    avi),
              "3\n");
    // Error output is joined to the normal output, so an empty string means that FFmpeg decoded
    // the whole file without complaint.
    EXPECT_EQ(Shell("ffmpeg -v error -nostdin -i " + avi + " -f null - 2>&1"), "");
    readback anim(dir / "end.anim");
    ASSERT_EQ(anim.error, 0);
    EXPECT_EQ(anim.n, 3);
    // 3355545 is 0x333399, the colour the brush was made with. The IFF file stores it without
    // loss, so the last frame must match exactly.
    EXPECT_EQ(anim.Frame(2), std::vector<uint32_t>(64 * 48, 3355545));
}

} // namespace
