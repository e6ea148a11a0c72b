// Render states, their cache and the fog tables.
//
// The engine sets and reads seventeen render states (RenderState) through DeviceTable
// slots 4 and 5. Each maps onto Direct3D render and texture-stage states of the current
// camera extension's device, guarded by the current subsystem's capabilities; every
// value is cached so that an unchanged value costs no device call. Texture alpha and
// vertex alpha together derive the blending states. Setting needs a current camera
// extension (between begin and end render, and during start); reading works at any time.
//
// The fog tables hold the amount of fog at 256 steps (linear, exponential, exponential
// squared, or a caller's table); the fog specular table turns the active one into the
// vertex specular words the transform stage writes.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// DeviceTable::setRenderState and DeviceTable::getRenderState.
int32_t DriverSetRenderState(uint32_t state, uintptr_t value);
int32_t DriverGetRenderState(uint32_t state, uintptr_t* value);

// Puts the device's states and the cache to their defaults (border colour, fog type,
// density and tables keep their values).
void DriverResetRenderStates(IDirect3DDevice3* device);
void DriverSnapshotRenderStates(DriverRenderStateSnapshot* snapshot);
// Makes the device's states equal to a snapshot, sending only what differs from the
// cache; the texture raster and vertex alpha go through DriverSetRenderState, so the
// blending derived from them follows.
void DriverApplyRenderStateSnapshot(const DriverRenderStateSnapshot* snapshot);

// Fog: the active table becomes the linear (1), exponential (2) or exponential-squared
// (3) one; 0 for another type.
int32_t DriverSelectFogTable(uint32_t type);
// Both exponential tables for a far distance and density (k = far * density / 255).
void DriverBuildExponentialFogTables(float farDistance, float density);
void DriverRebuildFogSpecular();
// The fog defaults of device start: identity linear table, made active; start 0,
// far 1.0, scale 0.
void DriverSetFogDefaults();
