// The 2D toolkit's state: the camera it draws for, a matrix stack in the manner of a 2D
// graphics language, the layer depth of the drawing plane, a view scale and offset, and
// the matrices that map toolkit coordinates onto the camera.
//
//   Toolkit2DOpen(camera);          // after EngineStart, on a camera with a frame buffer
//   Toolkit2DPushMatrix();
//   Toolkit2DTranslate(10, 20);     // acts on points before what the stack held
//   ... draw (paths, text) ...
//   Toolkit2DPopMatrix();
//   Toolkit2DClose();               // before EngineStop: gives the stack's matrices back
//
// Opening the toolkit also opens its path, brush and font modules (path2d.h, brush2d.h,
// font2d.h); closing it closes them, and the paths, brushes and fonts still alive go
// with them.
//
// The drawing plane floats in front of the camera at camera-space depth L (the layer
// depth). With an identity stack and the default view scale and offset, toolkit (0, 0)
// is a corner of the view, toolkit x runs towards camera -x and y towards camera +y,
// and one toolkit unit spans the shorter side of the view, whatever L is. The camera
// matrix C maps toolkit points into camera space, and the device matrix D = C followed
// by the camera frame's matrix maps them on; D is rebuilt at every request, because
// the camera may move in between, while C, its inverse and the squared flatness
// tolerance are cached until something they depend on changes.
//
// The state is process-wide, as the engine's is. Until a camera has been set (and
// while its frame buffer or view window has no extent) the mapping queries answer
// identity matrices, zero pixel axes, a zero tolerance and "not visible".
#pragma once

#include <cstdint>

#include "engine/core/math.h"
#include "engine/core/rgba.h"

struct Camera;

// The stack's slots: the base and at most 31 pushes above it.
constexpr int32_t Toolkit2DMatrixStackSize = 32;
// Entries of the identity index list (i -> i), the index list of the toolkit's strips.
constexpr int32_t Toolkit2DIdentityIndexCount = 256;

struct Toolkit2DState {
    Matrix* matrixStack[Toolkit2DMatrixStackSize];  // each slot owns its matrix; 0 is the base
    int32_t depth;                                  // index of the top slot
    Camera* camera;
    float deviceWidth;  // W, H: the camera frame buffer's size in pixels
    float deviceHeight;
    float viewWidth;  // A, B: twice the camera's view window (the view's extent at distance 1)
    float viewHeight;
    float layerDepth;  // L > 0
    float flatness;    // curve tolerance in device pixels, > 0
    float squaredTolerance;
    bool toleranceValid;
    bool cameraMatrixValid;
    Matrix cameraMatrix;         // C: toolkit coordinates to camera space
    Matrix inverseCameraMatrix;  // the inverse of C
    Matrix deviceMatrix;         // D: C followed by the camera frame's matrix
    float viewScaleX, viewScaleY;
    float viewOffsetX, viewOffsetY;
    float viewportX, viewportY, viewportWidth, viewportHeight;  // the last viewport, stored only
    uint16_t identityIndices[Toolkit2DIdentityIndexCount];
};

// The process-wide state (read by the drawing modules and by tests).
Toolkit2DState* Toolkit2DGetState();

// Life cycle.
void Toolkit2DOpen(Camera* camera);
void Toolkit2DClose();
// Destroys the stack's matrices from the top down, the base last; the stack is empty.
void Toolkit2DClearMatrixStack();
// Back to the defaults of Toolkit2DOpen (a new identity base, flatness, layer depth,
// view scale and offset), keeping the camera. What the stack still held is destroyed
// first. 1, or 0 when no base matrix can be made.
int32_t Toolkit2DReset();
// 1, or 0 (nothing changes) for a null camera or one without a frame buffer.
int32_t Toolkit2DSetCamera(Camera* camera);

// The matrix stack. Each operation acts on the top matrix and combines before it: the
// new transformation applies to points first. 1, or 0 with nothing changed for a push
// beyond the last slot, a push whose matrix cannot be made, a pop at the base, or any
// of them without a base matrix.
int32_t Toolkit2DPushMatrix();
int32_t Toolkit2DPopMatrix();
int32_t Toolkit2DSetIdentity();
int32_t Toolkit2DScale(float sx, float sy);
int32_t Toolkit2DTranslate(float tx, float ty);
int32_t Toolkit2DRotate(float degrees);

// Settings. The layer depth and the flatness must be above 0 (else 0, unchanged).
int32_t Toolkit2DSetLayerDepth(float depth);
int32_t Toolkit2DSetFlatness(float pixels);
int32_t Toolkit2DSetViewScale(float sx, float sy);
int32_t Toolkit2DGetViewScale(float* sx, float* sy);
int32_t Toolkit2DSetViewOffset(float ox, float oy);
int32_t Toolkit2DGetViewOffset(float* ox, float* oy);
// Maps the rectangle onto the whole device by combining translations and a scale into
// the top matrix (exact for a stack without rotation); the rectangle is stored. 0, with
// nothing changed, without a camera mapping (its pixel axes would flatten the matrix).
int32_t Toolkit2DSetViewport(float x, float y, float w, float h);
int32_t Toolkit2DGetViewport(float* x, float* y, float* w, float* h);

// Mapping queries.
// Whether a camera with a frame buffer and a view is set: only then is anything drawn.
bool Toolkit2DIsMapped();
// D, rebuilt now; module storage valid until the next call.
const Matrix* Toolkit2DGetDeviceMatrix();
void Toolkit2DCopyDeviceMatrix(Matrix* out);
// The inverse of C (camera space to toolkit coordinates).
const Matrix* Toolkit2DGetInverseCameraMatrix();
// Whether D turns the plane over (its x-y determinant is negative).
bool Toolkit2DIsMirrored();
// One device pixel along the device's x, one pixel upwards, and the view corner, in
// toolkit coordinates: 1.
int32_t Toolkit2DGetPixelAxes(Vec2* xStep, Vec2* yStep, Vec2* origin);
// The flatness measured in toolkit units, squared.
float Toolkit2DGetSquaredTolerance();
// 0 when the rectangle lies wholly beyond one edge of the view, else 1 (conservative).
int32_t Toolkit2DIsRectVisible(float x, float y, float w, float h);
