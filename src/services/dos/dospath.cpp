// Path arithmetic, dates of files as text, attribute tables and the library's temporary files.
#include "services/dos/dospath.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/files/vfile.h"
#include "vm/vm_aux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {
// Resolves names to full paths by opening them as directory streams, and splits, joins and creates
// paths as plain text. File dates pass through one fixed text form: FormatDateString writes it,
// ParseDateString reads it back with NumberAt, and both use the month table. Names of temporary
// files collect in g_tempFiles from MakeTempFileName until DeleteDosTempFiles removes the files
// and empties the list.
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::vector<std::string> g_tempFiles;

// The decimal number at text[at], at most digits long; -1 when there is no digit.
int NumberAt(const char *text, size_t at, int digits) {
    // -1 marks "no digit yet", so an absent number differs from 0. "07" goes -1, 0, 7. The loop
    // also stops at the terminating zero.
    int value = -1;
    for (int i = 0; i < digits && text[at + i] >= '0' && text[at + i] <= '9'; i++)
        value = (value < 0 ? 0 : value * 10) + (text[at + i] - '0');
    return value;
}
} // namespace

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string PathPartOf(const char *path) {
    const char *end = FindPathPartEnd(path);
    // The separator belongs to the directory part, so JoinPath adds no second one when the two
    // parts are put together again.
    if (IsPathSeparator(*end)) end++;
    return std::string(path, size_t(end - path));
}

std::string FilePartOf(const char *path) { return ChunkDisplayName(path); }

std::string JoinPath(const std::string &path, const char *part) {
    std::string out = path;
    if (!out.empty() && !IsPathSeparator(out.back())) out += '/';
    return out + part;
}

std::string LockedFullPath(const char *name) {
    // Opening doubles as the existence test, and the path has to be asked for before the stream is
    // closed.
    dirstreaminfo *stream = OpenDirStream(name, DSMODE_READ, nullptr);
    if (!stream) return "";
    char path[KSOS_PATH_MAX];
    const bool ok = GetDirStreamPath(stream, path, sizeof path);
    CloseDirStream(stream);
    return ok ? path : "";
}

std::string CurrentDirPath() { return LockedFullPath("."); }

int MakeDirectoryTree(const char *path) {
    SetErrorString(path);
    const size_t length = strlen(path);
    // The loop runs up to and including the length so that the last folder is made too: "a/b"
    // tries "a" at 1 and "a/b" at 3. Starting at 1 passes over a leading separator.
    for (size_t i = 1; i <= length; i++) {
        if (i < length && !IsPathSeparator(path[i])) continue;
        const std::string prefix(path, i);
        if (IsPathSeparator(path[i - 1])) continue; // a doubled or trailing separator
        if (dirstreaminfo *stream = OpenDirStream(prefix.c_str(), DSMODE_READ, nullptr)) {
            fileexamineinfo record;
            const bool directory = ExamineDirStream(stream, &record) == 0 && record.directory;
            CloseDirStream(stream);
            // A file in the place of a folder ends the work; folders made for earlier prefixes
            // stay.
            if (!directory) return ERR_CREATEDIR;
            continue;
        }
        if (ksos_MakeDir(prefix.c_str()) != 0) {
            SetErrorString(path);
            return ERR_CREATEDIR;
        }
    }
    return 0;
}

std::string FormatDateString(const ksdateinfo &date) {
    char text[64];
    const char *month = date.month >= 0 && date.month < 12 ? kMonths[date.month] : "???";
    snprintf(text, sizeof text, "%.2d-%s-%d %.2d:%.2d:%.2d", date.day, month, date.year, date.hours,
             date.minutes, date.seconds);
    return text;
}

bool ParseDateString(const char *text, ksdateinfo *date) {
    // The length is tested first because the fields are read at fixed offsets: in "05-Mar-2024
    // 09:07:03" the day is at 0, the month at 3, the year at 7 and the time at 12.
    if (strlen(text) < 20 || text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':')
        return false;
    int month = -1;
    for (int i = 0; i < 12; i++)
        if (strncasecmp(text + 3, kMonths[i], 3) == 0) month = i;
    const int day = NumberAt(text, 0, 2), year = NumberAt(text, 7, 4);
    const int hours = NumberAt(text, 12, 2), minutes = NumberAt(text, 15, 2), seconds = NumberAt(text, 18, 2);
    if (month < 0 || day < 1 || day > 31 || year < 0 || hours < 0 || hours > 23 || minutes < 0 ||
        minutes > 59 || seconds < 0 || seconds > 59)
        return false;
    *date = {seconds, minutes, hours, day, month, year};
    return true;
}

void PushFileAttributes(vmstateinfo *L, const fileexamineinfo &record) {
    ksdateinfo modified, accessed;
    ksos_LocalTime(record.times, &modified, 1);
    ksos_LocalTime(record.times, &accessed, 0);
    vm_NewTable(L);
    SetFieldInt(L, "type", record.directory ? 1 : 0);
    // A script can tell a folder by the missing size as well as by the type.
    if (!record.directory) SetFieldNumber(L, "size", double(record.size));
    SetFieldNumber(L, "flags", record.protection);
    SetFieldString(L, "time", FormatDateString(modified).c_str());
    SetFieldString(L, "lastaccesstime", FormatDateString(accessed).c_str());
}

int MakeTempFileName(const char *name, std::string *path) {
    char buffer[KSOS_PATH_MAX];
    if (!MakeTempFileNameFor(buffer, sizeof buffer, name ? name : "")) return ERR_WRITEFILE;
    try {
        g_tempFiles.push_back(buffer);
    } catch (const std::bad_alloc &) {
        // The file exists by now, and without an entry in the list nothing would delete it at
        // shutdown.
        ksos_DeleteFile(buffer);
        return ERR_MEM;
    }
    *path = buffer;
    return 0;
}

void DeleteDosTempFiles() {
    for (const std::string &path : g_tempFiles) ksos_DeleteFile(path.c_str());
    g_tempFiles.clear();
}
