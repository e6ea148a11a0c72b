// The fast back end's kernels for AVX2, eight pixels at a time. This file alone is compiled
// with -mavx2 -mfma (platform/raster/CMakeLists.txt); it is only called when the processor
// has both.
#include "platform/raster/raster_fast_lanes8.h"
#define KORVEL_FAST_NS fast_avx2
#include "platform/raster/raster_fast_kernel.h"
