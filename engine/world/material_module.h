// The material module's registry, shared by its records (materials.cpp) and its chunks
// (material_chunks.cpp). Nothing outside the material module includes this.
#pragma once

#include "engine/core/plugins.h"

PluginRegistry* MaterialGetRegistry();
