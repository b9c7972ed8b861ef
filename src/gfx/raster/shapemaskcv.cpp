// The shape-mask module: draws into the caller's 8-bit plane with OpenCV's imgproc functions, which
// rasterise filled polygons, outlines and thick lines in the value 255. Built as its own shared
// library (see shapemaskmodule.h), never into the player. OpenCV reports bad arguments and exhausted
// memory with C++ exceptions; each call catches them here and returns 1.
#include "gfx/raster/shapemaskmodule.h"

#include <opencv2/imgproc.hpp>

#include <new>

namespace {

cv::Mat Wrap(const shapemaskplane *plane) {
    return cv::Mat(plane->height, plane->width, CV_8UC1, plane->pixels, static_cast<size_t>(plane->stride));
}

const cv::Scalar kInside(255);

int FillPoly(const shapemaskplane *plane, const int32_t *points, int32_t count, int32_t linetype,
             int32_t shift) {
    try {
        cv::Mat m = Wrap(plane);
        const cv::Point *pts = reinterpret_cast<const cv::Point *>(points);
        int n = count;
        cv::fillPoly(m, &pts, &n, 1, kInside, linetype, shift);
        return 0;
    } catch (const cv::Exception &) {
        return 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

int Polylines(const shapemaskplane *plane, const int32_t *points, int32_t count, int32_t linetype,
              int32_t thickness, int32_t shift) {
    try {
        cv::Mat m = Wrap(plane);
        const cv::Point *pts = reinterpret_cast<const cv::Point *>(points);
        int n = count;
        cv::polylines(m, &pts, &n, 1, true, kInside, thickness, linetype, shift);
        return 0;
    } catch (const cv::Exception &) {
        return 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

int Line(const shapemaskplane *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t linetype,
         int32_t thickness, int32_t shift) {
    try {
        cv::Mat m = Wrap(plane);
        cv::line(m, cv::Point(x1, y1), cv::Point(x2, y2), kInside, thickness, linetype, shift);
        return 0;
    } catch (const cv::Exception &) {
        return 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

static_assert(sizeof(cv::Point) == 2 * sizeof(int32_t), "points are passed as x, y pairs of 32 bits");

} // namespace

extern "C" __attribute__((visibility("default")))
const shapemaskmoduletable ks_ShapeMaskModuleTable = {KS_SHAPEMASK_MODULE_VERSION, FillPoly, Polylines, Line};
