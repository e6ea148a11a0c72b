// Device start, stop and focus, free texture memory and the Direct3D device type.
#include "engine/d3d/device_start.h"

#include "engine/d3d/immediate2d.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"
#include "engine/d3d/texture_formats.h"
#include "platform/win32/win32.h"

namespace {

// Brings the display up and takes it down again around one shared set of globals. DriverStart
// makes the DirectDraw and Direct3D interfaces, then either a full-screen flip chain with its
// device or a windowed primary surface with a clipper, learns the texture formats on a device and
// opens 2D drawing. The lasting objects are stored in driverGlobals as they are made, so
// DriverReleaseAll can undo a start that stopped halfway as well as end a normal DriverStop. The
// displayModeChanged and exclusiveMode flags tell it and DriverSetFocus what is still to be undone
// or redone.
constexpr char kDriverKey[] = "Software\\Engine3D\\Driver";

// Surfaces the device renders to, and their z buffers, must lie where the rasterizer can reach
// them: video memory for hardware, system memory for software.
DWORD SurfaceMemoryCaps() {
    return DriverIsHardware() ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
}

// DirectDraw rejects a description whose dwSize is not set, so each one used here starts from
// this, including those that GetSurfaceDesc fills.
DDSURFACEDESC2 EmptyDescription() {
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof(description);
    return description;
}

// Releases everything made so far, records the step's failure and answers 0.
int32_t FailStart(const char* text) {
    DriverFreeTextureFormats();
    DriverReleaseAll();
    DriverRaiseFailure(text);
    return 0;
}

// A failure that records nothing of its own.
int32_t FailStartQuietly() {
    DriverFreeTextureFormats();
    DriverReleaseAll();
    return 0;
}

// Full screen: exclusive level, display mode, flip chain with z buffer, the shared
// device with its viewport and background material. The failing step's text, or null.
const char* StartFullScreen() {
    // On failure nothing is released here: what was made stays in the globals, and DriverStart
    // passes the text to FailStart, which releases it.
    DriverGlobals& g = driverGlobals;
    DriverCameraExt& screen = g.screenCameraExt;
    const VideoModeInfo* mode = g.currentMode;

    // Set before the call, so DriverReleaseAll goes back to the normal level even if this step
    // fails.
    g.exclusiveMode = true;
    if (g.directDraw->SetCooperativeLevel(g.window, DriverCooperativeExclusive) != DD_OK)
        return "Failed to set Direct Draw Cooperative Level";
    if (g.directDraw->SetDisplayMode(mode->width, mode->height, mode->depth, 0, 0) != DD_OK)
        return "Failed to set Display Mode";
    // Set only once the mode has really changed, because it is what makes DriverReleaseAll restore
    // the desktop mode.
    g.displayModeChanged = true;

    DDSURFACEDESC2 chain = EmptyDescription();
    chain.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    chain.ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    // One back buffer is created together with the primary surface as part of the complex chain,
    // so it is fetched below and not created separately.
    chain.dwBackBufferCount = 1;
    if (g.directDraw->CreateSurface(&chain, &g.primary, nullptr) != DD_OK)
        return "Failed to create Primary Surface";
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    g.primary->GetAttachedSurface(&backCaps, &screen.renderTarget);
    // The description is read back from the surface, and its actual size then sets that of the z
    // buffer and the viewport.
    g.primaryDescription = EmptyDescription();
    g.primary->GetSurfaceDesc(&g.primaryDescription);

    if (!g.noZBuffer) {
        DDSURFACEDESC2 z = EmptyDescription();
        z.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        z.dwWidth = g.primaryDescription.dwWidth;
        z.dwHeight = g.primaryDescription.dwHeight;
        z.ddpfPixelFormat = g.currentSubSystem->zBufferFormat;
        z.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_3DDEVICE | SurfaceMemoryCaps();
        if (g.directDraw->CreateSurface(&z, &screen.zBuffer, nullptr) != DD_OK)
            return "Failed to create Z buffer Surface";
        g.zBufferDescription = EmptyDescription();
        screen.zBuffer->GetSurfaceDesc(&g.zBufferDescription);
        // The back buffer query above is not checked by itself, so a missing target is caught
        // here. The z buffer has to be attached before CreateDevice for the device to use it.
        if (screen.renderTarget == nullptr ||
            screen.renderTarget->AddAttachedSurface(screen.zBuffer) != DD_OK) {
            return "Failed to attach Z buffer surface";
        }
    }
    if (g.direct3D->CreateDevice(DriverSelectDeviceType(g.currentSubSystem), screen.renderTarget,
                                 &screen.device, nullptr) != D3D_OK) {
        return "Failed to create D3D3 Device";
    }
    if (g.direct3D->CreateViewport(&screen.viewport, nullptr) != D3D_OK)
        return "Failed to create viewport";
    // The viewport must belong to the device before its values can be set or it can be made
    // current.
    if (screen.device->AddViewport(screen.viewport) != D3D_OK)
        return "Failed to add viewport";
    D3DVIEWPORT2 viewport =
        DriverMakeViewport(g.primaryDescription.dwWidth, g.primaryDescription.dwHeight);
    if (screen.viewport->SetViewport2(&viewport) != D3D_OK ||
        screen.device->SetCurrentViewport(screen.viewport) != D3D_OK) {
        return "Failed to set the viewport";
    }
    // A black background. The material's handle is valid for this device only, and the viewport
    // refers to the material through that handle.
    screen.background[0] = screen.background[1] = screen.background[2] = 0;
    D3DMATERIAL material = DriverMakeMaterial(screen.background);
    D3DMATERIALHANDLE handle = 0;
    if (g.direct3D->CreateMaterial(&screen.material, nullptr) != D3D_OK ||
        screen.material->SetMaterial(&material) != D3D_OK ||
        screen.material->GetHandle(screen.device, &handle) != D3D_OK) {
        return "Failed to create background material";
    }
    if (screen.viewport->SetBackground(handle) != D3D_OK)
        return "Failed to set Background";
    return nullptr;
}

// Windowed: normal level, the primary surface and its clipper.
const char* StartWindowed() {
    // Makes no back buffer and no Direct3D device, so screen.device stays null, which sends
    // DriverStart to the temporary device for the texture formats.
    DriverGlobals& g = driverGlobals;
    if (g.directDraw->SetCooperativeLevel(g.window, DriverCooperativeNormal) != DD_OK)
        return "Failed to set cooperative level";
    DDSURFACEDESC2 primary = EmptyDescription();
    primary.dwFlags = DDSD_CAPS;
    primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (g.directDraw->CreateSurface(&primary, &g.primary, nullptr) != DD_OK)
        return "Failed to create Primary Surface";
    g.primaryDescription = EmptyDescription();
    g.primary->GetSurfaceDesc(&g.primaryDescription);
    if (g.directDraw->CreateClipper(0, &g.clipper, nullptr) != DD_OK)
        return "Failed to create Direct Draw clipper";
    g.primary->SetClipper(g.clipper);
    return nullptr;
}

// Releases in the reverse order of creation. After a set-up that failed partway, the later
// pointers are still the nulls DriverStart stored.
void ReleaseTemporaryDevice() {
    DriverCameraExt& screen = driverGlobals.screenCameraExt;
    DriverRelease(&screen.viewport);
    DriverRelease(&screen.device);
    DriverRelease(&screen.renderTarget);
}

// A 100 x 100 device for the texture-format set-up of a windowed start.
bool MakeTemporaryDevice() {
    DriverGlobals& g = driverGlobals;
    DriverCameraExt& screen = g.screenCameraExt;
    DDSURFACEDESC2 target = EmptyDescription();
    target.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    target.dwWidth = 100;
    target.dwHeight = 100;
    target.ddsCaps.dwCaps = DDSCAPS_3DDEVICE | DDSCAPS_OFFSCREENPLAIN | SurfaceMemoryCaps();
    D3DVIEWPORT2 viewport = DriverMakeViewport(100, 100);
    // The chain stops at the first step that fails, so each call can rely on the objects made
    // before it. They go into the same screenCameraExt slots a full-screen start fills.
    const bool made =
        g.directDraw->CreateSurface(&target, &screen.renderTarget, nullptr) == DD_OK &&
        g.direct3D->CreateDevice(DriverSelectDeviceType(g.currentSubSystem), screen.renderTarget,
                                 &screen.device, nullptr) == D3D_OK &&
        g.direct3D->CreateViewport(&screen.viewport, nullptr) == D3D_OK &&
        screen.device->AddViewport(screen.viewport) == D3D_OK &&
        screen.viewport->SetViewport2(&viewport) == D3D_OK &&
        screen.device->SetCurrentViewport(screen.viewport) == D3D_OK;
    if (!made)
        ReleaseTemporaryDevice();
    return made;
}

}  // namespace

