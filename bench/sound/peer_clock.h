/* The monotonic clock in milliseconds, for the C peers of the sound benchmarks. */
#ifndef KS_BENCH_SOUND_PEER_CLOCK_H
#define KS_BENCH_SOUND_PEER_CLOCK_H

#include <time.h>

static inline double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

#endif
