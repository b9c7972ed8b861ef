// Fills and strokes 1000 random closed paths of 20 cubic segments each into a 1920x1080 8-bit
// coverage plane with anti-aliasing, through the built-in vector engine and through cairo (an A8
// surface), interleaved, several rounds; prints each side's median and the ratio ours / cairo.
//
// Usage: ks_bench_vector_paths [rounds]   (default 5)
#include "draw/shapes/drawstyle.h"
#include "draw/vector/inbuiltvector.h"
#include "draw/vector/pathrecords.h"
#include "text/fonts/freetypefont.h"

#include <cairo.h>

#include "../roundtimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Both engines draw with these sizes. The summary in main spells the counts and the plane size out
// as plain text, so a change here needs the same change there.
constexpr int kWidth = 1920, kHeight = 1080, kPaths = 1000, kSegments = 20;
constexpr double kLineWidth = 3;

// One closed path. A row of c is one cubic as x, y pairs: elements 0 and 1 are the first control
// point, 2 and 3 the second, 4 and 5 the end point. A segment starts where the one before it
// ended, the first at (x0, y0).
struct randompath {
    double x0, y0;
    double c[kSegments][6];
};

std::vector<randompath> MakePaths() {
    // The fixed seed repeats the same paths on every run. The order of the draws below is part of
    // that: adding or moving one changes all the paths after it.
    std::mt19937 rng(57);
    std::vector<randompath> paths(kPaths);
    for (auto &p : paths) {
        // Each path wanders within a 300 x 300 area somewhere on the plane.
        double ox = std::uniform_real_distribution<double>(0, kWidth - 300)(rng);
        double oy = std::uniform_real_distribution<double>(0, kHeight - 300)(rng);
        std::uniform_real_distribution<double> in(0, 300);
        p.x0 = ox + in(rng), p.y0 = oy + in(rng);
        // Even elements are x and take ox, odd ones are y and take oy. With ox at most 1620 and oy
        // at most 780, the points stay on the plane, though a stroke's outline may pass its edge.
        for (auto &s : p.c)
            for (int i = 0; i < 6; i++) s[i] = (i % 2 ? oy : ox) + in(rng);
    }
    return paths;
}

// The item buffers of our paths, made once (the engine's input is the item buffer).
std::vector<patharrayinfo *> MakeItemPaths(const std::vector<randompath> &paths) {
    std::vector<patharrayinfo *> out;
    int n = 0;
    for (const auto &p : paths) {
        ksidinfo id{++n, nullptr};
        patharrayinfo *path = nullptr;
        if (NewPath(&id, 0, &path)) std::exit(1);
        pathvalueinfo move[3] = {{PATHVALUE_INT, 0, 0, nullptr, 0},
                                 {PATHVALUE_DOUBLE, 0, p.x0, nullptr, 0},
                                 {PATHVALUE_DOUBLE, 0, p.y0, nullptr, 0}};
        AppendPathItem(&id, PATHITEM_MOVETO, move, 3);
        for (const auto &s : p.c) {
            // Only the leading integer item is set here; the loop fills places 1 to 6 with the
            // coordinates, which makes the seven values passed on.
            pathvalueinfo v[7] = {{PATHVALUE_INT, 0, 0, nullptr, 0}};
            for (int i = 0; i < 6; i++) v[i + 1] = {PATHVALUE_DOUBLE, 0, s[i], nullptr, 0};
            AppendPathItem(&id, PATHITEM_CURVETO, v, 7);
        }
        AppendPathItem(&id, PATHITEM_CLOSEPATH, nullptr, 0);
        out.push_back(path);
    }
    return out;
}

// Draws every path filled and then stroked, and returns the elapsed seconds. The plane is not
// cleared between paths or rounds.
double RunOurs(const std::vector<patharrayinfo *> &paths, std::vector<uint8_t> &plane) {
    vectorstyleinfo style{};
    style.antialias = 1;
    style.miterlimit = 10;
    style.join = JOINMITER;
    style.cap = CAPBUTT;
    auto t0 = std::chrono::steady_clock::now();
    for (patharrayinfo *p : paths) {
        for (uint32_t fill : {1u, 0u}) {
            vectordrawinfo rq{};
            rq.items = p->items;
            rq.style = &style;
            rq.fill = fill;
            // The field is an integer, so kLineWidth has to be a whole number: 2.5 would be cut to
            // 2 here while cairo still got 2.5.
            rq.linewidth = static_cast<uint32_t>(kLineWidth);
            rq.plane = plane.data();
            rq.bytesperrow = kWidth;
            rq.width = kWidth, rq.height = kHeight;
            if (!DrawPathInbuilt(&rq)) std::exit(2);
        }
    }
    return Seconds(t0);
}

// The path is built anew for the fill and for the stroke, because cairo_fill and cairo_stroke both
// clear the current path.
double RunCairo(const std::vector<randompath> &paths, cairo_t *cr) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto &p : paths) {
        for (int fill : {1, 0}) {
            cairo_new_path(cr);
            cairo_move_to(cr, p.x0, p.y0);
            for (const auto &s : p.c) cairo_curve_to(cr, s[0], s[1], s[2], s[3], s[4], s[5]);
            cairo_close_path(cr);
            if (fill)
                cairo_fill(cr);
            else
                cairo_stroke(cr);
        }
    }
    // Completes any drawing cairo still has pending, so that it falls inside the measured time.
    cairo_surface_flush(cairo_get_target(cr));
    return Seconds(t0);
}

} // namespace

int main(int argc, char **argv) {
    // Text that is no number gives 0 from atoi and is raised to 1, so the medians below have at
    // least one value.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (InitFreeType() || InitDrawStyle()) return 1;
    auto paths = MakePaths();
    auto items = MakeItemPaths(paths);
    std::vector<uint8_t> plane(static_cast<size_t>(kWidth) * kHeight);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kHeight);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    // These settings stay in the context for all rounds. Join, cap, miter limit and line width
    // match those in RunOurs and must be changed on both sides together.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_line_width(cr, kLineWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_miter_limit(cr, 10);
    std::vector<double> ours, peer, ratios;
    RunOurs(items, plane); // warm both once
    RunCairo(paths, cr);
    for (int r = 0; r < rounds; r++) {
        double a = RunOurs(items, plane), b = RunCairo(paths, cr);
        // The final ratio is the median of these quotients, not the quotient of the two medians.
        // For rounds of 2 against 1, 3 against 3 and 10 against 4, the quotients 2, 1 and 2.5 give
        // 2, while the medians 3 and 3 would give 1.
        ours.push_back(a), peer.push_back(b), ratios.push_back(a / b);
        std::printf("round %d: ours %.1f ms, cairo %.1f ms, ratio %.2f\n", r + 1, a * 1e3, b * 1e3, a / b);
    }
    std::printf(
        "median: ours %.1f ms, cairo %.1f ms (1000 paths of 20 cubics, filled and stroked, 1920x1080)\n",
        Median(ours) * 1e3, Median(peer) * 1e3);
    std::printf("ratio ours/cairo: median of rounds %.2f (goal <= 1.5)\n", Median(ratios));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    FreeAllPaths();
    FreeDrawBuffers();
    DoneFreeType();
    return 0;
}
