// The recording test device: a device behind the engine's DeviceTable that records
// every call in order, can be scripted to refuse requests and standard functions, and
// answers as the real driver does where the engine depends on the answer.
//
// It is process-wide, like the driver it stands in for. TestDeviceInstall() resets it
// and installs its DeviceBinding; install it before EngineInit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/math.h"
#include "engine/core/memory_functions.h"
#include "engine/core/pipelines.h"
#include "engine/core/rasters.h"

struct Image;

enum class DeviceCallKind {
    Request,           // id = request number
    StandardFunction,  // id = standard function id
    RenderStateSet,    // id = state, value
    RenderStateGet,    // id = state
    Draw2D,            // id = 0 line, 1 triangle, 2 primitive, 3 indexed primitive
    Draw3D,            // id = 0 line, 1 triangle, 2 primitive, 3 indexed primitive
    Hook,              // id = hook slot 0-3; 100 push, 101 pop (the stack callbacks)
    Stage,             // id = stage number of a device-installed pipeline stage
    ModuleOpen,        // the device's immediate-3D module (0x40E)
    ModuleClose,
};

struct DeviceCall {
    DeviceCallKind kind;
    uint32_t id;
    bool viaGetterTable;  // requests: sent through the getter's table, not the instance copy
    void* out;
    void* inOut;
    int32_t in;
    uintptr_t value;
    // Draw2D and Draw3D: the indices (line, triangle). Draw3D, at the time of the draw:
    // the device's Gouraud flag, its open level count and the flags of the top level's
    // vertices.
    int32_t indices[3];
    int32_t gouraud;
    int32_t level;
    uint32_t levelFlags;
    // Draw2D: the vertex count passed; Draw3D: the top level's.
    int32_t vertexCount;
    // Copies of what a draw was handed, so that tests can read them after the caller
    // freed its buffers; made only while TestDeviceState::copyDraws is on. Draw2D: the
    // vertices passed; Draw3D: the top level's input vertices and its matrix (when it
    // has one). Both: the indices of an indexed draw and the render-state values.
    std::vector<Immediate2DVertex> vertices2D;
    std::vector<Immediate3DInputVertex> vertices3D;
    bool hasMatrix;
    Matrix matrix;
    std::vector<uint16_t> indexCopy;
    std::array<uintptr_t, 18> renderStates;
};

constexpr int32_t TestDeviceMaxLevels = 10;

// The essentials of a display pixel format: bits per pixel and channel masks, or a
// FourCC code for a compressed format. A depth buffer's format carries its depth mask
// where a colour format has green, as the display's own descriptions do.
struct TestPixelFormat {
    uint32_t fourCC;
    int32_t bitCount;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    bool alphaPixels;  // the alpha mask is in use
};

// The RasterFormat code of a pixel format, as the driver classifies its surfaces.
uint32_t TestDeviceClassifyPixelFormat(const TestPixelFormat* format);

// Common formats.
constexpr TestPixelFormat TestPixelFormat565{0, 16, 0xF800, 0x07E0, 0x001F, 0, false};
constexpr TestPixelFormat TestPixelFormat555{0, 16, 0x7C00, 0x03E0, 0x001F, 0, false};
constexpr TestPixelFormat TestPixelFormat1555{0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, true};
constexpr TestPixelFormat TestPixelFormat4444{0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, true};
constexpr TestPixelFormat TestPixelFormat888{0, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0, false};
constexpr TestPixelFormat TestPixelFormatX888{0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0, false};
constexpr TestPixelFormat TestPixelFormat8888{0,        32,         0xFF0000, 0x00FF00,
                                              0x0000FF, 0xFF000000, true};
constexpr TestPixelFormat TestPixelFormatPal8{0, 8, 0, 0, 0, 0, false};
constexpr TestPixelFormat TestPixelFormatPal4{0, 4, 0, 0, 0, 0, false};
constexpr TestPixelFormat TestPixelFormatZ16{0, 16, 0, 0xFFFF, 0, 0, false};

// A surface of the test device: the levels of its picture in plain memory (level 0,
// then the mip levels), each row `pitch` bytes, and for palettised formats a palette of
// 256 entries {red, green, blue, flags}. Released when its last reference goes.
constexpr int32_t TestSurfaceMaxLevels = 16;
struct TestSurfaceLevel {
    int32_t width;
    int32_t height;
    int32_t pitch;
    std::vector<uint8_t> memory;
    bool locked;
};
struct TestSurface {
    int32_t references;
    TestPixelFormat format;
    std::vector<TestSurfaceLevel> levels;
    bool hasPalette;
    uint8_t palette[256][4];
};
struct TestPixelFormatRef {
    int32_t references;
    TestPixelFormat format;
};

