// Triangle strips: the strip builds behind MeshHeaderBuild (methods 0 and 1, the greedy
// builder, and method 2, the best-start builder).
//
// Each material's triangles become one strip. Per run of one material: degenerate
// triangles are dropped; an adjacency links triangles that share an edge in opposite
// directions (consistent winding), at most two per edge record; triangles wait in four
// buckets by their number of unused neighbours. Strips are peeled off, each grown
// forward from a start triangle and then backward, until every triangle is placed; the
// strips of the run are then joined into one with repeated indices. Every triangle keeps
// its winding under the device's strip rule.
//
// Trial passes (three rotations of a start triangle, or every candidate start) run on
// scratch copies of the used flags, degrees and unused counts. A trial copies a record
// only when it first touches it (a stamp says which trial the copy belongs to), so a
// trial costs what the strip it grows touches rather than the whole run.
#include <cstring>

#include "engine/core/memory_functions.h"
#include "engine/world/mesh_build.h"
#include "engine/world/world_modules.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;

struct StripTriangle {
    uint16_t v[3];
    uint32_t edges[3];  // edge k runs from v[k] to v[k + 1]
    uint32_t next;      // links in the bucket of its degree
    uint32_t previous;
    uint8_t degree;  // neighbours not yet used
    uint8_t used;
    uint8_t trialDegree;
    uint8_t trialUsed;
    uint32_t trialStamp;  // the trial whose copy trialDegree and trialUsed are
};

struct StripEdge {
    uint16_t a;  // in the direction of the triangle that made the edge
    uint16_t b;
    uint32_t triangles[2];
    uint8_t triangleCount;  // 1 or 2
    uint8_t unusedCount;    // triangles on the edge not yet in a strip
    uint8_t trialUnused;
    uint32_t trialStamp;
    uint32_t olderSameKey;  // the next older edge a -> b that still has one triangle
};

// Edges by direction: the newest edge a -> b that still has one triangle, the older
// ones following it through olderSameKey.
struct EdgeSlot {
    uint32_t key;  // a << 16 | b; kNone: free (a degenerate key never occurs)
    uint32_t newest;
};

// Which state a pass works on: the live one, or the copies of one trial.
struct Pass {
    bool live;
    uint32_t stamp;
};
constexpr Pass kLive{true, 0};

// A strip under construction.
struct StripBuffer {
    uint16_t* indices;
    uint32_t count;
    void Push(uint16_t index) { indices[count++] = index; }
    uint16_t Last() const { return indices[count - 1]; }
    uint16_t BeforeLast() const { return indices[count - 2]; }
};

// The working memory of one run (sized for the largest run of the build).
struct StripWork {
    StripTriangle* triangles;
    uint32_t triangleCount;
    StripEdge* edges;
    uint32_t edgeCount;
    EdgeSlot* slots;
    uint32_t slotMask;
    int slotShift;        // 32 - log2(slot count): the hash keeps the product's top bits
    uint32_t buckets[4];  // heads by degree (live)
    uint32_t stamp;       // the current trial
    StripBuffer forward;
    StripBuffer backward;
    // The run's finished strips, oldest first, one after another.
    uint16_t* strips;
    uint32_t stripIndexCount;
    uint32_t* stripStarts;
    uint32_t stripCount;
};

// Trials.

void NewTrial(StripWork* work, Pass* pass) {
    if (++work->stamp == 0) {
        // After 2^32 trials the stamps start over: no copy may look current.
        for (uint32_t t = 0; t < work->triangleCount; ++t)
            work->triangles[t].trialStamp = 0;
        for (uint32_t e = 0; e < work->edgeCount; ++e)
            work->edges[e].trialStamp = 0;
        work->stamp = 1;
    }
    *pass = Pass{false, work->stamp};
}

StripTriangle* TrialCopy(StripWork* work, uint32_t t, const Pass& pass) {
    StripTriangle* triangle = &work->triangles[t];
    if (triangle->trialStamp != pass.stamp) {
        triangle->trialDegree = triangle->degree;
        triangle->trialUsed = triangle->used;
        triangle->trialStamp = pass.stamp;
    }
    return triangle;
}

