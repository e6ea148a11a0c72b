// The driver's process-wide state and the records its modules share.
//
// The driver is one process-wide device: everything it keeps lives in the single
// DriverGlobals record below, grouped by the module that looks after each part (display
// subsystems and modes, the DirectX objects of a started device, surface templates and
// texture formats, the render-state cache and fog tables, the 2D buffers, the
// immediate-3D module). Each module's functions are declared in its own header; this one
// only holds the records, the memory functions the engine handed over at register, and
// the driver's error reporting.
//
// Fields start zeroed (null, false, 0) except where DriverGlobalsInitial gives a start
// value. Most of the record is rebuilt by open and start; the colour-key thresholds and
// the render order are meant to last from load to exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/core/device.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "engine/d3d/software/software_pixels.h"
#include "platform/directx/d3d.h"
#include "platform/directx/ddraw.h"

struct Camera;
struct DriverRasterExt;
struct DriverDeferredList;
struct DriverTexChainElement;
struct InstancedData;
struct Immediate3DVertex;

// At most this many display subsystems (each display driver adds at most two).
constexpr int32_t DriverMaxSubSystems = 10;
constexpr size_t DriverSubSystemNameSize = 80;

// One display subsystem: a display driver with the Direct3D device that renders for it,
// software (S/W) or hardware (H/W). Entries live in the table of DriverGlobals and are
// never copied (driverGuid points into the entry).
struct DriverSubSystem {
    GUID* driverGuid;  // null for the primary display driver, else &guid
    GUID guid;
    char name[DriverSubSystemNameSize];
    DDPIXELFORMAT zBufferFormat;
    uint32_t zBufferLess;  // the device removes hidden surfaces without a z buffer
    uint32_t hardware;     // 0 software, 1 hardware
    D3DDEVICEDESC description;
    uint32_t videoMemory;  // local video memory for primary 3D surfaces
};

// The driver's data inside every camera (camera plugin 0x40C), and the type of the
// screen camera extension: the drawing device, its viewport and background material,
// and the ring of the extensions that share one device.
struct DriverCameraExt {
    IDirectDrawSurface4* renderTarget;
    IDirectDrawSurface4* zBuffer;  // null when none
    IDirect3DDevice3* device;
    IDirect3DViewport3* viewport;
    IDirect3DMaterial3* material;
    uint8_t background[4];   // the colour last given to the background material
    DriverCameraExt* next;   // ring of the extensions sharing the device (itself when alone)
    DriverRasterExt* owner;  // the frame buffer root's data the device was made for
};
static_assert(std::is_trivially_copyable_v<DriverCameraExt>);

// A pixel layout shared by a raster and its sub-rasters. The driver keeps every record
// it hands out on a list, so that those of rasters still alive when the engine stops
// (the core drops such rasters without destroying them) are freed at the device's stop.
struct DriverPixelFormatRef {
    int32_t references;
    DDPIXELFORMAT format;  // a non-zero FourCC marks a compressed raster
    LinkNode link;         // in the driver's list of live records
};

// The driver's data inside every raster (raster plugin 0x40C).
struct DriverRasterExt {
    uint8_t background[4];         // on a frame buffer's root: the colour it was last cleared to
    uint32_t sourceColourKey;      // the surface was made with a source colour key
    IDirectDrawSurface4* surface;  // level 0; a sub-raster holds its parent's, not owning it
    IDirect3DTexture2* texture;    // texture interface of a texture raster's surface
    DriverPixelFormatRef* pixelFormat;
    IDirectDrawPalette* palette;   // a palettised texture's palette
    DriverCameraExt* firstCamera;  // the first camera bound to this raster as frame buffer
    uint8_t lockedLevel;
};
static_assert(std::is_trivially_copyable_v<DriverRasterExt>);

// One texture format the device offers: the description a texture of it is made from.
struct DriverTextureFormat {
    DDSURFACEDESC2 surfaceTemplate;
    uint32_t paletteCaps;  // DDPCAPS flags of the texture's palette; 0 when not palettised
    uint32_t code;         // its RasterFormat code
    DriverTextureFormat* next;
};

// The formats kept per well-known code.
enum DriverFormatSlot : int32_t {
    DriverSlot565,
    DriverSlot4444,
    DriverSlot1555,
    DriverSlot555,
    DriverSlot8888,
    DriverSlot888,
    DriverSlotPal4,
    DriverSlotPal8,
    DriverSlotPal4Alpha,
    DriverSlotPal8Alpha,
    DriverSlotCount
};

// Image depths of the chosen-format table (its columns are the TextureAlphaClass values).
enum DriverDepthRow : int32_t {
    DriverRowDepth4,
    DriverRowDepth8,
    DriverRowDepth32,
    DriverRowCount
};

