// What the display layer lends the clip regions: the drawing target's current region, the text
// cursor and margins that follow it, and the references dropped when a region is freed.
#pragma once

// Installs the links (ConnectClipRegionLinks) or removes them (DisconnectClipRegionLinks).
void ConnectClipRegionLinks();
void DisconnectClipRegionLinks();
