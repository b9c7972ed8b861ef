/* The peer of the sample-loading benchmark (benchmark only): libsndfile reads one file whole into
 * signed 16-bit memory. Prints the time in ms of the best of the given rounds. */
#include <sndfile.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
    int rounds = argc > 2 ? atoi(argv[2]) : 1;
    double best = 1e300;
    if (argc < 2) return 2;
    for (int r = 0; r < rounds; r++) {
        double start = now_ms(), ms;
        SF_INFO info = {0};
        SNDFILE *f = sf_open(argv[1], SFM_READ, &info);
        short *data;
        sf_count_t got;
        if (!f) return 1;
        data = malloc((size_t)info.frames * (size_t)info.channels * sizeof(short));
        if (!data) return 1;
        got = sf_readf_short(f, data, info.frames);
        sf_close(f);
        ms = now_ms() - start;
        fprintf(stderr, "%lld frames\n", (long long)got);
        free(data);
        if (ms < best) best = ms;
    }
    printf("%.2f\n", best);
    return 0;
}
