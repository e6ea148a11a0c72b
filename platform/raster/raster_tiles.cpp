// The tiled queue (raster_tiles.h).
//
// Tiles are bands of whole rows. The fast kernels choose the level of detail once per run of
// 16 pixels counted from the start of a row's span, so cutting a span at a tile's left edge
// would change the picture; cutting a triangle's rows does not: its spans come from integer
// edge functions evaluated exactly at any first row, and its planes are evaluated at each
// pixel's absolute position. Every pixel of a row therefore meets the same operations as
// RasterDraw gives it, whichever band draws it.
//
// Storage: a draw's set-up primitives are stored once in per-frame arenas (blocks kept from
// frame to frame, never moved while the frame is drawn), its state once in a command; each
// band holds entries (command, range of primitives) in the order they were issued. A band is
// drawn by one thread at a time (its `busy` flag), from where it last stopped to what the
// calling thread last published, so each band's commands run in issue order at any thread
// count and under any scheduling.
//
// Synchronisation: the calling thread writes primitives, commands and entries, then
// publishes (a band's `published` count; the `signal` counter wakes sleeping workers). A
// thread that takes a band (`busy`) draws the entries below `published`, then counts them off
// `remaining`; the flush draws bands too and returns once `remaining` is 0. A frame's storage
// is reset under each band's flag, so no thread reads a band while it is rewritten.
#include "platform/raster/raster_tiles.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/base/out_of_memory.h"
#include "platform/base/pixel.h"
#include "platform/raster/raster_setup_sink.h"

namespace platform {
namespace {

// Rows per band. A village frame (801 x 601, 42 draws, 1241 triangles) replayed through the
// queue, wall time to the flush, the fastest of 200 warm replays, on 4 and 8 pinned cores of
// a shared 8-core machine (start view / walk, ms): 16 rows 0.815 / 0.777 and 0.457 / 0.452,
// 24 rows 0.779 / 0.769 and 0.459 / 0.453, 32 rows 0.786 / 0.730 and 0.429 / 0.419, 64 rows
// 0.800 / 0.775 and 0.679 / 0.734 (19 bands keep 8 threads busy where 10 leave some idle;
// below 32 rows a triangle falls in more bands, each a state set-up of the kernel's).
constexpr int32_t kBandRows = 32;
// Rows at or beyond kMaxBands * kBandRows all fall in the last band (and rows before 0 in
// the first): a band's flags stay at fixed places however tall the target.
constexpr uint32_t kMaxBands = 256;

// Workers start on a band's entries while the frame is still being queued: the calling
// thread publishes once this many primitives have been queued since it last did. Measured as
// above (ms at 2, 4 and 8 threads): published at the flush only, 1.689 / 1.519, 0.892 /
// 0.951 and 0.636 / 0.639; after every draw, 1.422 / 1.536, 0.782 / 0.767 and 0.445 / 0.432;
// every 64 primitives, 1.451 / 1.423, 0.786 / 0.730 and 0.429 / 0.419. Starting early takes
// a third off at 8 threads: the set-up of the whole frame on the calling thread no longer
// comes before every band's drawing.
constexpr uint32_t kPublishEvery = 64;

// How long a thread with nothing to draw polls before it sleeps (a futex wait): a frame's
// publications come a few microseconds apart, and a sleeping worker takes longer than that
// to wake. Measured as above at 4 and 8 threads: no polling 0.814 / 0.739 and 0.462 / 0.470,
// 2000 pauses 0.786 / 0.730 and 0.429 / 0.419, 20000 pauses 0.747 / 0.720 and 0.425 / 0.428.
constexpr int kSpins = 2000;

// A worker's stack, its guard page apart (the C library's thread record and static TLS are
// carved from it). The deepest use measured (its stack painted, then the lowest byte changed
// found at the worker's end; 18 December 2026, GCC -O3): 15,864 bytes over the program's
// frames (the start view, bench/data's walk and 30 mannequins), 17,048 over the tiles tests'
// state tables; under AddressSanitizer (clang -O1) 21,408 and 29,864. About four times the
// optimised figure, and eight times the sanitized one; an unoptimised build's frames are
// larger still. No signal reaches a worker but a fault (RasterTilesCreate).
#if defined(KORVEL_SANITIZED) || !defined(__OPTIMIZE__)
constexpr size_t kWorkerStackBytes = 256 * 1024;
#else
constexpr size_t kWorkerStackBytes = 64 * 1024;
#endif

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The queue's storage is mappings of its own, given back whole when it goes: the address
// space a process may hold (RLIMIT_AS) counts what malloc keeps, and a hole a freed block
// leaves inside malloc's heap is never given back. Where the mapping cannot be had, memory is
// asked back first (platform/base/out_of_memory.h), then the failure is noted and thrown.
template <typename T>
T* MapArray(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    const size_t bytes = count * sizeof(T);
    void* mapping = MAP_FAILED;
    do {
        mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } while (mapping == MAP_FAILED && OutOfMemoryRelieve());
    if (mapping == MAP_FAILED) {
        OutOfMemoryNote("a drawing queue's block", bytes);
        throw std::bad_alloc();
    }
    T* array = static_cast<T*>(mapping);
    std::uninitialized_default_construct_n(array, count);
    return array;
}

template <typename T>
void UnmapArray(T* array, size_t count) {
    if (array != nullptr) {
        munmap(array, count * sizeof(T));
    }
}

// Records appended one after another in blocks that never move; a frame that would fill
// every block is flushed first.
template <typename T, uint32_t kShift, uint32_t kBlocks>
struct Arena {
    static constexpr uint32_t kPerBlock = 1u << kShift;
    static constexpr uint32_t kCapacity = kPerBlock * kBlocks;
    T* blocks[kBlocks] = {};
    uint32_t count = 0;  // the calling thread's

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (T* block : blocks) {
            UnmapArray(block, kPerBlock);
        }
    }

