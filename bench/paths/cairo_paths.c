/* The peer of bench/paths/run.sh: cairo fills and strokes the applet's 500-segment cubic path with
 * anti-aliasing COUNT times at the same place into a 1920x1080 ARGB32 image surface (the fill in
 * the fill colour, then a 2-pixel stroke in the edge colour), and prints the milliseconds of the
 * drawing (surface creation and clearing excluded). The path is read from the file the applet's
 * generator wrote: "x0 y0" then one line "x1 y1 x2 y2 x3 y3" per segment.
 * Usage: ks_paths_cairo_peer PATHFILE COUNT */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

enum { kSegments = 500 };

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    FILE *f = fopen(argv[1], "r");
    if (!f) return 2;
    double x0, y0, c[kSegments][6];
    if (fscanf(f, "%lf %lf", &x0, &y0) != 2) return 2;
    for (int i = 0; i < kSegments; i++)
        if (fscanf(f, "%lf %lf %lf %lf %lf %lf", &c[i][0], &c[i][1], &c[i][2], &c[i][3], &c[i][4],
                   &c[i][5]) != 6)
            return 2;
    fclose(f);
    const int count = atoi(argv[2]);
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_line_width(cr, 2);
    const double t0 = Now();
    for (int n = 0; n < count; n++) {
        /* The applet draws the path at (100, 50): its own coordinates are moved by that. */
        cairo_new_path(cr);
        cairo_move_to(cr, 100 + x0, 50 + y0);
        for (int i = 0; i < kSegments; i++)
            cairo_curve_to(cr, 100 + c[i][0], 50 + c[i][1], 100 + c[i][2], 50 + c[i][3], 100 + c[i][4],
                           50 + c[i][5]);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 1, 0.5, 0);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_stroke(cr);
    }
    cairo_surface_flush(s);
    printf("%.3f\n", Now() - t0);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return 0;
}
