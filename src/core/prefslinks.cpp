// The lent preferences reader and writer.
#include "core/prefslinks.h"

namespace {
prefslinks g_links;
} // namespace

void SetPrefsLinks(const prefslinks *links) { g_links = links ? *links : prefslinks{}; }
const prefslinks &GetPrefsLinks() { return g_links; }
