// The Direct3D 3 object, reached through IDirectDraw4::QueryInterface: device enumeration,
// z-buffer formats and managed textures.
#pragma once

#include "platform/d3dtypes.h"
#include "platform/ddraw.h"

// Identifiers for requesting the Direct3D 3 interface and naming a device class, with the
// interface itself, whose enumerations report through the caller's callbacks.
extern const IID IID_IDirect3D3;
// Device classes: all three run the software rasterizer.
extern const CLSID IID_IDirect3DHALDevice;
extern const CLSID IID_IDirect3DRGBDevice;
extern const CLSID IID_IDirect3DRefDevice;

using LPD3DENUMDEVICESCALLBACK = HRESULT (*)(GUID* guid, LPSTR description, LPSTR name,
                                             D3DDEVICEDESC* hardware, D3DDEVICEDESC* software,
                                             LPVOID context);
using LPD3DENUMPIXELFORMATSCALLBACK = HRESULT (*)(DDPIXELFORMAT* format, LPVOID context);

// No method here is virtual, so a call through this type binds to its own definition; a derived
// class's method of the same name would hide it, not override it.
class IDirect3D3 {
  public:
    HRESULT QueryInterface(REFIID iid, void** out);
    ULONG AddRef();
    ULONG Release();
    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK callback, LPVOID context);
    HRESULT EnumZBufferFormats(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback,
                               LPVOID context);
    HRESULT EvictManagedTextures();

  protected:
    // Protected, as is the non-virtual destructor: outside code can neither create nor delete an
    // object through this type.
    IDirect3D3() = default;
    ~IDirect3D3() = default;
};
