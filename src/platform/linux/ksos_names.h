// Helpers of the Linux back end's file layer: name conversion between the runtime's encoding and
// the file system's, bounded copies and path joins.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/os/ksos.h"

namespace kslinux {

// UTF-8 to ISO-8859-1; code points above 255 and malformed bytes become '?'.
std::string Utf8ToLatin1(const char *text);
std::string Latin1ToUtf8(const char *text);

// Bounded copy that always terminates (size > 0); true when everything fitted.
bool CopyBounded(char *dst, size_t size, const char *src);

// Conversion applies when the name is not raw and UTF-8 mode is off.
bool ConversionApplies(bool raw);

// The system's form of a name: '\' becomes '/', and when conversion applies the ISO-8859-1 text
// becomes UTF-8. A ":::chunk" name is taken unchanged.
std::string SystemName(const char *name, bool raw);

// A name that the system returned, in the runtime's encoding (unless raw).
std::string FromSystemName(const char *native, bool raw);

// Opens the file (the system's form of its name) for reading when it is a regular file, without
// waiting for a FIFO's writer or a device; NULL otherwise (errno ENOENT only when it is missing).
FILE *OpenRegularFile(const char *sysname);

// Joins a part to a path with '/' (none after a trailing separator, none for an empty path).
std::string JoinPath(const std::string &path, const char *part);

// The resource folder in the file system's form.
std::string ResourcesDirNative();

// Sends the argument of an error code to the installed handler.
void ReportErrorArgument(const char *text);

} // namespace kslinux
