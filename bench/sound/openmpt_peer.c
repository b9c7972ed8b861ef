/* The peer of the mixer benchmark: libopenmpt renders a generated module of N channels (a "xCHN"
   Protracker file: one pattern whose first row starts every voice of the score with its sample,
   period and 8xx panning; each voice's sample header carries its volume; every sample loops whole)
   with its 8-tap interpolation into 60 s of 44100-Hz stereo float. Prints the rendering time in ms. */
#include <libopenmpt/libopenmpt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "score.h"

static void PutBE16(uint8_t *p, unsigned v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static size_t MakeModule(int channels, uint8_t **out) {
    const size_t header = 1084, pattern = (size_t)64 * channels * 4, samples = (size_t)31 * kScoreFrames;
    uint8_t *m = calloc(1, header + pattern + samples);
    memcpy(m, "mixer benchmark", 15);
    for (int s = 0; s < 31; s++) {
        uint8_t *h = m + 20 + 30 * s;
        PutBE16(h + 22, kScoreFrames / 2);
        h[25] = (uint8_t)ScoreVolume(s);
        PutBE16(h + 26, 0);
        PutBE16(h + 28, kScoreFrames / 2);
    }
    m[950] = 1;
    m[951] = 127;
    char tag[5];
    snprintf(tag, sizeof tag, channels < 10 ? "%dCHN" : "%dCH", channels);
    memcpy(m + 1080, tag, 4);
    for (int v = 0; v < channels; v++) {
        uint8_t *cell = m + header + (size_t)v * 4;
        const int sample = v % 31 + 1, period = ScorePeriod(v);
        cell[0] = (uint8_t)((sample & 0xF0) | (period >> 8));
        cell[1] = (uint8_t)period;
        cell[2] = (uint8_t)(((sample & 0x0F) << 4) | 0x8);
        cell[3] = (uint8_t)ScorePanning(v);
    }
    for (int s = 0; s < 31; s++) ScoreSample((int8_t *)(m + header + pattern + (size_t)s * kScoreFrames));
    *out = m;
    return header + pattern + samples;
}

int main(int argc, char **argv) {
    const int channels = argc > 1 ? atoi(argv[1]) : 8;
    uint8_t *data;
    const size_t size = MakeModule(channels, &data);
    openmpt_module *mod =
        openmpt_module_create_from_memory2(data, size, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    if (!mod) {
        fprintf(stderr, "libopenmpt refused the module\n");
        return 1;
    }
    openmpt_module_set_repeat_count(mod, -1);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 8);
    float buffer[kScoreBlock * 2];
    const long total = (long)kScoreRate * kScoreSeconds;
    double check = 0;
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long done = 0; done < total; done += kScoreBlock) {
        const size_t n = openmpt_module_read_interleaved_float_stereo(mod, kScoreRate, kScoreBlock, buffer);
        check += buffer[0] + buffer[2 * n - 1];
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%.1f\n", (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    fprintf(stderr, "libopenmpt %d channels, checksum %f\n", channels, check);
    openmpt_module_destroy(mod);
    free(data);
    return 0;
}
