// The fast back end of the software rasterizer, which the HAL and RGB device classes draw
// with. It produces exactly the reference path's coverage (rows are cut into spans from the
// same integer edge functions) and evaluates the same float planes in the same order, eight
// or four pixels at a time, with inner loops specialised per state combination and early z.
// State combinations it has no specialised loop for run a generic instantiation of the same
// kernel; targets or z buffers it cannot address directly go to the reference back end.
//
// Where it departs from the reference's per-pixel order: the level of detail (lambda, hence
// the mip levels, their mix and the choice between the magnification and minification
// filters) is the reference's expression taken once per run of 16 pixels of a row (counted
// from the span's start), at the run's middle pixel, and holds for the whole run (the
// reference takes it at every pixel). Tolerances, measured against the reference
// (tests/platform/raster/raster_fast_test.cpp; eight lanes and four):
// - On noise textures, where a level step shows most: at least 96.5 % of the pixels of
//   draws that choose levels within 2 steps of 8 bits per channel (96.6 % measured; 95.8 %
//   with runs of 32), against 99.5 % for every other draw. Those draws are at most 70 pixels
//   wide.
// - On long rows across a steeply receding surface the level moves most within a run: a
//   512-pixel wall whose far edge is at a fiftieth of its near scale (trilinear over noise)
//   keeps at least 62 % of its pixels within 2 steps (66.9 % measured with eight lanes, 68.3 %
//   with four), where runs of 32 pixels keep 52 % (blocks 32 pixels wide along the wall, seen
//   in the village beside the west houses) and the choice per pixel 71-83 % (the 8-bit filter
//   weights alone move such pixels on noise).
// - In the program, beside the west houses' wall (the capture of the README's figures), the
//   receding wall keeps 97.7 % of its pixels within 2 steps of the reference rasterizer's
//   picture and 99.6 % within 8; the start view 99.8 % within 2.
// Choosing lambda per run rather than per pixel is what keeps the trilinear loop at two
// level samples and no per-lane choice a pixel: the choice per 8 pixels cost 10 % of a
// village frame, per 16 0-5 % against per 32. Lambda exact at both ends of each run of 32
// and interpolated per lane in between looked better still (86 % on the receding wall) but
// cost 20-29 % of a village frame.
//
// RasterDraw with this back end draws immediately (nothing is queued): it returns with the
// pixels in memory, so Lock, Blt and texture writes see earlier draws complete. The queued
// form, the same draws spread over threads with the same picture, is raster_tiles.h; its
// caller flushes before the pixels are looked at.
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