// The clip volume is two units wide and scaled in height by h / w, so a unit covers as many pixels
// across as down. For 640 x 480, dvClipY is 0.75 and dvClipHeight 1.5: 640 / 2 and 480 / 1.5 both
// give 320 pixels a unit. The width must not be 0, as it is the divisor.
D3DVIEWPORT2 DriverMakeViewport(DWORD width, DWORD height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    D3DVIEWPORT2 viewport{};
    viewport.dwSize = sizeof(viewport);
    viewport.dwWidth = width;
    viewport.dwHeight = height;
    viewport.dvClipX = -1.0f;
    viewport.dvClipY = h / w;
    viewport.dvClipWidth = 2.0f;
    viewport.dvClipHeight = 2.0f * h / w;
    viewport.dvMinZ = 0.0f;
    viewport.dvMaxZ = 1.0f;
    return viewport;
}

// Reads three bytes and maps 0..255 to 0..1, so 255 gives 1.0 and 51 gives 0.2. Alpha and the
// other colours stay 0.
D3DMATERIAL DriverMakeMaterial(const uint8_t* rgb) {
    D3DMATERIAL material{};
    material.dwSize = sizeof(material);
    material.diffuse.r = static_cast<float>(rgb[0]) / 255.0f;
    material.diffuse.g = static_cast<float>(rgb[1]) / 255.0f;
    material.diffuse.b = static_cast<float>(rgb[2]) / 255.0f;
    material.dwRampSize = 1;
    return material;
}

