// The immediate 2D drawing entries and the 2D buffers.
#include "engine/d3d/immediate2d.h"

#include "engine/core/errors.h"
#include "engine/d3d/deferred_drawing.h"
#include "engine/d3d/deferred_list.h"
#include "engine/d3d/driver_state.h"
#include "engine/d3d/render_states.h"

namespace {

// Draws already projected 2D lines, triangles and primitives through the Direct3D device of the
// current camera extension. An entry first needs that device, checks its indices if it takes them,
// then offers the work to the deferred list and issues the device call only when the list does not
// take it. The two primitive entries share one step that translates the type and counts whole
// primitives. Opening builds the buffers held in driverGlobals.draw2D before it puts the entries
// into the engine's table; closing frees those buffers and resets the state.
constexpr uint32_t kRunIndices = 16;

// Below the vertex count, and within what the device's 16-bit index lists can hold.
bool IndexInside(int32_t index, int32_t vertexCount) {
    // The upper bound matters because callers narrow the index to 16 bits: 65536 would become 0
    // and draw another vertex.
    return index >= 0 && index < vertexCount && index <= UINT16_MAX;
}

// The device and the Direct3D primitive type and count for count vertices (or indices)
// of a 2D primitive type; null when nothing is drawn, with the entry's answer in
// *answer: 0 for an unknown type or no device, 1 when no whole primitive is given.
IDirect3DDevice3* DeviceForPrimitives(uint32_t primitiveType, int32_t count, DWORD* deviceType,
                                      int32_t* primitives, int32_t* answer) {
    *answer = 0;
    // The order of the tests decides the answer: with no device current, even an empty primitive
    // answers 0, and 1 is given only once type and device are both good.
    if (!DriverMapPrimitive(primitiveType, count, deviceType, primitives))
        return nullptr;
    IDirect3DDevice3* device = DriverCurrentDevice();
    if (device == nullptr)
        return nullptr;
    // An empty primitive is a success with nothing to draw, so the entry answers 1 and makes no
    // device call.
    if (*primitives == 0) {
        *answer = 1;
        return nullptr;
    }
    return device;
}

}  // namespace

IDirect3DDevice3* DriverCurrentDevice() {
    const DriverCameraExt* ext = driverGlobals.currentCameraExt;
    // The extension is read afresh at each call, so callers should not keep the device beyond one
    // draw.
    return ext != nullptr ? ext->device : nullptr;
}

bool DriverMapPrimitive(uint32_t primitiveType, int32_t count, DWORD* deviceType,
                        int32_t* primitiveCount) {
    struct Mapping {
        DWORD deviceType;
        int32_t divisor;  // vertices per primitive of a list; 0 for strips and fans
        int32_t shared;   // vertices a strip or fan needs beyond its primitives
    };
    // Indexed directly by the engine's type number, so the rows must stay in that order. Row 0
    // only fills the place below the first valid type.
    constexpr Mapping kMappings[] = {
        {0, 0, 0},
        {D3DPT_LINELIST, 2, 0},
        {D3DPT_LINESTRIP, 0, 1},
        {D3DPT_TRIANGLELIST, 3, 0},
        {D3DPT_TRIANGLESTRIP, 0, 2},
        {D3DPT_TRIANGLEFAN, 0, 2},
    };
    // Guards the table lookup below; on failure the two outputs are left unwritten.
    if (primitiveType < PrimitiveTypeLineList || primitiveType > PrimitiveTypeTriFan)
        return false;
    const Mapping& mapping = kMappings[primitiveType];
    // Lists drop leftover vertices, strips and fans subtract the shared ones: 7 vertices make 2
    // list triangles, 5 make 3 strip triangles. A single strip vertex gives 1 - 2 = -1, which is
    // raised to 0 below.
    const int32_t primitives =
        mapping.divisor != 0 ? count / mapping.divisor : count - mapping.shared;
    *deviceType = mapping.deviceType;
    *primitiveCount = primitives > 0 ? primitives : 0;
    return true;
}

int32_t DriverOpen2D() {
    Driver2DState& state = driverGlobals.draw2D;
    // Overwrites the old pointers without freeing them, so an earlier open must have been closed
    // first.
    state = Driver2DState{};
    state.deferred = DriverDeferredListCreate();
    if (state.deferred == nullptr)
        return 0;
    state.runIndices = static_cast<uint16_t*>(DriverAllocate(kRunIndices * sizeof(uint16_t)));
    if (state.runIndices == nullptr) {
        ErrorRaiseOutOfMemory(kRunIndices * sizeof(uint16_t));
        // Undoes the first allocation, so a failed open leaves no list behind and the table
        // entries untouched.
        DriverDeferredListDestroy(state.deferred);
        state.deferred = nullptr;
        return 0;
    }
    state.runCapacity = kRunIndices;
    driverGlobals.flipPending = false;
    // Reached only after both allocations succeeded, so the engine never gets these entries from
    // an open that failed.
    if (DeviceTable* table = driverGlobals.engineTable) {
        table->immediate2DLine = DriverDrawLine2D;
        table->immediate2DTriangle = DriverDrawTriangle2D;
        table->immediate2DPrimitive = DriverDrawPrimitive2D;
        table->immediate2DIndexedPrimitive = DriverDrawIndexedPrimitive2D;
    }
    DriverSetFogDefaults();
    return 1;
}

