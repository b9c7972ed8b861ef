// Remembered window placements: a display with "rememberposition" keeps its window geometry in the
// applet's preferences file (table "__placement", one entry per display number) when it closes.
#pragma once

#include "display/display.h"

// Writes the display's entry and takes its size as the restore size. Failures of the preferences
// file are ignored: the placement is simply not kept.
void SaveDisplayPlacement(vmstateinfo *L, displayarrayinfo *display);