    T* Add() {
        const uint32_t block = count >> kShift;
        if (blocks[block] == nullptr) {
            blocks[block] = MapArray<T>(kPerBlock);
        }
        return &blocks[block][count++ & (kPerBlock - 1)];
    }
    const T& At(uint32_t i) const { return blocks[i >> kShift][i & (kPerBlock - 1)]; }
};

enum class Kind : uint8_t { Triangles, Lines, Clear };

struct Command {
    Kind kind;
    const RasterBackend* backend;
    RasterState state;
    RasterTarget target;
    // A clear's rectangle and values.
    int32_t left, top, right, bottom;
    bool colour;
    uint32_t rawColour;
    bool depth;
};

// Primitives [begin, end) of a command's arena (none for a clear).
struct Entry {
    uint32_t command;
    uint32_t begin;
    uint32_t end;
};

constexpr uint32_t kEntriesPerBlock = 256;
struct EntryBlock {
    Entry entries[kEntriesPerBlock];
    EntryBlock* next;
};
constexpr uint32_t kEntryBlocksPerChunk = 16;

constexpr uint32_t kNoCommand = UINT32_MAX;

struct alignas(64) Band {
    std::atomic<uint32_t> published{0};  // entries any thread may draw
    std::atomic<uint32_t> drawnSeen{0};  // `drawn`, for threads looking for work
    std::atomic<uint32_t> busy{0};       // 1: a thread holds the band
    // The holder's.
    uint32_t drawn = 0;
    EntryBlock* readBlock = nullptr;  // the block of entry drawn - 1
    // The calling thread's (read by a holder below `published`).
    EntryBlock* first = nullptr;
    EntryBlock* writeBlock = nullptr;
    uint32_t written = 0;
    uint32_t lastCommand = kNoCommand;  // the command of the entry at written - 1
    bool touched = false;               // written since the last publication
};

uint32_t BandOf(int64_t row) {
    return static_cast<uint32_t>(std::clamp<int64_t>(row / kBandRows, 0, kMaxBands - 1));
}
int32_t BandTop(uint32_t band) {
    return band == 0 ? INT32_MIN : static_cast<int32_t>(band) * kBandRows;
}
int32_t BandBottom(uint32_t band) {
    return band == kMaxBands - 1 ? INT32_MAX : static_cast<int32_t>(band + 1) * kBandRows;
}

}  // namespace

struct WorkerStart {
    RasterTiles* q;
    uint32_t thread;
};

struct RasterTiles {
    int threads = 0;  // asked for: it spreads the threads' first bands, set before they start
    int started = 0;  // workers running (the calling thread's own)
    pthread_t workers[kRasterMaxThreads - 1];
    WorkerStart starts[kRasterMaxThreads - 1];
    void* stacks[kRasterMaxThreads - 1];  // each mapping: its guard page, then the stack

