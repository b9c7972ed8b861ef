// The "math" script library: its registration, and the seeding of the random generators.
#pragma once

#include "vm/vm.h"

// Init of the library table's "math" row (the globals table is pushed): registers the commands and
// the constants PI, NAN and INF and seeds both random generators with the time. 0 or an error code.
int InitMathLibrary(vmstateinfo *L);

// Seeds the standard library's generator (rand) and the 48-bit one (Rnd, RndF) alike.
void SeedMathRandom(long seed);
