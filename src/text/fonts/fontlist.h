// The font folders and the font list: the folders added by the text library, the scan that finds
// outline and bitmap fonts in every font folder and reads their family and style names, the look-up
// of a font by its full name, and the stand-alone copies of fonts inside ".ttc" collections.
#pragma once

#include "core/files/filestream.h"

#include <cstddef>
#include <cstdint>

// One font found in the font folders.
struct fontlistinfo {
    fontlistinfo *next;
    char *fullname; // family and every style word it does not already contain
    char *family;
    char *path;
    int32_t weight;          // FONTWEIGHT_... (80 unless a style word says otherwise)
    int32_t slant;           // FONTSLANT_... (0 unless a style word says otherwise)
    uint64_t offset, length; // of the font's data in the file (".dfont" pieces), else 0
    uint64_t directory;      // offset of the table directory of a font in a ".ttc" collection, else 0
    uint32_t bitmap;         // a ".font" contents file of bitmap fonts
    uint8_t *sizes;          // distinct bitmap sizes, in order of first appearance
    uint32_t sizecount;
};

// The folders added with AddFontPath, searched first (in order) by every font look-up.
int AddFontFolder(const char *folder); // 0 or ERR_MEM
void ClearFontFolders(void);
size_t FontFolderCount(void);
const char *FontFolder(size_t index);

// Builds the font list once (nothing when it exists).
void ScanFontFolders(int noduplicates);
// Adds the fonts of one folder (and its sub-folders when recursive).
void ScanFontFolder(const char *folder, int noduplicates, int recursive);
// The head of the list (NULL when it is empty or not built).
fontlistinfo *GetFontList(void);
void FreeFontList(void);

// Path of the font whose full name equals the name (case-insensitively; bitmap entries skipped),
// building the list if needed, with the offset and length of its data; a font of a collection is
// first copied into a temporary stand-alone file (*temporary = 1; the path is then that file's).
// NULL when none is found or the copy fails. The returned path stays valid until the next call.
const char *FindFontInList(const char *name, int32_t weight, int32_t slant, int unused, uint64_t *offset,
                           uint64_t *length, int *temporary);

// 1 with the family and style names of the TrueType/OpenType font whose table directory starts at
// base; 0 when it is none or a name is too long. Every offset is checked against the file.
int ReadTrueTypeNames(filestreaminfo *stream, char *family, size_t familysize, char *style, size_t stylesize,
                      uint64_t base);
// 1 for NULL and for "regular", "plain", "normal", "book", "roman" in any case.
int IsRegularStyleName(const char *style);
// The weight and slant that the style words give (80 and 0 by default).
void StyleWeightSlant(const char *style, int32_t *weight, int32_t *slant);

// Deletes a temporary copy made by FindFontInList (at once), or every copy still there (NULL).
void DeleteFontTempFile(const char *path);