    Arena<RasterTriangle, 10, 128> triangles;
    Arena<RasterLine, 10, 16> lines;
    Arena<Command, 8, 64> commands;
    std::vector<EntryBlock*> entryChunks;  // the calling thread's: kEntryBlocksPerChunk each
    uint32_t entryBlocksUsed = 0;
    Band* bands = MapArray<Band>(kMaxBands);
    std::atomic<uint32_t> bandLimit{0};  // bands [0, bandLimit) have been used
    std::vector<uint32_t> touched;       // bands written since the last publication
    uint32_t unpublished = 0;            // primitives queued since then
    uint32_t unpublishedEntries = 0;
    bool pending = false;

    std::atomic<uint32_t> remaining{0};  // entries published and not yet drawn
    std::atomic<uint32_t> signal{0};     // moves at every publication and at the end
    std::atomic<uint32_t> sleepers{0};
    std::atomic<uint32_t> flushWaiting{0};
    std::atomic<bool> stop{false};

    RasterTiles() = default;
    RasterTiles(const RasterTiles&) = delete;
    RasterTiles& operator=(const RasterTiles&) = delete;
    ~RasterTiles() {
        for (EntryBlock* chunk : entryChunks) {
            UnmapArray(chunk, kEntryBlocksPerChunk);
        }
        UnmapArray(bands, kMaxBands);
    }
};

