// Cameras on the device: the camera extension, binding, begin and end render, clear,
// show and the render order.
#include "engine/d3d/camera_device.h"

#include <cstring>
#include <initializer_list>

#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/core/math.h"
#include "engine/core/rasters.h"
#include "engine/d3d/deferred_list.h"
#include "engine/d3d/device_start.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"
#include "platform/win32/win32.h"

namespace {

DriverCameraExt* ExtAt(void* camera, int32_t offset) {
    return reinterpret_cast<DriverCameraExt*>(static_cast<uint8_t*>(camera) + offset);
}

// The flag makes repeated calls harmless: clear and begin render both call this, and one
// RestorePrecision undoes it.
void SinglePrecision() {
    if (!driverGlobals.fpuSinglePrecision) {
        FpuSetSinglePrecision();
        driverGlobals.fpuSinglePrecision = true;
    }
}

void RestorePrecision() {
    if (driverGlobals.fpuSinglePrecision) {
        FpuRestore();
        driverGlobals.fpuSinglePrecision = false;
    }
}

// Takes the extension out of its ring; its owner keeps the next one as first camera.
void Unlink(DriverCameraExt* ext) {
    if (ext->owner != nullptr && ext->owner->firstCamera == ext)
        ext->owner->firstCamera = ext->next != ext ? ext->next : nullptr;
    ext->owner = nullptr;
    DriverCameraExt* previous = ext;
    // Walks the ring to the extension before this one. The ring has to be closed for the walk to
    // end; an extension alone in its ring points to itself, so the loop stops at once and the
    // relinking changes nothing.
    while (previous->next != ext)
        previous = previous->next;
    previous->next = ext->next;
    ext->next = ext;
}

// Gives up this extension's own references. A device shared through the ring lives on, because
// each sharing extension took its own reference when it was bound. The material stays, as
// MakeDeviceSet needs it for the next bind.
void ReleaseDeviceSet(DriverCameraExt* ext) {
    DriverRelease(&ext->viewport);
    DriverRelease(&ext->device);
    DriverRelease(&ext->zBuffer);
    DriverRelease(&ext->renderTarget);
}

IDirectDrawSurface4* SurfaceOf(const Raster* raster) {
    return raster != nullptr ? DriverRasterExtOf(raster)->surface : nullptr;
}

// Windowed: the extension's device no longer draws into the camera's rasters.
bool NeedsBind(const Camera* camera, const DriverCameraExt* ext) {
    // No owner means the extension is not bound to a root raster. The depth surface is compared
    // only when the camera has a depth buffer.
    if (ext->owner == nullptr || ext->renderTarget != SurfaceOf(camera->frameBuffer))
        return true;
    return camera->depthBuffer != nullptr && ext->zBuffer != SurfaceOf(camera->depthBuffer);
}

// The extension whose device draws for the camera, bound when it has to be.
DriverCameraExt* ChooseExt(Camera* camera) {
    if (DriverFullScreen())
        return &driverGlobals.screenCameraExt;
    DriverCameraExt* ext = DriverCameraExtOf(camera);
    // A failed bind gives null, which begin render and clear turn into their own 0 result.
    if (NeedsBind(camera, ext) && DriverCameraBindTarget(camera) == 0)
        return nullptr;
    return ext;
}

// A new device set on the frame buffer's root surface; 0 (with nothing left made) on
// any failure.
int32_t MakeDeviceSet(Camera* camera, DriverCameraExt* ext, Raster* root,
                      DriverRasterExt* rootExt) {
    DriverGlobals& g = driverGlobals;
    if (rootExt->surface == nullptr || ext->material == nullptr || g.direct3D == nullptr)
        return 0;
    // The extension holds its own reference to the target and, below, to the depth surface, so
    // ReleaseDeviceSet can drop them in the same way for made and shared sets.
    ext->renderTarget = rootExt->surface;
    ext->renderTarget->AddRef();
    if (camera->depthBuffer != nullptr) {
        IDirectDrawSurface4* z = SurfaceOf(camera->depthBuffer->parent);
        if (z != nullptr) {
            ext->zBuffer = z;
            z->AddRef();
            // Direct3D wants the depth surface attached before the device is created on the
            // target. A rebind may meet the same pair again, so "already attached" counts as
            // success.
            const HRESULT attached = ext->renderTarget->AddAttachedSurface(z);
            if (attached != DD_OK && attached != DDERR_SURFACEALREADYATTACHED) {
                ReleaseDeviceSet(ext);
                return 0;
            }
        }
    }
    // The viewport spans the whole root raster and not just this camera's part of it, because
    // cameras on other parts of the same root will share it.
    D3DVIEWPORT2 viewport =
        DriverMakeViewport(static_cast<DWORD>(root->width), static_cast<DWORD>(root->height));
    D3DMATERIALHANDLE handle = 0;
    // The chain stops at the first failure, and its order matters: the viewport has to belong to
    // the device before it can be set or made current, and the material's handle is given out for
    // that device before it can become the background.
    const bool made =
        g.direct3D->CreateDevice(DriverSelectDeviceType(g.currentSubSystem), ext->renderTarget,
                                 &ext->device, nullptr) == D3D_OK &&
        g.direct3D->CreateViewport(&ext->viewport, nullptr) == D3D_OK &&
        ext->device->AddViewport(ext->viewport) == D3D_OK &&
        ext->viewport->SetViewport2(&viewport) == D3D_OK &&
        ext->device->SetCurrentViewport(ext->viewport) == D3D_OK &&
        ext->material->GetHandle(ext->device, &handle) == D3D_OK &&
        ext->viewport->SetBackground(handle) == D3D_OK;
    if (!made) {
        ReleaseDeviceSet(ext);
        return 0;
    }
    // Entered in the root only after every step succeeded, so no later camera can copy a half-made
    // set. The caller has already unlinked the extension, so it starts as a ring of one.
    rootExt->firstCamera = ext;
    ext->owner = rootExt;
    DriverResetRenderStates(ext->device);
    return 1;
}

// The camera renders no more: its scene ends, nothing deferred is drawn.
void EndRenderingCamera(Camera* camera) {
    DriverGlobals& g = driverGlobals;
    // The deferred primitives are thrown away instead of flushed, since their camera is being
    // destroyed.
    if (g.draw2D.deferred != nullptr) {
        DriverDeferredListClear(g.draw2D.deferred);
        g.draw2D.pieceTotal = 0;
    }
    RestorePrecision();
    // The scene has to end while the current extension is still known; the pointers are cleared
    // only afterwards.
    if (g.currentCameraExt != nullptr && g.currentCameraExt->device != nullptr)
        g.currentCameraExt->device->EndScene();
    g.currentCamera = nullptr;
    g.currentCameraExt = nullptr;
    EngineInstance* instance = EngineGetInstance();
    if (instance->currentCamera == camera)
        instance->currentCamera = nullptr;
}

// Fog start, end and scale for the camera; the exponential tables follow its far clip.
void SetFogParameters(const Camera* camera) {
    DriverFogState& fog = driverGlobals.fog;
    const DriverRenderStateStore& states = driverGlobals.renderStates;
    fog.start = camera->fogDistance;
    // The tables are rebuilt only when the far clip differs from the one they were last built for.
    if (camera->farClip != fog.cachedFar) {
        DriverBuildExponentialFogTables(camera->farClip, states.fogDensity);
        fog.cachedFar = camera->farClip;
    }
    if (states.fogType == 2 || states.fogType == 3)
        fog.start = 0.0f;
    // Maps the distance from start to far onto 0..255. With start 100 and far 1100 the scale is
    // 0.255, so a depth of 600 gives 127.5. When start equals far the scale is infinite, and
    // MadeFogIndex in the clipper allows for that.
    fog.linearScale = 255.0f / (fog.cachedFar - fog.start);
}

void WaitForFlip() {
    DriverGlobals& g = driverGlobals;
    if (!g.flipPending)
        return;
    if (g.primary != nullptr) {
        // Spins only while the flip is reported as still going on; any other result, an error such
        // as a lost surface included, ends the wait.
        while (g.primary->GetFlipStatus(DDGFS_ISFLIPDONE) == DDERR_WASSTILLDRAWING) {
        }
    }
    g.flipPending = false;
}

}  // namespace

