// The applet's declarations at start-up: required plugins first, then the command-line display
// options merged into the display declarations, then every declared object created by calling its
// script command as if the script did on its first line, displays last.
#pragma once

#include "core/applet/declarations.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "vm/vm.h"

// Runs every declaration of the applet and frees them. 0 or the first error; the script position
// (line and function name) then still names the failing declaration.
int RunPreprocessorCommands(vmstateinfo *L, clargsinfo *args, appletinfo *applet);

// Set while the required plugins load (sound, display and event code ask).
int IsPreprocessorRunning();

// What frees the picture cache once the declarations have run (the graphics library fills it;
// NULL: nothing is freed there).
void SetPictureCacheRelease(void (*release)(void));

// What reads the applet's application icon (its icon declaration and the images of its icon block)
// before the declared objects are made; the icon library fills it. 0 or an error code, which ends
// the start. NULL: the application icon is ignored.
typedef int (*appiconloaderfunc)(vmstateinfo *L, const clargsinfo *args, const appletinfo *applet);
void SetAppIconLoaderLink(appiconloaderfunc loader);

// The command-line display block merged into one display's settings: values that were given
// replace the declaration's, option style bits are added.
void MergeCommandLineDisplay(const cldisplayinfo *cl, displaysettingsinfo *settings);

// The tag list that the REQUIRETAGS text gives a plugin: groups of a name and a bracketed list of
// name=value tags; the first group whose name begins the plugin's name (without regard to case)
// applies. 0 with *tags (NULL when no group applies; free with FreeRequireTags) or
// ERR_REQUIRETAGFMT / ERR_MEM.
int FindRequireTags(const char *text, const char *plugin, requiretaginfo **tags);
