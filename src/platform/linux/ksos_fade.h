// What the screen fades (ksos_fade.cpp) offer beyond ksos.h, for tests: a shorter reservation, and
// whether one is held.
#pragma once

#include <cstdint>

namespace kslinux {

// How long a fade-out holds the screen before the ramps come back without a fade-in (10 s).
void SetFadeReservationTime(int32_t milliseconds);
// A fade holds the reservation (faded out, or fading).
bool FadeReserved();

} // namespace kslinux
