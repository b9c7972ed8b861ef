// The system library's commands, declared by the file that holds them. The frame (syslib.cpp) lists
// them in the order of the library's command table.
#pragma once

#include "vm/vm.h"

namespace syslib {

// errors.cpp: the error handler's commands and console output.
int End(vmstateinfo *L);
int GetErrorName(vmstateinfo *L);
int DebugPrint(vmstateinfo *L); // also DebugStr and DebugVal
int ExitOnError(vmstateinfo *L);
int GetLastError(vmstateinfo *L);
int DebugOutput(vmstateinfo *L);
int Error(vmstateinfo *L);
int DebugPrompt(vmstateinfo *L);
int Assert(vmstateinfo *L);
int RaiseOnError(vmstateinfo *L);
int DebugPrintNR(vmstateinfo *L);
int ConsolePrint(vmstateinfo *L);
int ConsolePrintNR(vmstateinfo *L);
int ConsolePrompt(vmstateinfo *L);
void ReleaseErrorHandler(vmstateinfo *L);

// timers.cpp: waiting, timers and the runtime switches.
int Wait(vmstateinfo *L);
int GetTimer(vmstateinfo *L);
int PauseTimer(vmstateinfo *L);
int ResumeTimer(vmstateinfo *L);
int StartTimer(vmstateinfo *L);
int StopTimer(vmstateinfo *L);
int WaitTimer(vmstateinfo *L);
int ResetTimer(vmstateinfo *L);
int LegacyControl(vmstateinfo *L);
int DisableLineHook(vmstateinfo *L);
int EnableLineHook(vmstateinfo *L);
int TimerElapsed(vmstateinfo *L);
int SetTimerElapse(vmstateinfo *L);
int RegisterTimerList();
void FreeAllTimers(vmstateinfo *L);

// dates.cpp: dates and time stamps.
int GetDate(vmstateinfo *L);
int GetTime(vmstateinfo *L);
int GetWeekday(vmstateinfo *L);
int GetDateNum(vmstateinfo *L);
int CompareDates(vmstateinfo *L);
int GetTimestamp(vmstateinfo *L);
int GetTimeZone(vmstateinfo *L);
int TimestampToDate(vmstateinfo *L);
int DateToTimestamp(vmstateinfo *L);
int ParseDate(vmstateinfo *L);
int MakeDate(vmstateinfo *L);
int DateToUTC(vmstateinfo *L);
int UTCToDate(vmstateinfo *L);
int ValidateDate(vmstateinfo *L);

// prefs.cpp: the applet's preferences file.
int LoadPrefs(vmstateinfo *L);
int SavePrefs(vmstateinfo *L);
int DeletePrefs(vmstateinfo *L);

// plugininfo.cpp: version and plugin information and control.
int GetVersion(vmstateinfo *L);
int GetPlugins(vmstateinfo *L);
int DisablePlugin(vmstateinfo *L);
int EnablePlugin(vmstateinfo *L);
int LoadPlugin(vmstateinfo *L);
int HavePlugin(vmstateinfo *L);

// lists.cpp: lists, table traversal and copying, sorting.
int Sort(vmstateinfo *L);
int InsertItem(vmstateinfo *L);
int RemoveItem(vmstateinfo *L);
int ListItems(vmstateinfo *L);
int Unpack(vmstateinfo *L);
int IPairs(vmstateinfo *L);
int Pairs(vmstateinfo *L);
int NextItem(vmstateinfo *L);
int CopyTable(vmstateinfo *L);
int ForEach(vmstateinfo *L);
int ForEachI(vmstateinfo *L);
int Concat(vmstateinfo *L);
int HaveItem(vmstateinfo *L); // also HasItem
int TableItems(vmstateinfo *L);
int IsTableEmpty(vmstateinfo *L);
int Pack(vmstateinfo *L);
int CreateList(vmstateinfo *L);
int SetListItems(vmstateinfo *L);
int GetItem(vmstateinfo *L);

// values.cpp: types, metatables, raw access, the collector, pointers and coroutines.
int GetType(vmstateinfo *L);
int IIf(vmstateinfo *L);
int SetMetaTable(vmstateinfo *L);
int GetMetaTable(vmstateinfo *L);
int RawEqual(vmstateinfo *L);
int RawGet(vmstateinfo *L);
int RawSet(vmstateinfo *L);
int GCInfo(vmstateinfo *L);
int CollectGarbage(vmstateinfo *L);
int GetConstant(vmstateinfo *L);
int IsNil(vmstateinfo *L);
int IncreasePointer(vmstateinfo *L);
int DecreasePointer(vmstateinfo *L);
int CreateCoroutine(vmstateinfo *L);
int ResumeCoroutine(vmstateinfo *L);
int YieldCoroutine(vmstateinfo *L);
int GetCoroutineStatus(vmstateinfo *L);

// objectdata.cpp: object data and object look-up.
int GetObjectType(vmstateinfo *L);
int GetObjectData(vmstateinfo *L);
int SetObjectData(vmstateinfo *L);
int ClearObjectData(vmstateinfo *L);
int CopyObjectData(vmstateinfo *L);
int HaveObjectData(vmstateinfo *L);
int GetObjects(vmstateinfo *L);
int HaveObject(vmstateinfo *L);

// clipboard.cpp: the clipboard.
int SetClipboard(vmstateinfo *L);
int GetClipboard(vmstateinfo *L);
int PeekClipboard(vmstateinfo *L);
int ClearClipboard(vmstateinfo *L);

// sysinfo.cpp: catalogs, URLs, beeps and notifications, language and country, system, program and
// applet information; the commands of other platforms.
int OpenCatalog(vmstateinfo *L);
int CloseCatalog(vmstateinfo *L);
int GetCatalogString(vmstateinfo *L);
int OpenURL(vmstateinfo *L);
int Beep(vmstateinfo *L);
int ShowNotification(vmstateinfo *L);
int GetSystemLanguage(vmstateinfo *L);
int GetSystemCountry(vmstateinfo *L);
int GetLanguageInfo(vmstateinfo *L);
int GetCountryInfo(vmstateinfo *L);
int GetSystemInfo(vmstateinfo *L);
int GetMemoryInfo(vmstateinfo *L);
int GetCommandLine(vmstateinfo *L);
int GetProgramInfo(vmstateinfo *L);
int GetApplicationInfo(vmstateinfo *L);
int GetFileArgument(vmstateinfo *L);
int IsUnicode(vmstateinfo *L);
int Unsupported(vmstateinfo *L); // the commands of other platforms
void CloseScriptCatalog();

// requests.cpp: the requester commands.
int SystemRequest(vmstateinfo *L);
int StringRequest(vmstateinfo *L);
int FileRequest(vmstateinfo *L);
int PathRequest(vmstateinfo *L);
int FontRequest(vmstateinfo *L);
int ListRequest(vmstateinfo *L);
int ColorRequest(vmstateinfo *L);

} // namespace syslib