// The device's data inside every raster (raster plugin 0x40C), as the driver keeps it.
struct TestRasterExt {
    uint8_t background[4];            // on a frame buffer's root: the colour it was last cleared to
    uint32_t sourceColourKey;         // non-zero when the surface carries a source colour key
    TestSurface* surface;             // level 0; a sub-raster shares its parent's without owning it
    TestPixelFormatRef* pixelFormat;  // shared with sub-rasters
    void* firstCamera;                // the first camera bound to this raster as frame buffer
    uint8_t lockedLevel;
};

// The device's data inside every camera (camera plugin 0x40C), as the driver keeps it:
// the surfaces the camera's drawing device was made on, and the ring of the cameras that
// share that device (cameras whose frame buffers have one root raster).
struct TestCameraExt {
    TestSurface* renderTarget;  // the frame buffer's root surface (a reference)
    TestSurface* zSurface;      // the depth buffer's root surface (a reference) or null
    int32_t device;             // which device draws for it (0: none yet)
    bool material;              // the background material exists
    uint8_t background[4];      // the colour last given to the background
    TestCameraExt* next;        // ring of the extensions sharing the device
    TestRasterExt* owner;       // the frame buffer root's data the device was made for
};

// One texture format the device offers: its pixel format and RasterFormat code.
struct TestTextureFormat {
    TestPixelFormat pixelFormat;
    uint32_t code;
    bool palettised;
};

// The blit and clear target (standard function 11).
struct TestBlitContext {
    Raster* raster;
    int32_t offsetX;
    int32_t offsetY;
    Rect clip;
};

struct TestDeviceState {
    std::vector<DeviceCall> calls;
    // Scripting: refusal of requests and standard functions by number.
    bool refuseRequest[32];
    bool refuseStandard[StandardFunctionCount];
    StandardFunction standardOverride[StandardFunctionCount];
    bool failModuleOpen;    // the immediate-3D module's open fails
    bool failHookRegister;  // hook slot 0 answers -1
    bool noHookTable;       // the binding has no hook table
    bool noStackCallbacks;  // the module's open leaves the pipeline stack's placeholders
    bool transformStage;    // request 9 installs the device's stage 1 (on by default)
    bool noContext;         // the immediate-3D pipeline's stage 0 gives no context
    bool refusePush;        // the stack callbacks refuse
    bool refusePop;
    int32_t drawResult;  // what the 3D entries answer (1 by default)
    bool copyDraws;      // draws keep copies of their data (on by default; off for benchmarks)
    float gamma;         // the display gamma request 4 hands over (1.0, as the driver's)
    // What the device keeps.
    bool opened;
    bool started;
    void* openParameter;
    DeviceTable* engineTable;  // the engine's copy, from request 4
    const MemoryFunctions* memory;
    std::vector<VideoModeInfo> modes;
    int32_t currentMode;
    Camera* renderingCamera;  // between standard functions 1 and 10
    uintptr_t renderStates[18];
    int32_t gouraudFlag;
    int32_t levels;  // immediate-3D transform levels (pipeline pushes)
    // Per level (index = level - 1): the pipeline pushed and the vertices that the
    // immediate-3D pipeline's stage 0 made current at that level.
    Pipeline* levelPipelines[TestDeviceMaxLevels];
    Immediate3DTransformRequest levelVertices[TestDeviceMaxLevels];
    int32_t moduleOffset;