namespace {

EntryBlock* NewEntryBlock(RasterTiles* q) {
    const uint32_t chunk = q->entryBlocksUsed / kEntryBlocksPerChunk;
    if (chunk == q->entryChunks.size()) {
        q->entryChunks.reserve(chunk + 1);  // before the mapping, which it then cannot lose
        q->entryChunks.push_back(MapArray<EntryBlock>(kEntryBlocksPerChunk));
    }
    EntryBlock* block = &q->entryChunks[chunk][q->entryBlocksUsed++ % kEntryBlocksPerChunk];
    block->next = nullptr;
    return block;
}

// Adds primitive `index` of `command` (or the clear `command`) to a band's entries; runs of
// primitives of one command make one entry.
void Bin(RasterTiles* q, uint32_t b, uint32_t command, uint32_t index) {
    Band& band = q->bands[b];
    if (band.lastCommand == command) {
        const uint32_t last = band.written - 1;
        Entry& e = band.writeBlock->entries[last % kEntriesPerBlock];
        if (e.end == index) {
            e.end = index + 1;
            return;
        }
    }
    if (band.written % kEntriesPerBlock == 0) {
        EntryBlock* block = NewEntryBlock(q);
        if (band.writeBlock == nullptr) {
            band.first = block;
        } else {
            band.writeBlock->next = block;
        }
        band.writeBlock = block;
    }
    band.writeBlock->entries[band.written % kEntriesPerBlock] = {command, index, index + 1};
    ++band.written;
    band.lastCommand = command;
    ++q->unpublishedEntries;
    if (!band.touched) {
        q->touched.push_back(b);  // within the capacity reserved at the start
        band.touched = true;
    }
}

void BinRows(RasterTiles* q, uint32_t command, uint32_t index, int64_t top, int64_t bottom) {
    const uint32_t last = BandOf(bottom - 1);
    for (uint32_t b = BandOf(top); b <= last; ++b) {
        Bin(q, b, command, index);
    }
    if (last + 1 > q->bandLimit.load(std::memory_order_relaxed)) {
        q->bandLimit.store(last + 1);
    }
}

void Publish(RasterTiles* q) {
    q->unpublished = 0;
    if (q->touched.empty()) {
        return;
    }
    // Counted before any thread can draw (and count off) the new entries.
    q->remaining.fetch_add(q->unpublishedEntries);
    q->unpublishedEntries = 0;
    for (uint32_t b : q->touched) {
        Band& band = q->bands[b];
        band.touched = false;
        band.lastCommand = kNoCommand;  // a published entry is never extended
        band.published.store(band.written);
    }
    q->touched.clear();
    q->signal.fetch_add(1);
    if (q->sleepers.load() > 0) {
        q->signal.notify_all();
    }
}

// Draws a band's entries [from, to); the caller holds the band.
void DrawEntries(const RasterTiles* q, Band& band, uint32_t b, uint32_t from, uint32_t to) {
    const int32_t top = BandTop(b);
    const int32_t bottom = BandBottom(b);
    RasterTriangle batch[kRasterSetUpBatch];
    for (uint32_t i = from; i < to; ++i) {
        if (i % kEntriesPerBlock == 0) {
            band.readBlock = i == 0 ? band.first : band.readBlock->next;
        }
        const Entry& e = band.readBlock->entries[i % kEntriesPerBlock];
        const Command& c = q->commands.At(e.command);
        RasterTarget target = c.target;
        target.clipTop = std::max(target.clipTop, top);
        target.clipBottom = std::min(target.clipBottom, bottom);
        switch (c.kind) {
            case Kind::Clear: {
                const int32_t y0 = std::max(c.top, top);
                const int32_t y1 = std::min(c.bottom, bottom);
                RasterClear(target, c.left, y0, c.right, y1, c.colour, c.rawColour, c.depth);
                break;
            }
            case Kind::Triangles: {
                uint32_t n = 0;
                for (uint32_t k = e.begin; k < e.end; ++k) {
                    RasterTriangle& t = batch[n++];
                    t = q->triangles.At(k);
                    t.minY = std::max(t.minY, top);
                    t.maxY = std::min(t.maxY, bottom);
                    if (n == kRasterSetUpBatch) {
                        c.backend->drawTriangles(c.state, target, batch, n);
                        n = 0;
                    }
                }
                if (n > 0) {
                    c.backend->drawTriangles(c.state, target, batch, n);
                }
                break;
            }
            case Kind::Lines:
                for (uint32_t k = e.begin; k < e.end; ++k) {
                    RasterLine line = q->lines.At(k);
                    if (!line.xMajor) {
                        line.first = std::max(line.first, top);
                        line.last = std::min(line.last, bottom - 1);
                    }
                    c.backend->drawLine(c.state, target, line);
                }
                break;
        }
    }
}

// Takes each band with entries to draw that no other thread holds, and draws them; false
// when there was none.
bool DrawAvailable(RasterTiles* q, uint32_t thread) {
    bool drew = false;
    const uint32_t limit = q->bandLimit.load();
    const uint32_t start = limit * thread / static_cast<uint32_t>(q->threads);
    for (uint32_t i = 0; i < limit; ++i) {
        const uint32_t b = (start + i) % limit;
        Band& band = q->bands[b];
        for (;;) {
            // `published` first: it orders the load of `drawnSeen` after the frame's reset.
            const uint32_t published = band.published.load();
            if (published == band.drawnSeen.load(std::memory_order_relaxed) ||
                band.busy.exchange(1) != 0) {
                break;
            }
            for (;;) {
                const uint32_t to = band.published.load();
                const uint32_t from = band.drawn;
                if (to == from) {
                    break;
                }
                DrawEntries(q, band, b, from, to);
                band.drawn = to;
                band.drawnSeen.store(to, std::memory_order_relaxed);
                drew = true;
                if (q->remaining.fetch_sub(to - from) == to - from && q->flushWaiting.load() != 0) {
                    q->remaining.notify_all();
                }
            }
            // Entries published after the last look and before the release are seen by the
            // loop's test (the publication's store comes before our release or after it).
            band.busy.store(0);
        }
    }
    return drew;
}

void Work(RasterTiles* q, uint32_t thread) {
    for (;;) {
        const uint32_t seen = q->signal.load();
        if (q->stop.load()) {
            return;
        }
        if (DrawAvailable(q, thread)) {
            continue;
        }
        for (int i = 0; i < kSpins && q->signal.load(std::memory_order_relaxed) == seen; ++i) {
            Pause();
        }
        if (q->signal.load() != seen) {
            continue;
        }
        q->sleepers.fetch_add(1);
        q->signal.wait(seen);
        q->sleepers.fetch_sub(1);
    }
}

// A worker's whole life. It allocates nothing and frees nothing, so that the C library gives
// it no allocation arena of its own: glibc's malloc makes a thread's arena at its first
// allocation or free, reserving 64 MiB of address space for each.
void* WorkerMain(void* start) {
    const WorkerStart& s = *static_cast<const WorkerStart*>(start);
    Work(s.q, s.thread);
    return nullptr;
}

size_t StackMapping() {
    return kWorkerStackBytes + static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A worker's thread on the stack at `stack` (kWorkerStackBytes); 0, or the system's error.
int StartOnStack(pthread_t* worker, void* stack, WorkerStart* start) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = pthread_attr_setstack(&attributes, stack, kWorkerStackBytes);
    if (error == 0) {
        error = pthread_create(worker, &attributes, WorkerMain, start);
    }
    pthread_attr_destroy(&attributes);
    return error;
}

// Starts worker `thread` on a stack of its own mapping, given back whole when it ends (the C
// library would keep its own stacks for threads to come); 0, or the system's error.
int StartWorker(RasterTiles* q, uint32_t thread) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, StackMapping(), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return errno;
    }
    // The guard page: a stack that overflows faults rather than writing over other memory.
    int error = mprotect(mapping, page, PROT_NONE) == 0 ? 0 : errno;
    if (error == 0) {
        WorkerStart& start = q->starts[q->started];
        start = {q, thread};
        error = StartOnStack(&q->workers[q->started], static_cast<char*>(mapping) + page, &start);
    }
    if (error != 0) {
        munmap(mapping, StackMapping());
        return error;
    }
    q->stacks[q->started++] = mapping;
    return 0;
}

