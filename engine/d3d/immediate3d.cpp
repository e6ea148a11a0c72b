// The immediate-3D module: engine plugin 0x40E.
#include "engine/d3d/immediate3d.h"

#include <cmath>
#include <cstring>

#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/pipelines.h"
#include "engine/core/rasters.h"
#include "engine/d3d/clipping.h"

// Transforms, clips and draws 3D lines and triangles by turning them into indexed 2D primitives.
// Pipeline stages prepare a vertex run for the current transform level, whose vertices sit at the
// same positions in two parallel arrays, screen and camera. A draw call then runs begin, submit
// and flush: submitting sorts each primitive by its clip codes into dropped, appended as it is or
// passed to a clipper, and flushing hands the collected indices to the 2D renderer. All of this
// shares driverGlobals.immediate3D, so a level must be pushed and its run transformed before
// anything is drawn.
int32_t Immediate3DGouraudFlag = 1;

namespace {

Immediate3DState& State() {
    return driverGlobals.immediate3D;
}

// Points the current screen and camera pointers at the current level's first vertex.
void AimAtCurrentLevel() {
    // Must run after each change of level and each reallocation of the arrays, since either one
    // makes the two pointers stale. They are set or cleared together, so code that has tested one
    // may use the other.
    Immediate3DState& s = State();
    const Immediate3DTransformLevel* level = s.currentLevel;
    if (level == nullptr || s.screenVertices == nullptr || s.cameraVertices == nullptr) {
        s.currentScreen = nullptr;
        s.currentCamera = nullptr;
        return;
    }
    s.currentScreen = s.screenVertices + level->firstVertex;
    s.currentCamera = s.cameraVertices + level->firstVertex;
}

// Starts with room for a single index; the append functions enlarge the buffer at their first use.
bool AllocateIndexBuffer(Immediate3DIndexBuffer* buffer) {
    *buffer = Immediate3DIndexBuffer{};
    buffer->data = static_cast<uint16_t*>(DriverAllocate(sizeof(uint16_t)));
    if (buffer->data == nullptr)
        return false;
    buffer->capacity = 1;
    return true;
}

// Leaves the buffer empty with count and capacity reset, so a later append would not write through
// the old pointer.
void FreeIndexBuffer(Immediate3DIndexBuffer* buffer) {
    DriverFree(buffer->data);
    *buffer = Immediate3DIndexBuffer{};
}

// Fills the pipeline slots for which this module has no work to do.
void NoStage(void*) {}

// u, v of source vertex i (textured vertices only).
const float* SourceTexCoords(const InstancedData* context, uint32_t i) {
    // The pair lies directly behind the untextured part of the vertex, so the stride must be at
    // least that of a textured vertex.
    return reinterpret_cast<const float*>(context->vertices + size_t{i} * context->vertexStride +
                                          InstancedVertexStride);
}

// Whether screen vertex i carries values: the whole run is visible, or the vertex is.
bool ScreenVertexUsed(const Immediate3DTransformLevel* level, const Immediate3DVertex& vertex) {
    return level->clipOr == 0 || vertex.clipCode == 0;
}

}  // namespace

int32_t Immediate3DDriverModuleRegister() {
    return EngineRegisterPlugin(0, ModuleIdImmediate3DDriver, Immediate3DDriverModuleOpen,
                                Immediate3DDriverModuleClose);
}

