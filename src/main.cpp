// Process entry of the player.
#include "core/runtime.h"

int main(int argc, char **argv) { return RunPlayer(argc, argv, PlayerLibraries); }
