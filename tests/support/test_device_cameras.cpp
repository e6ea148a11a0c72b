// The recording test device's cameras: the camera data the driver keeps in every camera
// (a drawing device bound to the camera's rasters, shared by the cameras whose frame
// buffers have one root), and the camera's begin, end, clear and render-order standard
// functions, answering as the driver does.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/math.h"
#include "tests/support/test_device_internal.h"

namespace {

TestDeviceState& Device() {
    return *TestDeviceGet();
}

// The result points into the camera's own memory at the offset CameraRegisterPlugin gave. That
// offset is -1 until registration, so no lookup may come earlier.
TestCameraExt* ExtAt(void* camera, int32_t offset) {
    return reinterpret_cast<TestCameraExt*>(static_cast<uint8_t*>(camera) + offset);
}

// Takes the extension out of its ring; the root raster keeps the next one as its first.
void Unlink(TestCameraExt* ext) {
    // The root's first camera moves on before the links change, because this step reads ext->next.
    // A ring of one, whose next is itself, leaves the root with no camera.
    if (ext->owner != nullptr && ext->owner->firstCamera == ext)
        ext->owner->firstCamera = ext->next != ext ? ext->next : nullptr;
    ext->owner = nullptr;
    // The ring is singly linked, so the predecessor is found by walking round it, which needs a
    // closed ring. In a ring of one the walk stops at once and both writes leave the extension
    // linked to itself.
    TestCameraExt* previous = ext;
    while (previous->next != ext)
        previous = previous->next;
    previous->next = ext->next;
    ext->next = ext;
}

// Gives back both references and clears the pointers, so a second call releases nothing twice.
// Device 0 then marks the extension as unbound.
void ReleaseDevice(TestCameraExt* ext) {
    TestDeviceReleaseSurface(ext->zSurface);
    TestDeviceReleaseSurface(ext->renderTarget);
    ext->zSurface = ext->renderTarget = nullptr;
    ext->device = 0;
}

void* ConstructCameraExt(void* camera, int32_t offset, int32_t /*size*/) {
    TestCameraExt* ext = ExtAt(camera, offset);
    std::memset(static_cast<void*>(ext), 0, sizeof(*ext));
    // The self link is set before the refusal below, so the extension is a closed ring of one on
    // either way out.
    ext->next = ext;
    // The background material needs a started device.
    if (!Device().started || Device().failCameraConstruct)
        return nullptr;
    ext->material = true;
    return camera;
}

void* DestructCameraExt(void* camera, int32_t offset, int32_t /*size*/) {
    TestCameraExt* ext = ExtAt(camera, offset);
    ReleaseDevice(ext);
    ext->material = false;
    Unlink(ext);
    return camera;
}

// Windowed: the camera's own device on its frame buffer's root surface, or a share of
// the device another camera made on the same root.
int32_t Bind(Camera* camera, TestCameraExt* ext) {
    // The old surfaces and ring place are given up first, so a camera that cannot be bound again
    // ends with device 0 and in no other camera's ring.
    ReleaseDevice(ext);
    Unlink(ext);
    if (camera->frameBuffer == nullptr)
        return 0;
    // Sharing goes by the parent's data, so cameras on different sub-rasters of one raster meet at
    // the same firstCamera.
    TestRasterExt* root = TestDeviceRasterExt(camera->frameBuffer->parent);
    if (root->firstCamera != nullptr) {
        auto* first = static_cast<TestCameraExt*>(root->firstCamera);
        *ext = *first;
        // The copy above took the pointers without counting them, so each needs its own reference.
        // A root surface held by its raster and one camera goes from 2 to 3 here.
        TestDeviceRetainSurface(ext->renderTarget);
        TestDeviceRetainSurface(ext->zSurface);
        // Inserted behind the first camera: a ring A to A becomes A to B to A.
        ext->next = first->next;
        first->next = ext;
        ext->owner = root;
        return 1;
    }
    // Only the first camera of a root gets here, so failBind does not stop a camera from joining a
    // device that exists already.
    if (root->surface == nullptr || Device().failBind)
        return 0;
    ext->renderTarget = root->surface;
    TestDeviceRetainSurface(ext->renderTarget);
    if (camera->depthBuffer != nullptr) {
        // A depth raster without a surface leaves zSurface null and the bind still succeeds; depth
        // clears are then skipped.
        TestSurface* depth = TestDeviceRasterSurface(camera->depthBuffer->parent);
        if (depth != nullptr) {
            ext->zSurface = depth;
            TestDeviceRetainSurface(depth);
        }
    }
    // Numbers start at 1, since 0 means none. Two cameras on one root count as one device, because
    // the second copies the number.
    ext->device = ++Device().devicesMade;
    root->firstCamera = ext;
    ext->owner = root;
    TestDeviceResetRenderStates();
    return 1;
}

// Surfaces are compared, not rasters. The extension's own reference keeps its old surface alive,
// so a new surface cannot appear at the same address and pass for it. A camera without a frame
// buffer answers true, and Bind then refuses it.
bool NeedsBind(const Camera* camera, const TestCameraExt* ext) {
    if (camera->frameBuffer == nullptr ||
        ext->renderTarget != TestDeviceRasterSurface(camera->frameBuffer)) {
        return true;
    }
    return camera->depthBuffer != nullptr &&
           ext->zSurface != TestDeviceRasterSurface(camera->depthBuffer);
}

// The extension whose device draws for the camera, bound when it has to be.
TestCameraExt* ChooseExt(Camera* camera) {
    // In full screen the camera's own extension is left alone and nothing is bound;
    // TestDeviceRastersStart filled the shared one.
    if (TestDeviceFullScreen())
        return &Device().screenCameraExt;
    TestCameraExt* ext = TestDeviceCameraExt(camera);
    if (NeedsBind(camera, ext) && Bind(camera, ext) == 0)
        return nullptr;
    return ext;
}

void SinglePrecision() {
    // The flag makes repeated begins and clears switch only once, matching the single restore at
    // the end of rendering.
    if (!Device().fpuSingle) {
        FpuSetSinglePrecision();
        Device().fpuSingle = true;
    }
}

// Standard function 1.
int32_t BeginRenderFunction(Camera* camera) {
    TestDeviceState& device = Device();
    MatrixSetMultiplyFunction(MatrixMultiplyFpu);
    SinglePrecision();
    device.renderingCamera = camera;
    TestCameraExt* ext = ChooseExt(camera);
    if (ext == nullptr)
        return 0;
    device.currentCameraExt = ext;
    device.flipPending = false;  // begin waits for a pending flip
    // The extension is already current at this point, so an end that follows a scripted begin
    // failure still answers 1.
    if (ext->device == 0 || device.failBeginScene)
        return 0;
    return 1;
}

// Standard function 10.
int32_t EndRenderFunction() {
    TestDeviceState& device = Device();
    // Precision and rendering camera are put back before the check below, so they are restored
    // even when no device was chosen at begin.
    if (device.fpuSingle) {
        FpuRestore();
        device.fpuSingle = false;
    }
    device.renderingCamera = nullptr;
    if (device.currentCameraExt == nullptr)
        return 0;
    device.currentCameraExt = nullptr;
    return 1;
}

// A colour as a clear writes it: each channel's top bits in its mask.
uint32_t FillColour(const TestPixelFormat& format, const uint8_t* colour, uint8_t alpha) {
    const uint32_t masks[4] = {format.redMask, format.greenMask, format.blueMask,
                               format.alphaPixels ? format.alphaMask : 0u};
    const uint8_t channels[4] = {colour[0], colour[1], colour[2], alpha};
    uint32_t value = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t mask = masks[c];
        // An absent channel must be skipped: its trailing-zero count would be 32, and shifting by
        // that is undefined.
        if (mask == 0)
            continue;
        const int bits = std::popcount(mask);
        const int low = std::countr_zero(mask);
        // In 565, red 200 keeps its top five bits, 25, and lands at bit 11 as 0xC800; green 100
        // gives 0x0320 and blue 50 gives 6, so the pixel is 0xCB26.
        const uint32_t top = bits >= 8 ? static_cast<uint32_t>(channels[c]) << (bits - 8)
                                       : static_cast<uint32_t>(channels[c]) >> (8 - bits);
        value |= (top << low) & mask;
    }
    return value;
}