DriverCameraExt* DriverCameraExtOf(const Camera* camera) {
    return ExtAt(const_cast<Camera*>(camera), driverGlobals.cameraExtOffset);
}

void* DriverCameraExtConstruct(void* camera, int32_t offset, int32_t) {
    DriverCameraExt* ext = ExtAt(camera, offset);
    *ext = DriverCameraExt{};
    // An extension outside any shared ring points to itself. Unlink depends on this, since it
    // follows next without a null test.
    ext->next = ext;
    IDirect3D3* direct3D = driverGlobals.direct3D;
    if (direct3D == nullptr || direct3D->CreateMaterial(&ext->material, nullptr) != D3D_OK) {
        ext->material = nullptr;
        return nullptr;
    }
    const uint8_t black[3] = {0, 0, 0};
    D3DMATERIAL material = DriverMakeMaterial(black);
    // If the black background cannot be set, the new material is released here, and the null
    // result reports the failure.
    if (ext->material->SetMaterial(&material) != D3D_OK) {
        DriverRelease(&ext->material);
        return nullptr;
    }
    return camera;
}

void* DriverCameraExtDestruct(void* camera, int32_t offset, int32_t) {
    DriverCameraExt* ext = ExtAt(camera, offset);
    // A camera destroyed in the middle of rendering has its scene ended first, while its extension
    // still holds the device.
    if (driverGlobals.currentCamera == camera)
        EndRenderingCamera(static_cast<Camera*>(camera));
    DriverRelease(&ext->material);
    ReleaseDeviceSet(ext);
    Unlink(ext);
    return camera;
}

