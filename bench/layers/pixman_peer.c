/* The peer of the layer benchmark (bench/display_layers.cpp): the same 500 sprites composited with
 * pixman over a background of one colour into a 1920x1080 buffer from scratch every frame, the floor
 * of a full recomposition. Prints the mean CPU time and the mean wall time per frame in milliseconds
 * (the CPU time is the steadier figure on a shared machine).
 *   ks_layers_peer [FRAMES] */
#include "sprites.h"

#include <pixman.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Premultiplied a8r8g8b8 pixels of sprite i. */
static pixman_image_t *MakeSprite(int i) {
    uint32_t *pixels = malloc(sizeof(uint32_t) * KS_SPRITE_SIZE * KS_SPRITE_SIZE);
    if (!pixels) return NULL;
    const uint32_t c = ks_sprite_color(i);
    for (int y = 0; y < KS_SPRITE_SIZE; y++)
        for (int x = 0; x < KS_SPRITE_SIZE; x++) {
            const uint32_t a = ks_sprite_alpha(x, y);
            const uint32_t r = ((c >> 16) & 0xFF) * a / 255, g = ((c >> 8) & 0xFF) * a / 255,
                           b = (c & 0xFF) * a / 255;
            pixels[y * KS_SPRITE_SIZE + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, KS_SPRITE_SIZE, KS_SPRITE_SIZE, pixels,
                                    KS_SPRITE_SIZE * 4);
}

int main(int argc, char **argv) {
    const long frames = argc > 1 ? strtol(argv[1], NULL, 10) : 300;
    uint32_t *screen = malloc(sizeof(uint32_t) * KS_SCREEN_WIDTH * KS_SCREEN_HEIGHT);
    pixman_image_t *dest = pixman_image_create_bits(PIXMAN_x8r8g8b8, KS_SCREEN_WIDTH, KS_SCREEN_HEIGHT,
                                                    screen, KS_SCREEN_WIDTH * 4);
    const pixman_color_t backcolor = {0x2020, 0x4040, 0x6060, 0xFFFF};
    pixman_image_t *background = pixman_image_create_solid_fill(&backcolor);
    pixman_image_t *sprites[KS_SPRITE_COUNT];
    ks_sprite state[KS_SPRITE_COUNT];
    if (!screen || !dest || !background) return 1;
    for (int i = 0; i < KS_SPRITE_COUNT; i++) {
        if (!(sprites[i] = MakeSprite(i))) return 1;
        ks_sprite_start(&state[i], i);
    }
    const double start = Now(CLOCK_MONOTONIC), startcpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    for (long f = 0; f < frames; f++) {
        pixman_image_composite32(PIXMAN_OP_SRC, background, NULL, dest, 0, 0, 0, 0, 0, 0, KS_SCREEN_WIDTH,
                                 KS_SCREEN_HEIGHT);
        for (int i = 0; i < KS_SPRITE_COUNT; i++) {
            ks_sprite_step(&state[i]);
            pixman_image_composite32(PIXMAN_OP_OVER, sprites[i], NULL, dest, 0, 0, 0, 0, state[i].x,
                                     state[i].y, KS_SPRITE_SIZE, KS_SPRITE_SIZE);
        }
    }
    const double elapsed = Now(CLOCK_MONOTONIC) - start, cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - startcpu;
    printf("%.3f ms CPU, %.3f ms wall per frame (%ld frames)\n", cpu * 1000 / (double)frames,
           elapsed * 1000 / (double)frames, frames);
    for (int i = 0; i < KS_SPRITE_COUNT; i++) {
        free(pixman_image_get_data(sprites[i]));
        pixman_image_unref(sprites[i]);
    }
    pixman_image_unref(background);
    pixman_image_unref(dest);
    free(screen);
    return 0;
}
