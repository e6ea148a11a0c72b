// The fast back end spread over threads: a device's draws and clears of a frame are set up
// on the calling thread, binned by screen tile, and each tile is drawn by one thread with its
// draws in the order they were issued, so that every pixel meets the same operations in the
// same order as when RasterDraw draws them at once. The picture is the same, byte for byte,
// at any thread count.
//
//   RasterTiles* tiles = RasterTilesCreate(threads);   // 2 or more: the workers start
//   RasterTilesDraw(tiles, backend, state, target, primitive, vertices, n, indices, m);
//   RasterTilesClear(tiles, target, left, top, right, bottom, true, raw, true);
//   RasterTilesFlush(tiles);                            // every queued pixel now in memory
//   RasterTilesDestroy(tiles);                          // flushes, the workers end
//
// What the caller must do: nothing queued may be looked at or changed before a flush. The
// target memory, the z buffer and the texture a draw's state points at stay valid and
// unchanged (by anything but this queue) until RasterTilesFlush returns: flush before any
// read, lock or write of those pixels, before a texture is decoded again or freed, and
// before the target memory goes away. The vertices and indices are read during the call
// only. One thread at a time calls these functions for one queue. The tiles are bands of
// whole rows, each drawn by one thread at a time: targets queued before one flush either are
// the same memory (any scissor) or share none of it.
//
// What it holds: each worker a stack of the size the drawing needs (tens of KiB, with a guard
// page) and no allocation arena of the C library's (the workers allocate nothing), the queue
// its storage in mappings of its own; all of it given back whole when the workers stop or the
// queue goes. Where that storage cannot grow, memory is asked back first
// (platform/base/out_of_memory.h), then the draw or clear throws std::bad_alloc.
#pragma once

#include <cstdint>

#include "platform/base/drawing_threads.h"
#include "platform/raster/raster_setup.h"

namespace platform {

// The most drawing threads a queue takes (the calling thread counted).
constexpr int kRasterMaxThreads = kDrawingThreadsMax;

struct RasterTiles;

// A queue drawn by up to `threads` threads (2 to kRasterMaxThreads: the calling thread and
// threads - 1 workers). Where a worker cannot start, the queue draws with those that did
// (RasterTilesThreadCount) and `failure` (may be null) gets the system's error for it, 0
// when every one started; ENOMEM when the queue's own memory cannot be had. Null when the
// count is out of range or no worker started.
RasterTiles* RasterTilesCreate(int threads, int* failure = nullptr);
// Flushes, then ends and joins the workers. Null is ignored.
void RasterTilesDestroy(RasterTiles* tiles);

// Ends and joins the workers now, their stacks given back; the queue goes on, its work drawn
// by the calling thread at each flush (a thread count of 1). Work already queued stays queued.
void RasterTilesStopWorkers(RasterTiles* tiles);

// The threads that draw the queue's work, the calling thread counted.
int RasterTilesThreadCount(const RasterTiles* tiles);

// RasterDraw, queued: the same checks and the same answer (false: nothing queued), the
// set-up done now, the drawing later.
bool RasterTilesDraw(RasterTiles* tiles, const RasterBackend& backend, const RasterState& state,
                     const RasterTarget& target, RasterPrimitive primitive,
                     const RasterVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
                     uint32_t indexCount, RasterDrawStats* stats = nullptr);

// A clear of the rectangle [left, right) x [top, bottom) (already cut to the target),
// queued: the colour to the raw value `rawColour`, the z buffer (when `depth` and the target
// has one) to the target's depthMax.
void RasterTilesClear(RasterTiles* tiles, const RasterTarget& target, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, bool colour, uint32_t rawColour, bool depth);

// The same clear made at once: the drawing threads' bands and a device that queues nothing
// clear with it.
void RasterClear(const RasterTarget& target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom, bool colour, uint32_t rawColour, bool depth);

// Returns once every queued draw and clear is in memory; the queue is then empty.
void RasterTilesFlush(RasterTiles* tiles);

// Whether anything is queued (false right after a flush).
bool RasterTilesPending(const RasterTiles* tiles);

}  // namespace platform