void FillSurface(TestSurface* surface, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint32_t value) {
    TestSurfaceLevel& level = surface->levels[0];
    const int32_t bytes = surface->format.bitCount / 8;
    // The far edges come from the unclipped start, so an x of -4 with width 10 fills columns 0 to
    // 5 and not 0 to 9.
    const int32_t right = std::min(x + width, level.width);
    const int32_t bottom = std::min(y + height, level.height);
    for (int32_t row = std::max(y, 0); row < bottom; ++row) {
        uint8_t* p = level.memory.data() + static_cast<size_t>(row) * level.pitch;
        for (int32_t column = std::max(x, 0); column < right; ++column) {
            for (int32_t b = 0; b < bytes; ++b)
                p[column * bytes + b] = static_cast<uint8_t>(value >> (8 * b));
        }
    }
}

// Standard function 21.
int32_t ClearFunction(Camera* camera, const uint8_t* colour, uint32_t flags) {
    TestDeviceState& device = Device();
    SinglePrecision();
    TestCameraExt* ext = ChooseExt(camera);
    if (ext == nullptr)
        return 0;
    // The background material changes only with the colour.
    if ((flags & CameraClearImage) != 0) {
        // Alpha takes no part in the comparison. The owner's colour is compared too, since another
        // camera on the same root may have changed it. Both start at zero, so a first clear to
        // black counts no update.
        const bool differs =
            std::memcmp(colour, ext->background, 3) != 0 ||
            (ext->owner != nullptr && std::memcmp(colour, ext->owner->background, 3) != 0);
        if (differs) {
            ++device.backgroundUpdates;
            if (ext->owner != nullptr)
                std::memcpy(ext->owner->background, colour, 4);
            std::memcpy(ext->background, colour, 4);
        }
    }
    if ((flags & (CameraClearImage | CameraClearZ)) != 0) {
        // Full screen chooses an extension without looking at the frame buffer, so a missing one
        // is caught here, after the background colour was stored.
        if (ext->device == 0 || camera->frameBuffer == nullptr)
            return 0;
        const Raster* frameBuffer = camera->frameBuffer;
        const int32_t x = frameBuffer->offsetX;
        const int32_t y = frameBuffer->offsetY;
        if ((flags & CameraClearImage) != 0 && ext->renderTarget != nullptr) {
            // The background's alpha is 0.
            FillSurface(ext->renderTarget, x, y, frameBuffer->width, frameBuffer->height,
                        FillColour(ext->renderTarget->format, colour, 0));
        }
        if ((flags & CameraClearZ) != 0 && ext->zSurface != nullptr) {
            // A 16-bit buffer is filled with 0xFFFF. 32 bits are handled apart because shifting a
            // 32-bit one by 32 is undefined.
            const uint32_t farthest = ext->zSurface->format.bitCount >= 32
                                          ? 0xFFFFFFFFu
                                          : (1u << ext->zSurface->format.bitCount) - 1;
            FillSurface(ext->zSurface, x, y, frameBuffer->width, frameBuffer->height, farthest);
        }
    }
    TestDeviceResetRenderStates();
    return 1;
}

}  // namespace

