// The fast back end's kernels for SSE2, four pixels at a time.
#define KORVEL_FAST_NS fast_sse2
#define KORVEL_FAST_LANES 4
#include "platform/raster/raster_fast_kernel.h"
