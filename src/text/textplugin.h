// The text layer's slots of the plugins' function table: the Unicode routines and the conversion
// of string encodings.
#pragma once

// Fills the slots (on) or puts the failure stubs back.
void FillTextPluginSlots(bool on);