void* Immediate3DDriverModuleOpen(void* instance, int32_t, int32_t) {
    Immediate3DState& s = State();
    // Resetting first lets the failure paths below free both index buffers, even when the second
    // was never allocated.
    s = Immediate3DState{};
    s.clipperSelector = Immediate3DSelectClipper;
    s.texCoordSelector = Immediate3DTexCoordSelector;
    if (!AllocateIndexBuffer(&s.triangles) || !AllocateIndexBuffer(&s.lines)) {
        FreeIndexBuffer(&s.triangles);
        FreeIndexBuffer(&s.lines);
        return nullptr;
    }
    Immediate3DGouraudFlag = 1;
    s.begin = Immediate3DBegin;
    s.appendTriangle = Immediate3DAppendTriangle;
    s.appendLine = Immediate3DAppendLine;
    s.flush = Immediate3DFlush;
    PipelineSetStackCallbacks(Immediate3DPushTransformLevel, Immediate3DPopTransformLevel);
    if (DeviceTable* table = driverGlobals.engineTable) {
        table->immediate3DLine = Immediate3DDrawLine;
        table->immediate3DTriangle = Immediate3DDrawTriangle;
        table->immediate3DPrimitive = Immediate3DDrawPrimitive;
        table->immediate3DIndexedPrimitive = Immediate3DDrawIndexedPrimitive;
    }
    auto* work =
        static_cast<InstancedDataWithMatrix*>(DriverAllocate(sizeof(InstancedDataWithMatrix)));
    if (work == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(InstancedDataWithMatrix));
        FreeIndexBuffer(&s.triangles);
        FreeIndexBuffer(&s.lines);
        return nullptr;
    }
    *work = InstancedDataWithMatrix{};
    // The stride is that of textured vertices from the start; the instance stage sets it again for
    // each run.
    work->data.vertexStride = InstancedTexturedVertexStride;
    // Only the address of the data member is kept. Freeing it at close and casting it back in the
    // instance stage both rely on data being the first member of InstancedDataWithMatrix.
    s.workContext = &work->data;
    return instance;
}

void* Immediate3DDriverModuleClose(void* instance, int32_t, int32_t) {
    Immediate3DState& s = State();
    DriverFree(s.clipFlagBits);
    DriverFree(s.screenVertices);
    DriverFree(s.cameraVertices);
    DriverFree(s.workContext);
    FreeIndexBuffer(&s.triangles);
    FreeIndexBuffer(&s.lines);
    // Clears the function pointers and levels along with the freed buffers, so a later open starts
    // from an empty state.
    s = Immediate3DState{};
    return instance;
}

// Copies what later drawing needs from the camera, so it has to run again when the camera's
// projection, clip planes or frame buffer change. A null camera leaves the earlier values in
// place.
void Immediate3DCameraHook(Camera* camera) {
    Immediate3DState& s = State();
    if (camera == nullptr)
        return;
    // Goes through the stored selector, so another module may replace the choice of clippers.
    if (s.clipperSelector != nullptr)
        s.clipperSelector(camera->projection);
    s.zScale = camera->depthScale;
    s.zShift = camera->depthShift;
    // Without a frame buffer the size and offset of the previous camera stay in force.
    if (const Raster* frameBuffer = camera->frameBuffer) {
        s.width = static_cast<float>(frameBuffer->width);
        s.height = static_cast<float>(frameBuffer->height);
        s.xOffset = static_cast<float>(frameBuffer->offsetX);
        s.yOffset = static_cast<float>(frameBuffer->offsetY);
    }
    s.nearClip = camera->nearClip;
    s.farClip = camera->farClip;
    s.zBufferNear = EngineGetZBufferNear();
    s.zBufferFar = EngineGetZBufferFar();
    // Depth test and depth write are switched on at each call, overriding what was set before.
    RenderStateSet(RenderStateZTest, 1);
    RenderStateSet(RenderStateZWrite, 1);
}

// Only watches the states go by: the value is returned unchanged, and states other than the shade
// mode leave the flag alone.
uintptr_t Immediate3DRenderStateHook(uint32_t state, uintptr_t value) {
    if (state == RenderStateShadeMode)
        Immediate3DGouraudFlag = value == ShadeModeGouraud ? 1 : 0;
    return value;
}

int32_t Immediate3DInstallStages(Pipeline* pipeline) {
    if (pipeline == nullptr)
        return 0;
    // Replaces slots 0, 2, 5 and 6 only; whatever the pipeline holds in its other slots stays.
    pipeline->stage0 = Immediate3DInstanceStage;
    pipeline->stage2 = NoStage;
    pipeline->stage5 = Immediate3DPackColoursStage;
    pipeline->stage6 = NoStage;
    return 1;
}

