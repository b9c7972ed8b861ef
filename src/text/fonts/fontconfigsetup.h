// fontconfig's start (on the first font search, never at start-up), its end, and the font folders
// it is configured with.
#pragma once

#include <string>
#include <vector>

bool StartFontconfig(void);
void StopFontconfig(void);
// The font folders that fontconfig is configured with (starts fontconfig).
void GetNativeFontFolders(std::vector<std::string> *folders);
