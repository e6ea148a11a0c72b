// The camera's frame-rate overlay: the class-wide 2D toolkit objects every camera shares
// (the character set of the figure, the white brush and the oval path), made for the
// last camera constructed, and the drawing inside each render.
#include <cstdio>

#include "app/shell/high_res_timer.h"
#include "app/shell/scene_camera.h"
#include "engine/core/device.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/charset.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "platform/win32/win32.h"

namespace {

struct Overlay {
    Camera* camera = nullptr;  // the camera the toolkit was opened on
    Raster* charset = nullptr;
    Brush2D* brush = nullptr;
    Path2D* oval = nullptr;
    double previousSeconds = 0.0;  // the time of the previous overlay; 0 at start
};

Overlay overlay;

constexpr RGBA kWhite{255, 255, 255, 255};
constexpr RGBA kTransparent{0, 0, 0, 0};
constexpr RGBA kFigureBlue{0, 0, 255, 255};
constexpr RGBA kFigureYellow{255, 255, 0, 255};

// Seconds on the performance counter, as the program's timer reads it.
double NowSeconds() {
    static HighResTimer clock;
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<double>(clock.TicksToMicroseconds(static_cast<uint64_t>(counter.QuadPart))) /
           1000000.0;
}

}  // namespace

void SceneCamera::SetUpOverlay(Camera* camera) {
    // The objects of an earlier camera go first: the toolkit follows one camera.
    ReleaseOverlay(overlay.camera);
    Toolkit2DOpen(camera);
    overlay.camera = camera;
    Toolkit2DSetFlatness(0.5f);
    overlay.charset = CharsetCreate(&kWhite, &kTransparent);
    overlay.brush = Brush2DCreate();
    if (overlay.brush != nullptr) {
        Brush2DSetWidth(overlay.brush, 2.0f);
        Brush2DSetColors(overlay.brush, &kWhite, &kWhite, &kWhite, &kWhite);
        Brush2DSetTexture(overlay.brush, nullptr);
    }
    overlay.oval = Path2DCreate();
    if (overlay.oval != nullptr)
        Path2DOval(overlay.oval, -1.0f, -1.0f, 1.0f, 1.0f);
    // The view rectangle's bounds, taken once with an identity stack.
    Toolkit2DPushMatrix();
    Toolkit2DSetIdentity();
    if (Path2D* view = Path2DCreate()) {
        Path2DMakeViewRect(view);
        float bounds[4];
        Path2DGetBBox(view, bounds);
        Path2DDestroy(view);
    }
    Toolkit2DPopMatrix();
}

void SceneCamera::ReleaseOverlay(Camera* camera) {
    if (camera == nullptr || overlay.camera != camera)
        return;
    if (overlay.charset != nullptr)
        CharsetDestroy(overlay.charset);
    if (overlay.oval != nullptr)
        Path2DDestroy(overlay.oval);
    if (overlay.brush != nullptr)
        Brush2DDestroy(overlay.brush);
    overlay.charset = nullptr;
    overlay.oval = nullptr;
    overlay.brush = nullptr;
    overlay.camera = nullptr;
    Toolkit2DClose();
}

void SceneCamera::DrawFrameRate() {
    Toolkit2DPushMatrix();
    Toolkit2DSetIdentity();
    RenderStateSet(RenderStateZTest, 0);
    RenderStateSet(RenderStateZWrite, 0);
    const double now = NowSeconds();
    char text[64];
    std::snprintf(text, sizeof(text), "%.02f", 1.0 / (now - overlay.previousSeconds));
    overlay.previousSeconds = now;
    if (overlay.charset != nullptr) {
        CharsetSetColors(overlay.charset, &kFigureBlue, &kFigureYellow);
        CharsetPrint(overlay.charset, text, 1, 1);
    }
    if (overlay.oval != nullptr && overlay.brush != nullptr)
        Path2DFill(overlay.oval, overlay.brush);
    // Copies the current raster context onto itself at (100, 100); the driver refuses the
    // keyed copy of a raster onto itself, so this draws nothing there.
    RasterRender(RasterGetCurrentContext(), kOverlayCopyX, kOverlayCopyY);
    RenderStateSet(RenderStateZTest, 1);
    RenderStateSet(RenderStateZWrite, 1);
    Toolkit2DPopMatrix();
}