// The pipeline is only tested for null. The push fails without changing anything once
// Immediate3DMaxLevels levels are open.
int32_t Immediate3DPushTransformLevel(Pipeline* pipeline) {
    Immediate3DState& s = State();
    if (pipeline == nullptr || s.levelCount >= Immediate3DMaxLevels)
        return 0;
    const Immediate3DTransformLevel* previous = s.currentLevel;
    Immediate3DTransformLevel* level = &s.levels[s.levelCount];
    *level = Immediate3DTransformLevel{};
    // The new level begins right behind the run of the one below: a level at vertex 100 with 24
    // vertices puts the next at 124. Vertices that clipping added past those 24 are not protected
    // and may be overwritten.
    level->firstVertex = previous != nullptr ? previous->firstVertex + previous->vertexCount : 0;
    // Nothing transformed yet: everything counts as outside.
    level->clipAnd = ClipCodeAll;
    level->texCoordFunction = Immediate3DZeroTexCoords;
    s.currentLevel = level;
    ++s.levelCount;
    AimAtCurrentLevel();
    return 1;
}

// The popped level's record is not cleared here; the next push resets it. Vertices of the level
// below keep their place in the arrays, so drawing from it can go on.
int32_t Immediate3DPopTransformLevel() {
    Immediate3DState& s = State();
    if (s.levelCount == 0)
        return 0;
    --s.levelCount;
    s.currentLevel = s.levelCount > 0 ? &s.levels[s.levelCount - 1] : nullptr;
    AimAtCurrentLevel();
    return 1;
}

// The count is relative to the current level's first vertex, not to the start of the arrays: with
// a first vertex of 100, asking for 50 gives 150 entries.
int32_t Immediate3DGrowVertexBuffers(uint32_t count) {
    Immediate3DState& s = State();
    const uint64_t first = s.currentLevel != nullptr ? s.currentLevel->firstVertex : 0;
    const uint64_t total = first + count;
    // The capacity is stored in 32 bits, so a larger total is refused before either array is
    // touched.
    if (total > UINT32_MAX)
        return 0;
    bool grown = true;
    if (auto* screen = static_cast<Immediate2DVertex*>(
            DriverReallocate(s.screenVertices, total * sizeof(Immediate2DVertex)))) {
        s.screenVertices = screen;
    } else {
        grown = false;
    }
    if (auto* camera = static_cast<Immediate3DVertex*>(
            DriverReallocate(s.cameraVertices, total * sizeof(Immediate3DVertex)))) {
        s.cameraVertices = camera;
    } else {
        grown = false;
    }
    // Needed on failure as well, because one array may have moved although the other could not
    // grow.
    AimAtCurrentLevel();
    if (!grown)
        return 0;
    // A failed growth leaves the smaller capacity: both arrays hold at least that much.
    s.capacity = static_cast<uint32_t>(total);
    return 1;
}

// The count is the new total capacity, not an increase. On failure the buffer keeps its data
// pointer and capacity.
int32_t Immediate3DGrowIndexBuffer(Immediate3DIndexBuffer* buffer, uint32_t count) {
    auto* data =
        static_cast<uint16_t*>(DriverReallocate(buffer->data, size_t{count} * sizeof(uint16_t)));
    if (data == nullptr)
        return 0;
    buffer->data = data;
    buffer->capacity = count;
    return 1;
}

int32_t Immediate3DGrowClipFlags(uint32_t count) {
    Immediate3DState& s = State();
    // Rounds up far enough to cover whole 32-bit words: 1 flag takes 4 bytes and 33 flags take 8.
    const size_t bytes = (size_t{count} + 31) / 8;
    auto* bits = static_cast<uint8_t*>(DriverReallocate(s.clipFlagBits, bytes));
    if (bits == nullptr)
        return 0;
    // Clears the old flags along with the new ones, so callers cannot carry flags across a growth.
    std::memset(bits, 0, bytes);
    s.clipFlagBits = bits;
    s.clipFlagCapacity = count;
    return 1;
}

void Immediate3DSelectTexCoordCopy(int32_t mode) {
    if (State().texCoordSelector != nullptr)
        State().texCoordSelector(mode);
}