// Empties the frame's storage; every entry is drawn. Each band is reset under its flag: a
// thread still looking for work may hold one for a moment.
void Reset(RasterTiles* q) {
    const uint32_t limit = q->bandLimit.load();
    for (uint32_t b = 0; b < limit; ++b) {
        Band& band = q->bands[b];
        while (band.busy.exchange(1) != 0) {
            Pause();
        }
        band.drawn = 0;
        band.drawnSeen.store(0, std::memory_order_relaxed);
        band.published.store(0);
        band.readBlock = nullptr;
        band.first = band.writeBlock = nullptr;
        band.written = 0;
        band.lastCommand = kNoCommand;
        band.busy.store(0);
    }
    q->triangles.count = 0;
    q->lines.count = 0;
    q->commands.count = 0;
    q->entryBlocksUsed = 0;
    q->pending = false;
}

struct DrawSink {
    RasterTiles* q;
    uint32_t command;
    const RasterTarget* target;
    bool any;
};

void SinkTriangles(void* context, const RasterTriangle* triangles, uint32_t count) {
    auto* s = static_cast<DrawSink*>(context);
    RasterTiles* q = s->q;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = q->triangles.count;
        *q->triangles.Add() = triangles[i];
        BinRows(q, s->command, index, triangles[i].minY, triangles[i].maxY);
    }
    q->unpublished += count;
    s->any = true;
}

void SinkLine(void* context, const RasterLine& line) {
    auto* s = static_cast<DrawSink*>(context);
    RasterTiles* q = s->q;
    // The minor coordinate moves monotonically from one end to the other: a line whose minor
    // range misses the scissor draws nothing.
    const int32_t a = RasterLineMinor(line, line.first);
    const int32_t b = RasterLineMinor(line, line.last);
    const int64_t minorLow = std::min(a, b);
    const int64_t minorEnd = int64_t{std::max(a, b)} + 1;
    const RasterTarget& t = *s->target;
    if (minorLow >= (line.xMajor ? t.clipBottom : t.clipRight) ||
        minorEnd <= (line.xMajor ? t.clipTop : t.clipLeft)) {
        return;
    }
    const int64_t top = line.xMajor ? std::max<int64_t>(minorLow, t.clipTop) : line.first;
    const int64_t bottom =
        line.xMajor ? std::min<int64_t>(minorEnd, t.clipBottom) : int64_t{line.last} + 1;
    const uint32_t index = q->lines.count;
    *q->lines.Add() = line;
    BinRows(q, s->command, index, top, bottom);
    ++q->unpublished;
    s->any = true;
}

}  // namespace

RasterTiles* RasterTilesCreate(int threads, int* failure) {
    if (failure != nullptr) {
        *failure = 0;
    }
    if (threads < 2 || threads > kRasterMaxThreads) {
        return nullptr;
    }
    RasterTiles* q = nullptr;
    try {
        q = new RasterTiles;
        q->touched.reserve(kMaxBands);  // a band is listed at most once between publications
    } catch (const std::bad_alloc&) {
        delete q;
        if (failure != nullptr) {
            *failure = ENOMEM;
        }
        return nullptr;
    }
    q->threads = threads;
    // The workers take no signal but the faults: one meant for the process goes to a thread
    // that handles it, never onto a worker's small stack.
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    int error = 0;
    for (int i = 1; error == 0 && i < threads; ++i) {
        error = StartWorker(q, static_cast<uint32_t>(i));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != nullptr) {
        *failure = error;
    }
    if (q->started == 0) {
        RasterTilesDestroy(q);
        return nullptr;
    }
    return q;
}

void RasterTilesStopWorkers(RasterTiles* tiles) {
    tiles->stop.store(true);
    tiles->signal.fetch_add(1);
    tiles->signal.notify_all();
    for (int i = 0; i < tiles->started; ++i) {
        pthread_join(tiles->workers[i], nullptr);
        munmap(tiles->stacks[i], StackMapping());
    }
    tiles->started = 0;
}

