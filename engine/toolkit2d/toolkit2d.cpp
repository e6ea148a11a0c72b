// The 2D toolkit's state, matrix stack and device mapping.
#include "engine/toolkit2d/toolkit2d.h"

#include <array>
#include <cstring>

#include "engine/core/cameras.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/path2d.h"

namespace {

// Keeps one process-wide state and derives from it the matrices that carry toolkit points into
// camera space and beyond. Setters change the top matrix or a setting and drop the cached results;
// queries check that a usable camera is set, then rebuild the camera matrix and its inverse only
// if they were dropped. Pixel axes, tolerance and visibility all come from that cached pair, so a
// new setter that affects the mapping has to invalidate it too. A session runs from open to close,
// and matrix operations need the base matrix that opening or resetting creates.
Toolkit2DState toolkit;

// The toolkit's drawing modules, opened in this order by Toolkit2DOpen and closed in
// the reverse order by Toolkit2DClose (their results are not used): paths, brushes,
// then fonts.
struct Toolkit2DModule {
    int32_t (*open)();
    int32_t (*close)();
};
constexpr std::array<Toolkit2DModule, 3> kModules{{
    {Path2DModuleOpen, Path2DModuleClose},
    {Brush2DModuleOpen, Brush2DModuleClose},
    {Font2DModuleOpen, Font2DModuleClose},
}};

constexpr Vec3 kZAxis{0.0f, 0.0f, 1.0f};

void SetIdentity(Matrix* matrix) {
    matrix->right = {1.0f, 0.0f, 0.0f};
    matrix->up = {0.0f, 1.0f, 0.0f};
    matrix->at = {0.0f, 0.0f, 1.0f};
    matrix->pos = {0.0f, 0.0f, 0.0f};
    matrix->flags |= MatrixFlagsIdentity;
}

Matrix IdentityMatrix() {
    Matrix matrix{};
    SetIdentity(&matrix);
    return matrix;
}

// Both flags fall together because the tolerance is measured through the inverse camera matrix.
void InvalidateCaches() {
    toolkit.cameraMatrixValid = false;
    toolkit.toleranceValid = false;
}

// Null when there is no base matrix: after the stack has been cleared, or when creating the base
// failed.
Matrix* Top() {
    return toolkit.matrixStack[toolkit.depth];
}

// Every default of Toolkit2DOpen and Toolkit2DReset: a new identity base at depth 0,
// flatness, layer depth, view scale and offset, caches, identity index list.
int32_t SetDefaults() {
    // Slot 0 is overwritten without being destroyed, so callers must have cleared or zeroed the
    // stack first.
    toolkit.depth = 0;
    Matrix* base = MatrixCreate();
    if (base != nullptr)
        SetIdentity(base);
    toolkit.matrixStack[0] = base;
    toolkit.flatness = 0.5f;
    toolkit.layerDepth = 1.0f;
    toolkit.viewScaleX = toolkit.viewScaleY = 1.0f;
    toolkit.viewOffsetX = toolkit.viewOffsetY = 0.0f;
    InvalidateCaches();
    for (int32_t i = 0; i < Toolkit2DIdentityIndexCount; ++i)
        toolkit.identityIndices[i] = static_cast<uint16_t>(i);
    return base != nullptr ? 1 : 0;
}

// Rebuilds C and its inverse when a change made them invalid: the top matrix, then the
// layer depth, then the view (mirrored in x, one unit = the shorter side, scaled), then
// the move of toolkit (0, 0) onto the view corner.
void UpdateCameraMatrix() {
    // Callers check Toolkit2DIsMapped first: with a view of no extent m would be 0 and C could not
    // be inverted.
    if (toolkit.cameraMatrixValid)
        return;
    const float l = toolkit.layerDepth;
    const float a = toolkit.viewWidth;
    const float b = toolkit.viewHeight;
    const float m = a < b ? a : b;
    Matrix* c = &toolkit.cameraMatrix;
    *c = Top() != nullptr ? *Top() : IdentityMatrix();
    const Vec3 depthScale{l, l, 1.0f};
    MatrixScale(c, &depthScale, CombinePostConcat);
    const Vec3 viewScale{-m * toolkit.viewScaleX, m * toolkit.viewScaleY, 1.0f};
    MatrixScale(c, &viewScale, CombinePostConcat);
    // The half extents grow with l so that the corner stays on the view's edge at any depth, while
    // the view offset is added in plain camera units. Example with an identity stack, l = 1, a =
    // 2, b = 1 and default view settings: m = 1, toolkit (0, 0) lands on (1, -0.5) and (2, 1) on
    // (-1, 0.5), the opposite corner.
    const Vec3 corner{toolkit.viewOffsetX + 0.5f * l * a, -(toolkit.viewOffsetY + 0.5f * l * b),
                      0.0f};
    MatrixTranslate(c, &corner, CombinePostConcat);
    MatrixInvert(&toolkit.inverseCameraMatrix, c);
    toolkit.cameraMatrixValid = true;
}

Vec2 XY(const Vec3& v) {
    return {v.x, v.y};
}

// Pixel steps and the view corner in toolkit coordinates (mapping set up).
void PixelAxes(Vec2* xStep, Vec2* yStep, Vec2* origin) {
    UpdateCameraMatrix();
    const Matrix* inverse = &toolkit.inverseCameraMatrix;
    const float l = toolkit.layerDepth;
    // One pixel as a camera-space vector at the layer depth; x is negative because toolkit x runs
    // towards camera -x. With l = 1, a view width of 2 and 640 pixels the x step is -2 / 640 =
    // -0.003125.
    const Vec3 steps[2] = {{-l * toolkit.viewWidth / toolkit.deviceWidth, 0.0f, 0.0f},
                           {0.0f, l * toolkit.viewHeight / toolkit.deviceHeight, 0.0f}};
    Vec3 mapped[2];
    // Steps are mapped as vectors, so the translation in the inverse does not shift them; the
    // corner below is a position and needs it.
    Vec3TransformVectors(mapped, steps, 2, inverse);
    const Vec3 corner{0.5f * toolkit.viewWidth * l, -0.5f * toolkit.viewHeight * l, 0.0f};
    Vec3 mappedCorner;
    Vec3TransformPoints(&mappedCorner, &corner, 1, inverse);
    *xStep = XY(mapped[0]);
    *yStep = XY(mapped[1]);
    *origin = XY(mappedCorner);
}

}  // namespace