int32_t DriverCameraBindTarget(Camera* camera) {
    DriverCameraExt* ext = DriverCameraExtOf(camera);
    // The old binding goes first, whatever comes next, so a camera without a frame buffer ends up
    // unbound. Unlinking also ensures that the root's first camera, read below, is not this same
    // extension.
    ReleaseDeviceSet(ext);
    Unlink(ext);
    if (camera->frameBuffer == nullptr)
        return 0;
    Raster* root = camera->frameBuffer->parent;
    DriverRasterExt* rootExt = DriverRasterExtOf(root);
    if (DriverCameraExt* first = rootExt->firstCamera) {
        // Its own material is released before the copy overwrites the pointer, or that reference
        // would be lost. From here on the camera uses the first camera's material.
        DriverRelease(&ext->material);
        *ext = *first;
        // The copy duplicates plain pointers, so each object needs one more reference to match the
        // release this extension will make later.
        for (IDirectDrawSurface4* surface : {ext->renderTarget, ext->zBuffer}) {
            if (surface != nullptr)
                surface->AddRef();
        }
        if (ext->device != nullptr)
            ext->device->AddRef();
        if (ext->viewport != nullptr)
            ext->viewport->AddRef();
        if (ext->material != nullptr)
            ext->material->AddRef();
        // Inserted right behind the first camera: a ring A, B becomes A, C, B. A stays the first
        // one noted in the root.
        ext->next = first->next;
        first->next = ext;
        ext->owner = rootExt;
        return 1;
    }
    return MakeDeviceSet(camera, ext, root, rootExt);
}

int32_t DriverCameraBeginRender(Camera* camera) {
    if (camera == nullptr)
        return 0;
    DriverGlobals& g = driverGlobals;
    MatrixSetMultiplyFunction(MatrixMultiplyFpu);
    SinglePrecision();
    g.currentCamera = camera;
    DriverCameraExt* ext = ChooseExt(camera);
    if (ext == nullptr)
        return 0;
    g.currentCameraExt = ext;
    SetFogParameters(camera);
    // A flip still under way has to finish before the scene opens, because drawing goes to a
    // buffer of the same flip chain.
    WaitForFlip();
    if (ext->device == nullptr || ext->device->BeginScene() != D3D_OK)
        return 0;
    return 1;
}

int32_t DriverCameraEndRender() {
    DriverGlobals& g = driverGlobals;
    // The deferred primitives are drawn while the scene is still open and the camera and its
    // extension are still current; after EndScene they could not be drawn.
    DriverFlushDeferred();
    RestorePrecision();
    g.currentCamera = nullptr;
    DriverCameraExt* ext = g.currentCameraExt;
    if (ext == nullptr || ext->device == nullptr || ext->device->EndScene() != D3D_OK)
        return 0;
    g.currentCameraExt = nullptr;
    return 1;
}

