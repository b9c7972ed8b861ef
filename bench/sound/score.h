/* The benchmark's score, shared by our mixer's program and its libopenmpt peer: N voices, each a
   looping signed 8-bit sample of kFrames frames played at an Amiga period (its pitch), a volume and a
   panning of its own, for 60 seconds of 44100-Hz stereo. */
#ifndef KS_BENCH_SOUND_SCORE_H
#define KS_BENCH_SOUND_SCORE_H

#include <math.h>
#include <stdint.h>

enum { kScoreFrames = 4096, kScoreRate = 44100, kScoreSeconds = 60, kScoreBlock = 512 };

static const int kScorePeriods[] = {428, 381, 339, 320, 285, 254, 226, 214, 190, 170, 160, 143};

static inline int ScorePeriod(int voice) { return kScorePeriods[voice % 12]; }
static inline int ScoreVolume(int voice) { return 16 + (voice * 13) % 49; }
static inline int ScorePanning(int voice) { return (voice * 37 + 20) % 256; }
/* The playback rate of an Amiga period (PAL clock). */
static inline uint32_t ScorePitch(int voice) {
    return (uint32_t)lround(7093789.2 / (2.0 * ScorePeriod(voice)));
}

/* The sample: a saw with a third harmonic, signed 8-bit. */
static inline void ScoreSample(int8_t *out) {
    for (int i = 0; i < kScoreFrames; i++) {
        const double t = (double)i / (double)kScoreFrames * 32;
        const double saw = 2 * (t - floor(t)) - 1;
        out[i] = (int8_t)lround(90 * saw + 30 * sin(3 * 2 * M_PI * t));
    }
}

#endif
