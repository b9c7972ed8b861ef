/* The crossfade's peer: FRAMES frames of a 1920x1080 picture composited with pixman over the old
 * one through a constant mask whose level rises by 255 / FRAMES a frame, each frame copied into a
 * window-sized buffer, as a display's flush would. Prints the milliseconds a frame takes.
 *   ks_fx_crossfade_peer [FRAMES]   (default 255) */
#include <pixman.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { W = 1920, H = 1080 };

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static uint32_t *picture(uint32_t colour) {
    uint32_t *p = malloc((size_t)W * H * 4);
    for (size_t i = 0; i < (size_t)W * H; i++) p[i] = 0xFF000000u | colour;
    return p;
}

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 255;
    uint32_t *old = picture(0x102060), *fresh = picture(0x20A040), *mixed = picture(0), *window = picture(0);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, fresh, W * 4);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, mixed, W * 4);
    const double t0 = now();
    for (int f = 1; f <= frames; f++) {
        const int level = f * 255 / (frames > 0 ? frames : 1);
        pixman_color_t c = {0, 0, 0, (uint16_t)(level * 257)};
        pixman_image_t *mask = pixman_image_create_solid_fill(&c);
        memcpy(mixed, old, (size_t)W * H * 4);
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, W, H);
        pixman_image_unref(mask);
        memcpy(window, mixed, (size_t)W * H * 4);
    }
    const double t1 = now();
    printf("%.3f\n", frames > 0 ? (t1 - t0) * 1000.0 / frames : 0.0);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    free(old), free(fresh), free(mixed), free(window);
    return 0;
}
