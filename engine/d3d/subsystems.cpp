// Display subsystems and video modes.
#include "engine/d3d/subsystems.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/d3d/device_start.h"
#include "engine/d3d/driver_state.h"

namespace {

// Finds the Direct3D devices of the installed display drivers and keeps the list of video modes
// the chosen one can use. DriverOpen starts the enumeration; its callback opens each driver and
// passes it to DriverAddSubSystems, where FindDevice runs nested device and z-buffer enumerations
// that report through a DriverDeviceSearch. DriverBuildVideoModeList then collects modes through
// DriverAddVideoMode, which measures them against the current subsystem, so that must be set
// first. Results live in driverGlobals, which holds the current subsystem and mode both as an
// index and as a pointer into their tables.
constexpr uint32_t kDefaultVideoMemory = 0x1000000;  // when the query fails: 16 MB

// The context of one device enumeration.
struct DriverDeviceSearch {
    // Set once a device is usable: it needs no z buffer, or it offered at least one z-buffer
    // format.
    int32_t found;
    int32_t zBufferLess;
    DDPIXELFORMAT zBufferFormat;
    IDirect3D3* d3d;
    D3DDEVICEDESC description;
};

bool HasRgbPerspective(const D3DDEVICEDESC* description) {
    return (description->dcmColorModel & D3DCOLOR_RGB) != 0 &&
           (description->dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_PERSPECTIVE) != 0;
}

// The smallest depth of at least 16 bits, else the first format offered.
HRESULT DriverEnumZBufferFormatCallback(DDPIXELFORMAT* format, void* context) {
    auto* search = static_cast<DriverDeviceSearch*>(context);
    // In DDPIXELFORMAT this field shares its storage with dwZBufferBitDepth, so it reads the
    // z-buffer depth here.
    const DWORD bits = format->dwRGBBitCount;
    const DWORD taken = search->zBufferFormat.dwRGBBitCount;
    bool take;
    if (search->found == 0)
        take = true;
    else if (taken < 16)
        take = bits >= 16;
    else
        take = bits >= 16 && bits < taken;
    // Offered 32, 16 and 24 bits in that order, a fresh search takes 32, replaces it with 16 and
    // keeps 16.
    if (take) {
        search->zBufferFormat = *format;
        search->found = 1;
    }
    return D3DENUMRET_OK;
}

// When a device offers no z-buffer format, found stays 0 in a fresh search, so a later device can
// still take its place.
void DriverRecordDevice(DriverDeviceSearch* search, const D3DDEVICEDESC* description,
                        GUID* deviceGuid) {
    search->description = *description;
    // Such a device removes hidden surfaces without a z buffer, so no format is looked for and
    // found is set directly.
    if ((description->dpcTriCaps.dwRasterCaps & D3DPRASTERCAPS_ZBUFFERLESSHSR) != 0) {
        search->found = 1;
        search->zBufferLess = 1;
        return;
    }
    search->zBufferLess = 0;
    search->d3d->EnumZBufferFormats(*deviceGuid, DriverEnumZBufferFormatCallback, search);
}

HRESULT DriverEnumSoftwareDeviceCallback(GUID* guid, LPSTR, LPSTR name, D3DDEVICEDESC*,
                                         D3DDEVICEDESC* software, void* context) {
    auto* search = static_cast<DriverDeviceSearch*>(context);
    // This device is taken by name, without the HasRgbPerspective test and even after another was
    // found; other software devices count only while nothing is found.
    if (name != nullptr && std::strcmp(name, "Reference Rasterizer") == 0) {
        DriverRecordDevice(search, software, guid);
    } else if (search->found == 0 && HasRgbPerspective(software)) {
        DriverRecordDevice(search, software, guid);
    }
    return D3DENUMRET_OK;
}

HRESULT DriverEnumHardwareDeviceCallback(GUID* guid, LPSTR, LPSTR, D3DDEVICEDESC* hardware,
                                         D3DDEVICEDESC*, void* context) {
    auto* search = static_cast<DriverDeviceSearch*>(context);
    if (search->found == 0 && HasRgbPerspective(hardware))
        DriverRecordDevice(search, hardware, guid);
    return D3DENUMRET_OK;
}

// Searches the display driver's devices for one of the kind; fills the entry when found.
bool FindDevice(IDirectDraw4* directDraw, DriverSubSystem* entry, bool hardware) {
    DriverDeviceSearch search{};
    if (directDraw->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&search.d3d)) != DD_OK)
        return false;
    search.d3d->EnumDevices(
        hardware ? DriverEnumHardwareDeviceCallback : DriverEnumSoftwareDeviceCallback, &search);
    // The device callbacks use search.d3d, so it is released only after EnumDevices has returned.
    DriverRelease(&search.d3d);
    if (search.found == 0)
        return false;
    entry->zBufferLess = static_cast<uint32_t>(search.zBufferLess);
    entry->description = search.description;
    entry->zBufferFormat = search.zBufferFormat;
    return true;
}

