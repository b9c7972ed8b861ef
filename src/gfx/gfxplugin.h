// The graphics core's slots of the plugins' function table: raw pixel fills and lines on caller
// buffers, colour and pixel conversion, and the position constants.
#pragma once

// Fills the slots (on) or puts the failure stubs back.
void FillGfxPluginSlots(bool on);