int32_t DriverRasterShow(const Raster* raster, HWND window, uint32_t flags) {
    DriverGlobals& g = driverGlobals;
    if (raster == nullptr || g.primary == nullptr)
        return 0;
    if (DriverFullScreen()) {
        const DWORD flipFlags = (flags & 1) != 0 ? DDFLIP_WAIT : DDFLIP_WAIT | DDFLIP_NOVSYNC;
        g.primary->Flip(nullptr, flipFlags);
        // The wait for this flip is put off until the next begin render, so the caller can go on
        // working meanwhile.
        g.flipPending = true;
        return 1;
    }
    // The raster's rectangle within its surface: offset 10, 20 and size 100 x 50 give 10, 20, 110,
    // 70.
    RECT source{raster->offsetX, raster->offsetY, raster->offsetX + raster->width,
                raster->offsetY + raster->height};
    // The primary surface covers the screen, so the window's client origin is turned into screen
    // coordinates. The clipper then keeps the copy inside the visible part of that window.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT destination{origin.x, origin.y, origin.x + raster->width, origin.y + raster->height};
    if (g.clipper == nullptr || g.clipper->SetHWnd(0, window) != DD_OK)
        return 0;
    if (g.primary->Blt(&destination, SurfaceOf(raster), &source, DDBLT_WAIT, nullptr) != DD_OK)
        return 0;
    return 1;
}

int32_t DriverCameraClear(Camera* camera, const uint8_t* colour, uint32_t flags) {
    if (camera == nullptr || camera->frameBuffer == nullptr)
        return 0;
    SinglePrecision();
    // Clearing may come before the first begin render, so it binds the camera itself when needed.
    DriverCameraExt* ext = ChooseExt(camera);
    if (ext == nullptr || ext->device == nullptr || ext->viewport == nullptr)
        return 0;
    if ((flags & CameraClearImage) != 0 && colour != nullptr) {
        // The owner's colour is compared too because sharing cameras use one material. If A clears
        // red and B then clears blue, A's own record still says red while the owner's says blue,
        // so A sets red again. Only three bytes are compared, but four are copied below, so the
        // caller must supply four.
        const bool differs =
            std::memcmp(colour, ext->background, 3) != 0 ||
            (ext->owner != nullptr && std::memcmp(colour, ext->owner->background, 3) != 0);
        if (differs && ext->material != nullptr) {
            D3DMATERIAL material = DriverMakeMaterial(colour);
            D3DMATERIALHANDLE handle = 0;
            // The colour is recorded only after all three calls succeed, so a failed change is
            // tried again at the next clear.
            if (ext->material->SetMaterial(&material) == D3D_OK &&
                ext->material->GetHandle(ext->device, &handle) == D3D_OK &&
                ext->viewport->SetBackground(handle) == D3D_OK) {
                if (ext->owner != nullptr)
                    std::memcpy(ext->owner->background, colour, 4);
                std::memcpy(ext->background, colour, 4);
            }
        }
    }
    // With a null colour the image is still cleared, using the background set earlier.
    DWORD clearFlags = 0;
    if ((flags & CameraClearImage) != 0)
        clearFlags |= D3DCLEAR_TARGET;
    if ((flags & CameraClearZ) != 0)
        clearFlags |= D3DCLEAR_ZBUFFER;
    if (clearFlags != 0) {
        const Raster* frameBuffer = camera->frameBuffer;
        // Only the camera's own rectangle is cleared, as other cameras may draw into the rest of
        // the same root surface.
        D3DRECT rect{frameBuffer->offsetX, frameBuffer->offsetY,
                     frameBuffer->offsetX + frameBuffer->width,
                     frameBuffer->offsetY + frameBuffer->height};
        if (ext->viewport->Clear(1, &rect, clearFlags) != D3D_OK)
            return 0;
    }
    DriverResetRenderStates(ext->device);
    return 1;
}

int32_t DriverSetRenderOrder(int32_t lastFirst) {
    driverGlobals.renderOrder = lastFirst != 0 ? 2 : 1;
    return 1;
}
