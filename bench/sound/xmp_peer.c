/* The libxmp peer of the replayer benchmark (benchmark only): renders the module file for 60 s at
 * 48000 Hz, 16-bit stereo, with nearest-neighbour interpolation, in blocks of 1024 frames. Prints
 * the time in ms of the best of the given rounds. */
#include <xmp.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "peer_clock.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const int rounds = argc > 2 ? atoi(argv[2]) : 1;
    static short block[2 * 1024];
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        xmp_context ctx = xmp_create_context();
        if (xmp_load_module(ctx, argv[1]) != 0) return 1;
        const double start = now_ms();
        xmp_start_player(ctx, 48000, 0);
        xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
        for (int done = 0; done < 48000 * 60; done += 1024) xmp_play_buffer(ctx, block, sizeof block, 0);
        const double ms = now_ms() - start;
        xmp_end_player(ctx);
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        if (ms < best) best = ms;
    }
    printf("%.2f\n", best);
    return 0;
}
