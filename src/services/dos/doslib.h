// What the parts of the file library share: the commands of each part, the checks that every file
// command makes, and the option readers.
#pragma once

#include "core/args.h"
#include "services/dos/dos.h"

// ---- Looking files up ----

// The file of the identifier at argument idx: 0 or the look-up error. With a wanted direction
// (DOS_STREAM_READ or DOS_STREAM_WRITE), a file opened only the other way gives ERR_WRITEONLY or
// ERR_READONLY.
int GetFileArg(vmstateinfo *L, int idx, int direction, filearrayinfo **file);

// An optional flag argument: absent gives def, a boolean its truth, anything else an integer.
// The runtime's string encoding (0 ISO-8859-1, 1 UTF-8).
int StringEncoding();

// "FILE*": a userdata holding a stream of the line iterator.
extern const char *const DOS_FILE_METATABLE;
int FileGcHandler(vmstateinfo *L);

// ---- Commands: files, text and bytes ----
int OpenFile(vmstateinfo *L);
int Eof(vmstateinfo *L);
int ReadChr(vmstateinfo *L);
int ReadLine(vmstateinfo *L);
int ReadString(vmstateinfo *L);
int Seek(vmstateinfo *L);
int WriteChr(vmstateinfo *L);
int WriteLine(vmstateinfo *L);
int WriteString(vmstateinfo *L);
int CloseFile(vmstateinfo *L);
int FilePos(vmstateinfo *L);
int FlushFile(vmstateinfo *L);
int SetIOMode(vmstateinfo *L);
int FileLength(vmstateinfo *L);
int ReadByte(vmstateinfo *L);
int WriteByte(vmstateinfo *L);
int ReadBytes(vmstateinfo *L);
int WriteBytes(vmstateinfo *L);
int UseCarriageReturn(vmstateinfo *L);
int SetFileEncoding(vmstateinfo *L);

// ---- Commands: binary values and lines ----
int WriteShort(vmstateinfo *L);
int WriteInt(vmstateinfo *L);
int WriteFloat(vmstateinfo *L);
int ReadShort(vmstateinfo *L);
int ReadInt(vmstateinfo *L);
int ReadFloat(vmstateinfo *L);
int FileLines(vmstateinfo *L);

// ---- Commands: paths, attributes and whole files ----
int Exists(vmstateinfo *L);
int FileSize(vmstateinfo *L);
int PathPart(vmstateinfo *L);
int FilePart(vmstateinfo *L);
int MakeDirectory(vmstateinfo *L);
int GetVolumeInfo(vmstateinfo *L);
int ChangeDirectory(vmstateinfo *L);
int GetVolumeName(vmstateinfo *L);
int FullPath(vmstateinfo *L);
int Rename(vmstateinfo *L);
int IsDirectory(vmstateinfo *L);
int GetFileAttributes(vmstateinfo *L);
int SetFileAttributes(vmstateinfo *L);
int GetTempFileName(vmstateinfo *L);
int CompressFile(vmstateinfo *L);
int DecompressFile(vmstateinfo *L);
int GetCurrentDirectory(vmstateinfo *L);
int ApplyPatch(vmstateinfo *L);
int FileToString(vmstateinfo *L);
int StringToFile(vmstateinfo *L);
int GetEnv(vmstateinfo *L);
int SetEnv(vmstateinfo *L);
int UnsetEnv(vmstateinfo *L);
int FileAttributes(vmstateinfo *L);
int GetAsset(vmstateinfo *L);
int HaveVolume(vmstateinfo *L);
int MakeHostPath(vmstateinfo *L);
int CanonizePath(vmstateinfo *L);
int IsAbsolutePath(vmstateinfo *L);
int GetStartDirectory(vmstateinfo *L);
int GetProgramDirectory(vmstateinfo *L);

// ---- Commands: directories ----
int ReadDirectory(vmstateinfo *L);
int OpenDirectory(vmstateinfo *L);
int CloseDirectory(vmstateinfo *L);
int NextDirectoryEntry(vmstateinfo *L);
int DirectoryItems(vmstateinfo *L);
int GetDirectoryEntry(vmstateinfo *L);
int RewindDirectory(vmstateinfo *L);
int CountDirectoryEntries(vmstateinfo *L);
int MonitorDirectory(vmstateinfo *L);

// ---- Commands: file trees ----
int DeleteFile(vmstateinfo *L);
int CopyFile(vmstateinfo *L);
int MatchPattern(vmstateinfo *L);
int MoveFile(vmstateinfo *L);

// ---- Commands: programs ----
int Execute(vmstateinfo *L);
int Run(vmstateinfo *L);
// Installs the fields of "runfinished" and "runoutput" and the freeing of a program's record.
void ConnectRunEvents();
// Shutdown: stops every watcher without waiting for the programs.
void FreeAllRunProcesses(vmstateinfo *L);
// The records of started programs that are watched (tests).
int CountRunProcesses();

// ---- Commands: serialisation and checksums ----
int WriteFunction(vmstateinfo *L);
int ReadFunction(vmstateinfo *L);
int ReadTable(vmstateinfo *L);
int WriteTable(vmstateinfo *L);
int CRC32(vmstateinfo *L);
int MD5(vmstateinfo *L);

// ---- Commands: virtual files ----
int DefineVirtualFile(vmstateinfo *L);
int DefineVirtualFileFromString(vmstateinfo *L);
int UndefineVirtualStringFile(vmstateinfo *L);

// GetAttribute's rows of files, directories and step-wise operations: registered (on) or removed.
void RegisterDosAttributeRows(bool on);

// Closes every open file (shutdown).
void FreeAllFiles(vmstateinfo *L);
// The address of the open-file list's head, for the object registry.
void *DosFileListHead();
// Whether an open file reads or writes that memory file.
bool IsMemoryFileOpen(const memfileinfo *file);

// ---- What the frame starts and ends of the parts ----

// Directories: shutdown closes every directory object; the list's head for the object registry.
void FreeAllDirectories(vmstateinfo *L);
void *DosDirListHead();
// "DIR*": the userdata of the DirectoryItems iterator.
extern const char *const DOS_DIR_METATABLE;
int DirGcHandler(vmstateinfo *L);
// Installs the fields of the "DirectoryChanged" events (the event library calls them).
void ConnectDirectoryEvents();
// Registers the check that lets the file layer accept the chunk names of string files.
void ConnectVirtualFiles();
// The plugins' virtual files (api_CreateVirtualFile and its two companions): the slots filled (on)
// or the failure stubs put back.
void FillVirtualFilePluginSlots(bool on);
// Frees every virtual string file (shutdown).
void FreeAllVirtualFiles(vmstateinfo *L);
