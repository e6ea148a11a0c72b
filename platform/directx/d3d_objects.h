// The objects behind the Direct3D device, viewport and material interfaces (internal to
// platform/). They are children of the DirectDraw object and die with it.
//
// Drawing threads: a device of the fast class whose chosen count (drawing_threads.h) is 2 or
// more queues its draws and its viewports' clears on tiles of its own (raster_tiles.h), drawn
// at a flush; with 1, or of the reference class, it draws each call at once on the caller's
// thread. Every look at or change of pixels (FlushDraws, ddraw_objects.h) flushes every
// device's queue first, and a device's draws and clears land after every other device's
// queued work, so that the pixels are those of the draws made one by one in their order.
//
// References: a device holds its render target, its z buffer (the one attached to the target
// when the device was made), the viewports added to it and the bound texture. A viewport
// knows the device it was added to; a material knows the devices it has handles on, and a
// device's material table forgets a material that dies (its handle then finds nothing).
#pragma once

#include <vector>

#include "platform/directx/d3d.h"
#include "platform/directx/ddraw_objects.h"
#include "platform/raster/raster_setup.h"
#include "platform/raster/raster_tiles.h"

struct RasterObserver;

namespace platform {

class Viewport;
class Material;

class Device final : public ComObject, public IDirect3DDevice3 {
  public:
    Device(DirectDrawObject* owner, const RasterBackend& backend, Surface* target,
           const std::vector<DDPIXELFORMAT>& textureFormats);

    Surface* Target() const { return target_; }
    Surface* ZBuffer() const { return zbuffer_; }
    Surface* Texture() const { return texture_; }  // null when none is bound (or dead)
    // The material behind a handle of this device; null when there is none (any more).
    Material* MaterialFromHandle(D3DMATERIALHANDLE handle) const;
    D3DMATERIALHANDLE HandleOf(Material* material);
    void ForgetMaterial(Material* material);
    // The memory the device draws into, cut to the viewport; false when the target cannot
    // be drawn into now (with the reason).
    HRESULT ResolveTarget(const D3DVIEWPORT2& viewport, RasterTarget* target) const;
    // The threads that draw this device's work: its queue's count once it has drawn or
    // cleared with one, else 1 (each call at once, or nothing drawn yet).
    int DrawingThreads() const;
    // Draws this device's queued work now (nothing when it queues none).
    void FlushQueue();
    // Memory ran short: the queue lands and goes with its threads and storage (whole), or its
    // threads alone end, the queue going on drawn by the calling thread (its storage is being
    // added to). Answers whether the queue went.
    bool GiveBackQueue(bool whole);
    // Whether draws or clears of this device wait in its queue.
    bool HasQueuedWork() const;
    // A clear of the viewport's rectangle (already cut to the target), queued or made now,
    // after the work of every other device.
    void ClearRect(const RasterTarget& target, int32_t left, int32_t top, int32_t right,
                   int32_t bottom, bool colour, uint32_t rawColour, bool depth);

    HRESULT EnumTextureFormatsImpl(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context);
    HRESULT AddViewportImpl(Viewport* viewport);
    HRESULT DeleteViewportImpl(Viewport* viewport);
    HRESULT SetCurrentViewportImpl(Viewport* viewport);
    HRESULT GetCurrentViewportImpl(IDirect3DViewport3** out);
    HRESULT BeginSceneImpl();
    HRESULT EndSceneImpl();
    HRESULT SetRenderStateImpl(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT GetRenderStateImpl(D3DRENDERSTATETYPE state, LPDWORD value) const;
    HRESULT SetTextureStageStateImpl(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value);
    HRESULT GetTextureStageStateImpl(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                     LPDWORD value) const;
    HRESULT SetLightStateImpl(D3DLIGHTSTATETYPE state, DWORD value);
    HRESULT SetTextureImpl(DWORD stage, Surface* texture);
    HRESULT GetTextureImpl(DWORD stage, IDirect3DTexture2** out) const;
    HRESULT DrawImpl(D3DPRIMITIVETYPE type, DWORD vertexFormat, const void* vertices,
                     DWORD vertexCount, bool indexed, const WORD* indices, DWORD indexCount);

  protected:
    void ReleaseResources() override;
    void DetachFromOwner() override;

  private:
    RasterState ResolveState() const;
    // The queue this device's draws and clears go to, started with its first draw or clear;
    // null when it draws each call at once.
    RasterTiles* Queue();
    // Draws every other device's queued work, before this one draws or queues.
    void FlushOtherDevices() const;

    DirectDrawObject* owner_;
    const RasterBackend& backend_;
    RasterTiles* tiles_ = nullptr;      // null: this device draws each call at once
    bool queueChosen_ = false;          // Queue() has decided
    Surface* target_;                   // referenced
    Surface* zbuffer_ = nullptr;        // referenced
    Surface* texture_ = nullptr;        // referenced
    std::vector<Viewport*> viewports_;  // referenced
    Viewport* current_ = nullptr;
    std::vector<Material*> materials_;  // handle h is entry h - 1; null once the material died
    std::vector<DDPIXELFORMAT> textureFormats_;
    DWORD renderStates_[D3DRENDERSTATE_COUNT] = {};
    DWORD stageStates_[D3DTSS_COUNT] = {};
    bool inScene_ = false;
};

// The drawing threads' record of the run (memory given back, the program's thread) as at
// program start: a new run in the same process (PlatformTestReset).
void ResetDrawingThreads();

class Viewport final : public ComObject, public IDirect3DViewport3 {
  public:
    explicit Viewport(DirectDrawObject* owner);

    Device* AttachedDevice() const { return device_; }
    void SetDevice(Device* device) { device_ = device; }
    bool HasData() const { return hasData_; }
    const D3DVIEWPORT2& Data() const { return data_; }

    HRESULT SetViewport2Impl(const D3DVIEWPORT2* viewport);
    HRESULT GetViewport2Impl(D3DVIEWPORT2* viewport) const;
    HRESULT SetBackgroundImpl(D3DMATERIALHANDLE material);
    HRESULT GetBackgroundImpl(D3DMATERIALHANDLE* material, BOOL* valid) const;
    HRESULT ClearImpl(DWORD count, const D3DRECT* rects, DWORD flags);

  protected:
    void ReleaseResources() override;
    void DetachFromOwner() override;

  private:
    DirectDrawObject* owner_;
    Device* device_ = nullptr;  // the device it was added to (that device references it)
    D3DVIEWPORT2 data_{};
    bool hasData_ = false;
    D3DMATERIALHANDLE background_ = 0;
};

class Material final : public ComObject, public IDirect3DMaterial3 {
  public:
    explicit Material(DirectDrawObject* owner);

    const D3DMATERIAL& Data() const { return data_; }
    void ForgetDevice(Device* device);

    HRESULT SetMaterialImpl(const D3DMATERIAL* material);
    HRESULT GetMaterialImpl(D3DMATERIAL* material) const;
    HRESULT GetHandleImpl(Device* device, D3DMATERIALHANDLE* handle);

  protected:
    void ReleaseResources() override;
    void DetachFromOwner() override;

  private:
    DirectDrawObject* owner_;
    D3DMATERIAL data_{};
    std::vector<Device*> devices_;  // devices whose table holds this material
};

// The back end a device class draws with.
const RasterBackend& RasterBackendForDeviceClass(REFCLSID deviceClass);

// The observer PlatformSetRasterObserver installed (raster_observer.h); null when none.
RasterObserver* InstalledRasterObserver();

}  // namespace platform
