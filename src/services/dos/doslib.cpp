// The "dos" library's frame: its init (userdata metatables, commands, constants, object lists), its
// command table in table order, its constant table and its cleanup at shutdown.
#include "services/dos/doslib.h"
#include "core/args.h"
#include "core/shutdown.h"
#include "services/dos/dosasync.h"
#include "services/dos/dospath.h"
#include "services/dos/dosplugin.h"
#include "services/dos/serializer.h"
#include "vm/vm_aux.h"

// Binds the script commands to their native functions and fixes the order in which the library's
// parts start and stop. InitDosLibrary creates the two handle metatables, gives one command table
// to both the VM and the command registry, then adds constants, object lists, event links and
// plugin slots. It ends by installing FreeDosLibrary as the cleanup, which withdraws rows and
// slots before it frees the objects behind them. The objects themselves live in the other parts;
// the tables here are constant data that ends with a null row.
const char *const DOS_FILE_METATABLE = "FILE*";

namespace {
// Users of this table get no count with it, so the row of null pointers must stay last and new
// commands go in before it. The functions are declared in doslib.h and are spread over the
// library's parts.
const commandinfo kCommands[] = {
    {"OpenFile", OpenFile},
    {"Eof", Eof},
    {"ReadChr", ReadChr},
    {"ReadLine", ReadLine},
    {"ReadString", ReadString},
    {"Seek", Seek},
    {"WriteChr", WriteChr},
    {"WriteLine", WriteLine},
    {"WriteString", WriteString},
    {"CloseFile", CloseFile},
    {"FilePos", FilePos},
    {"FlushFile", FlushFile},
    {"SetIOMode", SetIOMode},
    {"FileLength", FileLength},
    {"ReadByte", ReadByte},
    {"WriteByte", WriteByte},
    {"ReadBytes", ReadBytes},
    {"WriteBytes", WriteBytes},
    {"UseCarriageReturn", UseCarriageReturn},
    {"SetFileEncoding", SetFileEncoding},
    {"WriteShort", WriteShort},
    {"WriteInt", WriteInt},
    {"WriteFloat", WriteFloat},
    {"ReadShort", ReadShort},
    {"ReadInt", ReadInt},
    {"ReadFloat", ReadFloat},
    {"FileLines", FileLines},
    {"Exists", Exists},
    {"FileSize", FileSize},
    {"PathPart", PathPart},
    {"FilePart", FilePart},
    {"MakeDirectory", MakeDirectory},
    {"GetVolumeInfo", GetVolumeInfo},
    {"ChangeDirectory", ChangeDirectory},
    {"GetVolumeName", GetVolumeName},
    {"FullPath", FullPath},
    {"Rename", Rename},
    {"IsDirectory", IsDirectory},
    {"GetFileAttributes", GetFileAttributes},
    {"SetFileAttributes", SetFileAttributes},
    {"GetTempFileName", GetTempFileName},
    {"CompressFile", CompressFile},
    {"DecompressFile", DecompressFile},
    {"GetCurrentDirectory", GetCurrentDirectory},
    {"ApplyPatch", ApplyPatch},
    {"FileToString", FileToString},
    {"StringToFile", StringToFile},
    {"GetEnv", GetEnv},
    {"SetEnv", SetEnv},
    {"UnsetEnv", UnsetEnv},
    {"FileAttributes", FileAttributes},
    {"GetAsset", GetAsset},
    {"HaveVolume", HaveVolume},
    {"MakeHostPath", MakeHostPath},
    {"CanonizePath", CanonizePath},
    {"IsAbsolutePath", IsAbsolutePath},
    {"GetStartDirectory", GetStartDirectory},
    {"GetProgramDirectory", GetProgramDirectory},
    {"ReadDirectory", ReadDirectory},
    {"OpenDirectory", OpenDirectory},
    {"CloseDirectory", CloseDirectory},
    {"NextDirectoryEntry", NextDirectoryEntry},
    {"DirectoryItems", DirectoryItems},
    {"GetDirectoryEntry", GetDirectoryEntry},
    {"RewindDirectory", RewindDirectory},
    {"CountDirectoryEntries", CountDirectoryEntries},
    {"MonitorDirectory", MonitorDirectory},
    {"DeleteFile", DeleteFile},
    {"CopyFile", CopyFile},
    {"MatchPattern", MatchPattern},
    {"MoveFile", MoveFile},
    {"ContinueAsyncOperation", ContinueAsyncOperation},
    {"CancelAsyncOperation", CancelAsyncOperation},
    {"Execute", Execute},
    {"Run", Run},
    {"WriteFunction", WriteFunction},
    {"ReadFunction", ReadFunction},
    {"ReadTable", ReadTable},
    {"WriteTable", WriteTable},
    {"CRC32", CRC32},
    {"MD5", MD5},
    {"DefineVirtualFile", DefineVirtualFile},
    {"DefineVirtualFileFromString", DefineVirtualFileFromString},
    {"UndefineVirtualStringFile", UndefineVirtualStringFile},
    {nullptr, nullptr},
};

// Each row holds a name, an optional text and a number: STDIN to STDERR carry a text, the others a
// null pointer and their number. Several numbers are tied to code elsewhere: GetVolumeInfo reports
// free space for non-zero, which fits FREESPACE 1 and USEDSPACE 0, and the SEEK_ rows match the
// modes 0, 1 and 2 of DosSeek. The FILEATTR_ values are separate single bits, so they can be
// combined in one number.
const constantinfo kConstants[] = {
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, -1},
    {"MODE_READ", nullptr, MODE_READ},
    {"MODE_WRITE", nullptr, MODE_WRITE},
    {"MODE_READWRITE", nullptr, MODE_READWRITE},
    {"COPYFILE_STATUS", nullptr, 0},
    {"COPYFILE_OVERWRITE", nullptr, 1},
    {"COPYFILE_UNPROTECT", nullptr, 2},
    {"COPYFILE_FAILED", nullptr, 3},
    {"MOVEFILE_UNPROTECT", nullptr, 0},
    {"MOVEFILE_COPY", nullptr, 1},
    {"MOVEFILE_DELETE", nullptr, 2},
    {"MOVEFILE_COPYFAILED", nullptr, 3},
    {"MOVEFILE_DELETEFAILED", nullptr, 4},
    {"DELETEFILE_STATUS", nullptr, 0},
    {"DELETEFILE_UNPROTECT", nullptr, 1},
    {"DELETEFILE_FAILED", nullptr, 2},
    {"IO_BUFFERED", nullptr, IO_BUFFERED},
    {"IO_UNBUFFERED", nullptr, IO_UNBUFFERED},
    {"IO_LITTLEENDIAN", nullptr, IO_LITTLEENDIAN},
    {"IO_SIGNED", nullptr, IO_SIGNED},
    {"IO_UNSIGNED", nullptr, IO_UNSIGNED},
    {"IO_FAKE64", nullptr, IO_FAKE64},
    {"FILEATTR_NORMAL", nullptr, 65536},
    {"FILEATTR_READ_USR", nullptr, 1},
    {"FILEATTR_WRITE_USR", nullptr, 2},
    {"FILEATTR_DELETE_USR", nullptr, 4},
    {"FILEATTR_EXECUTE_USR", nullptr, 8},
    {"FILEATTR_PURE", nullptr, 16},
    {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64},
    {"FILEATTR_HIDDEN", nullptr, 128},
    {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READ_GRP", nullptr, 512},
    {"FILEATTR_WRITE_GRP", nullptr, 1024},
    {"FILEATTR_EXECUTE_GRP", nullptr, 2048},
    {"FILEATTR_READ_OTH", nullptr, 4096},
    {"FILEATTR_WRITE_OTH", nullptr, 8192},
    {"FILEATTR_EXECUTE_OTH", nullptr, 16384},
    {"FILEATTR_READONLY", nullptr, 32768},
    {"DOSTYPE_FILE", nullptr, 0},
    {"DOSTYPE_DIRECTORY", nullptr, 1},
    {"SEEK_CURRENT", nullptr, 0},
    {"SEEK_BEGINNING", nullptr, 1},
    {"SEEK_END", nullptr, 2},
    {"COUNTFILES", nullptr, 0},
    {"COUNTDIRECTORIES", nullptr, 1},
    {"COUNTBOTH", nullptr, 2},
    {"COUNTSEPARATE", nullptr, 3},
    {"STDIN", "::stdin", 0},
    {"STDOUT", "::stdout", 0},
    {"STDERR", "::stderr", 0},
    {nullptr, nullptr, 0},
};

// A named metatable whose "__index" is itself and whose "__gc" is the finaliser.
void CreateHandleMetatable(vmstateinfo *L, const char *name, vmnativefunc finaliser) {
    vm_NewMetatable(L, name);
    vm_PushString(L, "__index");
    // With the key on top, the metatable lies at -2, so this pushes the metatable itself as the
    // value of "__index". The store then finds it at -3, below key and value.
    vm_PushValue(L, -2);
    vm_RawSet(L, -3);
    vm_PushString(L, "__gc");
    vm_PushNativeClosure(L, finaliser, 0);
    vm_RawSet(L, -3);
    // Setting the top to -2 removes one entry, the metatable, and leaves the stack as it was on
    // entry.
    vm_SetTop(L, -2);
}
} // namespace

