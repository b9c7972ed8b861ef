// The picture and brush slots of the plugins' function table that read files and brushes: image
// information and loading, brush locks, ARGB arrays of brushes, and saving.
#pragma once

// Fills the slots (on) or puts the failure stubs back.
void FillBrushPluginSlots(bool on);
