// The platform's own requesters: a message box and the file, folder, string, list, font and colour
// requesters. All are modal and run on the main thread; texts come and go in the runtime's string
// encoding; allocated results come from ksos_AllocMem and belong to the caller. Each takes the
// calling display's window record (NULL when none) and answers 0 or an error code: a platform
// without a screen or without the dialog program answers ERR_UNSUPPORTEDFEAT, a quit request
// while the requester is open ERR_USERABORT.
#pragma once

#include "platform/os/ksos.h"

#include <cstddef>
#include <cstdint>

extern "C" {

#define KSOS_REQ_MULTISELECT  1
#define KSOS_REQ_SAVEMODE     2
#define KSOS_STRING_NUMERICAL 3

// What a file requester gives: the folder of the (first) chosen file with its trailing '/', the
// chosen names one after the other each ended by a zero byte, their count, and 1 when confirmed.
struct ksos_filerequestinfo {
    char *directory;
    char *names;
    int32_t count;
    int32_t chosen;
};

// What a font requester gives: family name, size in points, FONTWEIGHT_ value, slant (100 italic,
// 0 roman), a field set to 0, a field left alone, bold and italic flags, colour 0xRRGGBB.
struct ksos_fontrequestinfo {
    char name[256];
    int32_t size, weight, slant;
    int32_t zero, untouched;
    int32_t bold, italic;
    uint32_t color;
};

// A message box. buttons: a '|'-separated list of button texts (the last one rightmost, answering
// 0; the others their 1-based position), or NULL for a standard set (kind: 0 OK|Cancel, 1 Yes|No,
// 2 Yes|No|Cancel, 3 OK) whose texts are texts[0..3] = OK, Cancel, Yes, No.
int ksos_SystemRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *body,
                       const char *buttons, int kind, int icon, const char *const texts[4], int *result);
// mode KSOS_REQ_SAVEMODE saves, KSOS_REQ_MULTISELECT opens several files, else one. filter: '|'-
// separated extensions, NULL or a match-all pattern for every file.
int ksos_FileRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *filter,
                     int mode, const char *directory, const char *file, ksos_filerequestinfo *result);
// One entry of a file requester's filter list: a name shown to the user and '|'-separated
// extensions, or a match-all pattern for every file.
struct ksos_filefilterinfo {
    const char *name;
    const char *filter;
};
// The file requester with a list of filters the user picks from, the first one active; L may be
// NULL before the runtime runs (the requester then keeps no windows alive).
int ksos_FileRequestWithFilters(vmstateinfo *L, displaywindowinfo *window, const char *title,
                                const ksos_filefilterinfo *filters, int count, int mode,
                                const char *directory, const char *file, ksos_filerequestinfo *result);
// *path: the chosen folder without a trailing '/', NULL when cancelled.
int ksos_PathRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *directory,
                     char **path);
// type KSOS_STRING_NUMERICAL accepts numbers only; password hides the input (type 0 only);
// maxlength 0 is no limit. *text: the entry, NULL when cancelled.
int ksos_StringRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *body,
                       const char *text, int type, int maxlength, int password, char **out);
// choices: zero-terminated texts ended by an empty one; initial -1 selects nothing. *index: the
// chosen row from 0, or -1.
int ksos_ListRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *body,
                     const char *choices, int initial, int *index);
// families: the font families to offer, zero-terminated texts ended by an empty one.
int ksos_FontRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *name, int size,
                     const char *families, ksos_fontrequestinfo *result);
// initial: 0xRRGGBB or -1. *colour: 0xRRGGBB, or -1 when nothing was chosen.
int ksos_ColorRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, int32_t initial,
                      int32_t *colour);
// 1 when the text can begin a decimal number: an optional '-', digits and at most one '.'; a lone
// "-", "." or "-." counts; an empty text does not.
int ksos_IsPartialNumber(const char *text, size_t length);

} // extern "C"