    // Rasters. Display, depth buffer and texture formats are read at device start; the
    // capabilities whenever they are used. Set them between TestDeviceInstall and
    // EngineStart (EngineStartOnInstalledTestDevice).
    TestPixelFormat displayFormat;  // the primary surface's (16-bit 565 by default)
    TestPixelFormat zBufferFormat;  // 16 bits by default
    bool noZBuffer;                 // the device removes hidden surfaces without a z buffer
    std::vector<TestPixelFormat> offeredTextureFormats;  // in the order the device offers them
    bool modulateAlpha;       // texture blend caps: modulate alpha (on by default)
    bool colourKeying;        // texture transparency caps (off by default: no keyed blits)
    bool alphaPalettes;       // alpha-palette caps: palettised textures with alpha (off by default)
    bool canMipmap;           // any mip-map filter (on by default)
    bool powerOfTwoTextures;  // texture sides must be powers of two
    bool squareTextures;      // textures must be square
    int32_t minTextureWidth, minTextureHeight, maxTextureWidth, maxTextureHeight;
    // The device reads the texture module's mipmapping switches when it chooses a
    // texture raster for an image, and its unlock calls TextureGenerateMipmaps after
    // level 0 of an auto-mipmapped raster was written (each such call is counted).
    int32_t mipmapGenerations;
    // Native textures (standard functions 25-27): reads counted, and the read with this
    // number (1 for the first; 0 never) refused.
    int32_t nativeReads;
    int32_t failNativeReadAt;
    // Scripted failures of the display's surface creation and locks.
    bool failSurfaceCreate;
    bool failSurfaceLock;
    // What the device keeps.
    int32_t rasterExtOffset;                        // from RasterRegisterPlugin at request 4
    std::vector<TestTextureFormat> textureFormats;  // newest first, as the driver lists them
    // With alphaPalettes: the 4- and 8-bit palettised formats with alpha in their palette
    // (codes Pal4 | 8888 and Pal8 | 8888), chosen for images with alpha but, as the
    // driver keeps them, not in the list.
    std::vector<TestTextureFormat> alphaPaletteFormats;
    const TestTextureFormat* preferred16;
    const TestTextureFormat* preferred8888;
    const TestTextureFormat* preferred888;
    const TestTextureFormat* preferredPal8;
    const TestTextureFormat* preferredPal4;
    const TestTextureFormat* chosenFormats[3][3];  // [depth 4, 8, 32][alpha class 1-3]
    TestSurface* backBuffer;  // full screen: the flip chain's back buffer and depth buffer
    TestSurface* screenZBuffer;
    TestBlitContext context;
    std::vector<TestSurface*> surfaces;  // every surface alive
    std::vector<TestPixelFormatRef*> pixelFormats;
    std::vector<void*> paletteCopies;  // palette locks not yet given back
    Raster* shownRaster;               // the last raster shown (standard function 20)
    int32_t shows;
    bool flipPending;

    // Cameras.
    bool failCameraConstruct;  // the camera data cannot be made (no background material)
    bool failBind;             // no drawing device can be made on a camera's rasters
    bool failBeginScene;
    int32_t cameraExtOffset;  // from CameraRegisterPlugin at request 4
    int32_t devicesMade;      // drawing devices made for cameras
    int32_t backgroundUpdates;
    bool fpuSingle;                   // the device switched the FPU to single precision
    TestCameraExt screenCameraExt;    // full screen: the flip chain's, shared by every camera
    TestCameraExt* currentCameraExt;  // whose device draws, between begin and end render
    int32_t renderOrder;              // deferred drawing: 1 first to last, 2 last to first

    // The object-pipeline table the binding hands out (null by default: the device has
    // none). Set it between TestDeviceInstall and EngineInit.
    const ObjectPipelineTable* objectPipelines;
};

// Resets the device and installs its binding.
TestDeviceState* TestDeviceInstall();
TestDeviceState* TestDeviceGet();

// The static table that the binding's getter hands out.
const DeviceTable* TestDeviceGetTable();

// The immediate-3D push and pop callbacks (levels up to TestDeviceMaxLevels), which the
// device's module open installs with PipelineSetStackCallbacks.
int32_t TestDevicePush(Pipeline* pipeline);
int32_t TestDevicePop();

// The device's vertex transform (stage 1 of every pipeline request 9 initialises).
void TestDeviceTransformStage(void* context);

// The device's data inside a raster and the surface it shows (null when none).
TestRasterExt* TestDeviceRasterExt(const Raster* raster);
TestSurface* TestDeviceRasterSurface(const Raster* raster);
TestCameraExt* TestDeviceCameraExt(const Camera* camera);
// Whether the current video mode is a full-screen one.
bool TestDeviceFullScreen();
// The channel layout of a pixel format, as the driver packs and unpacks colours with it.
uint32_t TestDevicePackPixel(const TestPixelFormat* format, const uint8_t* rgba);

// Convenience: the requests recorded, in order.
std::vector<uint32_t> TestDeviceRequests();
void TestDeviceClearCalls();
// The calls of one kind, in order.
std::vector<DeviceCall> TestDeviceCallsOf(DeviceCallKind kind);