uint8_t& Used(StripWork* work, uint32_t t, const Pass& pass) {
    return pass.live ? work->triangles[t].used : TrialCopy(work, t, pass)->trialUsed;
}

uint8_t& Degree(StripWork* work, uint32_t t, const Pass& pass) {
    return pass.live ? work->triangles[t].degree : TrialCopy(work, t, pass)->trialDegree;
}

uint8_t& Unused(StripWork* work, uint32_t e, const Pass& pass) {
    StripEdge* edge = &work->edges[e];
    if (pass.live)
        return edge->unusedCount;
    if (edge->trialStamp != pass.stamp) {
        edge->trialUnused = edge->unusedCount;
        edge->trialStamp = pass.stamp;
    }
    return edge->trialUnused;
}

// Degree buckets (live only: trials never read them).

void BucketPushFront(StripWork* work, uint32_t t, uint8_t degree) {
    StripTriangle* triangle = &work->triangles[t];
    triangle->previous = kNone;
    triangle->next = work->buckets[degree];
    if (triangle->next != kNone)
        work->triangles[triangle->next].previous = t;
    work->buckets[degree] = t;
}

void BucketRemove(StripWork* work, uint32_t t, uint8_t degree) {
    StripTriangle* triangle = &work->triangles[t];
    if (triangle->previous != kNone)
        work->triangles[triangle->previous].next = triangle->next;
    else
        work->buckets[degree] = triangle->next;
    if (triangle->next != kNone)
        work->triangles[triangle->next].previous = triangle->previous;
}

// Adjacency.

uint32_t EdgeKey(uint16_t a, uint16_t b) {
    return static_cast<uint32_t>(a) << 16 | b;
}

// The slot of a key: its own, or the free one where it would go.
EdgeSlot* FindSlot(StripWork* work, uint32_t key) {
    uint32_t i = (key * 0x9E3779B1u) >> work->slotShift;
    while (work->slots[i].key != key && work->slots[i].key != kNone)
        i = (i + 1) & work->slotMask;
    return &work->slots[i];
}

// Links each triangle with the triangles across its edges and fills the buckets.
void BuildAdjacency(StripWork* work) {
    for (uint32_t i = 0; i <= work->slotMask; ++i)
        work->slots[i] = EdgeSlot{kNone, kNone};
    work->edgeCount = 0;
    for (uint32_t t = 0; t < work->triangleCount; ++t) {
        StripTriangle* triangle = &work->triangles[t];
        for (int k = 0; k < 3; ++k) {
            const uint16_t x = triangle->v[k];
            const uint16_t y = triangle->v[(k + 1) % 3];
            // A neighbour made the edge y -> x and has no partner on it yet.
            EdgeSlot* opposite = FindSlot(work, EdgeKey(y, x));
            if (opposite->key != kNone && opposite->newest != kNone) {
                const uint32_t e = opposite->newest;
                StripEdge* edge = &work->edges[e];
                ++work->triangles[edge->triangles[0]].degree;
                ++triangle->degree;
                edge->triangles[1] = t;
                edge->triangleCount = 2;
                edge->unusedCount = 2;
                opposite->newest = edge->olderSameKey;  // full: no longer a candidate
                triangle->edges[k] = e;
                continue;
            }
            const uint32_t e = work->edgeCount++;
            EdgeSlot* own = FindSlot(work, EdgeKey(x, y));
            own->key = EdgeKey(x, y);
            work->edges[e] = StripEdge{x, y, {t, kNone}, 1, 1, 0, 0, own->newest};
            own->newest = e;
            triangle->edges[k] = e;
        }
    }
    for (uint8_t d = 0; d < 4; ++d)
        work->buckets[d] = kNone;
    for (uint32_t t = 0; t < work->triangleCount; ++t)
        BucketPushFront(work, t, work->triangles[t].degree);
}

// Strip growth.

