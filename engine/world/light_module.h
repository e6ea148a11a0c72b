// The light module's registry, shared by its records (lights.cpp) and its chunk
// (light_chunk.cpp). Nothing outside the light module includes this.
#pragma once

#include <cstdint>

#include "engine/core/plugins.h"

PluginRegistry* LightGetRegistry();

// A light's type, as LightCreate, the chunk's reader and its writer take it: one of the
// five (LightTypeIsKnown), else false with ErrorInvalidParameter "Invalid light type".
bool LightTypeIsValid(uint32_t type);
