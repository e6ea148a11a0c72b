// Deferred translucent drawing: records, replay, depth-sorted pieces and the flush.
#include "engine/d3d/deferred_drawing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/core/errors.h"
#include "engine/d3d/camera_device.h"
#include "engine/d3d/deferred_list.h"
#include "engine/d3d/immediate2d.h"
#include "engine/d3d/render_states.h"

namespace {

// Holds back translucent lines, triangles and primitives and draws them later in depth order. The
// Defer functions copy the vertices and a snapshot of the render states into records of one
// deferred list, each with a callback. DriverFlushDeferred replays the list: lines, triangles and
// fans are drawn by their callbacks, while other primitives are cut into pieces, which are sorted
// with the largest depth first and drawn after the replay. Pieces point into their records, so the
// list must stay untouched until they are drawn. The list, the pieces and the work arrays live in
// the driver's shared 2D state and are reused from one flush to the next.
constexpr uint32_t kRunSlack = 20;
// Record indices are 16-bit: a primitive with more vertices is drawn at once.
constexpr int32_t kMaxDeferredVertices = 65536;

// Holds copies of its two vertices, so the caller's array may change before the flush. The
// snapshot must stay the first member.
struct DeferredLine {
    DriverRenderStateSnapshot snapshot;
    Immediate2DVertex vertices[2];
};

// Laid out like DeferredLine, with three vertices; DriverDrawDeferredTriangle casts the record
// body back to this type.
struct DeferredTriangle {
    DriverRenderStateSnapshot snapshot;
    Immediate2DVertex vertices[3];
};

// The header's size rounded up to the vertex alignment. For example, 101 bytes with an alignment
// of 4 give (101 + 3) & ~3 = 104; the masking relies on the alignment being a power of two.
constexpr size_t kVerticesOffset =
    (sizeof(DriverDeferredPrimitive) + alignof(Immediate2DVertex) - 1) &
    ~(alignof(Immediate2DVertex) - 1);

Driver2DState& State() {
    return driverGlobals.draw2D;
}

// Body bytes of a primitive record with n vertices and m indices; 0 when too large.
uint32_t PrimitiveBodySize(uint32_t vertexCount, uint32_t indexCount) {
    const uint64_t size = kVerticesOffset + uint64_t{vertexCount} * sizeof(Immediate2DVertex) +
                          uint64_t{indexCount} * sizeof(uint16_t);
    // The sum is formed in 64 bits so large counts do not wrap. 0 is free to mean too large,
    // because even an empty primitive takes kVerticesOffset bytes.
    return size <= UINT32_MAX / 2 ? static_cast<uint32_t>(size) : 0;
}

// A new primitive record for n vertices and m indices, its header filled; null when the
// list cannot grow.
DriverDeferredPrimitive* AppendPrimitive(DWORD deviceType, int32_t primitiveCount,
                                         uint32_t vertexCount, uint32_t indexCount) {
    Driver2DState& s = State();
    const uint32_t bodySize = PrimitiveBodySize(vertexCount, indexCount);
    if (s.deferred == nullptr || bodySize == 0)
        return nullptr;
    auto* record = static_cast<DriverDeferredPrimitive*>(
        DriverDeferredListAppend(s.deferred, bodySize, DriverSplitDeferredPrimitive));
    if (record == nullptr)
        return nullptr;
    // Counted only once the record exists. The flush sizes the piece array from this total, so
    // primitiveCount must cover the pieces that the record is later cut into.
    s.pieceTotal += static_cast<uint32_t>(primitiveCount);
    DriverSnapshotRenderStates(&record->snapshot);
    record->deviceType = deviceType;
    // Needed before the caller fills the record: DriverDeferredPrimitiveIndices finds the indices
    // behind this many vertices.
    record->vertexCount = vertexCount;
    record->indexCount = indexCount;
    return record;
}

// The indexed deferral's work arrays hold at least count entries.
bool GrowWorkArrays(uint32_t count) {
    Driver2DState& s = State();
    if (s.workCapacity >= count)
        return true;
    const size_t bytes = size_t{count} * sizeof(uint16_t);
    // A successful reallocation may have moved the array, so each new pointer is stored at once,
    // even if the other one fails. The capacity rises only when both have grown.
    auto* remap = static_cast<uint16_t*>(DriverReallocate(s.remap, bytes));
    if (remap != nullptr)
        s.remap = remap;
    auto* used = static_cast<uint16_t*>(DriverReallocate(s.usedList, bytes));
    if (used != nullptr)
        s.usedList = used;
    if (remap == nullptr || used == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    s.workCapacity = count;
    return true;
}

void DrawRecordVertices(DWORD deviceType, Immediate2DVertex* vertices, DWORD count) {
    // Without a current device nothing is drawn and no error is raised.
    if (IDirect3DDevice3* device = DriverCurrentDevice())
        device->DrawPrimitive(deviceType, D3DFVF_TLVERTEX, vertices, count,
                              DriverImmediateDrawFlags);
}

void DrawRecordIndexed(DWORD deviceType, DriverDeferredPrimitive* record, uint16_t* indices,
                       DWORD indexCount) {
    if (IDirect3DDevice3* device = DriverCurrentDevice()) {
        device->DrawIndexedPrimitive(deviceType, D3DFVF_TLVERTEX,
                                     DriverDeferredPrimitiveVertices(record), record->vertexCount,
                                     indices, indexCount, DriverImmediateDrawFlags);
    }
}

void AddPiece(DriverDeferredPrimitive* record, uint16_t* indices, uint16_t indexCount,
              uint16_t deviceType) {
    Driver2DState& s = State();
    // The array is not grown here, as DriverFlushDeferred has sized it before the replay. Pieces
    // beyond it are left out.
    if (s.pieceCount >= s.pieceCapacity)
        return;
    const Immediate2DVertex* vertices = DriverDeferredPrimitiveVertices(record);
    // The sum of the vertex depths, not their average. Triangles with depths 0.2, 0.3, 0.4 and
    // 0.1, 0.2, 0.3 get 0.9 and 0.6, so the first is drawn first.
    float depth = 0.0f;
    for (uint16_t i = 0; i < indexCount; ++i)
        depth += vertices[indices[i]].z;
    s.pieces[s.pieceCount++] = DriverPrimitivePiece{record, indices, indexCount, deviceType, depth};
}

// The piece array holds the pieces counted while recording.
bool GrowPieces(uint32_t count) {
    Driver2DState& s = State();
    if (s.pieceCapacity >= count)
        return true;
    const size_t bytes = size_t{count} * sizeof(DriverPrimitivePiece);
    auto* pieces = static_cast<DriverPrimitivePiece*>(DriverReallocate(s.pieces, bytes));
    // The old array and its capacity stay in place on failure, so the state is still usable at the
    // next flush.
    if (pieces == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    s.pieces = pieces;
    s.pieceCapacity = count;
    return true;
}

bool GrowRunBuffer(uint32_t needed) {
    Driver2DState& s = State();
    if (s.runCapacity >= needed)
        return true;
    // A little more than asked for, so slightly longer runs later need no new allocation: a need
    // of 30 makes room for 50.
    const uint32_t entries = needed + kRunSlack;
    const size_t bytes = size_t{entries} * sizeof(uint16_t);
    auto* run = static_cast<uint16_t*>(DriverReallocate(s.runIndices, bytes));
    if (run == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        return false;
    }
    s.runIndices = run;
    s.runCapacity = entries;
    return true;
}

}  // namespace

// Needs a list to record into, deferral switched on, depth testing, and alpha from either the
// vertices or the texture. Everything else gains nothing from being held back.
bool DriverDeferralApplies() {
    const DriverRenderStateStore& c = driverGlobals.renderStates;
    return State().deferred != nullptr && c.deferTranslucent != 0 && c.zTest != 0 &&
           (c.vertexAlpha != 0 || c.textureHasAlpha != 0);
}

Immediate2DVertex* DriverDeferredPrimitiveVertices(DriverDeferredPrimitive* record) {
    return reinterpret_cast<Immediate2DVertex*>(reinterpret_cast<uint8_t*>(record) +
                                                kVerticesOffset);
}

uint16_t* DriverDeferredPrimitiveIndices(DriverDeferredPrimitive* record) {
    // The indices follow the last vertex directly, so the record's vertexCount must be set before
    // this is called and must not change afterwards.
    return reinterpret_cast<uint16_t*>(DriverDeferredPrimitiveVertices(record) +
                                       record->vertexCount);
}

void DriverDeferredForgetRaster(const Raster* raster) {
    DriverDeferredList* list = State().deferred;
    if (list == nullptr || raster == nullptr)
        return;
    // Every record kind starts with its snapshot.
    static_assert(offsetof(DeferredLine, snapshot) == 0 &&
                  offsetof(DeferredTriangle, snapshot) == 0 &&
                  offsetof(DriverDeferredPrimitive, snapshot) == 0);
    for (uint32_t i = 0; i < list->count; ++i) {
        auto* snapshot = static_cast<DriverRenderStateSnapshot*>(DriverDeferredListBody(list, i));
        // Without this the replay would apply a snapshot that still points to the raster. The
        // record is kept and is drawn without a texture raster.
        if (snapshot->textureRaster == raster)
            snapshot->textureRaster = nullptr;
    }
}

// False means that nothing was recorded, either for want of a list or because it could not grow.
bool DriverDeferLine(const Immediate2DVertex* vertices, int32_t i0, int32_t i1) {
    if (State().deferred == nullptr)
        return false;
    auto* record = static_cast<DeferredLine*>(
        DriverDeferredListAppend(State().deferred, sizeof(DeferredLine), DriverDrawDeferredLine));
    if (record == nullptr)
        return false;
    DriverSnapshotRenderStates(&record->snapshot);
    record->vertices[0] = vertices[i0];
    record->vertices[1] = vertices[i1];
    return true;
}

bool DriverDeferTriangle(const Immediate2DVertex* vertices, int32_t i0, int32_t i1, int32_t i2) {
    if (State().deferred == nullptr)
        return false;
    auto* record = static_cast<DeferredTriangle*>(DriverDeferredListAppend(
        State().deferred, sizeof(DeferredTriangle), DriverDrawDeferredTriangle));
    if (record == nullptr)
        return false;
    // Takes the render states as they are now, since they may have changed by the time of the
    // flush.
    DriverSnapshotRenderStates(&record->snapshot);
    record->vertices[0] = vertices[i0];
    record->vertices[1] = vertices[i1];
    record->vertices[2] = vertices[i2];
    return true;
}

bool DriverDeferPrimitive(DWORD deviceType, int32_t primitiveCount,
                          const Immediate2DVertex* vertices, int32_t count) {
    // With 65536 vertices the highest index is 65535, the last one that fits in 16 bits.
    if (count < 0 || count > kMaxDeferredVertices)
        return false;
    const auto n = static_cast<uint32_t>(count);
    DriverDeferredPrimitive* record = AppendPrimitive(deviceType, primitiveCount, n, n);
    if (record == nullptr)
        return false;
    std::memcpy(DriverDeferredPrimitiveVertices(record), vertices, n * sizeof(Immediate2DVertex));
    uint16_t* indices = DriverDeferredPrimitiveIndices(record);
    // Plain vertices get the indices 0, 1, 2 and so on, so splitting and sorted drawing handle
    // only indexed records.
    for (uint32_t i = 0; i < n; ++i)
        indices[i] = static_cast<uint16_t>(i);
    return true;
}

// Keeps only the vertices that the indices use, numbered by first appearance. Indices 7, 9, 7, 4
// keep vertices 7, 9 and 4 and become 0, 1, 0, 2.
bool DriverDeferIndexedPrimitive(DWORD deviceType, int32_t primitiveCount,
                                 const Immediate2DVertex* vertices, int32_t vertexCount,
                                 const uint16_t* indices, int32_t indexCount) {
    if (vertexCount < 0 || vertexCount > kMaxDeferredVertices || indexCount < 0)
        return false;
    const auto n = static_cast<uint32_t>(vertexCount);
    const auto m = static_cast<uint32_t>(indexCount);
    if (!GrowWorkArrays(n))
        return false;
    Driver2DState& s = State();
    std::fill_n(s.remap, n, uint16_t{0xFFFF});
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const uint16_t index = indices[i];
        // An index outside the vertex array refuses the whole primitive. This happens before the
        // record is appended, so the list and the piece count are unchanged.
        if (index >= n)
            return false;
        if (s.remap[index] == 0xFFFF) {
            s.remap[index] = static_cast<uint16_t>(distinct);
            s.usedList[distinct++] = index;
        }
    }
    DriverDeferredPrimitive* record = AppendPrimitive(deviceType, primitiveCount, distinct, m);
    if (record == nullptr)
        return false;
    Immediate2DVertex* kept = DriverDeferredPrimitiveVertices(record);
    for (uint32_t k = 0; k < distinct; ++k)
        kept[k] = vertices[s.usedList[k]];
    uint16_t* keptIndices = DriverDeferredPrimitiveIndices(record);
    // The caller's indices are translated through remap, since they number the full vertex array
    // and the record holds the reduced one.
    for (uint32_t i = 0; i < m; ++i)
        keptIndices[i] = s.remap[indices[i]];
    return true;
}

void DriverDrawDeferredLine(void* body) {
    auto* record = static_cast<DeferredLine*>(body);
    // The states recorded with the line must be in force before it is drawn. The flush puts back
    // the earlier ones at its end.
    DriverApplyRenderStateSnapshot(&record->snapshot);
    DrawRecordVertices(D3DPT_LINELIST, record->vertices, 2);
}

void DriverDrawDeferredTriangle(void* body) {
    auto* record = static_cast<DeferredTriangle*>(body);
    DriverApplyRenderStateSnapshot(&record->snapshot);
    DrawRecordVertices(D3DPT_TRIANGLELIST, record->vertices, 3);
}

void DriverSplitDeferredPrimitive(void* body) {
    auto* record = static_cast<DriverDeferredPrimitive*>(body);
    uint16_t* idx = DriverDeferredPrimitiveIndices(record);
    const uint32_t m = record->indexCount;
    struct Cut {
        uint32_t deviceType;
        uint16_t pieceType;
        uint16_t size;  // indices a piece takes
        uint32_t step;  // indices between the starts of two pieces
    };
    // Strips become list pieces, so pieces of one record can later be joined in any order. Five
    // indices of a triangle strip give three pieces, starting at 0, 1 and 2; five of a line strip
    // give four.
    constexpr Cut kCuts[] = {
        {D3DPT_LINELIST, D3DPT_LINELIST, 2, 2},
        {D3DPT_LINESTRIP, D3DPT_LINELIST, 2, 1},
        {D3DPT_TRIANGLELIST, D3DPT_TRIANGLELIST, 3, 3},
        {D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLELIST, 3, 1},
    };
    // A fan's triangles all share its first vertex, so they are not consecutive runs of indices.
    // It is drawn whole during the replay, before the sorted pieces.
    if (record->deviceType == D3DPT_TRIANGLEFAN) {
        DriverApplyRenderStateSnapshot(&record->snapshot);
        DrawRecordIndexed(D3DPT_TRIANGLEFAN, record, idx, m);
        return;
    }
    for (const Cut& cut : kCuts) {
        if (cut.deviceType != record->deviceType)
            continue;
        // Indices left over at the end make no piece: a triangle list of 7 gives two. Each piece
        // points into the record's own indices and copies nothing.
        for (uint32_t j = 0; j + cut.size <= m; j += cut.step)
            AddPiece(record, idx + j, cut.size, cut.pieceType);
    }
}

int32_t DriverPieceDepthKey(float depth) {
    // Comparing bit patterns as integers gives every value a fixed place, which sorting needs. As
    // raw bits -2.0 would rank above -1.0; with the magnitude bits flipped it ranks below.
    const auto bits = std::bit_cast<int32_t>(depth);
    // Negative floats order backwards as integers: flip their magnitude bits.
    return bits < 0 ? bits ^ INT32_MAX : bits;
}

int32_t DriverComparePieceDepth(const void* a, const void* b) {
    const int32_t keyA = DriverPieceDepthKey(static_cast<const DriverPrimitivePiece*>(a)->depthKey);
    const int32_t keyB = DriverPieceDepthKey(static_cast<const DriverPrimitivePiece*>(b)->depthKey);
    // Negative when a is the deeper one, which puts it first: keys 5 and 3 give 0 - 1. Comparing
    // avoids the overflow that subtracting the keys could cause.
    return (keyB > keyA) - (keyB < keyA);
}

void DriverDrawSortedPieces() {
    Driver2DState& s = State();
    const uint32_t count = s.pieceCount;
    // std::sort does not keep the order of equal elements, so pieces of equal depth may be drawn
    // in either order.
    std::sort(s.pieces, s.pieces + count,
              [](const DriverPrimitivePiece& a, const DriverPrimitivePiece& b) {
                  return DriverComparePieceDepth(&a, &b) < 0;
              });
    uint32_t i = 0;
    while (i < count) {
        const DriverPrimitivePiece& first = s.pieces[i];
        auto* record = static_cast<DriverDeferredPrimitive*>(first.record);
        DriverApplyRenderStateSnapshot(&record->snapshot);
        uint32_t end = i + 1;
        // Neighbours from the same record share vertices and render states, so they can go to the
        // device in one call without disturbing the depth order.
        while (end < count && s.pieces[end].record == first.record)
            ++end;
        // A lone piece is drawn from the record's own indices, without a copy.
        if (end == i + 1) {
            DrawRecordIndexed(first.deviceType, record, first.indices, first.indexCount);
            i = end;
            continue;
        }
        uint32_t gathered = 0;
        for (uint32_t k = i; k < end; ++k)
            gathered += s.pieces[k].indexCount;
        if (!GrowRunBuffer(gathered))
            return;  // the pieces not drawn yet are dropped
        uint16_t* run = s.runIndices;
        for (uint32_t k = i; k < end; ++k) {
            std::copy_n(s.pieces[k].indices, s.pieces[k].indexCount, run);
            run += s.pieces[k].indexCount;
        }
        // One device type holds for the whole run, because all pieces of a record are cut to the
        // same list type.
        DrawRecordIndexed(first.deviceType, record, s.runIndices, gathered);
        i = end;
    }
}

void DriverFlushDeferred() {
    DriverGlobals& g = driverGlobals;
    Driver2DState& s = g.draw2D;
    DriverDeferredList* list = s.deferred;
    if (list == nullptr)
        return;
    if (list->count == 0) {
        DriverDeferredListClear(list);
        s.pieceTotal = 0;
        return;
    }
    DriverRenderStateSnapshot saved{};
    // The callbacks and the sorted drawing apply the recorded states, so the current ones are
    // saved first and restored at the end.
    DriverSnapshotRenderStates(&saved);
    // The array must be large enough before the replay, during which the pieces are added. If it
    // cannot grow, nothing is drawn and the records are cleared below.
    if (GrowPieces(s.pieceTotal)) {
        s.pieceCount = 0;
        DriverDeferredListReplay(list, g.renderOrder);
        DriverDrawSortedPieces();
    }
    s.pieceCount = 0;
    // Comes after the pieces are drawn, because they point into the records. Both counters return
    // to 0 so that recording starts afresh.
    DriverDeferredListClear(list);
    s.pieceTotal = 0;
    DriverApplyRenderStateSnapshot(&saved);
}