// Marks t used and takes one neighbour from each unused triangle across its edges.
void Consume(StripWork* work, uint32_t t, const Pass& pass) {
    Used(work, t, pass) = 1;
    const StripTriangle* triangle = &work->triangles[t];
    if (pass.live)
        BucketRemove(work, t, triangle->degree);
    for (uint32_t e : triangle->edges)
        --Unused(work, e, pass);
    for (uint32_t e : triangle->edges) {
        const StripEdge* edge = &work->edges[e];
        for (uint8_t j = 0; j < edge->triangleCount; ++j) {
            const uint32_t u = edge->triangles[j];
            if (u == t || Used(work, u, pass))
                continue;
            uint8_t& degree = Degree(work, u, pass);
            if (pass.live) {
                BucketRemove(work, u, degree);
                BucketPushFront(work, u, static_cast<uint8_t>(degree - 1));
            }
            --degree;
        }
    }
}

// The triangle's edge joining x and y in either direction, or kNone.
uint32_t FindEdge(const StripWork* work, uint32_t t, uint16_t x, uint16_t y) {
    for (uint32_t e : work->triangles[t].edges) {
        const StripEdge& edge = work->edges[e];
        if ((edge.a == x && edge.b == y) || (edge.a == y && edge.b == x))
            return e;
    }
    return kNone;
}

// The unused triangle on the edge (of two, the one with more unused neighbours, the
// later one on a tie), or kNone.
uint32_t NextTriangle(StripWork* work, uint32_t e, const Pass& pass) {
    const StripEdge* edge = &work->edges[e];
    uint32_t chosen = kNone;
    for (uint8_t j = 0; j < edge->triangleCount; ++j) {
        const uint32_t u = edge->triangles[j];
        if (Used(work, u, pass))
            continue;
        if (chosen == kNone || Degree(work, u, pass) >= Degree(work, chosen, pass))
            chosen = u;
    }
    return chosen;
}

// Grows the strip across edge e (between its last two indices) for as long as it can;
// the number of triangles added.
uint32_t Extend(StripWork* work, StripBuffer* strip, uint32_t e, const Pass& pass) {
    uint32_t added = 0;
    while (e != kNone) {
        const uint16_t x = strip->BeforeLast();
        const uint16_t y = strip->Last();
        const uint32_t u = NextTriangle(work, e, pass);
        if (u == kNone)
            return added;
        ++added;
        Consume(work, u, pass);
        const uint16_t* v = work->triangles[u].v;
        uint16_t c = v[0];
        for (int k = 0; k < 3; ++k) {
            if (v[k] != x && v[k] != y)
                c = v[k];
        }
        const uint32_t next = FindEdge(work, u, y, c);
        if (next != kNone && Unused(work, next, pass) > 0) {
            strip->Push(c);
            e = next;
            continue;
        }
        uint32_t turn = kNone;
        for (uint32_t candidate : work->triangles[u].edges) {
            if (candidate != e && candidate != next) {
                turn = candidate;
                break;
            }
        }
        if (turn != kNone && Unused(work, turn, pass) > 0 && strip->count % 2 == 0) {
            // The repeated index makes one empty triangle and turns the strip so that
            // its last edge is the other free edge of u.
            strip->Push(x);
            strip->Push(c);
            e = turn;
            continue;
        }
        strip->Push(c);
        return added;
    }
    return added;
}

// Grows one strip from triangle s, rotation r: forward, then backward while the edge
// behind the start has an unused triangle. The triangles it covers.
uint32_t GrowStrip(StripWork* work, uint32_t s, int r, const Pass& pass) {
    const StripTriangle* start = &work->triangles[s];
    StripBuffer* forward = &work->forward;
    StripBuffer* backward = &work->backward;
    forward->count = 0;
    backward->count = 0;
    for (int k = 0; k < 3; ++k)
        forward->Push(start->v[(r + k) % 3]);
    const uint32_t forwardEdge = start->edges[(r + 1) % 3];
    const uint32_t backwardEdge = start->edges[r];
    Consume(work, s, pass);
    uint32_t covered = 1 + Extend(work, forward, forwardEdge, pass);
    if (Unused(work, backwardEdge, pass) > 0) {
        backward->Push(forward->indices[1]);
        backward->Push(forward->indices[0]);
        covered += Extend(work, backward, backwardEdge, pass);
        // An even backward part keeps the start triangle at an even position.
        if (backward->count % 2 != 0)
            backward->Push(backward->BeforeLast());
    }
    return covered;
}

