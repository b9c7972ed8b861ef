// The services' slots of the plugins' function table: Base64 and MD5.
#pragma once

// Fills the slots (on) or puts the failure stubs back.
void FillDosPluginSlots(bool on);
