/* The peer of bench/draw/run.sh: cairo draws the applets' shapes, at the same places and in the same
 * order, into an ARGB32 image surface, and prints the milliseconds of the drawing (surface creation
 * and clearing excluded).
 * Usage: ks_draw_cairo_peer box|circle|polygon|line|bigpolygon COUNT */
#include <cairo.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void Colour(cairo_t *cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
}

/* A star of n points (outer radius r, inner r / 2.5) in a box of 2r + 1 at (x, y), as the applet's table. */
static void Star(cairo_t *cr, double x, double y, int n, double r) {
    for (int i = 0; i < n; i++) {
        double a = M_PI / 2 + i * 2 * M_PI / n, rr = (i % 2) ? r / 2.5 : r;
        double px = x + r + rint(rr * cos(a)), py = y + r - rint(rr * sin(a));
        if (i == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
}

static void RoundedBox(cairo_t *cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const char *op = argv[1];
    int count = atoi(argv[2]);
    int big = strcmp(op, "bigpolygon") == 0;
    int w = big ? 3840 : 1920, h = big ? 2160 : 1080;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(s);
    Colour(cr, 0);
    cairo_paint(cr);
    double t0 = Now();
    for (int i = 0; i < count; i++) {
        double x = (i % 100) * 18, y = (i / 100 % 100) * 10;
        unsigned c = 0x102030u + (unsigned)i * 77u;
        if (strcmp(op, "box") == 0) {
            /* Filled, corner level 20 of half the shorter side (30): radius 6; a 2-pixel border. */
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            RoundedBox(cr, x - 2, y - 2, 104, 64, 8);
            Colour(cr, 0xFFFFFF);
            cairo_fill(cr);
            RoundedBox(cr, x, y, 100, 60, 6);
            Colour(cr, c);
            cairo_fill(cr);
        } else if (strcmp(op, "circle") == 0) {
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
            cairo_arc(cr, x + 30.5, y + 30.5, 30.5, 0, 2 * M_PI);
            Colour(cr, c);
            cairo_fill(cr);
        } else if (strcmp(op, "polygon") == 0) {
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            Star(cr, x, y, 20, 40);
            Colour(cr, c);
            cairo_fill(cr);
        } else if (strcmp(op, "line") == 0) {
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
            cairo_set_line_width(cr, 3);
            cairo_move_to(cr, x + 0.5, y + 0.5);
            cairo_line_to(cr, x + 200.5, y + 100.5);
            Colour(cr, c);
            cairo_stroke(cr);
        } else {
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            Star(cr, 20, 20, 999, 1000);
            Colour(cr, c);
            cairo_fill(cr);
        }
    }
    cairo_surface_flush(s);
    printf("%.3f\n", Now() - t0);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return 0;
}
