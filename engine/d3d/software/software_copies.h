// The driver's software raster copies and fills: clipping to the blit context's clip
// rectangle, the lock pair a copy takes, and the copies and fills on locked pixels.
//
// These run where no blit serves (the device lacks the caps, or the blit fails), on the
// pixels the core's RasterLock hands out. Copies between rasters of different depths copy nothing.
// Rectangle edges are reckoned in 64 bits, so a rectangle reaching far outside cannot
// wrap round.
#pragma once

#include <cstdint>

#include "engine/core/rasters.h"

// Cut a destination rectangle to the clip rectangle, moving the source with it: one to
// one (the source takes the destination's size), or in proportion for a stretch. False
// when nothing is left.
bool DriverClipCopyIn(const Rect& clip, Rect* source, Rect* destination);
bool DriverClipScaledCopyIn(const Rect& clip, Rect* source, Rect* destination);
// The part of a requested fill inside the clip rectangle; false when it is empty.
bool DriverClipFillIn(const Rect& clip, const Rect& requested, Rect* area);

// Locks the source for reading and the context for writing; false, holding nothing, when
// either lock fails or the depths differ (software copies do not convert).
bool DriverLockForCopy(Raster* source, Raster* context);
void DriverUnlockAfterCopy(Raster* source, Raster* context);

// The bits of a source pixel that must not all be 0 for the keyed copies to draw it, by
// source depth: 16 bits, the primary surface's alpha mask when it has one (else value 0
// is the key); 24 bits, value 0; 32 bits, the source's alpha mask when it has one, else
// its colour bits. 0 for the depths they do not copy. Alpha masks are 0 for formats
// whose alpha bits are not in use.
uint32_t DriverOpaqueBits(int32_t depth, uint32_t primaryAlphaMask, uint32_t sourceAlphaMask,
                          uint32_t sourceColourMask);

// Source rectangle s stretched onto d of the context (one to one when the sizes agree),
// stepping the source by error terms and leaving out pixels without opaque bits. Takes
// and gives back the lock pair; nothing for opaqueBits 0.
void DriverCopyTransparent(Raster* source, Raster* context, const Rect& s, const Rect& d,
                           uint32_t opaqueBits);
// Whole rows of source rectangle s onto d of the context (same size), under the lock pair.
void DriverCopyRows(Raster* source, Raster* context, const Rect& s, const Rect& d);
// Whole pixels of the raster's depth (8, 16, 24 or 32 bits; others are left alone) from
// the value's low bytes over the rectangle, under a write lock.
void DriverSoftwareFill(Raster* raster, const Rect& rect, uint32_t value);
