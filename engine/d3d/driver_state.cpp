// The driver's process-wide state, its memory functions and its error reporting.
#include "engine/d3d/driver_state.h"

#include "engine/core/errors.h"

// Builds the driver's single state record at load and offers the helpers that other modules use on
// it: allocation, failure reports and capability queries. Allocation goes through the functions
// stored by register and yields null before that. The queries follow the current subsystem and
// video mode, and accept either being null.
DriverGlobals DriverGlobalsInitial() {
    DriverGlobals globals{};
    globals.currentModeIndex = -1;
    globals.renderOrder = 2;
    globals.rasterExtOffset = -1;
    globals.cameraExtOffset = -1;
    globals.fog.cachedFar = 1.0f;
    globals.keyThresholds = DriverKeyThresholdsAtLoad();
    // A ring of one. It must point into the global record, since the local one is gone after the
    // return.
    globals.screenCameraExt.next = &driverGlobals.screenCameraExt;
    return globals;
}

DriverGlobals driverGlobals = DriverGlobalsInitial();

void* DriverAllocate(size_t size) {
    return driverGlobals.memory != nullptr ? driverGlobals.memory->allocate(size) : nullptr;
}

void DriverFree(void* block) {
    if (block != nullptr && driverGlobals.memory != nullptr)
        driverGlobals.memory->free(block);
}

void* DriverReallocate(void* block, size_t size) {
    if (driverGlobals.memory == nullptr)
        return nullptr;
    return block != nullptr ? driverGlobals.memory->reallocate(block, size)
                            : driverGlobals.memory->allocate(size);
}

void DriverRaiseFailure(const char* text) {
    ErrorRaise(ErrorPluginCore, ErrorMakeCode(CoreErrorDeviceFailed, text));
}

const D3DDEVICEDESC* DriverDeviceDescription() {
    // Static, so the pointer returned when no subsystem is current stays valid.
    static const D3DDEVICEDESC kNone{};
    const DriverSubSystem* subSystem = driverGlobals.currentSubSystem;
    return subSystem != nullptr ? &subSystem->description : &kNone;
}

const D3DPRIMCAPS* DriverTriangleCaps() {
    return &DriverDeviceDescription()->dpcTriCaps;
}

bool DriverIsHardware() {
    const DriverSubSystem* subSystem = driverGlobals.currentSubSystem;
    return subSystem != nullptr && subSystem->hardware != 0;
}

bool DriverFullScreen() {
    const VideoModeInfo* mode = driverGlobals.currentMode;
    return mode != nullptr && (mode->flags & VideoModeFullScreen) != 0;
}
