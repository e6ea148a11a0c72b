// Surface templates and the texture formats the device offers.
//
// At every device start, once a device exists, the driver builds the templates from
// which rasters are made (z buffer, camera, normal), classifies every offered texture
// format into a RasterFormat code, keeps one DriverTextureFormat per format (newest
// first) and one per well-known code, and fills the table from which a texture format is
// chosen by image depth and alpha class. Stop gives everything back.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// Builds everything above with the device of the current camera extension; 0 (with
// {core, 11} recorded) when the formats cannot be listed or none of 565, 1555, 555 and
// 4444 is offered.
int32_t DriverSetupTextureFormats();
// The RasterFormat code of a pixel format: its FourCC, or a layout by bit count and masks.
uint32_t DriverClassifyPixelFormat(const DDPIXELFORMAT* format);
// An element from the format free list, pushed on the list; null when none is left.
DriverTextureFormat* DriverAllocTextureFormat();
// IDirect3DDevice3::EnumTextureFormats callback; always goes on.
HRESULT DriverEnumTextureFormatCallback(DDPIXELFORMAT* format, void* context);
// The first element of the list with this code, or null.
DriverTextureFormat* DriverFindTextureFormat(uint32_t code);

// The list: push an element, empty the head (start), give every element back and
// destroy the free list, clearing slots and table (stop).
void DriverTextureFormatListAdd(DriverTextureFormat* element);
void DriverTextureFormatListClear();
void DriverFreeTextureFormats();