// Software is tried before hardware, so a driver's hardware entry follows its software one, and
// DriverOpen, which takes the last entry of the table, prefers it.
void DriverAddSubSystems(IDirectDraw4* directDraw, GUID* guid, const char* description,
                         const char* driverName) {
    DDSCAPS2 caps{
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM, 0, 0,
        0};
    DWORD total = 0;
    DWORD free = 0;
    const uint32_t videoMemory =
        directDraw->GetAvailableVidMem(&caps, &total, &free) == DD_OK ? total : kDefaultVideoMemory;
    const bool named = driverName != nullptr && driverName[0] != '\0';
    for (const bool hardware : {false, true}) {
        // The entry is built in place in the next free slot and counted only when complete. After
        // a failed search the next candidate clears and reuses the slot.
        DriverSubSystem* entry = &driverGlobals.subSystems[driverGlobals.subSystemCount];
        *entry = DriverSubSystem{};
        if (!FindDevice(directDraw, entry, hardware))
            continue;
        // driverGuid points at the copy inside the entry, so an entry must stay in its slot: a
        // copy of it would still point at the old one. The primary display driver comes with a
        // null GUID, and driverGuid then stays null, which DriverBuildVideoModeList tests for.
        if (guid != nullptr) {
            entry->guid = *guid;
            entry->driverGuid = &entry->guid;
        }
        entry->hardware = hardware ? 1 : 0;
        entry->videoMemory = videoMemory;
        const char* kind = hardware ? "H/W" : "S/W";
        if (named) {
            std::snprintf(entry->name, sizeof(entry->name), "%s (%s) %s", description, driverName,
                          kind);
        } else {
            std::snprintf(entry->name, sizeof(entry->name), "%s %s", description, kind);
        }
        ++driverGlobals.subSystemCount;
    }
}

// Opens the display driver of a GUID as IDirectDraw4 (with a new reference), or null.
IDirectDraw4* CreateDirectDraw4(GUID* guid) {
    IDirectDraw* directDraw = nullptr;
    if (DirectDrawCreate(guid, &directDraw, nullptr) != DD_OK)
        return nullptr;
    IDirectDraw4* directDraw4 = nullptr;
    const HRESULT result =
        directDraw->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&directDraw4));
    // The IDirectDraw4 interface holds its own reference, so the first one is dropped whether or
    // not the query succeeded.
    directDraw->Release();
    return result == DD_OK ? directDraw4 : nullptr;
}

BOOL DriverEnumDisplayDriverCallback(GUID* guid, LPSTR description, LPSTR driverName, void*) {
    // Each driver adds at most two subsystems: the table never overflows.
    if (driverGlobals.subSystemCount >= DriverMaxSubSystems - 1)
        return TRUE;
    IDirectDraw4* directDraw = CreateDirectDraw4(guid);
    if (directDraw == nullptr)
        return TRUE;
    DDCAPS driverCaps{};
    DDCAPS emulationCaps{};
    driverCaps.dwSize = sizeof(DDCAPS);
    emulationCaps.dwSize = sizeof(DDCAPS);
    // The capabilities serve only as a gate: a driver that cannot report them adds no subsystem.
    if (directDraw->GetCaps(&driverCaps, &emulationCaps) == DD_OK)
        DriverAddSubSystems(directDraw, guid, description, driverName);
    directDraw->Release();
    return TRUE;
}

// The result of DriverAddVideoMode is ignored, so a refused mode is left out and the enumeration
// goes on.
HRESULT DriverEnumDisplayModeCallback(DDSURFACEDESC2* description, void*) {
    DriverAddVideoMode(description, VideoModeFullScreen);
    return DDENUMRET_OK;
}

