// Inside the applet loader: the reading of declaration sections and backfills.
#pragma once

#include "core/applet/applet_reader.h"
#include "core/appletinfo.h"

// Reads the declarations of a declaration section (u32 count, then the records), appending them
// to the applet's list. The compiler version of the applet record decides which groups are read.
// container: the file holding the applet. 0 or an error code.
int ReadDeclarationSection(AppletReader &r, appletinfo *applet, const char *container);
// Reads a backfill (the applet's override section and inside display settings).
bool ReadBackfill(AppletReader &r, const appletinfo *applet, ksos_backfillstyle *backfill);
