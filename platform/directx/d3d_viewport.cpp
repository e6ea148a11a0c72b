// Viewports (the rectangle drawn into and its background clear) and materials (a colour with
// a handle per device).
#include <algorithm>
#include <cmath>

#include "platform/base/pixel.h"
#include "platform/directx/d3d_objects.h"
#include "platform/directx/raster_observer.h"

namespace platform {
namespace {

Viewport* Impl(IDirect3DViewport3* p) {
    return static_cast<Viewport*>(p);
}
Material* Impl(IDirect3DMaterial3* p) {
    return static_cast<Material*>(p);
}

// A material colour channel (0.0-1.0) as a byte, rounded so that byte / 255 comes back as
// the same byte.
uint32_t ChannelByte(float value) {
    // The first test is written so that NaN fails it and gives 0, and so no NaN or out-of-range
    // value reaches the cast. Values of 1.0 and above give 255. For 0.5: 127.5 + 0.5 = 128, so the
    // byte is 128.
    return value > 0.0f
               ? (value < 1.0f ? static_cast<uint32_t>(std::floor(value * 255.0f + 0.5f)) : 255u)
               : 0u;
}

}  // namespace

Viewport::Viewport(DirectDrawObject* owner)
    : ComObject(PlatformObjectKind::Direct3DViewport, 1), owner_(owner) {}

void Viewport::ReleaseResources() {
    // The viewport holds no reference on its device, so the pointer is dropped without a release.
    device_ = nullptr;
}

void Viewport::DetachFromOwner() {
    // Undoes the Adopt done in CreateChild. An owner that is no longer alive is not called.
    if (owner_->Alive()) {
        owner_->Forget(this);
    }
}

HRESULT Viewport::SetViewport2Impl(const D3DVIEWPORT2* viewport) {
    // A refused call leaves the earlier data in place, so once hasData_ is set the stored width
    // and height are never zero. The position is not checked here; ClearImpl relies on
    // ResolveTarget for the clip rectangle.
    if (viewport == nullptr || viewport->dwWidth == 0 || viewport->dwHeight == 0) {
        return DDERR_INVALIDPARAMS;
    }
    data_ = *viewport;
    // The caller's dwSize is not checked but overwritten, so GetViewport2Impl hands back the
    // structure's real size.
    data_.dwSize = sizeof(D3DVIEWPORT2);
    hasData_ = true;
    return D3D_OK;
}

HRESULT Viewport::GetViewport2Impl(D3DVIEWPORT2* viewport) const {
    if (viewport == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    if (!hasData_) {
        return D3DERR_VIEWPORTDATANOTSET;
    }
    *viewport = data_;
    return D3D_OK;
}

HRESULT Viewport::SetBackgroundImpl(D3DMATERIALHANDLE material) {
    if (device_ == nullptr) {
        return D3DERR_VIEWPORTHASNODEVICE;
    }
    // Handle 0 is accepted and takes the background away. Any other handle must be in the table of
    // the device the viewport is on now, since handles are counted per device.
    if (material != 0 && device_->MaterialFromHandle(material) == nullptr) {
        return D3DERR_MATERIAL_NOTFOUND;
    }
    // Kept as a handle, not a pointer: a material that dies later is simply not found at the next
    // clear, and no dangling pointer is left here.
    background_ = material;
    return D3D_OK;
}

HRESULT Viewport::GetBackgroundImpl(D3DMATERIALHANDLE* material, BOOL* valid) const {
    if (material == nullptr || valid == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *material = background_;
    *valid = background_ != 0 ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT Viewport::ClearImpl(DWORD count, const D3DRECT* rects, DWORD flags) {
    // Any bit beyond the two known flags refuses the whole call, before anything is cleared. With
    // TARGET 1 and ZBUFFER 2, flags 3 pass and flags 4 are refused.
    if (count == 0 || rects == nullptr || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) != 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (device_ == nullptr || !device_->Alive()) {
        return D3DERR_VIEWPORTHASNODEVICE;
    }
    if (!hasData_) {
        return D3DERR_VIEWPORTDATANOTSET;
    }
    RasterTarget t;
    // Fills in the clip rectangle, pixel layout and depth memory used below. On failure its reason
    // goes back to the caller with no pixel changed.
    HRESULT result = device_->ResolveTarget(data_, &t);
    if (result != D3D_OK) {
        return result;
    }
    // Without a background material (or once it is gone) the background is black.
    const Material* material = device_->MaterialFromHandle(background_);
    // The colour is read from the material at each clear, so a SetMaterial made after
    // SetBackground shows at the next one. The fallback has all four channels zero, alpha
    // included.
    D3DCOLORVALUE colour = material != nullptr ? material->Data().diffuse : D3DCOLORVALUE{};
    // Alpha takes the top byte, then red, green and blue. Red 1.0, green 0.5, blue 0 and alpha 0
    // give 0x00FF8000.
    uint32_t argb = ChannelByte(colour.a) << 24 | ChannelByte(colour.r) << 16 |
                    ChannelByte(colour.g) << 8 | ChannelByte(colour.b);
    uint32_t raw = PackArgb(argb, t.layout);
    for (DWORD i = 0; i < count; ++i) {
        // Right and bottom are exclusive. With a clip of 0 to 640, a rectangle from -10 to 700
        // becomes 0 to 640, while one from 650 to 700 becomes 650 to 640, which is empty and
        // skipped. A skipped rectangle is no error: the call still answers D3D_OK.
        int32_t left = std::max(rects[i].x1, t.clipLeft);
        int32_t top = std::max(rects[i].y1, t.clipTop);
        int32_t right = std::min(rects[i].x2, t.clipRight);
        int32_t bottom = std::min(rects[i].y2, t.clipBottom);
        if (left >= right || top >= bottom) {
            continue;
        }
        // The observer is told before ClearRect, with the same cut rectangle and values, whether
        // the device then queues the clear or makes it at once.
        if (RasterObserver* observer = InstalledRasterObserver()) {
            observer->Clear(t, left, top, right, bottom, (flags & D3DCLEAR_TARGET) != 0, raw,
                            (flags & D3DCLEAR_ZBUFFER) != 0 && t.depth != nullptr);
        }
        // A device without a z buffer has nothing to clear there.
        device_->ClearRect(t, left, top, right, bottom, (flags & D3DCLEAR_TARGET) != 0, raw,
                           (flags & D3DCLEAR_ZBUFFER) != 0 && t.depth != nullptr);
    }
    // Done once after the loop, even when every rectangle was cut away. A clear of depth alone
    // leaves the target's colours as they were and skips it.
    if ((flags & D3DCLEAR_TARGET) != 0 && device_->Target()->IsTexture()) {
        device_->Target()->Touch();
    }
    return D3D_OK;
}

Material::Material(DirectDrawObject* owner)
    : ComObject(PlatformObjectKind::Direct3DMaterial, 1), owner_(owner) {
    // A material read before its first SetMaterial is all zero apart from its size.
    data_.dwSize = sizeof(D3DMATERIAL);
}

void Material::ForgetDevice(Device* device) {
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

void Material::ReleaseResources() {
    // The devices' tables hold plain pointers to this material. Emptying its entries here makes
    // MaterialFromHandle answer null instead of a dead object, and a viewport using it as
    // background then clears to black.
    for (Device* device : devices_) {
        if (device->Alive()) {
            device->ForgetMaterial(this);
        }
    }
    devices_.clear();
}

void Material::DetachFromOwner() {
    if (owner_->Alive()) {
        owner_->Forget(this);
    }
}

HRESULT Material::SetMaterialImpl(const D3DMATERIAL* material) {
    if (material == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    data_ = *material;
    data_.dwSize = sizeof(D3DMATERIAL);
    return D3D_OK;
}

HRESULT Material::GetMaterialImpl(D3DMATERIAL* material) const {
    if (material == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *material = data_;
    return D3D_OK;
}

HRESULT Material::GetHandleImpl(Device* device, D3DMATERIALHANDLE* handle) {
    if (device == nullptr || handle == nullptr || !device->Alive()) {
        return DDERR_INVALIDPARAMS;
    }
    *handle = device->HandleOf(this);
    // A device is listed once however often its handle is asked for, so ReleaseResources calls
    // each one a single time.
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
        devices_.push_back(device);
    }
    return D3D_OK;
}

}  // namespace platform

using namespace platform;

template class ComUnknown<IDirect3DViewport3, IID_IDirect3DViewport3, Viewport>;
template class ComUnknown<IDirect3DMaterial3, IID_IDirect3DMaterial3, Material>;

namespace {

// A new viewport or material, owned by the DirectDraw object behind the Direct3D object.
template <typename Object, typename Interface>
HRESULT CreateChild(IDirect3D3* d3d, PlatformCall call, Interface** out, IUnknown* outer) {
    // Cleared before any check, so the caller finds null after every failure, a refused
    // aggregation included.
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(call, [&]() -> HRESULT {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // The Direct3D interface is a base of the DirectDraw object itself, so the cast reaches
        // the owner without a lookup.
        DirectDrawObject* owner = static_cast<DirectDrawObject*>(d3d);
        if (out == nullptr || !owner->Alive()) {
            return DDERR_INVALIDPARAMS;
        }
        Object* object = new Object(owner);
        owner->Adopt(object);
        *out = object;
        return D3D_OK;
    });
}

}  // namespace

HRESULT IDirect3D3::CreateViewport(IDirect3DViewport3** out, IUnknown* outer) {
    return CreateChild<Viewport>(this, PlatformCall::D3DCreateViewport, out, outer);
}

HRESULT IDirect3D3::CreateMaterial(IDirect3DMaterial3** out, IUnknown* outer) {
    return CreateChild<Material>(this, PlatformCall::D3DCreateMaterial, out, outer);
}

HRESULT IDirect3DViewport3::SetViewport2(D3DVIEWPORT2* viewport) {
    return GuardedCall(PlatformCall::ViewportSetViewport2, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->SetViewport2Impl(viewport); });
}

HRESULT IDirect3DViewport3::GetViewport2(D3DVIEWPORT2* viewport) {
    return Impl(this)->GetViewport2Impl(viewport);
}

HRESULT IDirect3DViewport3::SetBackground(D3DMATERIALHANDLE material) {
    return GuardedCall(PlatformCall::ViewportSetBackground, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->SetBackgroundImpl(material); });
}

HRESULT IDirect3DViewport3::GetBackground(D3DMATERIALHANDLE* material, BOOL* valid) {
    return Impl(this)->GetBackgroundImpl(material, valid);
}

HRESULT IDirect3DViewport3::Clear(DWORD count, D3DRECT* rects, DWORD flags) {
    Viewport* viewport = Impl(this);
    const HRESULT result =
        GuardedCall(PlatformCall::ViewportClear, viewport, DDERR_INVALIDOBJECT,
                    [&]() -> HRESULT { return viewport->ClearImpl(count, rects, flags); });
    // The entry is filled after the call so that it carries the result; refused clears are logged
    // too, which is why the device and rects are tested again here.
    DrawLogEntry entry{};
    entry.call = PlatformCall::ViewportClear;
    Device* device = viewport->Alive() ? viewport->AttachedDevice() : nullptr;
    if (device != nullptr) {
        // Cast to the surface interface first, as a base's address can differ from the object's
        // own. It stays 0 without a device.
        entry.target =
            reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(device->Target()));
    }
    if (rects != nullptr && count > 0) {
        // Only the first rectangle is logged, as the caller gave it and not cut to the target;
        // count tells how many there were.
        entry.destination = RECT{rects[0].x1, rects[0].y1, rects[0].x2, rects[0].y2};
    }
    entry.flags = flags;
    entry.value = flags;
    entry.count = count;
    entry.result = result;
    DrawLogAppend(entry);
    return result;
}

HRESULT IDirect3DMaterial3::SetMaterial(D3DMATERIAL* material) {
    return GuardedCall(PlatformCall::MaterialSetMaterial, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->SetMaterialImpl(material); });
}

HRESULT IDirect3DMaterial3::GetMaterial(D3DMATERIAL* material) {
    return Impl(this)->GetMaterialImpl(material);
}

HRESULT IDirect3DMaterial3::GetHandle(IDirect3DDevice3* device, D3DMATERIALHANDLE* handle) {
    return GuardedCall(PlatformCall::MaterialGetHandle, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT {
                           // A null device stays null through the cast and is refused in
                           // GetHandleImpl.
                           return Impl(this)->GetHandleImpl(static_cast<Device*>(device), handle);
                       });
}
