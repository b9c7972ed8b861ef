// Name conversion for the file layer: the runtime's encoding to the file system's UTF-8 and back,
// the resource folder, the executable's path and the error-argument handler.
#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Atomic, so one thread can install a handler while another reports an argument, with no lock.
std::atomic<ksos_errorargfunc> errorArgumentHandler{nullptr};

// Guards resourcesDir, since a string cannot be read safely while another thread assigns it.
std::mutex resourcesMutex;
std::string resourcesDir; // UTF-8; empty: the executable's folder

bool IsChunkName(const char *name) { return std::strncmp(name, ":::chunk", 8) == 0; }

// Length of the longest prefix of at most limit bytes that does not split a UTF-8 sequence.
size_t Utf8Prefix(const char *text, size_t length, size_t limit) {
    if (length <= limit) return length;
    // text[n] is the first byte left out; while it is a continuation byte, the cut lies inside a
    // sequence and moves back. With bytes 61 C3 A9 and limit 2, text[2] is A9, so n drops to 1,
    // where C3 starts a sequence, and only 61 is kept.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return n;
}

std::string ExecutablePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink does not terminate its result, so the string is built from the returned length.
    return std::string(buf, static_cast<size_t>(n));
}

} // namespace

namespace kslinux {

std::string Utf8ToLatin1(const char *text) {
    std::string out;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        unsigned char c = *s;
        if (c < 0x80) {
            out += static_cast<char>(c);
            s++;
            continue;
        }
        // The number of continuation bytes that the lead byte announces; -1 stands for 0x80 to
        // 0xBF, which cannot start a sequence.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (extra < 0) { // a stray continuation byte
            out += '?';
            s++;
            continue;
        }
        // The mask keeps the payload bits of the lead byte. For C3 A9, extra is 1 and C3 & 1F
        // gives 3; the loop then makes (3 << 6) | 29 hex = E9, which fits in one byte.
        uint32_t code = c & (0x3F >> extra);
        int i = 1;
        for (; i <= extra; i++) {
            // The terminating zero fails this test too, so a sequence cut off by the end of the
            // text is never read past it.
            if ((s[i] & 0xC0) != 0x80) break;
            code = (code << 6) | (s[i] & 0x3F);
        }
        if (i <= extra) { // truncated sequence
            out += '?';
            // Skips the lead byte and the continuation bytes that matched, but not the byte that
            // broke the sequence: C3 41 becomes "?A".
            s += i;
            continue;
        }
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        s += extra + 1;
    }
    return out;
}

std::string Latin1ToUtf8(const char *text) {
    std::string out;
    for (const auto *s = reinterpret_cast<const unsigned char *>(text); *s; s++) {
        if (*s < 0x80) {
            out += static_cast<char>(*s);
        } else {
            // Two bytes are enough for 0x80 to 0xFF: E9 gives C0 | 3 = C3, then 80 | 29 = A9.
            out += static_cast<char>(0xC0 | (*s >> 6));
            out += static_cast<char>(0x80 | (*s & 0x3F));
        }
    }
    return out;
}

bool CopyBounded(char *dst, size_t size, const char *src) {
    if (size == 0) return false;
    size_t n = std::strlen(src);
    bool fits = n < size;
    // One byte is kept for the terminator: "abcd" into a size of 4 is stored as "abc" and reported
    // as not fitting.
    if (!fits) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return fits;
}

bool ConversionApplies(bool raw) { return !raw && ksos_GetStringEncoding() != KSOS_ENCODING_UTF8; }