// The choice is stored in the current level, so a nested level can use another one without
// disturbing the level below.
void Immediate3DTexCoordSelector(int32_t mode) {
    Immediate3DTransformLevel* level = State().currentLevel;
    if (level == nullptr)
        return;
    level->texCoordFunction = (mode & Immediate3DTexCoordsPresent) != 0 ? Immediate3DCopyTexCoords
                                                                        : Immediate3DZeroTexCoords;
}

// Reads the clip codes and the level's combined code, so it must run after the transform has set
// them. A run without textured vertices is left as it is.
void Immediate3DCopyTexCoords(InstancedData* context) {
    Immediate3DState& s = State();
    const Immediate3DTransformLevel* level = s.currentLevel;
    if (level == nullptr || s.currentCamera == nullptr ||
        context->vertexStride < InstancedTexturedVertexStride) {
        return;
    }
    for (uint32_t i = 0; i < context->vertexCount; ++i) {
        const float* uv = SourceTexCoords(context, i);
        Immediate3DVertex& vertex = s.currentCamera[i];
        vertex.u = uv[0];
        vertex.v = uv[1];
        // The camera vertex gets its coordinates whether visible or not; the screen vertex gets
        // them only if it carries values.
        if (ScreenVertexUsed(level, vertex)) {
            s.currentScreen[i].u = uv[0];
            s.currentScreen[i].v = uv[1];
        }
    }
}

// The arrays are reused from run to run, so without this an untextured run would keep the
// coordinates of an earlier one.
void Immediate3DZeroTexCoords(InstancedData* context) {
    Immediate3DState& s = State();
    const Immediate3DTransformLevel* level = s.currentLevel;
    if (level == nullptr || s.currentCamera == nullptr)
        return;
    for (uint32_t i = 0; i < context->vertexCount; ++i) {
        Immediate3DVertex& vertex = s.currentCamera[i];
        vertex.u = vertex.v = 0.0f;
        if (ScreenVertexUsed(level, vertex))
            s.currentScreen[i].u = s.currentScreen[i].v = 0.0f;
    }
}

void Immediate3DSelectClipper(uint32_t projection) {
    Immediate3DState& s = State();
    if (projection == CameraProjectionParallel) {
        // Under parallel projection one facing test serves both whole and clipped triangles.
        s.clipCullTest = ClipTestBackFaceParallel;
        s.screenCullTest = ClipTestBackFaceParallel;
        s.triangleClipper = ClipTriangleParallel;
        s.lineClipper = ClipLineParallel;
    } else {
        // Under perspective a triangle that crosses a plane is tested in camera space, because its
        // outside vertices have no usable screen position. Fully visible ones are tested on the
        // screen.
        s.clipCullTest = ClipTestBackFaceCamera;
        s.screenCullTest = ClipTestBackFaceScreen;
        s.triangleClipper = ClipTriangle;
        s.lineClipper = ClipLine;
    }
}

// Rewinds the used count to the level's own vertices, which gives the space of earlier clip
// results back. The index buffers are emptied but keep their capacity. Returns null when no level
// is open.
Immediate3DTransformLevel* Immediate3DBegin() {
    Immediate3DState& s = State();
    if (s.currentLevel != nullptr)
        s.currentLevel->usedCount = s.currentLevel->vertexCount;
    s.triangles.count = 0;
    s.lines.count = 0;
    return s.currentLevel;
}

void Immediate3DAppendTriangle(int32_t i0, int32_t i1, int32_t i2) {
    Immediate3DIndexBuffer& buffer = State().triangles;
    // Asks for six free places though three are written, and grows in steps. The first triangle
    // finds capacity 1 and raises it to 66; with 63 indices stored, 69 exceeds 66 and the buffer
    // grows to 129. If growing fails, the triangle is dropped.
    if (buffer.count + 6 > buffer.capacity &&
        Immediate3DGrowIndexBuffer(&buffer, buffer.count + 66) == 0) {
        return;
    }
    buffer.data[buffer.count++] = static_cast<uint16_t>(i0);
    buffer.data[buffer.count++] = static_cast<uint16_t>(i1);
    buffer.data[buffer.count++] = static_cast<uint16_t>(i2);
}

