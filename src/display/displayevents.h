// The display layer's share of the event system: the links through which the dispatcher, the
// callback invoker, the event library and buttons reach displays and their background pictures.
#pragma once

// Fills the links; the display library calls it at init.
void ConnectDisplayEvents();
