// The services' slots of the plugins' function table: Base64 and MD5, and memory saved as files.
#pragma once

// Fills the slots (on) or puts the failure stubs back.
void FillDosPluginSlots(bool on);
