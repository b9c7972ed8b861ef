// The event system's side of the platform's window input: the platform layer posts its window
// events into the platform event queue and keeps each display's input state through these links.
#pragma once

// Installs the links (event library init) and removes them (its cleanup).
void ConnectPlatformInput();
void DisconnectPlatformInput();
