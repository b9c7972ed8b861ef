// Virtual files: windows into other files, and script strings read as files (read-only, or
// writable in an own buffer that the file layer grows).
#pragma once

#include "core/files/vfile.h"
#include "vm/vm.h"

// Registers the check that lets the file layer accept the chunk names of string files.
void ConnectVirtualFiles();
// Frees every virtual string file (shutdown).
void FreeAllVirtualFiles(vmstateinfo *L);
// The virtual string file that a chunk name denotes, or NULL.
memfileinfo *FindVirtualStringFile(const char *name);

// Called before a virtual string file is freed, so that what points into its buffer (memory
// blocks) goes with it. The memory-block library installs it; NULL removes it.
typedef void (*virtualfilereleasefunc)(vmstateinfo *L, const memfileinfo *file);
void SetVirtualFileReleaseHook(virtualfilereleasefunc hook);
