// Desktop helper programs (the clipboard's xclip or wl-copy, notify-send, xdg-open) run with an
// argument vector, never a shell: bytes handed to their standard input, their standard output read
// up to a cap, the whole run bounded by a deadline. Private to the back end.
#pragma once

#include <cstddef>
#include <spawn.h>
#include <string>
#include <vector>

namespace kslinux {

struct pipedrun {
    const std::string *input = nullptr; // written to standard input; NULL: /dev/null
    std::string *output = nullptr;      // standard output up to cap bytes; NULL: /dev/null
    size_t cap = 0;
    double seconds = 5; // the program is killed when it runs longer
    // Called at least every 10 ms while the program runs (NULL: never); when it answers false the
    // program gets SIGTERM, and SIGKILL a second later, and the run answers kPipedStopped.
    bool (*tick)(void *data) = nullptr;
    void *tickdata = nullptr;
};
constexpr int kPipedStopped = -2;

// The program's exit status (0..255), or -1 when it could not be started, was killed at the
// deadline, ended by a signal or wrote more than the cap; kPipedStopped when the tick stopped it.
int RunPiped(const std::vector<std::string> &argv, const pipedrun &run);

// Attributes for a child of the player: SIGPIPE and SIGXFSZ back at their defaults (the player
// ignores them) and no signal blocked (its threads may block some). The caller destroys them.
void InitChildAttributes(posix_spawnattr_t *attributes);

// Whether a program of that name is found on PATH as an executable file.
bool ProgramOnPath(const char *name);

} // namespace kslinux

namespace kslinux {

// Starts the program with its standard streams on /dev/null and does not wait for it (a thread of
// its own collects its exit): true when it started.
bool StartDetached(const std::vector<std::string> &argv);

} // namespace kslinux