// currentMode points into the freed block, so it is cleared along with the list. Index -1 means no
// mode is current.
void FreeModeList() {
    DriverFree(driverGlobals.modes);
    driverGlobals.modes = nullptr;
    driverGlobals.modeCount = 0;
    driverGlobals.currentModeIndex = -1;
    driverGlobals.currentMode = nullptr;
}

// Other bit counts, such as 15, give 0, which DriverAddVideoMode refuses.
uint32_t RenderDepthBit(DWORD bits) {
    switch (bits) {
        case 8:
            return DDBD_8;
        case 16:
            return DDBD_16;
        case 24:
            return DDBD_24;
        case 32:
            return DDBD_32;
        default:
            return 0;
    }
}

}  // namespace

int32_t DriverAddVideoMode(const DDSURFACEDESC2* description, uint32_t flags) {
    const DDPIXELFORMAT& format = description->ddpfPixelFormat;
    // Palettised modes can carry DDPF_RGB too, so that flag alone does not rule them out.
    constexpr DWORD kPalettised = DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 |
                                  DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8 |
                                  DDPF_PALETTEINDEXEDTO8;
    if ((format.dwFlags & DDPF_RGB) == 0 || (format.dwFlags & kPalettised) != 0)
        return 0;
    const uint32_t depthBit = RenderDepthBit(format.dwRGBBitCount);
    if (depthBit == 0 || (DriverDeviceDescription()->dwDeviceRenderBitDepth & depthBit) == 0)
        return 0;
    // At 32 bits, 1600 x 1200 needs 1600 * 1200 * 4 * 3 = 23040000 bytes and is refused with
    // 16777216 bytes of video memory, while 1024 x 768 needs 9437184 and fits. The product is
    // taken in 64 bits so that it does not wrap at 32. A windowed mode skips this test.
    if ((flags & VideoModeFullScreen) != 0) {
        // Front, back and z buffer.
        const uint64_t bytes = uint64_t{description->dwWidth} * description->dwHeight *
                               ((format.dwRGBBitCount + 7) / 8) * 3;
        const DriverSubSystem* subSystem = driverGlobals.currentSubSystem;
        if (subSystem == nullptr || bytes > subSystem->videoMemory)
            return 0;
    }
    const auto count = static_cast<size_t>(driverGlobals.modeCount);
    // The block may move as it grows, so currentMode must not point into it while modes are being
    // added. On failure the stored pointer and count are left alone.
    auto* modes = static_cast<VideoModeInfo*>(
        DriverReallocate(driverGlobals.modes, (count + 1) * sizeof(VideoModeInfo)));
    if (modes == nullptr)
        return 0;
    modes[count] =
        VideoModeInfo{description->dwWidth, description->dwHeight, format.dwRGBBitCount, flags};
    driverGlobals.modes = modes;
    ++driverGlobals.modeCount;
    return 1;
}

// Works through a temporary DirectDraw object of its own. Without a subsystem, an openable driver
// or an accepted mode, the list ends empty and the index stays -1.
void DriverBuildVideoModeList() {
    FreeModeList();
    const DriverSubSystem* subSystem = driverGlobals.currentSubSystem;
    IDirectDraw4* directDraw =
        subSystem != nullptr ? CreateDirectDraw4(subSystem->driverGuid) : nullptr;
    if (directDraw != nullptr) {
        // The desktop is a windowed mode of the primary display driver only.
        if (subSystem->driverGuid == nullptr &&
            directDraw->SetCooperativeLevel(driverGlobals.window, DriverCooperativeNormal) ==
                DD_OK) {
            // Asking for the primary surface by its caps alone gives the one the desktop is shown
            // on, so its description carries the desktop's size and pixel format.
            DDSURFACEDESC2 description{};
            description.dwSize = sizeof(description);
            description.dwFlags = DDSD_CAPS;
            description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
            IDirectDrawSurface4* primary = nullptr;
            if (directDraw->CreateSurface(&description, &primary, nullptr) == DD_OK) {
                DDSURFACEDESC2 desktop{};
                desktop.dwSize = sizeof(desktop);
                if (primary->GetSurfaceDesc(&desktop) == DD_OK)
                    DriverAddVideoMode(&desktop, 0);
                primary->Release();
            }
        }
        directDraw->EnumDisplayModes(0, nullptr, nullptr, DriverEnumDisplayModeCallback);
        directDraw->Release();
    }
    // The pointer is taken only now that the list has stopped growing.
    if (driverGlobals.modeCount > 0) {
        driverGlobals.currentModeIndex = 0;
        driverGlobals.currentMode = &driverGlobals.modes[0];
    }
}

