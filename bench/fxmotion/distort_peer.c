/* The distortions' peer: FRAMES frames of a 1920x1080 picture where pixman does the per-pixel work
 * it can express of a water or strudel frame: the new picture resampled through a rotation about
 * the centre (bilinear) and composited OVER the old one through a constant mask whose level rises
 * by 255 / FRAMES a frame, one resampled source and one blend per pixel; each frame copied into a
 * window-sized buffer, as a display's flush would. Prints the milliseconds a frame takes.
 *   ks_fx_distort_peer [FRAMES]   (default 90) */
#include <math.h>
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

/* A flat colour, with the benchmark brush's yellow block when asked. */
static uint32_t *picture(uint32_t colour, int block) {
    uint32_t *p = malloc((size_t)W * H * 4);
    for (size_t y = 0; y < H; y++)
        for (size_t x = 0; x < W; x++)
            p[y * W + x] =
                0xFF000000u | (block && x >= 600 && x < 1000 && y >= 300 && y < 600 ? 0xF0D020u : colour);
    return p;
}

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 90;
    const int n = frames > 0 ? frames : 1;
    uint32_t *old = picture(0x102060, 0), *fresh = picture(0x20A040, 1), *mixed = picture(0, 0),
             *window = picture(0, 0);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, fresh, W * 4);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, mixed, W * 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, NULL, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    const double t0 = now();
    for (int f = 1; f <= frames; f++) {
        const int level = f * 255 / n;
        const double a = (double)f / n * 6.283185307179586;
        /* Destination to source: to the centre, rotated, back. */
        pixman_transform_t t;
        pixman_transform_init_translate(&t, pixman_double_to_fixed(-W / 2.0),
                                        pixman_double_to_fixed(-H / 2.0));
        pixman_transform_rotate(NULL, &t, pixman_double_to_fixed(cos(a)), pixman_double_to_fixed(sin(a)));
        pixman_transform_translate(NULL, &t, pixman_double_to_fixed(W / 2.0),
                                   pixman_double_to_fixed(H / 2.0));
        pixman_image_set_transform(src, &t);
        pixman_color_t c = {0, 0, 0, (uint16_t)(level * 257)};
        pixman_image_t *mask = pixman_image_create_solid_fill(&c);
        memcpy(mixed, old, (size_t)W * H * 4);
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, W, H);
        pixman_image_unref(mask);
        memcpy(window, mixed, (size_t)W * H * 4);
    }
    const double t1 = now();
    printf("%.3f\n", (t1 - t0) * 1000.0 / n);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    free(old), free(fresh), free(mixed), free(window);
    return 0;
}