struct DriverTextureFormatTable {
    DriverTextureFormat* preferredPal8;
    DriverTextureFormat* preferredPal4;
    DriverTextureFormat* preferred8888;
    DriverTextureFormat* preferred888;
    DriverTextureFormat* default16;
    DriverTextureFormat* chosen[DriverRowCount][3];  // [depth row][alpha class - 1]
};

// The render states as the current device has them, and the derived ones.
struct DriverRenderStateStore {
    uint32_t vertexAlpha;
    uint32_t textureHasAlpha;
    uint32_t perspective;
    uint32_t zTest;
    uint32_t zWrite;
    uint32_t shadeMode;  // D3DSHADE_FLAT or D3DSHADE_GOURAUD
    uint32_t srcBlend;
    uint32_t destBlend;
    uint32_t fogEnable;
    uint32_t fogColour;
    uint32_t alphaBlend;
    uint32_t colourKey;
    uint32_t alphaTest;
    uint32_t addressMode;
    uint32_t borderColour;
    uint32_t magFilter;
    uint32_t minFilter;
    uint32_t mipFilter;
    uint32_t colourOp;
    uint32_t alphaOp;
    Raster* textureRaster;
    uint32_t fogType;
    float fogDensity;
    uint8_t fogTable[256];  // the active table
    uint32_t deferTranslucent;
};

// The seventeen cached words that a deferred record carries. A flush re-applies fifteen of
// them; the colour and alpha operations follow from the texture raster and vertex alpha.
struct DriverRenderStateSnapshot {
    uint32_t vertexAlpha;
    uint32_t perspective;
    uint32_t zTest;
    uint32_t zWrite;
    uint32_t shadeMode;
    uint32_t srcBlend;
    uint32_t destBlend;
    uint32_t fogEnable;
    uint32_t fogColour;
    uint32_t addressMode;
    uint32_t borderColour;
    uint32_t magFilter;
    uint32_t minFilter;
    uint32_t mipFilter;
    uint32_t colourOp;
    uint32_t alphaOp;
    Raster* textureRaster;
};

// The fog tables: how much fog (0 none, 255 full) at each of 256 steps, and the vertex
// specular words that carry the Direct3D fog factor (255 none) in their alpha byte.
struct DriverFogState {
    uint8_t linear[256];
    uint8_t exponential[256];
    uint8_t exponentialSquared[256];
    uint32_t specular[256];
    float start;        // camera-space depth where fog begins
    float cachedFar;    // the far distance the exponential tables were built for (fog end)
    float linearScale;  // 255 / (far - start)
};

// The target of raster copies and clears (StandardFunctionRasterSetContext): the context
// raster, its position in its root surface and the clip rectangle {0, 0, width, height}.
// Lasts from load to exit; destroying the context raster empties it.
struct DriverBlitContext {
    Raster* raster;
    int32_t offsetX;
    int32_t offsetY;
    Rect clip;
};

// The 2D drawing and deferral buffers, from device start to stop.
struct DriverPrimitivePiece;
struct Driver2DState {
    DriverDeferredList* deferred;
    DriverPrimitivePiece* pieces;
    uint32_t pieceCapacity;
    uint32_t pieceCount;  // filled during a flush
    uint32_t pieceTotal;  // primitive counts of the records appended since the last flush
    uint16_t* runIndices;
    uint32_t runCapacity;
    uint16_t* remap;     // indexed deferral: vertex remap table
    uint16_t* usedList;  // indexed deferral: vertices in order of first use
    uint32_t workCapacity;
};

// The immediate-3D module (engine plugin 0x40E).
constexpr int32_t Immediate3DMaxLevels = 10;
using Immediate3DTexCoordFunction = void (*)(InstancedData* context);

struct Immediate3DTransformLevel {
    Immediate3DTexCoordFunction texCoordFunction;
    uint32_t clipOr;
    uint32_t clipAnd;  // non-zero: every vertex lies outside one same plane
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t usedCount;  // vertexCount plus the vertices the clipper added in a draw
};

struct Immediate3DIndexBuffer {
    uint16_t* data;
    uint32_t capacity;
    uint32_t count;
};

// Clipper slots (triangle clip-cull test, screen-cull test, triangle and line clippers)
// and draw slots (begin, append triangle, append line, flush).
using Immediate3DCullTest = int32_t (*)(int32_t i0, int32_t i1, int32_t i2);
using Immediate3DTriangleClipper = void (*)(int32_t i0, int32_t i1, int32_t i2);
using Immediate3DLineClipper = void (*)(int32_t i0, int32_t i1);
using Immediate3DBeginFunction = Immediate3DTransformLevel* (*)();
using Immediate3DAppendTriangleFunction = void (*)(int32_t i0, int32_t i1, int32_t i2);
using Immediate3DAppendLineFunction = void (*)(int32_t i0, int32_t i1);
using Immediate3DFlushFunction = void (*)();
using Immediate3DClipperSelector = void (*)(uint32_t projection);
using Immediate3DTexCoordSelectorFunction = void (*)(int32_t mode);