int32_t DriverOpen(const HWND* window) {
    if (window == nullptr)
        return 0;
    // Counting from 0 again makes a second open replace the table instead of extending it.
    driverGlobals.subSystemCount = 0;
    driverGlobals.window = *window;
    if (DirectDrawEnumerateA(DriverEnumDisplayDriverCallback, driverGlobals.subSystems) != DD_OK ||
        driverGlobals.subSystemCount == 0) {
        return 0;
    }
    // The subsystem has to be current before the list is built, because its GUID selects the
    // driver and its video memory limits the full-screen modes. An empty mode list does not make
    // the open fail.
    driverGlobals.currentSubSystemIndex = driverGlobals.subSystemCount - 1;
    driverGlobals.currentSubSystem = &driverGlobals.subSystems[driverGlobals.currentSubSystemIndex];
    DriverBuildVideoModeList();
    return 1;
}

// The subsystem table and the current subsystem stay as they are.
int32_t DriverClose() {
    FreeModeList();
    return 1;
}

int32_t DriverGetNumVideoModes(int32_t* out) {
    if (out == nullptr)
        return 0;
    *out = driverGlobals.modeCount;
    return 1;
}

// Hands out a copy, which outlives a rebuild of the list.
int32_t DriverGetVideoModeInfo(VideoModeInfo* out, int32_t index) {
    if (out == nullptr)
        return 0;
    if (index < 0 || index >= driverGlobals.modeCount)
        return 0;
    *out = driverGlobals.modes[index];
    return 1;
}

int32_t DriverSetVideoMode(int32_t index) {
    if (driverGlobals.directDraw != nullptr || index < 0 || index >= driverGlobals.modeCount)
        return 0;
    driverGlobals.currentModeIndex = index;
    driverGlobals.currentMode = &driverGlobals.modes[index];
    return 1;
}

// Gives -1 while no mode is current, still with the result 1.
int32_t DriverGetCurrentVideoMode(int32_t* out) {
    if (out == nullptr)
        return 0;
    *out = driverGlobals.currentModeIndex;
    return 1;
}

int32_t DriverGetNumSubSystems(int32_t* out) {
    if (out == nullptr)
        return 0;
    *out = driverGlobals.subSystemCount;
    return 1;
}

// A bad index raises a failure as well as returning 0; a null out only returns 0.
int32_t DriverGetSubSystemInfo(SubSystemInfo* out, int32_t index) {
    if (out == nullptr)
        return 0;
    if (index < 0 || index >= driverGlobals.subSystemCount) {
        DriverRaiseFailure("Invalid subsystem number");
        return 0;
    }
    std::memcpy(out->name, driverGlobals.subSystems[index].name, sizeof(out->name));
    return 1;
}

int32_t DriverGetCurrentSubSystem(int32_t* out) {
    if (out == nullptr)
        return 0;
    *out = driverGlobals.currentSubSystemIndex;
    return 1;
}

int32_t DriverSetSubSystem(int32_t index) {
    if (index < 0 || index >= driverGlobals.subSystemCount) {
        DriverRaiseFailure("Invalid Subsystem number");
        return 0;
    }
    // The subsystem of a started device cannot change under it.
    if (driverGlobals.directDraw != nullptr)
        return 0;
    driverGlobals.currentSubSystemIndex = index;
    driverGlobals.currentSubSystem = &driverGlobals.subSystems[index];
    // The old modes belonged to the previous subsystem. Rebuilding makes mode 0 current again, so
    // a mode has to be chosen after the subsystem.
    DriverBuildVideoModeList();
    return 1;
}

int32_t DriverGetMaxTextureSize(uint32_t* out) {
    if (out == nullptr)
        return 0;
    // The smaller limit is given, so that a square texture of that side meets both: 2048 by 1024
    // gives 1024.
    const D3DDEVICEDESC* description = DriverDeviceDescription();
    *out = description->dwMaxTextureWidth < description->dwMaxTextureHeight
               ? description->dwMaxTextureWidth
               : description->dwMaxTextureHeight;
    return 1;
}