void RasterTilesDestroy(RasterTiles* tiles) {
    if (tiles == nullptr) {
        return;
    }
    RasterTilesFlush(tiles);
    RasterTilesStopWorkers(tiles);
    delete tiles;
}

int RasterTilesThreadCount(const RasterTiles* tiles) {
    return 1 + tiles->started;
}

bool RasterTilesDraw(RasterTiles* tiles, const RasterBackend& backend, const RasterState& state,
                     const RasterTarget& target, RasterPrimitive primitive,
                     const RasterVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
                     uint32_t indexCount, RasterDrawStats* stats) {
    RasterTiles* q = tiles;
    const uint32_t n = indices != nullptr ? indexCount : vertexCount;
    const bool lines =
        primitive == RasterPrimitive::LineList || primitive == RasterPrimitive::LineStrip;
    // At most n primitives: a draw that would not fit what is left of the frame's storage
    // flushes first; one larger than the whole of it is drawn at once.
    const uint32_t room = lines ? decltype(q->lines)::kCapacity - q->lines.count
                                : decltype(q->triangles)::kCapacity - q->triangles.count;
    if (n > room || q->commands.count == decltype(q->commands)::kCapacity) {
        RasterTilesFlush(q);
        if (n > (lines ? decltype(q->lines)::kCapacity : decltype(q->triangles)::kCapacity)) {
            return RasterDraw(backend, state, target, primitive, vertices, vertexCount, indices,
                              indexCount, stats);
        }
    }
    const uint32_t command = q->commands.count;
    Command* c = q->commands.Add();
    c->kind = lines ? Kind::Lines : Kind::Triangles;
    c->backend = &backend;
    c->state = state;
    c->target = target;
    DrawSink sink{q, command, &target, false};
    const RasterSink to = {&sink, SinkTriangles, SinkLine};
    const bool ok = RasterSetUp(state, target, primitive, vertices, vertexCount, indices,
                                indexCount, to, stats);
    if (!sink.any) {
        --q->commands.count;  // nothing binned refers to it
        return ok;
    }
    q->pending = true;
    if (q->unpublished >= kPublishEvery) {
        Publish(q);
    }
    return ok;
}

void RasterClear(const RasterTarget& target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom, bool colour, uint32_t rawColour, bool depth) {
    if (left >= right || top >= bottom) {
        return;
    }
    if (colour) {
        FillRawRect(target.colour, target.colourPitch, target.colourBytes, left, top, right, bottom,
                    rawColour);
    }
    if (depth && target.depth != nullptr) {
        FillRawRect(target.depth, target.depthPitch, target.depthBytes, left, top, right, bottom,
                    target.depthMax);
    }
}

void RasterTilesClear(RasterTiles* tiles, const RasterTarget& target, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, bool colour, uint32_t rawColour, bool depth) {
    RasterTiles* q = tiles;
    depth = depth && target.depth != nullptr;
    if (left >= right || top >= bottom || (!colour && !depth)) {
        return;
    }
    if (q->commands.count == decltype(q->commands)::kCapacity) {
        RasterTilesFlush(q);
    }
    const uint32_t command = q->commands.count;
    Command* c = q->commands.Add();
    c->kind = Kind::Clear;
    c->backend = nullptr;
    c->target = target;
    c->left = left, c->top = top, c->right = right, c->bottom = bottom;
    c->colour = colour;
    c->rawColour = rawColour;
    c->depth = depth;
    BinRows(q, command, 0, top, bottom);
    q->pending = true;
    ++q->unpublished;
    if (q->unpublished >= kPublishEvery) {
        Publish(q);
    }
}

void RasterTilesFlush(RasterTiles* tiles) {
    RasterTiles* q = tiles;
    if (!q->pending) {
        return;
    }
    Publish(q);
    for (;;) {
        DrawAvailable(q, 0);
        uint32_t left = q->remaining.load();
        if (left == 0) {
            break;
        }
        // Every band left is held by a worker that draws it to the end.
        for (int i = 0; i < kSpins && left != 0; ++i) {
            Pause();
            left = q->remaining.load(std::memory_order_relaxed);
        }
        if (left == 0) {
            continue;  // the acquiring load above
        }
        q->flushWaiting.store(1);
        left = q->remaining.load();
        if (left != 0) {
            q->remaining.wait(left);
        }
        q->flushWaiting.store(0);
    }
    Reset(q);
}

bool RasterTilesPending(const RasterTiles* tiles) {
    return tiles->pending;
}

}  // namespace platform
