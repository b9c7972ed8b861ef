// Building FreeType outlines from path items and shapes. A contour accumulator collects sub-paths
// and decides whether each is open or closed when it ends, not when it begins (FreeType's own stroker
// fixes that at the start); its fill outline holds the closed sub-paths as they are and every open
// one as a contour that runs forward and back along itself (no area), and its stroke hands FreeType's
// stroker only finished contours. Main thread only.
#pragma once

#include "draw/vector/vectorengine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <vector>

// One sub-path in 26.6 points with FreeType's point tags.
struct contourinfo {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    bool open = true;
};

class contourbuilder {
public:
    // Begins a sub-path at p (pixels); false when p cannot be made 26.6.
    bool Begin(double x, double y);
    bool LineTo(double x, double y);
    bool CubicTo(double x1, double y1, double x2, double y2, double x3, double y3);
    // Ends the current sub-path, open or closed (a closed one gets its line back to the start).
    void Finish(bool open);
    bool HasOpen() const { return active_; }
    // Adds every contour of an outline as closed sub-paths, keeping what is there already.
    void AddOutline(const FT_Outline *outline);
    // A value was not finite or out of the 26.6 range.
    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }
    const std::vector<contourinfo> &Contours() const { return contours_; }

private:
    bool Point(double x, double y, char tag);
    std::vector<contourinfo> contours_;
    bool active_ = false;
    bool failed_ = false;
};

// A FreeType outline made with the library and released with it.
struct ftoutline {
    FT_Library library = nullptr;
    FT_Outline outline{};
    bool made = false;
    ftoutline() = default;
    ftoutline(const ftoutline &) = delete;
    ftoutline &operator=(const ftoutline &) = delete;
    ~ftoutline() { Release(); }
    void Release();
};

// Pixels to 26.6 (x 64) and to 16.16 (x 65536), truncated toward zero; false for values that are not
// finite or beyond the range FreeType's rasterisers work in.
bool ToF26Dot6(double value, FT_Pos *out);
bool ToF16Dot16(double value, FT_Fixed *out);

// The fill outline of the contours (closed ones as they are, open ones forward and back); false when
// FreeType cannot hold it.
bool MakeFillOutline(FT_Library library, const contourbuilder &contours, bool evenodd, ftoutline *out);
// The stroke of the contours: every contour open (the path ended open) or every one closed; caps,
// joins and miter limit in the style's terms. false when FreeType fails.
bool MakeStrokeOutline(FT_Library library, const contourbuilder &contours, bool allopen, double linewidth,
                       int32_t cap, int32_t join, double miterlimit, ftoutline *out);
// Applies m00, m01, m10, m11 unless the identity (exact compare). false for a matrix that is not finite.
bool TransformOutline(FT_Outline *outline, const double *matrix);

// Appends an elliptic arc from angle a0 to a1 (radians, growing angles clockwise on screen) as cubic
// pieces of at most half an ellipse; the pen stands at the first point. A zero radius adds nothing.
// The end point is stored through endx, endy. Returns the number of cubics.
int AddArcBeziers(contourbuilder *b, double cx, double cy, double rx, double ry, double a0, double a1,
                  double *endx, double *endy);
// The arc of a path or shape: angles in degrees normalised by direction; path mode begins at the
// arc's first point (or draws a line to it from an open sub-path), shape mode makes a partial arc a
// pie slice through the centre. beginneeded is cleared.
void AddArcPath(contourbuilder *b, bool pathmode, bool clockwise, bool *beginneeded, double *startx,
                double *starty, double *endx, double *endy, double xc, double yc, double ra, double rb,
                double startdeg, double enddeg);
// One counter-clockwise sub-path around the box with its four corner levels (0 square, 1..100 a
// radius of that percentage of half the smaller side); the caller closes it.
void AddRoundedBoxPath(contourbuilder *b, const int32_t corners[4], double *startx, double *starty, double x0,
                       double y0, double x1, double y1);

// Builds the outline of path items (mode 1): fill, or stroke with the line width; origin added to
// absolute coordinates. 0 (outline made), ERR_WRONGUSAGE for a value that cannot be drawn, or -1
// when FreeType failed or the items hold nothing. The final current point goes to curx, cury.
int BuildPathOutline(FT_Library library, const uint8_t *items, const vectorstyleinfo *style, double linewidth,
                     bool fill, double originx, double originy, ftoutline *out, double *curx, double *cury);
// Mode 0: moves the absolute items by (dx, dy) in place.
void TranslatePathItems(uint8_t *items, double dx, double dy);
