// The display modes that ask the user: "ask" offers full screen, window or a chosen screen mode in a
// system requester, "moderequester" lists the monitor's screen modes. The requesters themselves lie
// above the displays; until a requester back end fills the links, the console stands in for them:
// it prints the question and, as it cannot be answered, reports Cancel.
#pragma once

#include "display/display.h"

struct displayrequesterlinks {
    // The 1-based button chosen among the "|"-separated buttons; 0 for the last (Cancel).
    int (*systemrequest)(vmstateinfo *L, const char *title, const char *body, const char *buttons);
    // The 0-based entry chosen, or -1 when none was.
    int (*listrequest)(vmstateinfo *L, const char *title, const char *body, const char *const *entries,
                       int count, int preselected);
};

// Installs the requesters (NULL: the console again).
void SetDisplayRequesterLinks(const displayrequesterlinks *links);

// Turns DISPMODE_ASK and DISPMODE_MODEREQUESTER into the mode (and for the mode requester the screen
// size) the user picked: 0, ERR_USERABORT when the user cancelled, or the screen-mode errors. Other
// modes are left alone.
int ResolveRequestedMode(vmstateinfo *L, displayarrayinfo *display);