TestCameraExt* TestDeviceCameraExt(const Camera* camera) {
    return ExtAt(const_cast<Camera*>(camera), Device().cameraExtOffset);
}

int32_t TestDeviceCameraStandard(uint32_t id, void* out, void* in, int32_t param, bool* handled) {
    *handled = true;
    switch (id) {
        case StandardFunctionCameraBeginRender:
            return BeginRenderFunction(static_cast<Camera*>(in));
        case StandardFunctionCameraEndRender:
            return EndRenderFunction();
        // The clear passes its camera in out and the colour in in, whereas begin passes the camera
        // in in.
        case StandardFunctionCameraClear:
            return ClearFunction(static_cast<Camera*>(out), static_cast<const uint8_t*>(in),
                                 static_cast<uint32_t>(param));
        case StandardFunctionSetRenderOrder:
            Device().renderOrder = param != 0 ? 2 : 1;
            return 1;
        default:
            *handled = false;
            return 0;
    }
}

void TestDeviceCamerasReset() {
    TestDeviceState& device = Device();
    device.failCameraConstruct = false;
    device.failBind = false;
    device.failBeginScene = false;
    device.cameraExtOffset = -1;
    device.devicesMade = 0;
    device.backgroundUpdates = 0;
    device.fpuSingle = false;
    device.screenCameraExt = TestCameraExt{};
    device.currentCameraExt = nullptr;
    device.renderOrder = 2;
}

void TestDeviceCamerasRegister() {
    Device().cameraExtOffset = CameraRegisterPlugin(sizeof(TestCameraExt), ModuleIdDriverExtension,
                                                    ConstructCameraExt, DestructCameraExt, nullptr);
}

void TestDeviceCamerasForgetRaster(TestRasterExt* root) {
    // The cameras bound to the raster bind again at their next begin or clear.
    auto* ext = static_cast<TestCameraExt*>(root->firstCamera);
    // The walk stops at the first extension whose owner is already null, which after one full
    // round is the one it began with. The links and surface references stay until each camera
    // binds again.
    while (ext != nullptr && ext->owner != nullptr) {
        ext->owner = nullptr;
        ext = ext->next;
    }
    root->firstCamera = nullptr;
}