struct Immediate3DState {
    Immediate2DVertex* screenVertices;
    Immediate3DVertex* cameraVertices;
    uint32_t capacity;  // vertices both arrays hold
    Immediate3DTransformLevel levels[Immediate3DMaxLevels];
    uint32_t levelCount;
    Immediate3DTransformLevel* currentLevel;
    Immediate2DVertex* currentScreen;  // the current level's first vertex in each array
    Immediate3DVertex* currentCamera;
    Immediate3DIndexBuffer triangles;
    Immediate3DIndexBuffer lines;
    uint8_t* clipFlagBits;
    uint32_t clipFlagCapacity;  // in vertices
    // Projection values, copied at each camera begin.
    float zScale;
    float zShift;
    float width;
    float height;
    float xOffset;
    float yOffset;
    float nearClip;
    float farClip;
    float zBufferNear;
    float zBufferFar;
    Immediate3DCullTest clipCullTest;
    Immediate3DCullTest screenCullTest;
    Immediate3DTriangleClipper triangleClipper;
    Immediate3DLineClipper lineClipper;
    Immediate3DBeginFunction begin;
    Immediate3DAppendTriangleFunction appendTriangle;
    Immediate3DAppendLineFunction appendLine;
    Immediate3DFlushFunction flush;
    Immediate3DClipperSelector clipperSelector;
    Immediate3DTexCoordSelectorFunction texCoordSelector;
    InstancedData* workContext;  // the immediate pipeline's context, with its matrix
};

struct DriverGlobals {
    // Display subsystems and video modes.
    HWND window;
    DriverSubSystem subSystems[DriverMaxSubSystems];
    int32_t subSystemCount;
    int32_t currentSubSystemIndex;
    DriverSubSystem* currentSubSystem;
    VideoModeInfo* modes;
    int32_t modeCount;
    int32_t currentModeIndex;  // -1: none
    VideoModeInfo* currentMode;
    // What register received.
    const MemoryFunctions* memory;
    DeviceTable* engineTable;
    int32_t rasterExtOffset;
    int32_t cameraExtOffset;
    // The started device.
    IDirectDraw4* directDraw;
    IDirect3D3* direct3D;
    IDirectDrawSurface4* primary;
    IDirectDrawClipper* clipper;
    DDSURFACEDESC2 primaryDescription;
    DDSURFACEDESC2 zBufferDescription;
    DriverCameraExt screenCameraExt;
    DriverCameraExt* currentCameraExt;
    Camera* currentCamera;
    bool displayModeChanged;
    bool exclusiveMode;
    bool noZBuffer;
    bool flipPending;
    bool fpuSinglePrecision;
    int32_t renderOrder;  // deferred replay: 1 first to last, 2 last to first
    // Surface templates and texture formats.
    DDSURFACEDESC2 zBufferTemplate;
    uint32_t zBufferFormatCode;
    DDSURFACEDESC2 cameraTemplate;
    uint32_t cameraFormatCode;
    DDSURFACEDESC2 normalTemplate;
    FreeList* textureFormatFreeList;
    DriverTextureFormat* textureFormats;  // newest first
    DriverTextureFormat* formatSlots[DriverSlotCount];
    DriverTextureFormatTable formatTable;
    // Rasters: the texture chain.
    DriverTexChainElement* texChain;
    // Render states, fog and pixel conversion.
    DriverRenderStateStore renderStates;
    bool alphaTestUsable;
    DriverFogState fog;
    DriverKeyThresholds keyThresholds;  // raised by the texture validation
    DriverChannelLayout channelLayout;  // for DriverPackPixel and DriverUnpackPixel
    DriverBlitContext blitContext;
    Driver2DState draw2D;
    Immediate3DState immediate3D;
};

extern DriverGlobals driverGlobals;

// The load-time values (render order 2, no video mode, thresholds 8).
DriverGlobals DriverGlobalsInitial();

// Allocation through the memory functions the engine handed over at register (null
// before register).
void* DriverAllocate(size_t size);
void DriverFree(void* block);
void* DriverReallocate(void* block, size_t size);

// The driver's own failures: {core, 11} with a text (common codes go through
// ErrorRaiseCommon and ErrorRaiseOutOfMemory).
void DriverRaiseFailure(const char* text);

// The current subsystem's device description (a zeroed one before open), and its
// triangle capabilities, which every capability test reads.
const D3DDEVICEDESC* DriverDeviceDescription();
const D3DPRIMCAPS* DriverTriangleCaps();
bool DriverIsHardware();
// Whether the current video mode is a full-screen one.
bool DriverFullScreen();

// Releases a COM interface held in a field and clears the field.
template <typename T>
inline void DriverRelease(T** object) {
    if (*object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
}
