// Running other programs without a shell: the argument text is split into words and the program
// is started with posix_spawnp (SIGPIPE and SIGXFSZ back at their defaults in the child, the
// working folder changed in the child only). A watcher thread follows a started program, posts its
// output and its end to the main loop, and is joined when the owner lets it go.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_piped.h"
#include "vm/vm_errcodes.h"

// Turns a program name and one argument string into a child process. BuildCommand fills a
// commandinfo and Spawn starts it; the callers differ in who reaps the child: the calling thread,
// the detached Reap thread or the Watch thread. Owner and Watch share an osrunwatchinfo and talk
// through its two atomics and through posted messages. A successful ksos_StartRunThread must be
// paired with one ksos_EndRunThread.
extern char **environ;

namespace {
// Counts arguments only: BuildCommand puts the program in front afterwards, so the vector holds at
// most 128 words and the closing null.
constexpr int kMaxWords = 127;
constexpr size_t kReadBlock = 1024;
constexpr int kPollMilliseconds = 10;

// A program and its argument vector, ready for posix_spawnp.
struct commandinfo {
    std::string program;
    std::vector<std::string> words; // the program first
    std::string outputfile;
    std::string directory;
    // The pointers lead into the strings of words, so the commandinfo must stay alive and
    // unchanged until posix_spawnp has returned.
    std::vector<char *> Vector() {
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return argv;
    }
};

// Sorts each word into the list or the output file name: a "b c" >out.txt gives the words a and b
// c and the file out.txt. A quote counts only at the start of a word, so x"y z" becomes x"y and
// z". Null text gives no words; after an error the list may be partly filled.
int SplitWords(const char *text, std::vector<std::string> *words, std::string *outputfile,
               size_t outputsize) {
    bool outputnext = false;
    for (const char *p = text ? text : ""; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        std::string word;
        if (*p == '"') {
            const char *end = std::strchr(p + 1, '"');
            if (!end) return ERR_WRONGUSAGE;
            word.assign(p + 1, end);
            p = end + 1;
        } else {
            const char *end = std::strchr(p, ' ');
            if (!end) end = p + std::strlen(p);
            word.assign(p, end);
            p = end;
        }
        // Both >name and > name are taken: a lone > leaves an empty name, so outputnext makes the
        // next word the file. A later redirection replaces an earlier one.
        if (outputnext || word[0] == '>') {
            const std::string name = outputnext ? word : word.substr(1);
            if (name.empty()) {
                outputnext = true;
                continue;
            }
            // outputsize counts the closing zero, so the 256 passed by BuildCommand allows names
            // of up to 255 bytes.
            if (name.size() >= outputsize) return ERR_WRONGUSAGE;
            *outputfile = name;
            outputnext = false;
            continue;
        }
        if (int(words->size()) >= kMaxWords) return ERR_WRONGUSAGE;
        words->push_back(word);
    }
    return 0;
}

// A name that is opened with the desktop's handler: a dot in its file part, and not executable.
bool IsDocument(const std::string &nativeprogram, uint32_t flags) {
    if (flags & KSOS_RUN_FORCEEXE) return false;
    // Only the part after the last slash counts: /opt/app.d/tool has no dot there and is run as a
    // program.
    const size_t slash = nativeprogram.find_last_of('/');
    const std::string part = slash == std::string::npos ? nativeprogram : nativeprogram.substr(slash + 1);
    if (part.find('.') == std::string::npos) return false;
    struct stat st;
    // A dotted name such as setup.sh still runs directly if it is a regular file with the owner's
    // execute bit. If stat fails, the name stays a document.
    if (stat(nativeprogram.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) return false;
    return true;
}

int BuildCommand(const char *program, const char *arguments, const char *directory, uint32_t flags,
                 commandinfo *command) {
    command->program = kslinux::SystemName(program, false);
    if (directory && *directory) command->directory = kslinux::SystemName(directory, false);
    if (IsDocument(command->program, flags)) {
        command->words = {"xdg-open", command->program};
        command->program = "xdg-open";
        return 0;
    }
    command->words.push_back(command->program);
    std::vector<std::string> words;
    std::string output;
    const char *given = arguments ? arguments : "";
    // Converting before the split cuts no character: the split looks only for ASCII bytes, which
    // never occur inside a multi-byte UTF-8 character.
    const std::string converted = kslinux::ConversionApplies(false) ? kslinux::Latin1ToUtf8(given) : given;
    if (int err = SplitWords(converted.c_str(), &words, &output, 256)) return err;
    command->words.insert(command->words.end(), words.begin(), words.end());
    command->outputfile = output.empty() ? "" : kslinux::SystemName(output.c_str(), true);
    return 0;
}

// Starts the command; with capturefd >= 0 its standard output goes to that descriptor.
int Spawn(commandinfo *command, int capturefd, pid_t *pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    kslinux::InitChildAttributes(&attributes);
    // The child carries out file actions in the order they were added, so a relative output file
    // name is resolved in the new folder.
    if (!command->directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command->directory.c_str());
    if (!command->outputfile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, command->outputfile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // An output file takes standard error too and wins over capturefd; a capture pipe gets
        // standard output only.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (capturefd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, capturefd, STDOUT_FILENO);
    }
    std::vector<char *> argv = command->Vector();
    const int rc = posix_spawnp(pid, command->program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? 0 : ERR_EXECUTE;
}

void WaitFor(pid_t pid) {
    int status;
    // A signal handler can interrupt waitpid; without the retry the child would stay unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

void *Reap(void *arg) {
    WaitFor(pid_t(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

// As in a shell, exit(3) gives 3 and an end by signal 9 gives 128 + 9 = 137.
uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) return uint32_t(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + uint32_t(WTERMSIG(status));
    return 255;
}

} // namespace

struct osrunwatchinfo {
    pthread_t thread{};
    pid_t pid = -1;
    int outputfd = -1; // the pipe's reading end, -1 without capture
    void *owner = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> exitcode{0};
};

namespace {

// Posts everything that is waiting on the pipe as one output message.
void ReadOutput(osrunwatchinfo *w) {
    if (w->outputfd < 0) return;
    std::string text;
    char block[kReadBlock];
    for (;;) {
        // The descriptor is non-blocking: read fails once the pipe is drained and returns 0 once
        // all writers are gone, and either ends the loop. 2500 waiting bytes arrive as 1024, 1024
        // and 452 and go out as one message.
        const ssize_t n = read(w->outputfd, block, sizeof block);
        if (n > 0) {
            text.append(block, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (text.empty()) return;
    auto *out = static_cast<osrunoutputinfo *>(ksos_AllocMem(sizeof(osrunoutputinfo) + text.size(), 0));
    if (!out) return;
    out->owner = w->owner;
    out->length = text.size();
    std::memcpy(out->text, text.data(), text.size());
    out->text[text.size()] = 0;
    ksos_PostMessage(KSOS_MSG_RUNOUTPUT, ksidinfo{0, out}, 1, 0, 0, 1);
}

void *Watch(void *arg) {
    auto *w = static_cast<osrunwatchinfo *>(arg);
    // Setting stop ends only the watching; the program itself is not signalled.
    while (!w->stop.load()) {
        if (w->outputfd >= 0) {
            pollfd fd = {w->outputfd, POLLIN, 0};
            // Wakes early for output, but the limit of 10 ms lets stop and the child's end be
            // noticed as well.
            poll(&fd, 1, kPollMilliseconds);
        } else {
            ksos_Delay(kPollMilliseconds);
        }
        ReadOutput(w);
        int status;
        const pid_t done = waitpid(w->pid, &status, WNOHANG);
        if (done == w->pid || (done < 0 && errno == ECHILD)) {
            // The program may have written between the read above and its end; this posts the rest
            // ahead of the finished message.
            ReadOutput(w);
            // Stored before the message is posted, so the code is in place when the main loop
            // handles the end. With ECHILD the status cannot be had, and 255 stands in for it.
            w->exitcode.store(done == w->pid ? ExitCodeOf(status) : 255);
            ksos_PostMessage(KSOS_MSG_RUNFINISHED, ksidinfo{0, w->owner}, 1, 0, 0, 1);
            break;
        }
    }
    return nullptr;
}

} // namespace

int ksos_SplitArguments(const char *text, char ***words, int *count, char *outputfile, size_t outputsize) {
    std::vector<std::string> list;
    std::string output;
    *words = nullptr;
    *count = 0;
    if (int err = SplitWords(text, &list, &output, outputsize)) return err;
    auto **vector = static_cast<char **>(ksos_AllocMem(sizeof(char *) * (list.size() + 1), 1));
    if (!vector) return ERR_MEM;
    for (size_t i = 0; i < list.size(); i++) {
        vector[i] = static_cast<char *>(ksos_AllocMem(list[i].size() + 1, 0));
        if (!vector[i]) {
            // Frees the i words copied so far and the vector; the caller keeps the null and 0 set
            // at the start.
            ksos_FreeArguments(vector, int(i));
            return ERR_MEM;
        }
        std::memcpy(vector[i], list[i].c_str(), list[i].size() + 1);
    }
    *words = vector;
    *count = int(list.size());
    kslinux::CopyBounded(outputfile, outputsize, output.c_str());
    return 0;
}

void ksos_FreeArguments(char **words, int count) {
    if (!words) return;
    for (int i = 0; i < count; i++) ksos_FreeMem(words[i]);
    ksos_FreeMem(words);
}

int ksos_Execute(const char *program, const char *arguments, const char *directory, uint32_t flags) {
    commandinfo command;
    if (int err = BuildCommand(program, arguments, directory, flags, &command)) return err;
    pid_t pid;
    if (int err = Spawn(&command, -1, &pid)) return err;
    if (flags & KSOS_RUN_ASYNC) {
        // Nobody watches the program: a detached thread reaps it when it ends.
        pthread_t reaper;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        const int started =
            pthread_create(&reaper, &attributes, Reap, reinterpret_cast<void *>(intptr_t(pid)));
        pthread_attr_destroy(&attributes);
        if (started == 0) return 0;
    }
    // Also reached when the reaper thread could not be created: the call then blocks until the
    // program ends, but the child is still reaped. The exit status is not reported.
    WaitFor(pid);
    return 0;
}

int ksos_StartRunThread(const char *program, const char *arguments, const char *directory, uint32_t flags,
                        int capture, void *owner, osrunwatchinfo **watch) {
    *watch = nullptr;
    commandinfo command;
    if (int err = BuildCommand(program, arguments, directory, flags, &command)) return err;
    auto *w = new (std::nothrow) osrunwatchinfo;
    if (!w) return ERR_MEM;
    w->owner = owner;
    int pipefd[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of other programs started meanwhile; the copy that dup2 makes
    // in the child does not carry the flag.
    if (capture && pipe2(pipefd, O_CLOEXEC) != 0) {
        delete w;
        return ERR_PIPE;
    }
    const int err = Spawn(&command, pipefd[1], &w->pid);
    // While the parent held a writing end, read could never report the end of the pipe.
    if (pipefd[1] >= 0) close(pipefd[1]);
    w->outputfd = pipefd[0];
    // ReadOutput reads until nothing is left; on a blocking pipe it would hang there, and the join
    // in ksos_EndRunThread with it.
    if (w->outputfd >= 0) fcntl(w->outputfd, F_SETFL, fcntl(w->outputfd, F_GETFL) | O_NONBLOCK);
    if (!err && pthread_create(&w->thread, nullptr, Watch, w) == 0) {
        *watch = w;
        return 0;
    }
    if (w->outputfd >= 0) close(w->outputfd);
    if (!err) waitpid(w->pid, nullptr, WNOHANG);
    delete w;
    return err ? err : ERR_THREAD;
}

// 0 is also the answer for a null watch and for a program still running, so only
// KSOS_MSG_RUNFINISHED tells that the code is final.
uint32_t ksos_GetRunExitCode(osrunwatchinfo *watch) { return watch ? watch->exitcode.load() : 0; }

void ksos_EndRunThread(osrunwatchinfo *watch) {
    if (!watch) return;
    watch->stop.store(true);
    // The join must come first, because the thread uses the descriptor and the record until it
    // returns.
    pthread_join(watch->thread, nullptr);
    if (watch->outputfd >= 0) close(watch->outputfd);
    delete watch;
}