// Hardware subsystems get the HAL device without a look at the registry. For the others, and for
// null, a nonzero RefRast value picks the reference rasterizer and anything else the RGB one.
const CLSID& DriverSelectDeviceType(const DriverSubSystem* subSystem) {
    if (subSystem != nullptr && subSystem->hardware != 0)
        return IID_IDirect3DHALDevice;
    DWORD value = 0;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // This call creates the key when it does not exist. If it fails, value stays 0 and the RGB
    // device is chosen.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, &disposition) == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        // The first query asks only for the type and size, so that nothing but a REG_DWORD is read
        // into the four bytes of value.
        if (RegQueryValueExA(key, "RefRast", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_DWORD) {
            size = sizeof(value);
            if (RegQueryValueExA(key, "RefRast", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size) != ERROR_SUCCESS) {
                value = 0;
            }
        }
        RegCloseKey(key);
    }
    return value != 0 ? IID_IDirect3DRefDevice : IID_IDirect3DRGBDevice;
}

// Answers 1 on success and 0 on failure. A current mode and subsystem must have been chosen
// beforehand.
int32_t DriverStart() {
    DriverGlobals& g = driverGlobals;
    if (g.currentMode == nullptr || g.currentSubSystem == nullptr) {
        DriverRaiseFailure("No video mode to start in");
        return 0;
    }
    // All flags and pointers are cleared before the first step that can fail, because
    // DriverReleaseAll looks at each of them and would otherwise act on leftovers.
    g.displayModeChanged = false;
    g.exclusiveMode = false;
    g.clipper = nullptr;
    g.primary = nullptr;
    DriverCameraExt& screen = g.screenCameraExt;
    screen.renderTarget = nullptr;
    screen.zBuffer = nullptr;
    screen.device = nullptr;
    screen.viewport = nullptr;
    screen.material = nullptr;
    // The shared entry starts as a ring of one, linked to itself.
    screen.next = &screen;
    screen.owner = nullptr;
    g.direct3D = nullptr;
    g.directDraw = nullptr;
    // Current during set-up only: a successful start resets it at the end, a failed one through
    // DriverReleaseAll.
    g.currentCameraExt = &screen;
    g.noZBuffer = g.currentSubSystem->zBufferLess != 0;

    IDirectDraw* directDraw = nullptr;
    if (DirectDrawCreate(g.currentSubSystem->driverGuid, &directDraw, nullptr) != DD_OK)
        return FailStart("Failed to create Direct Draw");
    const HRESULT query =
        directDraw->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&g.directDraw));
    // The first interface serves only to query IDirectDraw4, so its reference is dropped whether
    // or not the query worked.
    directDraw->Release();
    if (query != DD_OK) {
        // Nulled so that the clean-up in FailStart does not use an interface that was not
        // obtained.
        g.directDraw = nullptr;
        return FailStart("Failed to create Direct Draw4");
    }
    if (g.directDraw->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&g.direct3D)) !=
        DD_OK) {
        g.direct3D = nullptr;
        return FailStart("Failed to create D3D3");
    }

    const bool fullScreen = DriverFullScreen();
    if (const char* failure = fullScreen ? StartFullScreen() : StartWindowed())
        return FailStart(failure);

    // The texture formats are learnt on a device: the shared one, or a temporary one.
    if (screen.device != nullptr && screen.renderTarget != nullptr) {
        if (DriverSetupTextureFormats() == 0)
            return FailStartQuietly();
    } else {
        if (!MakeTemporaryDevice())
            return FailStartQuietly();
        const int32_t formats = DriverSetupTextureFormats();
        // Released before the result is looked at, so the temporary device goes on success and
        // failure alike.
        ReleaseTemporaryDevice();
        if (formats == 0)
            return FailStartQuietly();
    }
    DriverTexChainClear();
    if (DriverOpen2D() == 0)
        return FailStartQuietly();
    // Only a full-screen start still has a device here; the windowed one was temporary and is
    // already released.
    if (fullScreen)
        DriverResetRenderStates(screen.device);
    g.currentCameraExt = nullptr;
    return 1;
}