void Immediate3DAppendLine(int32_t i0, int32_t i1) {
    Immediate3DIndexBuffer& buffer = State().lines;
    // Works as for triangles with smaller margins: the first line raises the capacity to 64, and
    // the one that finds 62 indices raises it to 126.
    if (buffer.count + 4 > buffer.capacity &&
        Immediate3DGrowIndexBuffer(&buffer, buffer.count + 64) == 0) {
        return;
    }
    buffer.data[buffer.count++] = static_cast<uint16_t>(i0);
    buffer.data[buffer.count++] = static_cast<uint16_t>(i1);
}

void Immediate3DFlush() {
    Immediate3DState& s = State();
    if (s.currentLevel == nullptr)
        return;
    // The used count, not the vertex count, is passed on, because appended indices may name
    // vertices that clipping made past the level's own. Indices are relative to the current screen
    // pointer, so they stay right if the arrays moved while primitives were being submitted.
    const auto used = static_cast<int32_t>(s.currentLevel->usedCount);
    if (s.triangles.count > 0) {
        Immediate2DRenderIndexedPrimitive(PrimitiveTypeTriList, s.currentScreen, used,
                                          s.triangles.data,
                                          static_cast<int32_t>(s.triangles.count));
    }
    if (s.lines.count > 0) {
        Immediate2DRenderIndexedPrimitive(PrimitiveTypeLineList, s.currentScreen, used,
                                          s.lines.data, static_cast<int32_t>(s.lines.count));
    }
}

namespace {

// Below the level's vertex count, and within the 16-bit indices of the draw slots (a
// larger index would wrap onto another vertex).
bool IndexInLevel(int32_t index, const Immediate3DTransformLevel* level) {
    return index >= 0 && index <= UINT16_MAX && static_cast<uint32_t>(index) < level->vertexCount;
}

// Room for the vertices a clip may make: 20 past the used ones, else the arrays grow.
bool RoomForClipping() {
    Immediate3DState& s = State();
    const Immediate3DTransformLevel* level = s.currentLevel;
    // This sum counts from the start of the arrays, while the growth call counts from the level's
    // first vertex. With a first vertex of 100 and 24 used, 144 entries are needed, and a growth
    // makes 100 + 24 + 50 = 174.
    const uint64_t needed = uint64_t{level->firstVertex} + level->usedCount + 20;
    return needed <= s.capacity || Immediate3DGrowVertexBuffers(level->usedCount + 50) != 0;
}

}  // namespace

// Needs a current level with aimed vertex pointers, which the draw functions establish before they
// call it. A triangle with an index outside the level is dropped without a sign to the caller.
void Immediate3DSubmitTriangle(int32_t i0, int32_t i1, int32_t i2) {
    Immediate3DState& s = State();
    const Immediate3DTransformLevel* level = s.currentLevel;
    if (!IndexInLevel(i0, level) || !IndexInLevel(i1, level) || !IndexInLevel(i2, level))
        return;
    const uint8_t c0 = s.currentCamera[i0].clipCode;
    const uint8_t c1 = s.currentCamera[i1].clipCode;
    const uint8_t c2 = s.currentCamera[i2].clipCode;
    // A bit common to all three codes means one plane has the whole triangle outside. Codes 1, 1
    // and 3 share bit 1 and are dropped; codes 1, 2 and 0 share none and go on.
    if ((c0 & c1 & c2) != 0)
        return;  // all outside one plane
    // No bit in any code means fully inside, so the original indices are appended without
    // clipping. A missing screen test here means the triangle is drawn.
    if ((c0 | c1 | c2) == 0) {
        if (s.screenCullTest == nullptr || s.screenCullTest(i0, i1, i2) == 0)
            s.appendTriangle(i0, i1, i2);
        return;
    }
    // Here a missing test or clipper drops the triangle instead. Room is made last, so that the
    // arrays are not enlarged for triangles that are culled anyway, and before the clipper adds
    // vertices.
    if (s.clipCullTest == nullptr || s.triangleClipper == nullptr ||
        s.clipCullTest(i0, i1, i2) != 0 || !RoomForClipping()) {
        return;
    }
    s.triangleClipper(i0, i1, i2);
}