Toolkit2DState* Toolkit2DGetState() {
    return &toolkit;
}

void Toolkit2DOpen(Camera* camera) {
    toolkit.viewScaleX = toolkit.viewScaleY = 1.0f;
    toolkit.viewOffsetX = toolkit.viewOffsetY = 0.0f;
    Toolkit2DSetCamera(camera);
    for (const Toolkit2DModule& module : kModules)
        module.open();
    // The stack starts afresh: what an earlier session held went with its engine.
    std::memset(toolkit.matrixStack, 0, sizeof(toolkit.matrixStack));
    SetDefaults();
}

void Toolkit2DClose() {
    // The matrices go before the modules are closed, and clearing the camera afterwards makes the
    // mapping queries report unmapped even though the stored sizes remain.
    Toolkit2DClearMatrixStack();
    for (auto module = kModules.rbegin(); module != kModules.rend(); ++module)
        module->close();
    toolkit.camera = nullptr;
    InvalidateCaches();
}

void Toolkit2DClearMatrixStack() {
    // Starts at depth, so slots above it must already be null; push and pop keep them that way.
    for (int32_t level = toolkit.depth; level >= 0; --level) {
        if (toolkit.matrixStack[level] != nullptr)
            MatrixDestroy(toolkit.matrixStack[level]);
        toolkit.matrixStack[level] = nullptr;
    }
    toolkit.depth = 0;
    InvalidateCaches();
}

int32_t Toolkit2DReset() {
    Toolkit2DClearMatrixStack();
    return SetDefaults();
}

