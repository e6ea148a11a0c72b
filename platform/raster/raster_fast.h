// The fast back end of the software rasterizer, which the HAL and RGB device classes draw
// with. It produces exactly the reference path's coverage (rows are cut into spans from the
// same integer edge functions) and evaluates the same float planes in the same order, eight
// or four pixels at a time, with inner loops specialised per state combination and early z.
// State combinations it has no specialised loop for run a generic instantiation of the same
// kernel; targets or z buffers it cannot address directly go to the reference back end.
//
// It draws immediately (nothing is queued), so Lock, Blt and texture writes always see
// earlier draws complete.
#pragma once

#include "platform/raster/raster_setup.h"

namespace platform {

enum class RasterFastIsa { Sse2, Avx2 };

// The fast back end for the best instruction set the processor has (AVX2 when it runs it,
// SSE2 otherwise).
const RasterBackend& RasterFastBackend();
// The fast back end for one instruction set; null when the processor lacks it.
const RasterBackend* RasterFastBackendFor(RasterFastIsa isa);

// Whether the fast path has a loop of its own for this state and target (false: the generic
// instantiation or the reference back end draws it).
bool RasterFastIsSpecialised(const RasterState& state, const RasterTarget& target);

namespace fast_sse2 {
const RasterBackend& Backend();
bool IsSpecialised(const RasterState& state, const RasterTarget& target);
}  // namespace fast_sse2
namespace fast_avx2 {
const RasterBackend& Backend();
bool IsSpecialised(const RasterState& state, const RasterTarget& target);
}  // namespace fast_avx2

}  // namespace platform
