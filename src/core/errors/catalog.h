// Catalogs: numbered texts in the user's language, read from an IFF "CTLG" file or from a text file
// with one text per line, and the runtime's own message catalogue that translates its messages.
#pragma once

#include <cstddef>
#include <cstdint>

struct kscatalog;

// Opens the catalog of that file name in the user's preferred language: "Catalogs/<language>/name"
// relative to the current directory, then inside the resource folder, with the language's English
// name first and its native name second. NULL (no error) for English or an unknown language, when
// no file opens, or when the file is no valid catalog.
kscatalog *OpenCatalog(const char *name);
// The translation of an id, or def.
const char *GetCatalogStr(kscatalog *catalog, uint32_t id, const char *def);
void CloseCatalog(kscatalog *catalog);

// A catalog from a file's bytes (NULL when they are no valid catalog).
kscatalog *ParseCatalogData(const void *data, size_t size);
// The largest catalogue file that is read; a larger file is no catalogue.
constexpr size_t KS_MAX_CATALOG_SIZE = 16u << 20;

// A catalog from the file at that path (NULL when it cannot be read, is no regular file, is larger
// than KS_MAX_CATALOG_SIZE or is no valid catalog).
kscatalog *ReadCatalogFile(const char *path);

// The runtime's own catalogue ("Kestrelle.catalog"): while it is open, CatalogText translates
// through it. A translation whose printf directives differ from those of the built-in text is not
// used.
void OpenRuntimeCatalog();
void CloseRuntimeCatalog();

// True when both texts hold the same sequence of printf conversions ("%%" is no conversion) and
// neither holds a malformed one.
bool SameFormatDirectives(const char *a, const char *b);
