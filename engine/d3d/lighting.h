// Lighting by light type: stage 3 of the driver's object pipelines and the five lighting
// functions that it calls.
//
// When a light is created the world library asks the driver (the object pipeline table's
// selectLightFunction, DriverSelectLightFunction) to give it the lighting function of its
// type. During a pipeline run the world library's lighting loop (stage 4) hands every
// light that reaches the object to DriverApplyLight, which marks the run as lit and calls
// that function. A function adds the light's contribution, on a 0-255 scale, to the r, g,
// b floats of the current level's camera-space vertices; alpha is never touched. Stage 5
// (object_pipelines.h) clamps and packs the sums.
//
// The work is done in object space: for a model instance the world library passes the
// inverse of the instance's world matrix and the length of its at row (the factor that
// takes world distances into the instance's space); the light's position and direction
// are taken into that space once, instead of every vertex into world space. Sectors are
// in world space and get a null matrix and a scale of 1.
//
//   type 2 ambient:     c * amb * 255
//   type 1 directional: c * (n . L) * dif * 255, L = minus the light frame's at row
//   type 128 point:     c * (1/|d| - 1/R) * (n . d) * dif * 255, d = light - vertex,
//                       within the radius R (times the scale) and facing the light
//   type 129 spot:      the point amount inside the cone (|d + |d| A|^2 < (|d| tan)^2)
//   type 130 soft spot: the spot amount times (1 - |e|^2 / (|d| tan)^2)
//
// The sign and distance tests compare 32-bit float patterns as signed integers: a
// factor of -0.0 or 0.0 lights nothing. A directional or positional light without a
// frame lights nothing. When red, green and blue are equal the amount is computed once.
#pragma once

#include <cstdint>

#include "engine/core/math.h"

struct SurfaceProperties;

struct Light;

// Stage 3 of both object pipelines: nothing while the current level lies outside the
// view (clip AND non-zero); otherwise lit flag bit 0 is set and the light's function is
// called (a light without one lights nothing). context is an InstancedData.
void DriverApplyLight(void* context, Light* light, const Matrix* inverse, float scale,
                      const SurfaceProperties* surface);

// ObjectPipelineTable::selectLightFunction: the light's lighting function from its type;
// an unknown type keeps the function it had. Returns the type.
int32_t DriverSelectLightFunction(Light* light);

// The lighting functions, with the arguments of stage 3.
void DriverLightAmbient(void* context, Light* light, const Matrix* inverse, float scale,
                        const SurfaceProperties* surface);
void DriverLightDirectional(void* context, Light* light, const Matrix* inverse, float scale,
                            const SurfaceProperties* surface);
void DriverLightPoint(void* context, Light* light, const Matrix* inverse, float scale,
                      const SurfaceProperties* surface);
void DriverLightSpot(void* context, Light* light, const Matrix* inverse, float scale,
                     const SurfaceProperties* surface);
void DriverLightSoftSpot(void* context, Light* light, const Matrix* inverse, float scale,
                         const SurfaceProperties* surface);
