/* The sprites of the layer benchmark, shared by the engine's run (bench/display_layers.cpp) and its
 * pixman peer (bench/layers/pixman_peer.c): 500 sprites of 64x64 pixels on a 1920x1080 screen, each
 * with its own colour and an alpha that falls from 255 at the left edge to 64 at the right, starting
 * at (37 i mod 1856, 53 i mod 1016) and moving 1 to 3 pixels per frame on each axis, turning back
 * at the edges. */
#ifndef KS_BENCH_LAYER_SPRITES_H
#define KS_BENCH_LAYER_SPRITES_H

#include <stdint.h>

#define KS_SCREEN_WIDTH  1920
#define KS_SCREEN_HEIGHT 1080
/* The sprite benchmark (bench/sprites) builds the peer with its own size and count. */
#ifndef KS_SPRITE_SIZE
#define KS_SPRITE_SIZE 64
#endif
#ifndef KS_SPRITE_COUNT
#define KS_SPRITE_COUNT 500
#endif

typedef struct ks_sprite {
    int32_t x, y, dx, dy;
} ks_sprite;

static inline void ks_sprite_start(ks_sprite *s, int i) {
    s->x = (37 * i) % (KS_SCREEN_WIDTH - KS_SPRITE_SIZE);
    s->y = (53 * i) % (KS_SCREEN_HEIGHT - KS_SPRITE_SIZE);
    s->dx = 1 + i % 3;
    s->dy = 1 + (i / 3) % 3;
}

static inline void ks_sprite_step(ks_sprite *s) {
    s->x += s->dx, s->y += s->dy;
    if (s->x < 0 || s->x > KS_SCREEN_WIDTH - KS_SPRITE_SIZE) s->dx = -s->dx, s->x += 2 * s->dx;
    if (s->y < 0 || s->y > KS_SCREEN_HEIGHT - KS_SPRITE_SIZE) s->dy = -s->dy, s->y += 2 * s->dy;
}

static inline uint32_t ks_sprite_color(int i) {
    return ((uint32_t)(i * 97) & 0xFF) << 16 | ((uint32_t)(i * 57) & 0xFF) << 8 | ((uint32_t)(i * 31) & 0xFF);
}

static inline uint8_t ks_sprite_alpha(int x, int y) {
    (void)y;
    return (uint8_t)(255 - x * 191 / (KS_SPRITE_SIZE - 1));
}

#endif