namespace {

// Follows the same three-way choice as triangles, but without a facing test, as a line has no
// front or back.
void SubmitLine(int32_t i0, int32_t i1) {
    Immediate3DState& s = State();
    const Immediate3DTransformLevel* level = s.currentLevel;
    if (!IndexInLevel(i0, level) || !IndexInLevel(i1, level))
        return;
    const uint8_t c0 = s.currentCamera[i0].clipCode;
    const uint8_t c1 = s.currentCamera[i1].clipCode;
    if ((c0 & c1) != 0)
        return;
    if ((c0 | c1) == 0) {
        s.appendLine(i0, i1);
        return;
    }
    if (s.lineClipper == nullptr || !RoomForClipping())
        return;
    s.lineClipper(i0, i1);
}

// Whether the current level can be drawn: a level with vertices not all outside one
// plane, under a projection whose depth mapping is finite (a camera whose near clip
// equals its far clip has none).
bool LevelDrawable() {
    const Immediate3DState& s = State();
    // A freshly pushed level has all clip bits set in clipAnd, so it fails here until its run has
    // been transformed.
    return s.currentLevel != nullptr && s.currentLevel->clipAnd == 0 &&
           s.currentCamera != nullptr && std::isfinite(s.zScale) && std::isfinite(s.zShift);
}

// The primitives of a type over n vertices, each vertex named through `at`.
template <typename At>
void SubmitPattern(uint32_t primitiveType, int32_t n, At at) {
    // Incomplete primitives at the end are left out: 5 vertices of a triangle list give one
    // triangle. An unknown type submits nothing.
    switch (primitiveType) {
        case PrimitiveTypeLineList:
            for (int32_t k = 0; k + 1 < n; k += 2)
                SubmitLine(at(k), at(k + 1));
            break;
        case PrimitiveTypePolyLine:
            for (int32_t k = 0; k + 1 < n; ++k)
                SubmitLine(at(k), at(k + 1));
            break;
        case PrimitiveTypeTriList:
            for (int32_t k = 0; k + 2 < n; k += 3)
                Immediate3DSubmitTriangle(at(k), at(k + 1), at(k + 2));
            break;
        case PrimitiveTypeTriStrip:
            // Every second triangle swaps its last two vertices to keep the winding.
            for (int32_t k = 0; k + 2 < n; ++k) {
                // Four strip vertices give the triangles 0, 1, 2 and 1, 3, 2. Without the swap the
                // second would face the other way and could be culled.
                if (k % 2 == 0)
                    Immediate3DSubmitTriangle(at(k), at(k + 1), at(k + 2));
                else
                    Immediate3DSubmitTriangle(at(k), at(k + 2), at(k + 1));
            }
            break;
        case PrimitiveTypeTriFan:
            // Each triangle shares the first vertex: 5 vertices give 0, 1, 2, then 0, 2, 3, then
            // 0, 3, 4.
            for (int32_t k = 1; k + 1 < n; ++k)
                Immediate3DSubmitTriangle(at(0), at(k), at(k + 1));
            break;
        default:
            break;
    }
}

}  // namespace

// Answers 1 whether or not a line was drawn, so the result does not tell callers that the level
// could not be drawn or the line fell outside.
int32_t Immediate3DDrawLine(int32_t i0, int32_t i1) {
    if (!LevelDrawable())
        return 1;
    State().begin();
    SubmitLine(i0, i1);
    State().flush();
    return 1;
}

int32_t Immediate3DDrawTriangle(int32_t i0, int32_t i1, int32_t i2) {
    if (!LevelDrawable())
        return 1;
    // Begin has to come before submitting, since it empties the index buffers and rewinds the used
    // count that clipping builds on.
    State().begin();
    Immediate3DSubmitTriangle(i0, i1, i2);
    State().flush();
    return 1;
}