// Stores the strip GrowStrip left in the working strips: the backward part read from
// its end down to its third index, then the forward part.
void KeepGrownStrip(StripWork* work) {
    work->stripStarts[work->stripCount++] = work->stripIndexCount;
    uint16_t* out = work->strips + work->stripIndexCount;
    const StripBuffer& backward = work->backward;
    for (uint32_t i = backward.count; i > 2; --i)
        *out++ = backward.indices[i - 1];
    std::memcpy(out, work->forward.indices, work->forward.count * sizeof(uint16_t));
    out += work->forward.count;
    work->stripIndexCount = static_cast<uint32_t>(out - work->strips);
}

// A triangle without unused neighbours is a strip of its own. False when there is none.
bool TakeLoneTriangle(StripWork* work) {
    const uint32_t t = work->buckets[0];
    if (t == kNone)
        return false;
    work->triangles[t].used = 1;
    BucketRemove(work, t, 0);
    work->stripStarts[work->stripCount++] = work->stripIndexCount;
    std::memcpy(work->strips + work->stripIndexCount, work->triangles[t].v, 3 * sizeof(uint16_t));
    work->stripIndexCount += 3;
    return true;
}

// The rotation that puts the edges with an unused neighbour at both ends of the strip,
// or a single such edge forward.
int StartRotation(StripWork* work, uint32_t s) {
    const uint32_t* edges = work->triangles[s].edges;
    const uint8_t c0 = work->edges[edges[0]].unusedCount;
    const uint8_t c1 = work->edges[edges[1]].unusedCount;
    const uint8_t c2 = work->edges[edges[2]].unusedCount;
    if (c2 >= 2 && c1 >= 2)
        return 1;
    if (c0 >= 2 && c2 >= 2)
        return 2;
    if (c1 >= 2 && c0 >= 2)
        return 0;
    if (c0 > c1)
        return c0 > c2 ? 2 : 1;
    return c1 > c2 ? 0 : 1;
}

uint32_t FirstWaiting(const StripWork* work) {
    for (int d = 1; d < 4; ++d) {
        if (work->buckets[d] != kNone)
            return work->buckets[d];
    }
    return kNone;
}

void BuildGreedy(StripWork* work, bool threeTries) {
    uint32_t placed = 0;
    while (placed < work->triangleCount) {
        if (TakeLoneTriangle(work)) {
            ++placed;
            continue;
        }
        const uint32_t s = FirstWaiting(work);
        const int r0 = StartRotation(work, s);
        int rotation = r0;
        if (threeTries) {
            uint32_t best = 0;
            for (int i = 0; i < 3; ++i) {
                Pass trial;
                NewTrial(work, &trial);
                const uint32_t covered = GrowStrip(work, s, (r0 + i) % 3, trial);
                if (covered > best) {
                    best = covered;
                    rotation = (r0 + i) % 3;
                }
            }
        }
        placed += GrowStrip(work, s, rotation, kLive);
        KeepGrownStrip(work);
    }
}

void BuildBestStart(StripWork* work) {
    uint32_t placed = 0;
    while (placed < work->triangleCount) {
        if (TakeLoneTriangle(work)) {
            ++placed;
            continue;
        }
        // Score every waiting triangle in every rotation by its forward part alone: the
        // triangles it covers less the indices spent beyond the first two.
        int64_t bestScore = -1;
        uint32_t bestStart = kNone;
        int bestRotation = 0;
        for (int d = 1; d < 4; ++d) {
            for (uint32_t t = work->buckets[d]; t != kNone; t = work->triangles[t].next) {
                for (int r = 0; r < 3; ++r) {
                    Pass trial;
                    NewTrial(work, &trial);
                    StripBuffer* forward = &work->forward;
                    forward->count = 0;
                    for (int k = 0; k < 3; ++k)
                        forward->Push(work->triangles[t].v[(r + k) % 3]);
                    Consume(work, t, trial);
                    const uint32_t added =
                        Extend(work, forward, work->triangles[t].edges[(r + 1) % 3], trial);
                    const int64_t score = 2 * (static_cast<int64_t>(added) + 1) - forward->count;
                    if (score > bestScore) {
                        bestScore = score;
                        bestStart = t;
                        bestRotation = r;
                    }
                }
            }
        }
        placed += GrowStrip(work, bestStart, bestRotation, kLive);
        KeepGrownStrip(work);
    }
}