// Undoes DriverStart from the end backwards: 2D drawing closes and the formats go while the device
// and DirectDraw still exist, and those are released last.
int32_t DriverStop() {
    DriverClose2D();
    DriverFreeTextureFormats();
    // The core has dropped the rasters still alive without destroying them: what the
    // driver kept for them goes now (their surfaces go with DirectDraw below).
    DriverTexChainClear();
    DriverFreePixelFormatRefs();
    DriverReleaseAll();
    return 1;
}

// Also runs after a start that failed at any step, so any of these pointers may be null. Objects
// go before the interfaces that created them.
void DriverReleaseAll() {
    DriverGlobals& g = driverGlobals;
    DriverCameraExt& screen = g.screenCameraExt;
    DriverRelease(&screen.material);
    DriverRelease(&screen.viewport);
    DriverRelease(&screen.device);
    DriverRelease(&screen.zBuffer);
    // The back buffer goes with the flip chain; the reference the attachment query gave
    // is dropped first.
    DriverRelease(&screen.renderTarget);
    DriverRelease(&g.clipper);
    DriverRelease(&g.primary);
    // Both calls need DirectDraw, so they come before its release below. The display mode is
    // restored first, while the exclusive level is still held.
    if (g.directDraw != nullptr) {
        if (g.displayModeChanged)
            g.directDraw->RestoreDisplayMode();
        if (g.exclusiveMode)
            g.directDraw->SetCooperativeLevel(g.window, DriverCooperativeNormal);
    }
    g.displayModeChanged = false;
    g.exclusiveMode = false;
    DriverRelease(&g.direct3D);
    DriverRelease(&g.directDraw);
    // Only a reference to the shared entry is dropped; if another camera's entry is current, it is
    // left as it is.
    if (g.currentCameraExt == &screen)
        g.currentCameraExt = nullptr;
}