std::string SystemName(const char *name, bool raw) {
    if (IsChunkName(name)) return name;
    std::string out = ConversionApplies(raw) ? Latin1ToUtf8(name) : std::string(name);
    // Replacing bytes after the conversion is safe, because every byte of a multi-byte UTF-8
    // sequence is 0x80 or above and cannot be mistaken for a backslash.
    for (char &c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string FromSystemName(const char *native, bool raw) {
    // File-system names are byte strings here and need no normalisation.
    return ConversionApplies(raw) ? Utf8ToLatin1(native) : std::string(native);
}

std::string JoinPath(const std::string &path, const char *part) {
    std::string out = path;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    out += part;
    return out;
}

void ReportErrorArgument(const char *text) {
    // The pointer is loaded once, so the one tested is the one called even if another thread
    // replaces it in between.
    if (ksos_errorargfunc handler = errorArgumentHandler.load()) handler(text);
}

} // namespace kslinux

void ksos_SetErrorArgumentHandler(ksos_errorargfunc handler) { errorArgumentHandler.store(handler); }

char *ksos_NativePath(const char *name, char *buffer, size_t size, int convert) {
    // The flag here has the opposite sense of raw. When the result does not fit, the caller gets
    // null, though the buffer holds the shortened name.
    std::string native = kslinux::SystemName(name, !convert);
    return kslinux::CopyBounded(buffer, size, native.c_str()) ? buffer : nullptr;
}

char *ksos_NativeNameCopy(const char *name, int raw) {
    // Null here means that the name is raw or UTF-8 mode is on, so there is no converted copy to
    // free.
    if (!kslinux::ConversionApplies(raw)) return nullptr;
    return kslinux::ConvertLatin1ToUtf8(name, 0);
}

// Copies the bytes unchanged, without composing characters; a text too long for the buffer is cut
// between UTF-8 sequences.
void ksos_PrecomposeUTF8(const char *name, char *buffer, size_t size) {
    if (size == 0) return;
    size_t n = Utf8Prefix(name, std::strlen(name), size - 1);
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
}

char *ksos_RealPath(const char *path, char *resolved, int raw) {
    std::string native = kslinux::SystemName(path, raw);
    // realpath allocates the result, hence the free below, and fails when the path does not exist.
    char *real = realpath(native.c_str(), nullptr);
    if (!real) return nullptr;
    std::string back = kslinux::FromSystemName(real, raw);
    std::free(real);
    // The caller's buffer must hold KSOS_PATH_MAX bytes, as no size is passed in.
    return kslinux::CopyBounded(resolved, KSOS_PATH_MAX, back.c_str()) ? resolved : nullptr;
}

int ksos_GetFullPath(const char *name, char *buffer, size_t size) {
    std::string native = kslinux::SystemName(name, false);
    std::string full;
    // An existing file gets its resolved path. For a missing one, an absolute name stays as it is
    // and a relative one is joined to the current folder: "a\b.txt" in /home gives /home/a/b.txt.
    if (char *real = realpath(native.c_str(), nullptr)) {
        full = real;
        std::free(real);
    } else if (!native.empty() && native[0] == '/') {
        full = native;
    } else {
        char *cwd = getcwd(nullptr, 0);
        char *realcwd = cwd ? realpath(cwd, nullptr) : nullptr;
        // Without a current folder the path part is empty, and JoinPath then returns the relative
        // name alone.
        full = kslinux::JoinPath(realcwd ? realcwd : (cwd ? cwd : ""), native.c_str());
        std::free(realcwd);
        std::free(cwd);
    }
    kslinux::CopyBounded(buffer, size, kslinux::FromSystemName(full.c_str(), false).c_str());
    return 1;
}

void ksos_SetResourcesDir(const char *nativepath) {
    std::lock_guard<std::mutex> lock(resourcesMutex);
    // Null and an empty string both bring back the executable's folder.
    resourcesDir = nativepath ? nativepath : "";
}

std::string kslinux::ResourcesDirNative() {
    std::string dir;
    {
        // Held only for the copy, so the executable's path is looked up without the lock.
        std::lock_guard<std::mutex> lock(resourcesMutex);
        dir = resourcesDir;
    }
    if (dir.empty()) {
        dir = ExecutablePath();
        size_t slash = dir.rfind('/');
        // "/opt/app/run" gives "/opt/app"; for "/run" the slash is at 0, so one character is kept
        // and the result is "/". An unreadable executable path has no slash and gives ".".
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash ? slash : 1);
    }
    return dir;
}

void ksos_GetResourcesDir(char *buffer, size_t size, int raw) {
    std::string dir = kslinux::ResourcesDirNative();
    kslinux::CopyBounded(buffer, size, kslinux::FromSystemName(dir.c_str(), raw).c_str());
}

void ksos_GetExecutablePath(char *buffer, size_t size, int raw) {
    kslinux::CopyBounded(buffer, size, kslinux::FromSystemName(ExecutablePath().c_str(), raw).c_str());
}

FILE *ksos_FOpen(const char *path, const char *mode, int raw) {
    return std::fopen(kslinux::SystemName(path, raw).c_str(), mode);
}

FILE *ksos_FOpenRegular(const char *path, int raw) {
    return kslinux::OpenRegularFile(kslinux::SystemName(path, raw).c_str());
}

FILE *kslinux::OpenRegularFile(const char *sysname) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; reading is blocking again once the
    // file is known to be a regular one.
    int fd = open(sysname, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    // The open descriptor is checked rather than the name, so the file tested is the one that is
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds; from then on fclose closes it.
    if (!file) close(fd);
    return file;
}
