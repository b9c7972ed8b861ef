// The benchmark's photograph-like picture: smooth gradients, soft discs and grain, made the same way
// on every run.
#pragma once

#include <cstdint>
#include <vector>

// width x height words 0xFFRRGGBB.
std::vector<uint32_t> MakePhotoLikePicture(int32_t width, int32_t height);