void DriverClose2D() {
    Driver2DState& state = driverGlobals.draw2D;
    DriverFree(state.runIndices);
    if (state.deferred != nullptr)
        DriverDeferredListDestroy(state.deferred);
    DriverFree(state.remap);
    DriverFree(state.usedList);
    DriverFree(state.pieces);
    // Clears the freed pointers and the capacities together, so nothing here still refers to
    // released memory.
    state = Driver2DState{};
}

int32_t DriverDrawLine2D(Immediate2DVertex* vertices, int32_t vertexCount, int32_t i0, int32_t i1) {
    IDirect3DDevice3* device = DriverCurrentDevice();
    if (device == nullptr)
        return 0;
    // A bad index drops the line but still answers 1; 0 is kept for a missing device.
    if (!IndexInside(i0, vertexCount) || !IndexInside(i1, vertexCount))
        return 1;
    // The list is asked only when deferral applies; if it refuses the line, control falls through
    // to the direct draw.
    if (DriverDeferralApplies() && DriverDeferLine(vertices, i0, i1))
        return 1;
    WORD indices[2] = {static_cast<WORD>(i0), static_cast<WORD>(i1)};
    device->DrawIndexedPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, vertices,
                                 static_cast<DWORD>(vertexCount), indices, 2,
                                 DriverImmediateDrawFlags);
    return 1;
}

int32_t DriverDrawTriangle2D(Immediate2DVertex* vertices, int32_t vertexCount, int32_t i0,
                             int32_t i1, int32_t i2) {
    IDirect3DDevice3* device = DriverCurrentDevice();
    if (device == nullptr)
        return 0;
    if (!IndexInside(i0, vertexCount) || !IndexInside(i1, vertexCount) ||
        !IndexInside(i2, vertexCount)) {
        return 1;
    }
    if (DriverDeferralApplies() && DriverDeferTriangle(vertices, i0, i1, i2))
        return 1;
    // The narrowing loses nothing, since the test above held each index to 0 through 65535.
    WORD indices[3] = {static_cast<WORD>(i0), static_cast<WORD>(i1), static_cast<WORD>(i2)};
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices,
                                 static_cast<DWORD>(vertexCount), indices, 3,
                                 DriverImmediateDrawFlags);
    return 1;
}

int32_t DriverDrawPrimitive2D(uint32_t primitiveType, Immediate2DVertex* vertices, int32_t count) {
    DWORD deviceType = 0;
    int32_t primitives = 0;
    int32_t answer = 0;
    IDirect3DDevice3* device =
        DeviceForPrimitives(primitiveType, count, &deviceType, &primitives, &answer);
    if (device == nullptr)
        return answer;
    // Passes the translated Direct3D type and the primitive count, not the engine's type.
    if (DriverDeferralApplies() && DriverDeferPrimitive(deviceType, primitives, vertices, count)) {
        return 1;
    }
    device->DrawPrimitive(deviceType, D3DFVF_TLVERTEX, vertices, static_cast<DWORD>(count),
                          DriverImmediateDrawFlags);
    return 1;
}

int32_t DriverDrawIndexedPrimitive2D(uint32_t primitiveType, Immediate2DVertex* vertices,
                                     int32_t vertexCount, uint16_t* indices, int32_t indexCount) {
    DWORD deviceType = 0;
    int32_t primitives = 0;
    int32_t answer = 0;
    IDirect3DDevice3* device =
        DeviceForPrimitives(primitiveType, indexCount, &deviceType, &primitives, &answer);
    if (device == nullptr)
        return answer;
    // One bad index drops the whole primitive, not just the triangle or line that uses it.
    // Leftover indices past the last whole primitive are checked too, as they are handed to the
    // device with the rest.
    for (int32_t i = 0; i < indexCount; ++i) {
        if (!IndexInside(indices[i], vertexCount))
            return 1;
    }
    if (DriverDeferralApplies() && DriverDeferIndexedPrimitive(deviceType, primitives, vertices,
                                                               vertexCount, indices, indexCount)) {
        return 1;
    }
    device->DrawIndexedPrimitive(deviceType, D3DFVF_TLVERTEX, vertices,
                                 static_cast<DWORD>(vertexCount), indices,
                                 static_cast<DWORD>(indexCount), DriverImmediateDrawFlags);
    return 1;
}

// Shares the signature of the real line entry so that it fits the same table slot.
int32_t DriverStubLine2D(Immediate2DVertex*, int32_t, int32_t, int32_t) {
    return 1;
}
int32_t DriverStubTriangle2D(Immediate2DVertex*, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}
int32_t DriverStubPrimitive2D(uint32_t, Immediate2DVertex*, int32_t) {
    return 1;
}
int32_t DriverStubIndexedPrimitive2D(uint32_t, Immediate2DVertex*, int32_t, uint16_t*, int32_t) {
    return 1;
}
