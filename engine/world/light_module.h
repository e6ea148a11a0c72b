// The light module's registry, shared by its records (lights.cpp) and its chunk
// (light_chunk.cpp). Nothing outside the light module includes this.
#pragma once

#include "engine/core/plugins.h"

PluginRegistry* LightGetRegistry();
