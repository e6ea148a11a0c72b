// The fast back end's kernels for SSE2, four pixels at a time.
#include "platform/raster/raster_fast_lanes4.h"
#define KORVEL_FAST_NS fast_sse2
#include "platform/raster/raster_fast_kernel.h"
