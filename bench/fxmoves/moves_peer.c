/* The whole-picture moves' peer: the frames of TURNDOWNTOP and PUSHLEFT at 1920x1080 at the normal
 * speed, made with pixman into a 1920x1080 buffer and each copied into a window-sized buffer, as a
 * display's flush would. Turn-down composites nearest-scaled rectangles of the two pictures (the
 * new picture's top half squeezed into rows 0 .. p - 1 and the old one's into rows p .. 539, then the
 * new bottom half unfolding from row 540); push composites both pictures whole (SRC) at the frame's
 * offsets. Prints the milliseconds a frame takes for each.
 *   ks_fxmoves_peer [ROUNDS]   (default 4) */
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
    /* A band of another colour, so that the pictures are not flat. */
    for (size_t y = H / 3; y < H / 2; y++)
        for (size_t x = 0; x < W; x++) p[y * W + x] = 0xFFF0D020u;
    return p;
}

/* The rectangle sx, sy, sw x sh of src scaled (nearest pixel) into dx, dy, dw x dh of dst. */
static void scaled(pixman_image_t *src, int sx, int sy, int sw, int sh, pixman_image_t *dst, int dx, int dy,
                   int dw, int dh) {
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_int_to_fixed(sw) / dw, pixman_int_to_fixed(sh) / dh);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, NULL, 0);
    /* The source origin in destination units: the scaled image is offset by sx, sy source pixels. */
    pixman_image_composite32(PIXMAN_OP_SRC, src, NULL, dst, (int)((long)sx * dw / sw),
                             (int)((long)sy * dh / sh), 0, 0, dx, dy, dw, dh);
    pixman_image_set_transform(src, NULL);
}

static int turndown(pixman_image_t *fresh, pixman_image_t *old, pixman_image_t *dst, uint32_t *mixed,
                    uint32_t *window) {
    const int step = H / 60, half = H / 2;
    int frames = 0;
    for (int pos = step;; pos += step) {
        const int end = pos >= H;
        if (end) pos = H;
        if (pos <= half) {
            const int depth = pos + step > half ? half : pos;
            scaled(fresh, 0, 0, W, half, dst, 0, 0, W, depth);
            scaled(old, 0, 0, W, half, dst, 0, depth, W, half - depth);
        } else {
            scaled(fresh, 0, half, W, half, dst, 0, half, W, pos - half);
        }
        if (end) pixman_image_composite32(PIXMAN_OP_SRC, fresh, NULL, dst, 0, 0, 0, 0, 0, 0, W, H);
        memcpy(window, mixed, (size_t)W * H * 4);
        frames++;
        if (end) break;
    }
    return frames;
}

static int push(pixman_image_t *fresh, pixman_image_t *old, pixman_image_t *dst, uint32_t *mixed,
                uint32_t *window) {
    const int step = W / 40;
    int frames = 0;
    for (int offset = step;; offset += step) {
        const int end = offset >= W;
        if (end) offset = W;
        /* The new picture at offset - W (its right part shows), the old one at offset. */
        if (offset > 0)
            pixman_image_composite32(PIXMAN_OP_SRC, fresh, NULL, dst, W - offset, 0, 0, 0, 0, 0, offset, H);
        if (offset < W)
            pixman_image_composite32(PIXMAN_OP_SRC, old, NULL, dst, 0, 0, 0, 0, offset, 0, W - offset, H);
        memcpy(window, mixed, (size_t)W * H * 4);
        frames++;
        if (end) break;
    }
    return frames;
}

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 4;
    uint32_t *old = picture(0x102060), *fresh = picture(0x20A040), *mixed = picture(0), *window = picture(0);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, fresh, W * 4);
    pixman_image_t *back = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, old, W * 4);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, mixed, W * 4);
    int frames = 0;
    double t0 = now();
    for (int r = 0; r < rounds; r++) frames += turndown(src, back, dst, mixed, window);
    const double td = (now() - t0) * 1000.0 / (frames > 0 ? frames : 1);
    frames = 0;
    t0 = now();
    for (int r = 0; r < rounds; r++) frames += push(src, back, dst, mixed, window);
    const double pu = (now() - t0) * 1000.0 / (frames > 0 ? frames : 1);
    printf("TURNDOWNTOP %.3f\nPUSHLEFT %.3f\n", td, pu);
    pixman_image_unref(src);
    pixman_image_unref(back);
    pixman_image_unref(dst);
    free(old), free(fresh), free(mixed), free(window);
    return 0;
}