// Answers 0 when the driver is not started or a DirectDraw call fails. Windowed mode has nothing
// to switch and answers 1 at once.
int32_t DriverSetFocus(int32_t gained) {
    DriverGlobals& g = driverGlobals;
    if (g.directDraw == nullptr)
        return 0;
    if (!DriverFullScreen())
        return 1;
    if (gained == 0) {
        // displayModeChanged tells whether the mode is still ours, so a repeated loss of focus
        // does nothing. Each flag is cleared right after its own step succeeds, so if the level
        // change fails, exclusiveMode stays set and DriverReleaseAll still returns to the normal
        // level.
        if (g.displayModeChanged) {
            if (g.directDraw->RestoreDisplayMode() != DD_OK)
                return 0;
            g.displayModeChanged = false;
            if (g.directDraw->SetCooperativeLevel(g.window, DriverCooperativeNormal) != DD_OK)
                return 0;
            g.exclusiveMode = false;
        }
        return 1;
    }
    // Does nothing if the mode is already set, as on a gain without a loss before it. The
    // exclusive level comes first because changing the full-screen mode depends on it. If
    // SetDisplayMode fails, displayModeChanged stays false and the next gain tries both steps
    // again.
    if (!g.displayModeChanged) {
        if (g.directDraw->SetCooperativeLevel(g.window, DriverCooperativeExclusive) != DD_OK)
            return 0;
        g.exclusiveMode = true;
        const VideoModeInfo* mode = g.currentMode;
        if (g.directDraw->SetDisplayMode(mode->width, mode->height, mode->depth, 0, 0) != DD_OK)
            return 0;
        g.displayModeChanged = true;
        // Surfaces in video memory are lost across the switch. Restoring gives them their memory
        // back but not their pixels, so the managed textures are evicted afterwards.
        g.directDraw->RestoreAllSurfaces();
        DriverEvictManagedTextures();
    }
    return 1;
}

// Writes *out only on success. It needs the default 16-bit format, so it answers 0 until the
// texture formats have been set up.
int32_t DriverGetTextureMemorySize(uint32_t* out) {
    DriverGlobals& g = driverGlobals;
    const DriverTextureFormat* format = g.formatTable.default16;
    if (out == nullptr || g.directDraw == nullptr || format == nullptr)
        return 0;
    // The older interface is queried because its GetAvailableVidMem takes a plain DDSCAPS, a
    // single DWORD, where IDirectDraw4 wants a DDSCAPS2.
    IDirectDraw2* directDraw2 = nullptr;
    if (g.directDraw->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&directDraw2)) !=
        DD_OK) {
        return 0;
    }
    // Keeps only the memory kind and the texture bit of the format's caps. On hardware, texture,
    // video memory and mipmap bits would be cut to texture and video memory.
    const DWORD mask = DriverIsHardware()
                           ? DDSCAPS_NONLOCALVIDMEM | DDSCAPS_VIDEOMEMORY | DDSCAPS_TEXTURE
                           : DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE;
    DDSCAPS caps{format->surfaceTemplate.ddsCaps.dwCaps & mask};
    DWORD total = 0;
    DWORD free = 0;
    // The call returns both total and free bytes, and only the free count is passed on.
    const HRESULT result = directDraw2->GetAvailableVidMem(&caps, &total, &free);
    directDraw2->Release();
    if (result != DD_OK)
        return 0;
    *out = free;
    return 1;
}
