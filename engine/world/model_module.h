// What the model module's sources share (model_instances.cpp, model_sets.cpp): the two
// plugin registries and the free lists. Nothing outside the model module includes this.
#pragma once

#include "engine/core/memory.h"
#include "engine/core/plugins.h"

PluginRegistry* ModelInstanceGetRegistry();
PluginRegistry* ModelSetGetRegistry();
// Null while the module is closed.
FreeList* ModelInstanceFreeList();
FreeList* ModelSetFreeList();
