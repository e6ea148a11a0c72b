// The Direct3D 3 subset the driver calls: the Direct3D object reached through
// IDirectDraw4::QueryInterface (device enumeration, z-buffer formats, device, viewport and
// material creation, managed textures), the device that draws transformed and lit vertices
// with the software rasterizer, viewports with their background clear, materials and the
// texture interface of a texture surface.
#pragma once

#include "platform/directx/d3dtypes.h"
#include "platform/directx/ddraw.h"

extern const IID IID_IDirect3D3;
extern const IID IID_IDirect3DDevice3;
extern const IID IID_IDirect3DViewport3;
extern const IID IID_IDirect3DMaterial3;
extern const IID IID_IDirect3DTexture2;
// Device classes: all three run the software rasterizer; the reference class draws with the
// plain per-pixel path that the others are checked against.
extern const CLSID IID_IDirect3DHALDevice;
extern const CLSID IID_IDirect3DRGBDevice;
extern const CLSID IID_IDirect3DRefDevice;

using LPD3DENUMDEVICESCALLBACK = HRESULT (*)(GUID* guid, LPSTR description, LPSTR name,
                                             D3DDEVICEDESC* hardware, D3DDEVICEDESC* software,
                                             LPVOID context);
using LPD3DENUMPIXELFORMATSCALLBACK = HRESULT (*)(DDPIXELFORMAT* format, LPVOID context);

class IDirect3DDevice3;
class IDirect3DViewport3;
class IDirect3DMaterial3;
class IDirect3DTexture2;
namespace platform {
class Device;
class Viewport;
class Material;
}  // namespace platform

class IDirect3D3 : public ComUnknown<IDirect3D3, IID_IDirect3D3, platform::DirectDrawObject> {
  public:
    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK callback, LPVOID context);
    HRESULT EnumZBufferFormats(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback,
                               LPVOID context);
    // A device of one of the three classes on a 16- or 32-bit RGB surface made with
    // DDSCAPS_3DDEVICE; the z buffer attached to it then is the device's z buffer.
    HRESULT CreateDevice(REFCLSID deviceClass, IDirectDrawSurface4* target, IDirect3DDevice3** out,
                         IUnknown* outer);
    HRESULT CreateViewport(IDirect3DViewport3** out, IUnknown* outer);
    HRESULT CreateMaterial(IDirect3DMaterial3** out, IUnknown* outer);
    HRESULT EvictManagedTextures();

  protected:
    IDirect3D3() = default;
    ~IDirect3D3() = default;
};

class IDirect3DDevice3
    : public ComUnknown<IDirect3DDevice3, IID_IDirect3DDevice3, platform::Device> {
  public:
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context);
    HRESULT AddViewport(IDirect3DViewport3* viewport);
    HRESULT DeleteViewport(IDirect3DViewport3* viewport);
    HRESULT SetCurrentViewport(IDirect3DViewport3* viewport);
    HRESULT GetCurrentViewport(IDirect3DViewport3** out);
    HRESULT GetRenderTarget(IDirectDrawSurface4** out);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value);
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value);
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value);
    HRESULT SetLightState(D3DLIGHTSTATETYPE state, DWORD value);
    HRESULT SetTexture(DWORD stage, IDirect3DTexture2* texture);
    HRESULT GetTexture(DWORD stage, IDirect3DTexture2** out);
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD vertexFormat, LPVOID vertices,
                          DWORD vertexCount, DWORD flags);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD vertexFormat, LPVOID vertices,
                                 DWORD vertexCount, WORD* indices, DWORD indexCount, DWORD flags);

  protected:
    IDirect3DDevice3() = default;
    ~IDirect3DDevice3() = default;
};

class IDirect3DViewport3
    : public ComUnknown<IDirect3DViewport3, IID_IDirect3DViewport3, platform::Viewport> {
  public:
    HRESULT SetViewport2(D3DVIEWPORT2* viewport);
    HRESULT GetViewport2(D3DVIEWPORT2* viewport);
    HRESULT SetBackground(D3DMATERIALHANDLE material);
    HRESULT GetBackground(D3DMATERIALHANDLE* material, BOOL* valid);
    // Fills the rectangles (clipped to the viewport and the render target) with the
    // background material's diffuse colour and, with D3DCLEAR_ZBUFFER, the z buffer with its
    // largest value.
    HRESULT Clear(DWORD count, D3DRECT* rects, DWORD flags);

  protected:
    IDirect3DViewport3() = default;
    ~IDirect3DViewport3() = default;
};

class IDirect3DMaterial3
    : public ComUnknown<IDirect3DMaterial3, IID_IDirect3DMaterial3, platform::Material> {
  public:
    HRESULT SetMaterial(D3DMATERIAL* material);
    HRESULT GetMaterial(D3DMATERIAL* material);
    // The material's handle on a device: a 32-bit index into the device's material table
    // (never 0), the same for every call on one device.
    HRESULT GetHandle(IDirect3DDevice3* device, D3DMATERIALHANDLE* handle);

  protected:
    IDirect3DMaterial3() = default;
    ~IDirect3DMaterial3() = default;
};

// The texture side of a texture surface (IDirectDrawSurface4::QueryInterface with
// IID_IDirect3DTexture2): it shares the surface's reference count.
class IDirect3DTexture2
    : public ComUnknown<IDirect3DTexture2, IID_IDirect3DTexture2, platform::Surface> {
  protected:
    IDirect3DTexture2() = default;
    ~IDirect3DTexture2() = default;
};
