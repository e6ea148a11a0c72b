// The scene cameras' frame-rate overlay: the character set, brush and oval path that the
// last camera made owns, and the figure drawn over every frame it renders.
#include <cstdio>

#include "app/shell/high_res_timer.h"
#include "app/shell/scene_camera.h"
#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/charset.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/toolkit2d.h"

namespace {

constexpr RGBA kOpaqueWhite{255, 255, 255, 255};
constexpr RGBA kTransparentBlack{0, 0, 0, 0};
constexpr RGBA kFigureBlue{0, 0, 255, 255};
constexpr RGBA kFigureYellow{255, 255, 0, 255};

// Curve tolerance of the overlay's shapes, in device pixels.
constexpr float kOverlayFlatness = 0.5f;
constexpr float kBrushWidth = 2.0f;

// Class-wide: made by every camera's construction (the last one wins) and destroyed by
// the camera that made them, or by the next camera made.
struct OverlayState {
    const SceneCamera* owner = nullptr;
    Raster* charset = nullptr;
    Brush2D* brush = nullptr;
    Path2D* oval = nullptr;
    double previousSeconds = 0.0;  // the previous figure's time; 0 at program start
};

OverlayState overlay;

}  // namespace

void SceneCamera::OpenOverlay() {
    CloseOverlay();
    Toolkit2DOpen(camera_);
    Toolkit2DSetFlatness(kOverlayFlatness);
    overlay.charset = CharsetCreate(&kOpaqueWhite, &kTransparentBlack);
    overlay.brush = Brush2DCreate();
    if (overlay.brush != nullptr) {
        Brush2DSetWidth(overlay.brush, kBrushWidth);
        Brush2DSetColors(overlay.brush, &kOpaqueWhite, &kOpaqueWhite, &kOpaqueWhite, &kOpaqueWhite);
        Brush2DSetTexture(overlay.brush, nullptr);
    }
    overlay.oval = Path2DCreate();
    if (overlay.oval != nullptr)
        Path2DOval(overlay.oval, -1.0f, -1.0f, 1.0f, 1.0f);
    // The bounds of the view rectangle under an identity stack, measured once; the
    // figure and the oval need nothing of them, so they are not kept.
    if (Toolkit2DPushMatrix() != 0) {
        Toolkit2DSetIdentity();
        if (Path2D* view = Path2DCreate()) {
            Path2DMakeViewRect(view);
            float bounds[4];
            Path2DGetBBox(view, bounds);
            Path2DDestroy(view);
        }
        Toolkit2DPopMatrix();
    }
    overlay.owner = this;
}

void SceneCamera::CloseOverlay() {
    if (overlay.owner == nullptr)
        return;
    if (overlay.charset != nullptr)
        CharsetDestroy(overlay.charset);
    Brush2DDestroy(overlay.brush);
    if (overlay.oval != nullptr)
        Path2DDestroy(overlay.oval);
    Toolkit2DClose();
    overlay.owner = nullptr;
    overlay.charset = nullptr;
    overlay.brush = nullptr;
    overlay.oval = nullptr;
}

bool SceneCamera::OwnsOverlay() const {
    return overlay.owner == this;
}

void SceneCamera::DrawFrameRate() {
    // Only the camera that made the overlay objects draws with them: a camera whose
    // objects went with a later one keeps the depth states and the copy alone.
    Camera* rendering = CameraGetCurrent();
    const bool drawsFigure = rendering != nullptr && overlay.owner != nullptr &&
                             overlay.owner->GetEngineCamera() == rendering;
    // Nothing returns between the push and the pop: the stack is balanced after every
    // frame, whatever the drawing does.
    const bool pushed = drawsFigure && Toolkit2DPushMatrix() != 0;
    if (pushed)
        Toolkit2DSetIdentity();
    RenderStateSet(RenderStateZTest, 0);
    RenderStateSet(RenderStateZWrite, 0);

    const double now = static_cast<double>(HighResTimer::CounterMicroseconds()) / 1000000.0;
    const double figure = 1.0 / (now - overlay.previousSeconds);  // "inf" within one microsecond
    overlay.previousSeconds = now;
    if (drawsFigure) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.02f", figure);
        if (overlay.charset != nullptr) {
            CharsetSetColors(overlay.charset, &kFigureBlue, &kFigureYellow);
            CharsetPrint(overlay.charset, text, 1, 1);
        }
        if (overlay.oval != nullptr && overlay.brush != nullptr)
            Path2DFill(overlay.oval, overlay.brush);
    }
    RasterRender(RasterGetCurrentContext(), kOverlayCopyX, kOverlayCopyY);

    RenderStateSet(RenderStateZTest, 1);
    RenderStateSet(RenderStateZWrite, 1);
    if (pushed)
        Toolkit2DPopMatrix();
}