// Joins the run's strips, the newest first, into out: between two strips the last index
// and the next strip's first one are repeated (once more when the joined strip has an
// odd length), so that each strip's first triangle lands on an even position. The
// joined length.
uint32_t JoinStrips(const StripWork* work, uint16_t* out) {
    uint32_t count = 0;
    for (uint32_t k = work->stripCount; k-- > 0;) {
        const uint32_t begin = work->stripStarts[k];
        const uint32_t end =
            k + 1 < work->stripCount ? work->stripStarts[k + 1] : work->stripIndexCount;
        const uint16_t* strip = work->strips + begin;
        if (count > 0) {
            const bool odd = count % 2 != 0;
            const uint16_t last = out[count - 1];
            out[count++] = last;
            out[count++] = strip[0];
            if (odd)
                out[count++] = strip[0];
        }
        std::memcpy(out + count, strip, (end - begin) * sizeof(uint16_t));
        count += end - begin;
    }
    return count;
}

// Lays the working memory of runs of up to n triangles out in one allocation.
struct WorkLayout {
    size_t triangles, edges, slots, forward, backward, strips, stripStarts, total;
    uint32_t slotCount;
    int slotShift;
};

// Runs beyond this many triangles are refused: their working memory could not be had,
// and the edge table's slots must outnumber the edges.
constexpr uint64_t kLargestRun = 1u << 26;

size_t Round8(size_t bytes) {
    return (bytes + 7) & ~static_cast<size_t>(7);
}

WorkLayout LayOut(uint64_t n) {
    WorkLayout layout{};
    uint64_t slots = 16;
    int bits = 4;
    while (slots < 6 * n) {  // at most 3n keys: half the slots stay free
        slots *= 2;
        ++bits;
    }
    layout.slotCount = static_cast<uint32_t>(slots);
    layout.slotShift = 32 - bits;
    size_t at = 0;
    const auto take = [&at](uint64_t bytes) {
        const size_t start = at;
        at += Round8(static_cast<size_t>(bytes));
        return start;
    };
    layout.triangles = take(n * sizeof(StripTriangle));
    layout.edges = take(3 * n * sizeof(StripEdge));
    layout.slots = take(slots * sizeof(EdgeSlot));
    // A strip of k triangles has at most 2k + 2 indices, so n triangles make at most
    // 4n indices of strips, and each part of one strip at most 2n + 2.
    layout.forward = take((2 * n + 2) * sizeof(uint16_t));
    layout.backward = take((2 * n + 2) * sizeof(uint16_t));
    layout.strips = take(4 * n * sizeof(uint16_t));
    layout.stripStarts = take(n * sizeof(uint32_t));
    layout.total = at;
    return layout;
}

void AttachWork(StripWork* work, uint8_t* memory, const WorkLayout& layout) {
    work->triangles = reinterpret_cast<StripTriangle*>(memory + layout.triangles);
    work->edges = reinterpret_cast<StripEdge*>(memory + layout.edges);
    work->slots = reinterpret_cast<EdgeSlot*>(memory + layout.slots);
    work->slotMask = layout.slotCount - 1;
    work->slotShift = layout.slotShift;
    work->forward.indices = reinterpret_cast<uint16_t*>(memory + layout.forward);
    work->backward.indices = reinterpret_cast<uint16_t*>(memory + layout.backward);
    work->strips = reinterpret_cast<uint16_t*>(memory + layout.strips);
    work->stripStarts = reinterpret_cast<uint32_t*>(memory + layout.stripStarts);
    work->stamp = 0;
}