int32_t Toolkit2DSetCamera(Camera* camera) {
    Raster* frameBuffer = camera != nullptr ? CameraGetFrameBuffer(camera) : nullptr;
    if (frameBuffer == nullptr)
        return 0;
    const Vec2* window = CameraGetViewWindow(camera);
    // Sizes are copied here, so a later change to the frame buffer or view window takes effect
    // only when the camera is set again.
    toolkit.deviceWidth = static_cast<float>(RasterGetWidth(frameBuffer));
    toolkit.deviceHeight = static_cast<float>(RasterGetHeight(frameBuffer));
    toolkit.viewWidth = 2.0f * window->x;
    toolkit.viewHeight = 2.0f * window->y;
    toolkit.camera = camera;
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DPushMatrix() {
    // Depth stops at 31, the last of the 32 slots. The matrix is created before depth moves, so a
    // failure leaves the stack as it was.
    if (Top() == nullptr || toolkit.depth + 1 >= Toolkit2DMatrixStackSize)
        return 0;
    Matrix* matrix = MatrixCreate();
    if (matrix == nullptr)
        return 0;
    *matrix = *Top();
    // The new top equals the old one, so the cached matrices still hold and are not invalidated.
    toolkit.matrixStack[++toolkit.depth] = matrix;
    return 1;
}

int32_t Toolkit2DPopMatrix() {
    if (toolkit.depth == 0)
        return 0;
    MatrixDestroy(Top());
    toolkit.matrixStack[toolkit.depth--] = nullptr;
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DSetIdentity() {
    if (Top() == nullptr)
        return 0;
    SetIdentity(Top());
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DScale(float sx, float sy) {
    if (Top() == nullptr)
        return 0;
    const Vec3 factors{sx, sy, 1.0f};
    // Combining before the top means the latest call acts on points first: after Translate(10, 20)
    // and then Scale(2, 2), point (1, 1) becomes (2, 2) and then (12, 22).
    MatrixScale(Top(), &factors, CombinePreConcat);
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DTranslate(float tx, float ty) {
    if (Top() == nullptr)
        return 0;
    const Vec3 offset{tx, ty, 0.0f};
    MatrixTranslate(Top(), &offset, CombinePreConcat);
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DRotate(float degrees) {
    if (Top() == nullptr)
        return 0;
    // The turn is about the current toolkit origin, since it applies before any translation
    // already in the matrix.
    MatrixRotate(Top(), &kZAxis, degrees, CombinePreConcat);
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DSetLayerDepth(float depth) {
    // Written as a negated comparison so that NaN is refused along with zero and negative depths.
    if (!(depth > 0.0f))
        return 0;
    toolkit.layerDepth = depth;
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DSetFlatness(float pixels) {
    if (!(pixels > 0.0f))
        return 0;
    toolkit.flatness = pixels;
    // The camera matrix does not depend on the flatness, so only the tolerance is recomputed.
    toolkit.toleranceValid = false;
    return 1;
}

int32_t Toolkit2DSetViewScale(float sx, float sy) {
    toolkit.viewScaleX = sx;
    toolkit.viewScaleY = sy;
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DGetViewScale(float* sx, float* sy) {
    *sx = toolkit.viewScaleX;
    *sy = toolkit.viewScaleY;
    return 1;
}

int32_t Toolkit2DSetViewOffset(float ox, float oy) {
    toolkit.viewOffsetX = ox;
    toolkit.viewOffsetY = oy;
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DGetViewOffset(float* ox, float* oy) {
    *ox = toolkit.viewOffsetX;
    *oy = toolkit.viewOffsetY;
    return 1;
}

int32_t Toolkit2DSetViewport(float x, float y, float w, float h) {
    // Without a camera the pixel axes are zero and would flatten the top matrix.
    if (Top() == nullptr || !Toolkit2DIsMapped())
        return 0;
    Vec2 xStep, yStep, origin;
    // The axes must be read before the top matrix changes, since they are expressed in the
    // coordinates it defines at this point.
    Toolkit2DGetPixelAxes(&xStep, &yStep, &origin);
    Matrix* top = Top();
    const Vec3 toCorner{origin.x, origin.y, 0.0f};
    MatrixTranslate(top, &toCorner, CombinePreConcat);
    // Device pixels per rectangle unit: a device 640 wide and w = 320 give 2, so one unit spans
    // two pixel steps. Both w and h are divisors and must not be 0.
    const float xScale = toolkit.deviceWidth / w;
    const float yScale = toolkit.deviceHeight / h;
    const Vec2 xSpan{xStep.x * xScale, xStep.y * xScale};
    const Vec2 ySpan{yStep.x * yScale, yStep.y * yScale};
    // Only the lengths of the spans are kept, so the direction of the pixel axes is not carried
    // into the scale.
    const Vec3 spans{FastSqrt(xSpan.x * xSpan.x + xSpan.y * xSpan.y),
                     FastSqrt(ySpan.x * ySpan.x + ySpan.y * ySpan.y), 1.0f};
    MatrixScale(top, &spans, CombinePreConcat);
    // Applied to points first: (x, y) moves to the origin, is scaled, and then lands on the view
    // corner.
    const Vec3 toRectangle{-x, -y, 0.0f};
    MatrixTranslate(top, &toRectangle, CombinePreConcat);
    toolkit.viewportX = x;
    toolkit.viewportY = y;
    toolkit.viewportWidth = w;
    toolkit.viewportHeight = h;
    InvalidateCaches();
    return 1;
}

int32_t Toolkit2DGetViewport(float* x, float* y, float* w, float* h) {
    *x = toolkit.viewportX;
    *y = toolkit.viewportY;
    *w = toolkit.viewportWidth;
    *h = toolkit.viewportHeight;
    return 1;
}

// The strict comparisons also protect the divisions by device size in the pixel axis and tolerance
// calculations.
bool Toolkit2DIsMapped() {
    return toolkit.camera != nullptr && toolkit.deviceWidth > 0.0f && toolkit.deviceHeight > 0.0f &&
           toolkit.viewWidth > 0.0f && toolkit.viewHeight > 0.0f;
}

const Matrix* Toolkit2DGetDeviceMatrix() {
    if (!Toolkit2DIsMapped()) {
        toolkit.deviceMatrix = IdentityMatrix();
        return &toolkit.deviceMatrix;
    }
    UpdateCameraMatrix();
    // The frame's matrix is fetched at each call, so camera movement shows up without invalidating
    // C. Without a frame, D is C alone.
    Frame* frame = CameraGetFrame(toolkit.camera);
    if (frame == nullptr)
        toolkit.deviceMatrix = toolkit.cameraMatrix;
    else
        MatrixMultiply(&toolkit.deviceMatrix, &toolkit.cameraMatrix, FrameGetMatrix(frame));
    return &toolkit.deviceMatrix;
}

void Toolkit2DCopyDeviceMatrix(Matrix* out) {
    *out = *Toolkit2DGetDeviceMatrix();
}

const Matrix* Toolkit2DGetInverseCameraMatrix() {
    if (!Toolkit2DIsMapped()) {
        toolkit.inverseCameraMatrix = IdentityMatrix();
        // The identity has just replaced the cached inverse, so the flag must drop or a later
        // mapped query would return it as the real one.
        toolkit.cameraMatrixValid = false;
        return &toolkit.inverseCameraMatrix;
    }
    UpdateCameraMatrix();
    return &toolkit.inverseCameraMatrix;
}

bool Toolkit2DIsMirrored() {
    const Matrix* d = Toolkit2DGetDeviceMatrix();
    // With an identity stack, default view scale and an identity camera frame, right.x is negative
    // and up.y positive, so the result is true; unmapped, D is the identity and it is false.
    return d->right.x * d->up.y - d->up.x * d->right.y < 0.0f;
}

int32_t Toolkit2DGetPixelAxes(Vec2* xStep, Vec2* yStep, Vec2* origin) {
    if (!Toolkit2DIsMapped()) {
        *xStep = *yStep = *origin = Vec2{0.0f, 0.0f};
        return 1;
    }
    PixelAxes(xStep, yStep, origin);
    return 1;
}

float Toolkit2DGetSquaredTolerance() {
    if (!Toolkit2DIsMapped())
        return 0.0f;
    if (!toolkit.toleranceValid) {
        UpdateCameraMatrix();
        // The flatness as a camera-space length along x only. With 0.5 pixels, 640 across, depth 1
        // and view width 2 it is 0.0015625, which the inverse then turns into toolkit units.
        const Vec3 pixel{
            toolkit.flatness / toolkit.deviceWidth * toolkit.layerDepth * toolkit.viewWidth, 0.0f,
            0.0f};
        Vec3 v;
        Vec3TransformVectors(&v, &pixel, 1, &toolkit.inverseCameraMatrix);
        toolkit.squaredTolerance = v.x * v.x + v.y * v.y + v.z * v.z;
        toolkit.toleranceValid = true;
    }
    return toolkit.squaredTolerance;
}

int32_t Toolkit2DIsRectVisible(float x, float y, float w, float h) {
    if (!Toolkit2DIsMapped())
        return 0;
    UpdateCameraMatrix();
    const Vec3 corners[4] = {
        {x, y, 0.0f}, {x + w, y, 0.0f}, {x + w, y + h, 0.0f}, {x, y + h, 0.0f}};
    Vec3 mapped[4];
    Vec3TransformPoints(mapped, corners, 4, &toolkit.cameraMatrix);
    const float halfWidth = 0.5f * toolkit.viewWidth * toolkit.layerDepth;
    const float halfHeight = 0.5f * toolkit.viewHeight * toolkit.layerDepth;
    // Each corner gets one bit per edge it lies beyond, and the AND keeps the edges shared by all
    // four. Codes 1, 1, 5, 5 leave 1, so the rectangle is hidden; codes 1, 1, 4, 4 leave 0, so it
    // counts as visible even if it only passes near a view corner. A corner exactly on an edge
    // sets no bit.
    uint32_t common = 0x0F;
    for (const Vec3& p : mapped) {
        uint32_t code = 0;
        code |= p.x < -halfWidth ? 1u : 0u;
        code |= p.x > halfWidth ? 2u : 0u;
        code |= p.y < -halfHeight ? 4u : 0u;
        code |= p.y > halfHeight ? 8u : 0u;
        common &= code;
    }
    return common != 0 ? 0 : 1;
}
