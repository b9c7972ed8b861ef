// The user's folders, the physical memory, the hardware address, notifications, the beep and
// opening URLs on a Linux desktop: the XDG base and user folders, the password entry, sysconf, the
// kernel's network interface entries, and the desktop's helper programs started with argument
// vectors (notify-send, xdg-open).
#include "platform/os/ksos.h"

#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_piped.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kNotifySeconds = 5;
constexpr int kEthernetType = 1; // ARPHRD_ETHER

std::string Env(const char *name) {
    const char *value = getenv(name);
    return value ? value : "";
}

const passwd *RealUser() { return getpwuid(getuid()); }

std::string Home() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    const passwd *pw = RealUser();
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// An XDG folder variable when it holds an absolute path, else the default under home.
std::string XdgFolder(const char *variable, const char *fallback) {
    const std::string value = Env(variable);
    if (!value.empty() && value[0] == '/') return value;
    return Home() + fallback;
}

std::string FirstDataDir() {
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share";
    std::string first = dirs.substr(0, dirs.find(':'));
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    return first;
}

// At most limit bytes of a small file (configuration, kernel entries).
std::string ReadSmallFile(const std::string &path, size_t limit) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return text;
    text.resize(limit);
    text.resize(fread(text.data(), 1, limit, f));
    fclose(f);
    return text;
}

// XDG_DOCUMENTS_DIR of the user's user-dirs.dirs ("$HOME/..." or an absolute path), else home.
std::string DocumentsFolder() {
    const std::string file = XdgFolder("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs";
    const std::string text = ReadSmallFile(file, 64 * 1024);
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    size_t at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n') {
            const size_t start = at + key.size();
            const size_t end = text.find('"', start);
            if (end == std::string::npos) break;
            std::string value = text.substr(start, end - start);
            if (value.rfind("$HOME", 0) == 0) return Home() + value.substr(5);
            if (!value.empty() && value[0] == '/') return value;
            break;
        }
        at += key.size();
    }
    return Home();
}

// The folder of a kind, or false when this desktop has none.
bool FolderOf(int kind, std::string *out) {
    switch (kind) {
    case KSOS_FOLDER_APPDATA: *out = XdgFolder("XDG_DATA_HOME", "/.local/share"); return true;
    case KSOS_FOLDER_COMMONAPPDATA:
    case KSOS_FOLDER_LOCALAPPDATA: *out = FirstDataDir(); return true;
    case KSOS_FOLDER_MYDOCUMENTS: *out = DocumentsFolder(); return true;
    case KSOS_FOLDER_USERHOME: *out = Home(); return true;
    case KSOS_FOLDER_USERNAME: {
        const passwd *pw = RealUser();
        *out = pw && pw->pw_name ? pw->pw_name : "";
        return true;
    }
    case KSOS_FOLDER_TEMPFILES: {
        *out = Env("TMPDIR");
        if (out->empty()) *out = P_tmpdir;
        return true;
    }
    default: return false; // windows, program files, the storage kinds; bundle and preferences by the caller
    }
}

// The six bytes of a "xx:xx:xx:xx:xx:xx" text; false when it is not one or all are zero.
bool ParseAddress(const std::string &text, unsigned bytes[6]) {
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &tail) < 6)
        return false;
    if (tail && tail != '\n') return false;
    for (int i = 0; i < 6; i++)
        if (bytes[i]) return true;
    return false;
}

} // namespace

int ksos_GetSystemFolder(int kind, char *buffer, size_t size) {
    if (size) buffer[0] = 0;
    std::string folder;
    if (!FolderOf(kind, &folder)) return 0;
    if (ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) folder = kslinux::Utf8ToLatin1(folder.c_str());
    // A folder that does not fit is no answer: a cut path would name another folder.
    if (size && !kslinux::CopyBounded(buffer, size, folder.c_str())) buffer[0] = 0;
    return 1;
}

uint64_t ksos_GetPhysicalMemory(void) {
    const long pages = sysconf(_SC_PHYS_PAGES), pagesize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pagesize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pagesize);
}

void ksos_GetMACAddressFrom(const char *netfolder, char *buffer) {
    DIR *dir = opendir(netfolder);
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        if (name == "lo") continue;
        const std::string base = std::string(netfolder) + "/" + name + "/";
        if (std::atoi(ReadSmallFile(base + "type", 32).c_str()) != kEthernetType) continue;
        unsigned b[6];
        if (!ParseAddress(ReadSmallFile(base + "address", 64), b)) continue;
        std::snprintf(buffer, 18, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
        return;
    }
}

void ksos_GetMACAddress(char *buffer) { ksos_GetMACAddressFrom("/sys/class/net", buffer); }

int ksos_ShowNotification(const char *title, const char *text, int32_t timeout, int silent) {
    if (!kslinux::ProgramOnPath("notify-send")) return 0;
    const bool latin1 = ksos_GetStringEncoding() != KSOS_ENCODING_UTF8;
    std::vector<std::string> argv = {"notify-send"};
    if (timeout > 0) argv.insert(argv.end(), {"--expire-time", std::to_string(timeout)});
    if (silent) argv.emplace_back("--hint=boolean:suppress-sound:true");
    argv.emplace_back("--");
    argv.push_back(latin1 ? kslinux::Latin1ToUtf8(title) : title);
    argv.push_back(latin1 ? kslinux::Latin1ToUtf8(text) : text);
    kslinux::pipedrun run;
    run.seconds = kNotifySeconds;
    kslinux::RunPiped(argv, run);
    return 0;
}

void ksos_Beep(void) {
    const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const char bell = '\a';
    (void)!write(fd, &bell, 1);
    close(fd);
}

int ksos_OpenURL(const char *url) {
    if (!url || !*url) return 0;
    const std::string native =
        ksos_GetStringEncoding() != KSOS_ENCODING_UTF8 ? kslinux::Latin1ToUtf8(url) : url;
    // A text that starts with '-' would read as an option of the opener, not as a URL.
    if (native[0] == '-') return 0;
    kslinux::StartDetached({"xdg-open", native});
    return 0;
}
