// Path arithmetic, dates of files as text, attribute tables and the library's temporary files:
// the pieces that the name-based commands share.
#pragma once

#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <string>

// Longest path that the library hands on; a longer one is an error, never cut.
constexpr size_t DOS_PATH_MAX = KSOS_PATH_MAX - 1;

bool IsPathSeparator(char c);
// The directory part: up to and including the last '/' or '\' (leading separators count), or up
// to and including the last ':' when that comes later; empty when there is neither.
std::string PathPartOf(const char *path);
// The part behind the directory part (a linked file's display name for a chunk name).
std::string FilePartOf(const char *path);
// Joins part to path with one '/' (none when path is empty or ends in a separator).
std::string JoinPath(const std::string &path, const char *part);
// The full path of the current directory, empty when it cannot be locked.
std::string CurrentDirPath();
// The full path of what the name names (a folder or a file), empty when nothing does.
std::string LockedFullPath(const char *name);

// Creates every missing folder of the path; 0 or ERR_CREATEDIR (argument: the path).
int MakeDirectoryTree(const char *path);

// "%.2d-%s-%d %.2d:%.2d:%.2d" (day, English month abbreviation, year, time) of a local date.
std::string FormatDateString(const ksdateinfo &date);
// Reads that form back; false for any violation.
bool ParseDateString(const char *text, ksdateinfo *date);
// Pushes the attribute table of an examined file: "type", "size" (files only), "flags", "time",
// "lastaccesstime".
void PushFileAttributes(vmstateinfo *L, const fileexamineinfo &record);

// A new, exclusively created temporary file, deleted at shutdown. Its name ends in the extension
// of the given name, if any. 0, ERR_MEM, or ERR_WRITEFILE when none can be made.
int MakeTempFileName(const char *name, std::string *path);
// Deletes every temporary file of the library (shutdown).
void DeleteDosTempFiles();
