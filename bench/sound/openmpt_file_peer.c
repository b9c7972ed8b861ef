/* The libopenmpt peer of the replayer benchmark (benchmark only): renders the module file for 60 s
 * at 48000 Hz, 16-bit stereo, with an interpolation filter of length 1 (nearest), in blocks of
 * 1024 frames. Prints the time in ms of the best of the given rounds. */
#include <libopenmpt/libopenmpt.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "peer_clock.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const int rounds = argc > 2 ? atoi(argv[2]) : 1;
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 1;
    static unsigned char data[1 << 20];
    const size_t size = fread(data, 1, sizeof data, f);
    fclose(f);
    static short block[2 * 1024];
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        openmpt_module *mod =
            openmpt_module_create_from_memory2(data, size, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
        if (!mod) return 1;
        openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
        openmpt_module_set_repeat_count(mod, -1);
        const double start = now_ms();
        for (int done = 0; done < 48000 * 60; done += 1024)
            openmpt_module_read_interleaved_stereo(mod, 48000, 1024, block);
        const double ms = now_ms() - start;
        openmpt_module_destroy(mod);
        if (ms < best) best = ms;
    }
    printf("%.2f\n", best);
    return 0;
}
