// Error codes, the error argument, message texts and the texts of the forms in which a fatal error
// is shown. Nothing here prints or knows the script position (core/errors/scriptpos.h); the
// error exit and the report of a fatal error (core/errors/errorexit.h) stand above both.
#pragma once

#include "vm/vm.h"
#include "vm/vm_errcodes.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Error argument: the "%s" text (at most 1023 bytes) and the "%d" number of the next message.
void SetErrorString(const char *text);
void SetErrorNumber(int number);
const char *GetErrorString();
int GetErrorNumber();
// Lets the virtual machine's argument checks set the error argument of their messages.
void ConnectErrorArguments();

// Registers a custom error text; returns its code (1671 for the first, then upwards) or ERR_MEM.
int AddCustomError(const char *text);
void FreeCustomErrors();

// Text of a catalogue id: the loaded catalogue's translation, else the built-in English text
// (the empty text when the built-in catalogue has none).
const char *CatalogText(uint32_t id);
// The loaded catalogue's look-up, set while a catalogue is open: returns its text for the id or def.
extern const char *(*CatalogLookupHook)(uint32_t id, const char *def);

// Writes the finished message of a code into buf (truncated to size).
void FormatErrorMessage(int code, char *buf, size_t size);

// Fills `message` with a text in which the first "%s" or "%d" of `text` is replaced by `arg`
// ("%%" reads as "%"). Message texts come from catalogues and plugins: they are never used as
// printf formats.
std::string SubstituteArgument(const char *text, const char *arg);

// How a fatal error reaches the user.
enum class ErrorForm {
    Requester,  // the system requester (the console while no requester back end exists)
    Console,    // "%s:%d: %s\n" or "Error: %s\n"
    ToolFormat, // "@_kserror%d:%s*%s"
};

// The console text of a fatal error (with its leading line feed). file is NULL when no script
// position is known.
std::string FormatConsoleError(bool toolFormat, const char *file, int line, const char *message);

// The text that the error requester shows.
std::string FormatRequesterText(const char *message, const char *file, int line, const char *function);