// Takes the run's triangles that have three distinct vertices, numbered in run order.
void LoadRun(StripWork* work, const MeshSortedTriangles* sorted, int32_t start, int32_t end) {
    work->triangleCount = 0;
    for (int32_t i = start; i < end; ++i) {
        const MeshBuildEntry* entry = sorted->entries[i];
        if (entry->vertex0 == entry->vertex1 || entry->vertex1 == entry->vertex2 ||
            entry->vertex2 == entry->vertex0) {
            continue;
        }
        StripTriangle* triangle = &work->triangles[work->triangleCount++];
        *triangle = StripTriangle{};
        triangle->v[0] = entry->vertex0;
        triangle->v[1] = entry->vertex1;
        triangle->v[2] = entry->vertex2;
    }
    work->stripIndexCount = 0;
    work->stripCount = 0;
}

enum class StripBuilder { Greedy, GreedyThreeTries, BestStart };

MeshHeader* BuildStripHeader(const MeshBuildList* list, StripBuilder builder) {
    MeshSortedTriangles sorted;
    if (!MeshSortTriangles(list, &sorted))
        return nullptr;
    int32_t largestRun = 0;
    for (int32_t start = 0, end = 0; start < sorted.count; start = end) {
        end = MeshRunEnd(&sorted, start);
        if (end - start > largestRun)
            largestRun = end - start;
    }
    // The working memory of the largest run, then every run's joined strip (at most
    // 8 indices per triangle: 4n of strips and 4 more per join) and where each starts.
    if (static_cast<uint64_t>(largestRun) > kLargestRun) {
        ErrorRaiseOutOfMemory(UINT64_MAX);
        MeshSortedTrianglesFree(&sorted);
        return nullptr;
    }
    const WorkLayout layout = LayOut(static_cast<uint64_t>(largestRun));
    const size_t joinedAt = layout.total;
    const size_t runStartsAt =
        joinedAt + Round8(8 * static_cast<size_t>(sorted.count) * sizeof(uint16_t));
    const size_t bytes =
        runStartsAt + (static_cast<size_t>(sorted.runCount) + 1) * sizeof(uint32_t);
    auto* memory = static_cast<uint8_t*>(MeshWorkTake(MeshWorkPasses, bytes));
    if (memory == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        MeshSortedTrianglesFree(&sorted);
        return nullptr;
    }
    StripWork work{};
    AttachWork(&work, memory, layout);
    auto* joined = reinterpret_cast<uint16_t*>(memory + joinedAt);
    auto* runStarts = reinterpret_cast<uint32_t*>(memory + runStartsAt);

    uint32_t total = 0;
    int32_t run = 0;
    for (int32_t start = 0, end = 0; start < sorted.count; start = end, ++run) {
        end = MeshRunEnd(&sorted, start);
        LoadRun(&work, &sorted, start, end);
        BuildAdjacency(&work);
        if (builder == StripBuilder::BestStart)
            BuildBestStart(&work);
        else
            BuildGreedy(&work, builder == StripBuilder::GreedyThreeTries);
        runStarts[run] = total;
        total += JoinStrips(&work, joined + total);
    }
    runStarts[run] = total;

    MeshHeader* header = MeshHeaderAllocate(MeshHeaderStrips, sorted.runCount, total);
    if (header != nullptr) {
        Mesh* mesh = MeshHeaderGetMeshes(header);
        uint16_t* indices = MeshHeaderGetIndices(header);
        std::memcpy(indices, joined, total * sizeof(uint16_t));
        for (int32_t start = 0, end = 0, r = 0; start < sorted.count; start = end, ++r, ++mesh) {
            end = MeshRunEnd(&sorted, start);
            mesh->indices = indices + runStarts[r];
            mesh->indexCount = runStarts[r + 1] - runStarts[r];
            mesh->material = sorted.entries[start]->material;
        }
    }
    MeshWorkGiveBack(MeshWorkPasses, memory);
    MeshSortedTrianglesFree(&sorted);
    return header;
}

}  // namespace

MeshHeader* MeshHeaderBuildStrips(const MeshBuildList* list, int32_t threeTries) {
    return BuildStripHeader(
        list, threeTries != 0 ? StripBuilder::GreedyThreeTries : StripBuilder::Greedy);
}

MeshHeader* MeshHeaderBuildStripsBestStart(const MeshBuildList* list) {
    return BuildStripHeader(list, StripBuilder::BestStart);
}
