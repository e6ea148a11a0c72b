// The vertex transform stage: stage 1 of every pipeline the engine creates.
//
// It transforms the context's source vertices by the context's matrix into camera space,
// gives each its ClipCode, projects the vertices that need no clipping onto the screen
// with their fog value, and records for the run the OR and the AND of the codes in the
// current transform level: AND non-zero skips every draw of the run, OR zero draws
// without clipping. Projection values come from the immediate-3D module (fixed at camera
// begin), fog values from the render-state module.
#pragma once

#include <cstdint>

struct Pipeline;

// Stage 1 := DriverTransformVertices.
void DriverInstallTransformStage(Pipeline* pipeline);
// The stage; context is an InstancedData.
void DriverTransformVertices(void* context);

// The outcode of a camera-space point for a projection (CameraProjectionPerspective or
// CameraProjectionParallel): ordinary float comparisons, strict (a point on a plane is
// inside), except that -0.0 counts as below 0 for the left and top tests; a NaN
// coordinate is outside every plane.
uint8_t DriverComputeClipCode(float x, float y, float z, uint32_t projection, float nearClip,
                              float farClip);
// The fog table index of a visible vertex at depth z: 0 up to the fog start, 255 from
// the fog end, else (z - start) * scale rounded down.
uint32_t DriverFogIndex(float z);