int32_t Immediate3DDrawPrimitive(uint32_t primitiveType) {
    if (!LevelDrawable())
        return 1;
    State().begin();
    // The count is unsigned in the level but signed in the loops, so it is held to the largest
    // signed value.
    const auto n =
        static_cast<int32_t>(std::min<uint32_t>(State().currentLevel->vertexCount, INT32_MAX));
    SubmitPattern(primitiveType, n, [](int32_t k) { return k; });
    State().flush();
    return 1;
}

int32_t Immediate3DDrawIndexedPrimitive(uint32_t primitiveType, uint16_t* indices,
                                        int32_t indexCount) {
    if (!LevelDrawable())
        return 1;
    State().begin();
    // Null or empty indices submit nothing; begin and flush still run, and flush then finds both
    // buffers empty.
    if (indices != nullptr && indexCount > 0) {
        SubmitPattern(primitiveType, indexCount,
                      [indices](int32_t k) { return static_cast<int32_t>(indices[k]); });
    }
    State().flush();
    return 1;
}

// Turns a transform request into the shared work context that it returns. A null result means that
// something required was missing, the count was negative or the arrays could not grow. There is
// one context for all levels, so each run overwrites the last.
void* Immediate3DInstanceStage(void* object) {
    Immediate3DState& s = State();
    const auto* request = static_cast<const Immediate3DTransformRequest*>(object);
    InstancedData* work = s.workContext;
    Immediate3DTransformLevel* level = s.currentLevel;
    const Camera* camera = EngineGetInstance()->currentCamera;
    if (request == nullptr || work == nullptr || level == nullptr || camera == nullptr ||
        request->count < 0) {
        return nullptr;
    }
    Immediate3DSelectTexCoordCopy(
        (request->flags & Immediate3DTexCoords) != 0 ? Immediate3DTexCoordsPresent : 0);
    const auto count = static_cast<uint32_t>(request->count);
    work->litFlags = 0;
    work->vertexCount = count;
    work->vertices = reinterpret_cast<uint8_t*>(request->vertices);
    work->vertexStride = InstancedTexturedVertexStride;
    if (request->matrix == nullptr) {
        // The camera's own matrix is used in place, so later stages must not write through this
        // pointer.
        work->matrix = const_cast<Matrix*>(&camera->viewMatrix);
    } else {
        // The product is kept in the storage behind the context, so it lasts only until the next
        // run with a matrix of its own.
        Matrix* own = &reinterpret_cast<InstancedDataWithMatrix*>(work)->matrixStorage;
        MatrixMultiply(own, request->matrix, &camera->viewMatrix);
        work->matrix = own;
    }
    // Room for the run and the vertices clipping may add.
    const uint64_t needed = uint64_t{count} + count / 4;
    // A quarter more than the run is reserved: 100 vertices ask for 125, counted from the level's
    // first vertex. Runs of fewer than four get no extra here and rely on the check made before
    // each clip.
    if (s.capacity < needed + level->firstVertex &&
        (needed > UINT32_MAX || Immediate3DGrowVertexBuffers(static_cast<uint32_t>(needed)) == 0)) {
        return nullptr;
    }
    // Set only once the arrays are large enough, so after a failed growth the level still has its
    // old count.
    level->vertexCount = count;
    return work;
}

void Immediate3DPackColoursStage(void* context) {
    Immediate3DState& s = State();
    const auto* data = static_cast<const InstancedData*>(context);
    if (s.currentScreen == nullptr)
        return;
    for (uint32_t i = 0; i < data->vertexCount; ++i) {
        const auto* vertex = reinterpret_cast<const InstancedVertex*>(
            data->vertices + size_t{i} * data->vertexStride);
        // Packs alpha, red, green and blue from the highest byte down: 255, 128, 64, 0 becomes
        // 0xFF804000. Vertices outside the view get their colour too, unlike texture coordinates,
        // which skip their screen copies.
        s.currentScreen[i].colour = static_cast<uint32_t>(vertex->alpha) << 24 |
                                    static_cast<uint32_t>(vertex->red) << 16 |
                                    static_cast<uint32_t>(vertex->green) << 8 | vertex->blue;
    }
}