const commandinfo *GetDosCommandTable() { return kCommands; }

// Runs as the installed cleanup. Rows and slots are withdrawn first, so neither attribute queries
// nor plugins are still offered access to lists that the following calls empty.
void FreeDosLibrary(vmstateinfo *L) {
    RegisterDosAttributeRows(false);
    FillDosPluginSlots(false);
    FillVirtualFilePluginSlots(false);
    FreeAllRunProcesses(L);
    FreeAllAsyncOperations(L);
    FreeAllDirectories(L);
    // Open files go before the virtual files, because an open file may still be reading or writing
    // a memory file.
    FreeAllFiles(L);
    FreeAllVirtualFiles(L);
    // Comes after the files are closed, so no stream of the library still holds a temporary file
    // when it is deleted.
    DeleteDosTempFiles();
    // Mode and line-end flag are library-wide, not per file; without these two calls a later start
    // would inherit the last script's settings.
    SetDosIOMode(IO_BUFFERED);
    SetDosCarriageReturn(0);
}

// Returns 0, or the code of the first registration that fails.
int InitDosLibrary(vmstateinfo *L) {
    CreateHandleMetatable(L, DOS_FILE_METATABLE, FileGcHandler);
    CreateHandleMetatable(L, DOS_DIR_METATABLE, DirGcHandler);
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "dos")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    // The registry gets the address of each list's head rather than the present first object, so
    // objects opened later are found without registering again.
    if (int err = RegisterObjectList(DosFileListHead())) return err;
    if (int err = RegisterObjectList(DosDirListHead())) return err;
    if (int err = RegisterObjectList(DosAsyncListHead())) return err;
    // ConnectDirectoryEvents copies the current callback links, replaces one field and sets them
    // again, so links that other parts installed earlier survive.
    ConnectDirectoryEvents();
    ConnectVirtualFiles();
    ConnectRunEvents();
    RegisterDosAttributeRows(true);
    FillDosPluginSlots(true);
    FillVirtualFilePluginSlots(true);
    SetLibraryCleanup(CLEANUP_DOS, FreeDosLibrary);
    return 0;
}
