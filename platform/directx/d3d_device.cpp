// The Direct3D device: render and texture-stage states, scenes, textures and the draw calls
// that hand transformed and lit vertices to the rasterizer.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/base/drawing_threads.h"
#include "platform/base/out_of_memory.h"
#include "platform/directx/d3d_objects.h"
#include "platform/directx/raster_observer.h"
#include "platform/directx/texture_cache.h"
#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_reference.h"
#include "platform/raster/raster_tiles.h"
#include "platform/win32/platform_state.h"

namespace platform {
namespace {

// Downcasts without a check: the static_cast is right because CreateDevice hands out Device
// objects behind this interface. The entry points below go through it to reach the state.
Device* Impl(IDirect3DDevice3* p) {
    return static_cast<Device*>(p);
}

// The states a device starts with.
void DefaultStates(bool hasZ, DWORD* rs, DWORD* tss) {
    // Slots not assigned here keep what the arrays already hold. These assignments go straight
    // into the arrays, past RenderStateAccepted, which is how D3DRENDERSTATE_ALPHAFUNC can start
    // as D3DCMP_ALWAYS although the setter takes only GREATER and NOTEQUAL.
    rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = 1;
    // Depth testing starts on when the target came with a z buffer; the constructor passes that
    // in, so the z buffer has to be looked up before this runs.
    rs[D3DRENDERSTATE_ZENABLE] = hasZ ? 1 : 0;
    rs[D3DRENDERSTATE_ZWRITEENABLE] = 1;
    rs[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRENDERSTATE_CULLMODE] = D3DCULL_NONE;
    tss[D3DTSS_COLOROP] = D3DTOP_MODULATE;
    tss[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    tss[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
    tss[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    tss[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
    tss[D3DTSS_ADDRESS] = D3DTADDRESS_WRAP;
    tss[D3DTSS_MAGFILTER] = D3DTFG_POINT;
    tss[D3DTSS_MINFILTER] = D3DTFN_POINT;
    tss[D3DTSS_MIPFILTER] = D3DTFP_NONE;
}

// Whether the rasterizer does what a render state asks. States it accepts without effect
// take only the value that means "off".
bool RenderStateAccepted(D3DRENDERSTATETYPE state, DWORD value) {
    switch (state) {
        // Any value passes: ResolveState reads the switches as zero or non-zero, and the fog
        // colour is handed on whole.
        case D3DRENDERSTATE_TEXTUREPERSPECTIVE:
        case D3DRENDERSTATE_ZWRITEENABLE:
        case D3DRENDERSTATE_ALPHATESTENABLE:
        case D3DRENDERSTATE_ALPHABLENDENABLE:
        case D3DRENDERSTATE_FOGENABLE:
        case D3DRENDERSTATE_COLORKEYENABLE:
        case D3DRENDERSTATE_FOGCOLOR:
            return true;
        // Only off and on; 2, which would ask for a w buffer, is refused.
        case D3DRENDERSTATE_ZENABLE:
            return value <= 1;
        case D3DRENDERSTATE_ZFUNC:
            // The one depth comparison there is. RasterState has no field set from this state, so
            // accepting another value would silently draw with the wrong test.
            return value == D3DCMP_LESSEQUAL;
        case D3DRENDERSTATE_SHADEMODE:
            return value == D3DSHADE_FLAT || value == D3DSHADE_GOURAUD;
        case D3DRENDERSTATE_ALPHAREF:
            // ResolveState narrows the reference to uint8_t; without this limit 256 would arrive
            // there as 0.
            return value <= 255;
        case D3DRENDERSTATE_ALPHAFUNC:
            return value == D3DCMP_GREATER || value == D3DCMP_NOTEQUAL;
        case D3DRENDERSTATE_SRCBLEND:
        case D3DRENDERSTATE_DESTBLEND:
            // ResolveState casts the stored value straight to RasterBlend, so the range has to be
            // held here. The combined modes past D3DBLEND_SRCALPHASAT are refused.
            return value >= D3DBLEND_ZERO && value <= D3DBLEND_SRCALPHASAT;
        case D3DRENDERSTATE_FILLMODE:
            return value == D3DFILL_SOLID;
        case D3DRENDERSTATE_CULLMODE:
            return value == D3DCULL_NONE;
        case D3DRENDERSTATE_ANTIALIAS:
            return value == D3DANTIALIAS_NONE;
        case D3DRENDERSTATE_FOGTABLEMODE:
            return value == D3DFOG_NONE;
        case D3DRENDERSTATE_SPECULARENABLE:
        case D3DRENDERSTATE_DITHERENABLE:
        case D3DRENDERSTATE_STIPPLEENABLE:
        case D3DRENDERSTATE_WRAP0:
            return value == 0;
        default:
            // An unlisted state is refused, and the caller gets DDERR_INVALIDPARAMS instead of a
            // setting that does nothing. Supporting a new state takes a case here and a reader in
            // ResolveState.
            return false;
    }
}

// The texture-stage counterpart of RenderStateAccepted. ResolveState converts the stored values
// without checking them again, so a value let through here must have a meaning there.
bool StageStateAccepted(D3DTEXTURESTAGESTATETYPE state, DWORD value) {
    switch (state) {
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP:
            return value == D3DTOP_SELECTARG1 || value == D3DTOP_SELECTARG2 ||
                   value == D3DTOP_MODULATE;
        case D3DTSS_COLORARG1:
        case D3DTSS_ALPHAARG1:
            // The arguments are fixed, the first to the texture and the second to the diffuse
            // colour. TexOp relies on this when it turns SELECTARG1 into SelectTexture and
            // SELECTARG2 into SelectDiffuse.
            return value == D3DTA_TEXTURE;
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG2:
            return value == D3DTA_DIFFUSE;
        case D3DTSS_ADDRESS:
            // ResolveState subtracts D3DTADDRESS_WRAP and casts the rest to RasterAddress, so a
            // value below WRAP would wrap round to a huge number there.
            return value >= D3DTADDRESS_WRAP && value <= D3DTADDRESS_BORDER;
        case D3DTSS_BORDERCOLOR:
            return true;
        case D3DTSS_MAGFILTER:
            return value == D3DTFG_POINT || value == D3DTFG_LINEAR;
        case D3DTSS_MINFILTER:
            return value == D3DTFN_POINT || value == D3DTFN_LINEAR;
        case D3DTSS_MIPFILTER:
            return value >= D3DTFP_NONE && value <= D3DTFP_LINEAR;
        default:
            return false;
    }
}

// Modulate is the fallback, not a tested case: StageStateAccepted lets in three operations only,
// so what is neither of the two selections is D3DTOP_MODULATE. A fourth operation accepted there
// would be drawn as a modulate until it gets its own branch here.
RasterTexOp TexOp(DWORD op) {
    return op == D3DTOP_SELECTARG1   ? RasterTexOp::SelectTexture
           : op == D3DTOP_SELECTARG2 ? RasterTexOp::SelectDiffuse
                                     : RasterTexOp::Modulate;
}

// Records one draw call with its outcome. Target and texture go in as addresses of their
// IDirectDrawSurface4 side, so that the same surface has the same number in either field.
void LogDraw(PlatformCall call, const Device& device, DWORD type, DWORD count, DWORD flags,
             uintptr_t texture, HRESULT result) {
    DrawLogEntry entry{};
    entry.call = call;
    entry.target = reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(device.Target()));
    entry.source = texture;
    entry.flags = flags;
    entry.value = type;
    entry.count = count;
    entry.result = result;
    DrawLogAppend(entry);
}

// The transformed-lit vertex is the rasterizer's vertex, field for field: the set-up reads
// the caller's array as RasterVertex records (copied out byte-wise).
static_assert(sizeof(D3DTLVERTEX) == sizeof(RasterVertex));
static_assert(offsetof(D3DTLVERTEX, sx) == offsetof(RasterVertex, x) &&
              offsetof(D3DTLVERTEX, sy) == offsetof(RasterVertex, y) &&
              offsetof(D3DTLVERTEX, sz) == offsetof(RasterVertex, z) &&
              offsetof(D3DTLVERTEX, rhw) == offsetof(RasterVertex, reciprocalW) &&
              offsetof(D3DTLVERTEX, color) == offsetof(RasterVertex, diffuse) &&
              offsetof(D3DTLVERTEX, specular) == offsetof(RasterVertex, specular) &&
              offsetof(D3DTLVERTEX, tu) == offsetof(RasterVertex, u) &&
              offsetof(D3DTLVERTEX, tv) == offsetof(RasterVertex, v));

// The rasterizer's primitive for a primitive type the draw has checked (line list .. fan).
RasterPrimitive RasterPrimitiveFor(D3DPRIMITIVETYPE type) {
    // Ordered by the device's type values, starting at D3DPT_LINELIST, because the type itself is
    // the index.
    static constexpr RasterPrimitive kByType[] = {
        RasterPrimitive::LineList,      RasterPrimitive::LineStrip,   RasterPrimitive::TriangleList,
        RasterPrimitive::TriangleStrip, RasterPrimitive::TriangleFan,
    };
    // Catches a table that is too short or too long: line list is 2 and triangle fan 6, so 6 - 2 +
    // 1 = 5 entries. The order of the entries is not checked.
    static_assert(std::size(kByType) == D3DPT_TRIANGLEFAN - D3DPT_LINELIST + 1);
    // Needs a type between line list and triangle fan; DrawImpl turns others away before it calls
    // this. A triangle list, 4, reads entry 4 - 2 = 2.
    return kByType[type - D3DPT_LINELIST];
}

// ResolveState casts blend values instead of mapping them. Only the two ends are compared here, so
// a value moved within RasterBlend would compile and blend wrongly.
static_assert(static_cast<DWORD>(RasterBlend::Zero) == D3DBLEND_ZERO &&
              static_cast<DWORD>(RasterBlend::SrcAlphaSat) == D3DBLEND_SRCALPHASAT);

}  // namespace

namespace {
// Null when nobody watches. Set through PlatformSetRasterObserver and told of each draw that
// passes DrawImpl's checks.
RasterObserver* g_rasterObserver = nullptr;

// A target of fewer rows (four bands of 32) draws each call at once, with no thread: its few
// bands give threads little to share, and the hand-off costs more than they save. The engine's
// 100 x 100 device of start-up draws so: 33 triangles, each read back at once, to learn how
// the colour key works; its set-up took 3.1 ms drawing at once against 4.4, 5.3 and 9.3 ms
// queued at 2, 4 and 8 threads (the least of eight runs, 18 December 2026).
constexpr uint32_t kQueueMinRows = 128;

// The devices that queue their work, from their start to their release; last from program
// load to exit (a heap record no static destructor touches). Only the program's thread
// calls the devices.
std::vector<Device*>& QueuingDevices() {
    // Allocated once and left allocated, so the list can still be walked while static objects are
    // being destroyed at exit.
    static auto* devices = new std::vector<Device*>;
    return *devices;
}

// The drawing threads of the run, for the memory they give back. Lasts for the process; a
// new run starts it again (PlatformTestReset).
struct DrawingThreadsState {
    pthread_t thread{};         // the program's, which makes the queues and calls the devices
    int asked = 0;              // the count asked of the queues
    bool givenBack = false;     // memory ran short: no queue from then on
    Device* inQueue = nullptr;  // a device in a call that may grow its queue's storage
};
// Queue() fills in the thread and the count, InQueue keeps the device under way, and
// GiveBackDrawingMemory reads all of them and sets givenBack.
DrawingThreadsState g_drawing;

// One line for the run, the first time a queue starts fewer threads than asked (a process
// limit, or their memory): "korvel: drawing on 1 thread of 8: a thread could not be started
// (Resource temporarily unavailable)". The frames go on, drawn by the threads that started;
// the line is said once the program's step has ended, unless memory ran out in it
// (OutOfMemoryDeferLine).
void SayFewerDrawingThreads(int drawing, int asked, int failure) {
    // The flag lives in the platform state rather than in a static here, so it lasts as long as
    // that state does.
    bool& said = RawState().fewerThreadsSaid;
    if (said) {
        return;
    }
    // Marked before the line is built, so later devices that also fall short add no second line.
    said = true;
    // ENOMEM with one thread left means there is no queue at all; any other mix means that some
    // threads did not start. Asked for 8 with 3 running, the line reads "3 threads of 8: a thread
    // could not be started".
    const char* why = failure == ENOMEM && drawing == 1 ? "its queue could not be allocated"
                                                        : "a thread could not be started";
    char line[160];
    std::snprintf(line, sizeof(line), "korvel: drawing on %d thread%s of %d: %s (%s)", drawing,
                  drawing == 1 ? "" : "s", asked, why, std::strerror(failure));
    OutOfMemoryDeferLine(line);
}

// The relief where memory runs short (platform/base/out_of_memory.h): every queue lands and
// goes with its threads and storage, but the one a call under way is adding to, whose threads
// alone end (it goes on, drawn by the program's thread); every device draws at once from then
// on. Its line waits for the end of the program's step (OutOfMemorySayDeferred), and asks
// nothing of the heap.
bool GiveBackDrawingMemory() {
    // Works once in a run, and only on the thread that calls the devices: the list of devices and
    // their queues have no lock, so another thread that runs out of memory must not touch them.
    // False tells the caller that nothing was given back.
    if (g_drawing.givenBack || !pthread_equal(pthread_self(), g_drawing.thread)) {
        return false;
    }
    // Set before any queue goes, so that a second shortage during the work below returns at once
    // and Queue() starts no new queue.
    g_drawing.givenBack = true;
    std::vector<Device*>& devices = QueuingDevices();
    // Each queuing device gives back: its queue whole, or its threads alone.
    const bool gave = !devices.empty();
    // The index moves on only when the entry stays. With devices A, B and C and a call under way
    // on B, A is erased and B slides to 0, B keeps its place and the index becomes 1, then C is
    // erased from there. B leaves the list when its InQueue ends.
    for (size_t i = 0; i < devices.size();) {
        // The device in the middle of a call passes false: its queue's storage is in use further
        // up the stack and must not be freed under it.
        if (devices[i]->GiveBackQueue(devices[i] != g_drawing.inQueue)) {
            devices.erase(devices.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (gave) {
        // Queue() only ever raises this count, so it has to be lowered here.
        RawState().drawingThreads = 1;
        char line[128];
        std::snprintf(line, sizeof(line),
                      "korvel: drawing on 1 thread of %d: memory ran short (%s)", g_drawing.asked,
                      std::strerror(ENOMEM));
        OutOfMemoryDeferLine(line);
    }
    return gave;
}

// A call that may grow a device's queue storage, under way. Where memory ran short during
// it, the queue, whose threads alone ended then, lands and goes at its end.
class InQueue {
  public:
    // Remembers the device that was there before, so that scopes can nest. A null device is
    // allowed and marks a call that has no queue to protect.
    explicit InQueue(Device* device)
        : device_(device), previous_(std::exchange(g_drawing.inQueue, device)) {}
    ~InQueue() {
        // Put back first, so that the device no longer counts as being in a call when its queue is
        // destroyed below.
        g_drawing.inQueue = previous_;
        // Only the outermost scope of a device gives the queue back: if previous_ is the same
        // device, an outer call is still adding to that queue. The device is unlisted only when
        // GiveBackQueue reports that a queue really went.
        if (g_drawing.givenBack && device_ != nullptr && previous_ != device_ &&
            device_->GiveBackQueue(true)) {
            std::vector<Device*>& devices = QueuingDevices();
            devices.erase(std::remove(devices.begin(), devices.end(), device_), devices.end());
        }
    }
    InQueue(const InQueue&) = delete;
    InQueue& operator=(const InQueue&) = delete;

  private:
    Device* device_;
    Device* previous_;
};

}  // namespace

// Forgets the thread, the count and the shortage, so that queues may start again. It does not
// touch devices that exist: each keeps the choice its Queue() has made.
void ResetDrawingThreads() {
    g_drawing = DrawingThreadsState{};
}

// Lands the pending work of all the queuing devices, in the order in which their queues started.
// Devices that draw at once are not in the list and have nothing to land.
void FlushDeviceQueues() {
    for (Device* device : QueuingDevices()) {
        device->FlushQueue();
    }
}

// Costs next to nothing when the device has no queue or an empty one, so callers need not ask
// first.
void Device::FlushQueue() {
    if (HasQueuedWork()) {
        RasterTilesFlush(tiles_);
    }
}

// Orders work between devices: one may have queued drawing into a surface that this one is about
// to draw into or read. Its own queue is left alone, so that successive draws of one device can
// still gather there.
void Device::FlushOtherDevices() const {
    for (Device* device : QueuingDevices()) {
        if (device != this) {
            device->FlushQueue();
        }
    }
}

// A device without a queue has drawn everything by the time its call returns, so it reports no
// pending work.
bool Device::HasQueuedWork() const {
    return tiles_ != nullptr && RasterTilesPending(tiles_);
}

// Counts 1, the caller's own thread, for a device without a queue. Queue() leans on this to notice
// a queue that could not be created at all.
int Device::DrawingThreads() const {
    return tiles_ != nullptr ? RasterTilesThreadCount(tiles_) : 1;
}

RasterObserver* InstalledRasterObserver() {
    return g_rasterObserver;
}

// Must return the same object for the same class each time: Queue() compares addresses with
// RasterFastBackend() to see whether a device may queue.
const RasterBackend& RasterBackendForDeviceClass(REFCLSID deviceClass) {
    // The reference class draws with the plain path written for clarity; every other class
    // with the fast one.
    return deviceClass == IID_IDirect3DRefDevice ? RasterReferenceBackend() : RasterFastBackend();
}

// Holds object references on the target and its z buffer until ReleaseResources; the owner gets
// none here. The z buffer is the one attached to the target at this moment, so it has to be
// attached before the device is created.
Device::Device(DirectDrawObject* owner, const RasterBackend& backend, Surface* target,
               const std::vector<DDPIXELFORMAT>& textureFormats)
    : ComObject(PlatformObjectKind::Direct3DDevice, 1),
      owner_(owner),
      backend_(backend),
      target_(target),
      textureFormats_(textureFormats) {
    target_->AddRefObject();
    zbuffer_ = target_->AttachedZBuffer();
    if (zbuffer_ != nullptr) {
        zbuffer_->AddRefObject();
    }
    // Comes after the z buffer is looked up, because its presence decides whether depth testing
    // starts on.
    DefaultStates(zbuffer_ != nullptr, renderStates_, stageStates_);
}

// Returns the device's queue, or null when it draws on the caller's thread. The choice is made
// once, at the first draw or clear. A later null can also mean that the queue was given back for
// want of memory, so callers should ask for each call and not keep the pointer.
RasterTiles* Device::Queue() {
    if (queueChosen_) {
        return tiles_;
    }
    // Set before anything can fail: if the start below throws or falls short, the next call finds
    // no queue and draws at once instead of trying again.
    queueChosen_ = true;
    // Started with the first draw or clear: a device that draws nothing starts no thread. The
    // reference class stays on the caller's thread: its per-pixel order is the contract the
    // fast path is checked against.
    const bool queues = &backend_ == &RasterFastBackend() && target_->Height() >= kQueueMinRows &&
                        !g_drawing.givenBack;
    // A target of 100 rows gives asked = 1 and skips the start; one of 480 rows with the fast
    // backend takes the chosen number of threads.
    const int asked = queues ? DrawingThreadsChosen() : 1;
    if (asked >= 2) {
        g_drawing.thread = pthread_self();
        // The thread is noted and the relief installed before the queue is created, since creating
        // it may itself run out of memory, and the relief compares the running thread with the
        // noted one.
        OutOfMemoryReliefInstall(GiveBackDrawingMemory);
        g_drawing.asked = asked;
        int failure = 0;
        tiles_ = RasterTilesCreate(asked, &failure);
        if (tiles_ != nullptr) {
            try {
                // From here on the flush functions and the memory relief can find this device. If
                // the list cannot grow, the queue is destroyed again, as an unlisted one would be
                // missed by both.
                QueuingDevices().push_back(this);
            } catch (...) {
                RasterTilesDestroy(std::exchange(tiles_, nullptr));
                throw;
            }
            if (g_drawing.givenBack) {  // memory ran short while it started
                // The relief may have run before this device was in the list and so passed it by;
                // the device gives its queue back itself. It was the last one added, so pop_back
                // removes the right entry.
                GiveBackQueue(true);
                QueuingDevices().pop_back();
                failure = ENOMEM;
            }
        }
        // Also covers a queue that was not created or has just been given back, as both count as
        // one thread.
        if (DrawingThreads() < asked) {
            SayFewerDrawingThreads(DrawingThreads(), asked, failure);
        }
    }
    int& inUse = RawState().drawingThreads;
    // Keeps the highest count of any device: after one on 8 threads, a small device that draws at
    // once leaves it at 8.
    inUse = std::max(inUse, DrawingThreads());
    return tiles_;
}

// True means that the queue is gone and the caller must take the device off the list of queuing
// devices. False means there was none, or that only its threads ended and the device stays listed;
// the storage then remains valid for the call that is filling it.
bool Device::GiveBackQueue(bool whole) {
    if (tiles_ == nullptr) {
        return false;
    }
    if (!whole) {
        RasterTilesStopWorkers(tiles_);
        return false;
    }
    // The member is cleared before the queue is destroyed, so that code reached from there sees a
    // device without a queue.
    RasterTilesDestroy(std::exchange(tiles_, nullptr));
    return true;
}

// Lets go of everything the device holds. The order matters: first the queue, whose work still
// uses the surfaces, then viewports and materials, whose links back to this device are cut, and
// the surfaces last.
void Device::ReleaseResources() {
    // The queued work lands while its target and textures are still held; the workers end.
    if (tiles_ != nullptr) {
        RasterTilesDestroy(std::exchange(tiles_, nullptr));
        std::vector<Device*>& devices = QueuingDevices();
        devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
    }
    for (Viewport* viewport : viewports_) {
        // The link is cut only if it still points here, so that a viewport which belongs to
        // another device by now keeps that one.
        if (viewport->AttachedDevice() == this) {
            viewport->SetDevice(nullptr);
        }
        viewport->ReleaseObject();
    }
    viewports_.clear();
    // current_ has no reference of its own; it pointed into the list that was just released.
    current_ = nullptr;
    for (Material* material : materials_) {
        // Slots emptied by ForgetMaterial are null. No reference is released for the others,
        // because HandleOf took none; they are only told that this device is going.
        if (material != nullptr && material->Alive()) {
            material->ForgetDevice(this);
        }
    }
    materials_.clear();
    for (Surface** surface : {&texture_, &zbuffer_, &target_}) {
        if (*surface != nullptr) {
            // Each member is nulled before its release, so a second pass finds nothing to release
            // twice.
            std::exchange(*surface, nullptr)->ReleaseObject();
        }
    }
}

// An owner that has ended already is not told.
void Device::DetachFromOwner() {
    if (owner_->Alive()) {
        owner_->Forget(this);
    }
}

// Handles count from 1, so that 0 can mean no material: handle 3 reads slot 2. Null comes back for
// 0, for a handle past the end of the table, and for a slot whose material is gone.
Material* Device::MaterialFromHandle(D3DMATERIALHANDLE handle) const {
    if (handle == 0 || handle > materials_.size()) {
        return nullptr;
    }
    return materials_[handle - 1];
}

// Looks the material up first, so asking again gives the same handle; a new one goes at the end,
// and the third gets 3. The table takes no reference, so a material that ends must be removed
// through ForgetMaterial, or its slot would point at a dead object.
D3DMATERIALHANDLE Device::HandleOf(Material* material) {
    auto it = std::find(materials_.begin(), materials_.end(), material);
    if (it == materials_.end()) {
        materials_.push_back(material);
        it = materials_.end() - 1;
    }
    return static_cast<D3DMATERIALHANDLE>(it - materials_.begin() + 1);
}

// With three materials, forgetting the second leaves handles 1 and 3 as they were; handle 2 then
// resolves to null, and the next new material gets 4.
void Device::ForgetMaterial(Material* material) {
    // The slot stays empty: a handle never comes to mean another material.
    std::replace(materials_.begin(), materials_.end(), material, static_cast<Material*>(nullptr));
}

// Describes the surfaces and the clip rectangle for one draw or clear. On failure *out is left
// untouched. The pixel pointers are fetched anew for each call, so the result should not be kept
// for a later one.
HRESULT Device::ResolveTarget(const D3DVIEWPORT2& viewport, RasterTarget* out) const {
    if (target_ == nullptr || !target_->Alive() || target_->Pixels() == nullptr) {
        return DDERR_SURFACELOST;
    }
    // While the application has the target or the z buffer locked, drawing is refused with a busy
    // error.
    if (target_->Locked() || (zbuffer_ != nullptr && zbuffer_->Locked())) {
        return DDERR_SURFACEBUSY;
    }
    RasterTarget t{};
    t.colour = target_->Pixels();
    t.colourPitch = target_->Pitch();
    t.colourBytes = target_->Format().bitsPerPixel / 8;
    t.layout = target_->Format().layout;
    // Without usable z pixels the depth fields stay zero from the initialisation above.
    if (zbuffer_ != nullptr && zbuffer_->Alive() && zbuffer_->Pixels() != nullptr) {
        const DDPIXELFORMAT& z = zbuffer_->Description().ddpfPixelFormat;
        t.depth = zbuffer_->Pixels();
        t.depthPitch = zbuffer_->Pitch();
        t.depthBytes = zbuffer_->Format().bitsPerPixel / 8;
        // Shifted in 64 bits, because with a 32-bit z buffer a shift by 32 would not fit a 32-bit
        // value. 16 bits give 65535.
        uint64_t full = (uint64_t{1} << zbuffer_->Format().bitsPerPixel) - 1;
        // dwGBitMask shares its place with the z mask in DDPIXELFORMAT. A 32-bit buffer with the
        // mask 0x00FFFFFF thus has 16777215 as its largest depth; without a mask all the bits
        // count.
        t.depthMax = z.dwGBitMask != 0
                         ? static_cast<uint32_t>(std::min<uint64_t>(z.dwGBitMask, full))
                         : static_cast<uint32_t>(full);
    }
    // Worked out in 64 bits, since an offset plus a width, both DWORDs, can pass the 32-bit range.
    int64_t left = viewport.dwX;
    int64_t top = viewport.dwY;
    int64_t right = left + int64_t{viewport.dwWidth};
    int64_t bottom = top + int64_t{viewport.dwHeight};
    // Cutting to the target keeps the rasterizer inside its pixels. A viewport at x = 100, 640
    // wide, on a 320-pixel target gives 100 to 320; one that starts at 400 gives 320 to 320, which
    // is empty.
    t.clipLeft = static_cast<int32_t>(std::min<int64_t>(left, target_->Width()));
    t.clipTop = static_cast<int32_t>(std::min<int64_t>(top, target_->Height()));
    t.clipRight = static_cast<int32_t>(std::min<int64_t>(right, target_->Width()));
    t.clipBottom = static_cast<int32_t>(std::min<int64_t>(bottom, target_->Height()));
    *out = t;
    return D3D_OK;
}

// Clears through the queue when there is one, so that the clear keeps its place among the draws
// already waiting there; done directly, it could be painted over by an earlier draw landing later.
void Device::ClearRect(const RasterTarget& t, int32_t left, int32_t top, int32_t right,
                       int32_t bottom, bool colour, uint32_t rawColour, bool depth) {
    FlushOtherDevices();
    if (RasterTiles* tiles = Queue()) {
        // Marks the call as one that may grow the queue's storage, so that the memory relief does
        // not destroy the queue while the clear is being added.
        const InQueue adding(this);
        RasterTilesClear(tiles, t, left, top, right, bottom, colour, rawColour, depth);
        return;
    }
    RasterClear(t, left, top, right, bottom, colour, rawColour, depth);
}

HRESULT Device::EnumTextureFormatsImpl(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) {
    if (callback == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // The callback gets a copy, so what it writes to the format does not reach the device's own
    // table. Stopping early with D3DENUMRET_CANCEL still counts as success.
    for (DDPIXELFORMAT format : textureFormats_) {
        if (callback(&format, context) == D3DENUMRET_CANCEL) {
            break;
        }
    }
    return D3D_OK;
}

// A viewport belongs to one device at a time, so one that is attached, even to this device, is
// refused. Adding it does not make it current; SetCurrentViewport has to follow before a draw.
HRESULT Device::AddViewportImpl(Viewport* viewport) {
    if (viewport == nullptr || !viewport->Alive() || viewport->AttachedDevice() != nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    viewport->AddRefObject();
    viewport->SetDevice(this);
    viewports_.push_back(viewport);
    return D3D_OK;
}

HRESULT Device::DeleteViewportImpl(Viewport* viewport) {
    auto it = std::find(viewports_.begin(), viewports_.end(), viewport);
    if (viewport == nullptr || it == viewports_.end()) {
        return DDERR_INVALIDPARAMS;
    }
    // The device's own pointers, here and in current_, go before the release, which may be the
    // last one. Draws then fail with D3DERR_INVALIDCURRENTVIEWPORT until another viewport is made
    // current.
    viewports_.erase(it);
    if (current_ == viewport) {
        current_ = nullptr;
    }
    viewport->SetDevice(nullptr);
    viewport->ReleaseObject();
    return D3D_OK;
}

// Takes only a viewport already added. No reference is added for being current: the one held by
// the list is enough, as DeleteViewport clears current_ as well.
HRESULT Device::SetCurrentViewportImpl(Viewport* viewport) {
    if (viewport == nullptr ||
        std::find(viewports_.begin(), viewports_.end(), viewport) == viewports_.end()) {
        return DDERR_INVALIDPARAMS;
    }
    current_ = viewport;
    return D3D_OK;
}

HRESULT Device::GetCurrentViewportImpl(IDirect3DViewport3** out) {
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *out = current_;
    if (current_ == nullptr) {
        return D3DERR_INVALIDCURRENTVIEWPORT;
    }
    // The caller gets a reference of its own and has to release it.
    current_->AddRefObject();
    return D3D_OK;
}

// Scenes are just a flag that DrawImpl tests; they do not nest. Neither beginning nor ending one
// flushes the queue.
HRESULT Device::BeginSceneImpl() {
    if (inScene_) {
        return D3DERR_SCENE_IN_SCENE;
    }
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndSceneImpl() {
    if (!inScene_) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    inScene_ = false;
    return D3D_OK;
}

HRESULT Device::SetRenderStateImpl(D3DRENDERSTATETYPE state, DWORD value) {
    // The bound is tested first, as the state is then used as an index into renderStates_. A
    // refused value leaves the earlier setting in force.
    if (state >= D3DRENDERSTATE_COUNT || !RenderStateAccepted(state, value)) {
        return DDERR_INVALIDPARAMS;
    }
    renderStates_[state] = value;
    return D3D_OK;
}

// Gives back the stored value, which may be a starting value that SetRenderState itself would
// refuse.
HRESULT Device::GetRenderStateImpl(D3DRENDERSTATETYPE state, LPDWORD value) const {
    if (value == nullptr || state >= D3DRENDERSTATE_COUNT) {
        return DDERR_INVALIDPARAMS;
    }
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageStateImpl(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
    // There is one texture stage, number 0; a state set for a further stage is refused rather than
    // dropped.
    if (stage != 0 || state >= D3DTSS_COUNT || !StageStateAccepted(state, value)) {
        return DDERR_INVALIDPARAMS;
    }
    stageStates_[state] = value;
    return D3D_OK;
}

HRESULT Device::GetTextureStageStateImpl(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                         LPDWORD value) const {
    if (value == nullptr || stage != 0 || state >= D3DTSS_COUNT) {
        return DDERR_INVALIDPARAMS;
    }
    *value = stageStates_[state];
    return D3D_OK;
}

HRESULT Device::SetLightStateImpl(D3DLIGHTSTATETYPE state, DWORD value) {
    // Vertices arrive lit: the only light state is the fog mode, and it can only be off.
    return state == D3DLIGHTSTATE_FOGMODE && value == D3DFOG_NONE ? D3D_OK : DDERR_INVALIDPARAMS;
}

// Binds a texture, or none when given null. The device holds a reference on the bound texture
// until it is replaced or the device is released.
HRESULT Device::SetTextureImpl(DWORD stage, Surface* texture) {
    if (stage != 0) {
        return DDERR_INVALIDPARAMS;
    }
    if (texture != nullptr) {
        if (!texture->Alive()) {
            return DDERR_INVALIDOBJECT;
        }
        // The texture has to come from the same DirectDraw object as the device.
        if (!texture->IsTexture() || texture->Owner() != owner_) {
            return DDERR_INVALIDPARAMS;
        }
        // Taken before the old one is released below: when the same texture is bound again,
        // releasing first could end it.
        texture->AddRefObject();
    }
    if (texture_ != nullptr) {
        texture_->ReleaseObject();
    }
    texture_ = texture;
    return D3D_OK;
}

// Success with a null texture means that none is bound; otherwise the caller receives a reference
// to release.
HRESULT Device::GetTextureImpl(DWORD stage, IDirect3DTexture2** out) const {
    if (out == nullptr || stage != 0) {
        return DDERR_INVALIDPARAMS;
    }
    *out = texture_;
    if (texture_ != nullptr) {
        texture_->AddRefObject();
    }
    return D3D_OK;
}

// Turns the stored DWORDs into the rasterizer's own state for one draw. Conversions here do not
// check values, as the setters have done that. It may also decode the bound texture, so call it
// once per draw and after other devices have been flushed.
RasterState Device::ResolveState() const {
    const DWORD* rs = renderStates_;
    const DWORD* tss = stageStates_;
    RasterState s{};
    // Without a z buffer both depth switches are off, whatever the application has set.
    bool hasZ = zbuffer_ != nullptr;
    s.zTest = hasZ && rs[D3DRENDERSTATE_ZENABLE] != 0;
    s.zWrite = hasZ && rs[D3DRENDERSTATE_ZWRITEENABLE] != 0;
    s.gouraud = rs[D3DRENDERSTATE_SHADEMODE] != D3DSHADE_FLAT;
    s.perspective = rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] != 0;
    s.alphaBlend = rs[D3DRENDERSTATE_ALPHABLENDENABLE] != 0;
    // The blend values were checked on setting (D3DBLEND_ZERO .. D3DBLEND_SRCALPHASAT), and
    // RasterBlend keeps the device's values.
    s.srcBlend = static_cast<RasterBlend>(rs[D3DRENDERSTATE_SRCBLEND]);
    s.destBlend = static_cast<RasterBlend>(rs[D3DRENDERSTATE_DESTBLEND]);
    s.alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
    DWORD func = rs[D3DRENDERSTATE_ALPHAFUNC];
    // Always is reached while the state still has its starting value, since the setter lets in
    // only the other two.
    s.alphaFunc = func == D3DCMP_GREATER    ? RasterAlphaFunc::Greater
                  : func == D3DCMP_NOTEQUAL ? RasterAlphaFunc::NotEqual
                                            : RasterAlphaFunc::Always;
    s.alphaRef = static_cast<uint8_t>(rs[D3DRENDERSTATE_ALPHAREF]);
    s.colourKey = rs[D3DRENDERSTATE_COLORKEYENABLE] != 0;
    s.fog = rs[D3DRENDERSTATE_FOGENABLE] != 0;
    s.fogColour = rs[D3DRENDERSTATE_FOGCOLOR];
    s.colourOp = TexOp(tss[D3DTSS_COLOROP]);
    s.alphaOp = TexOp(tss[D3DTSS_ALPHAOP]);
    // RasterAddress counts from 0 and the device's modes from 1: wrap, 1, becomes 0 and border, 4,
    // becomes 3.
    s.address = static_cast<RasterAddress>(tss[D3DTSS_ADDRESS] - D3DTADDRESS_WRAP);
    s.borderColour = tss[D3DTSS_BORDERCOLOR];
    s.magFilter =
        tss[D3DTSS_MAGFILTER] == D3DTFG_LINEAR ? RasterFilter::Linear : RasterFilter::Point;
    s.minFilter =
        tss[D3DTSS_MINFILTER] == D3DTFN_LINEAR ? RasterFilter::Linear : RasterFilter::Point;
    s.mipFilter = tss[D3DTSS_MIPFILTER] == D3DTFP_POINT    ? RasterMipFilter::Point
                  : tss[D3DTSS_MIPFILTER] == D3DTFP_LINEAR ? RasterMipFilter::Linear
                                                           : RasterMipFilter::None;
    // Refresh brings the decoded copy up to date if the surface has changed, for instance after a
    // draw into it called Touch.
    s.texture = texture_ != nullptr ? TextureCache::Refresh(texture_) : nullptr;
    return s;
}

// Checks one draw and hands it to the queue or straight to the rasterizer. The checks run in a
// fixed order and the first failure decides the error: scene, primitive type, vertex format,
// arrays, viewport, surfaces. Nothing is flushed or drawn before all of them have passed.
HRESULT Device::DrawImpl(D3DPRIMITIVETYPE type, DWORD vertexFormat, const void* vertices,
                         DWORD vertexCount, bool indexed, const WORD* indices, DWORD indexCount) {
    if (!inScene_) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    // Keeps RasterPrimitiveFor inside its table; point lists fall below the range and are refused.
    if (type < D3DPT_LINELIST || type > D3DPT_TRIANGLEFAN) {
        return D3DERR_INVALIDPRIMITIVETYPE;
    }
    if (vertexFormat != D3DFVF_TLVERTEX) {
        return D3DERR_INVALIDVERTEXTYPE;
    }
    // A null array is allowed with a count of 0.
    if ((vertices == nullptr && vertexCount > 0) || (indices == nullptr && indexCount > 0)) {
        return DDERR_INVALIDPARAMS;
    }
    if (current_ == nullptr) {
        return D3DERR_INVALIDCURRENTVIEWPORT;
    }
    if (!current_->HasData()) {
        return D3DERR_VIEWPORTDATANOTSET;
    }
    RasterTarget target;
    HRESULT result = ResolveTarget(current_->Data(), &target);
    if (result != D3D_OK) {
        return result;
    }
    // An indexed draw always passes an index array, even an empty one.
    static const WORD kNoIndices[1] = {0};
    // A null index array tells the rasterizer to take the vertices in order. An indexed draw with
    // null and a count of 0 therefore gets the placeholder, or it would draw all the vertices
    // instead of none.
    const uint16_t* indexArray = indexed ? (indices != nullptr ? indices : kNoIndices) : nullptr;
    // Another device's queued draws come first (they may draw into this target or into the
    // texture bound here); the texture's decoding (ResolveState) flushes before it changes.
    FlushOtherDevices();
    const RasterState state = ResolveState();
    // The observer sees the draw before it is made, also one that the rasterizer then refuses.
    if (g_rasterObserver != nullptr) {
        g_rasterObserver->Draw(state, target, RasterPrimitiveFor(type),
                               static_cast<const RasterVertex*>(vertices), vertexCount, indexArray,
                               indexCount);
    }
    const RasterVertex* rasterVertices = static_cast<const RasterVertex*>(vertices);
    RasterTiles* tiles = Queue();
    // Protects the queue's storage while the draw is added. If memory runs short meanwhile, the
    // queue loses its threads at once and goes when this scope ends, after the result is known.
    const InQueue adding(tiles != nullptr ? this : nullptr);
    const bool drawn =
        tiles != nullptr ? RasterTilesDraw(tiles, backend_, state, target, RasterPrimitiveFor(type),
                                           rasterVertices, vertexCount, indexArray, indexCount)
                         : RasterDraw(backend_, state, target, RasterPrimitiveFor(type),
                                      rasterVertices, vertexCount, indexArray, indexCount);
    result = drawn ? D3D_OK : DDERR_INVALIDPARAMS;
    // Needed when the target is also used as a texture: without it, TextureCache::Refresh would go
    // on using the pixels decoded before this draw.
    if (result == D3D_OK && target_->IsTexture()) {
        target_->Touch();  // a texture drawn into must be decoded again
    }
    return result;
}

}  // namespace platform

using namespace platform;

// Instantiates the interface's shared COM members here, where Device is a complete type.
template class ComUnknown<IDirect3DDevice3, IID_IDirect3DDevice3, Device>;

// Checks the request, picks a rasterizer and a list of texture formats, and creates the device
// under this DirectDraw object. *out is cleared first, so it stays null on each failing path.
HRESULT IDirect3D3::CreateDevice(REFCLSID deviceClass, IDirectDrawSurface4* target,
                                 IDirect3DDevice3** out, IUnknown* outer) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return GuardedCall(PlatformCall::D3DCreateDevice, [&]() -> HRESULT {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        DirectDrawObject* owner = static_cast<DirectDrawObject*>(this);
        Surface* surface = Impl(target);
        if (out == nullptr || surface == nullptr || !owner->Alive()) {
            return DDERR_INVALIDPARAMS;
        }
        if (!surface->Alive()) {
            return DDERR_SURFACELOST;
        }
        // A surface made by a different DirectDraw object cannot be the target.
        if (surface->Owner() != owner) {
            return DDERR_INVALIDPARAMS;
        }
        if ((surface->Description().ddsCaps.dwCaps & DDSCAPS_3DDEVICE) == 0) {
            return DDERR_INVALIDCAPS;
        }
        const FormatInfo& format = surface->Format();
        if (format.kind != FormatKind::Rgb ||
            (format.bitsPerPixel != 16 && format.bitsPerPixel != 32)) {
            return DDERR_INVALIDPIXELFORMAT;
        }
        // The three classes, and any device the display enumerates, run the rasterizer; texture
        // formats come from the enumerated device of that class, else the first one.
        const std::vector<DisplayDeviceConfig>& devices = owner->Driver().devices;
        const DisplayDeviceConfig* config = nullptr;
        // Does not stop at a match, so the last of several entries with the same GUID counts.
        for (const DisplayDeviceConfig& device : devices) {
            if (device.guid == deviceClass) {
                config = &device;
            }
        }
        bool known = config != nullptr || deviceClass == IID_IDirect3DHALDevice ||
                     deviceClass == IID_IDirect3DRGBDevice || deviceClass == IID_IDirect3DRefDevice;
        if (!known) {
            return D3DERR_INVALID_DEVICE;
        }
        // One of the three built-in classes that the display does not list borrows the formats of
        // the first listed device. With no devices listed, the new device has no texture formats
        // to enumerate.
        if (config == nullptr && !devices.empty()) {
            config = &devices.front();
        }
        Device* device =
            new Device(owner, RasterBackendForDeviceClass(deviceClass), surface,
                       config != nullptr ? config->textureFormats : std::vector<DDPIXELFORMAT>{});
        // The owner keeps track of the device from here until DetachFromOwner has it forgotten.
        owner->Adopt(device);
        *out = device;
        return D3D_OK;
    });
}

HRESULT IDirect3DDevice3::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback,
                                             LPVOID context) {
    return GuardedCall(
        PlatformCall::DeviceEnumTextureFormats, Impl(this), DDERR_INVALIDOBJECT,
        [&]() -> HRESULT { return Impl(this)->EnumTextureFormatsImpl(callback, context); });
}
HRESULT IDirect3DDevice3::AddViewport(IDirect3DViewport3* viewport) {
    return GuardedCall(
        PlatformCall::DeviceAddViewport, Impl(this), DDERR_INVALIDOBJECT,
        [&]() -> HRESULT { return Impl(this)->AddViewportImpl(static_cast<Viewport*>(viewport)); });
}
HRESULT IDirect3DDevice3::DeleteViewport(IDirect3DViewport3* viewport) {
    return GuardedCall(PlatformCall::DeviceDeleteViewport, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT {
                           return Impl(this)->DeleteViewportImpl(static_cast<Viewport*>(viewport));
                       });
}
HRESULT IDirect3DDevice3::SetCurrentViewport(IDirect3DViewport3* viewport) {
    return GuardedCall(
        PlatformCall::DeviceSetCurrentViewport, Impl(this), DDERR_INVALIDOBJECT, [&]() -> HRESULT {
            return Impl(this)->SetCurrentViewportImpl(static_cast<Viewport*>(viewport));
        });
}
// Answers directly, without GuardedCall, so it tests for a dead device itself. *out is cleared
// before that test.
HRESULT IDirect3DDevice3::GetCurrentViewport(IDirect3DViewport3** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (!Impl(this)->Alive()) {
        return DDERR_INVALIDOBJECT;
    }
    return Impl(this)->GetCurrentViewportImpl(out);
}
HRESULT IDirect3DDevice3::GetRenderTarget(IDirectDrawSurface4** out) {
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *out = nullptr;
    if (!Impl(this)->Alive()) {
        return DDERR_INVALIDOBJECT;
    }
    Surface* target = Impl(this)->Target();
    // The reference is for the caller, who has to release it; the device keeps its own.
    target->AddRefObject();
    *out = target;
    return D3D_OK;
}
HRESULT IDirect3DDevice3::BeginScene() {
    return GuardedCall(PlatformCall::DeviceBeginScene, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->BeginSceneImpl(); });
}
HRESULT IDirect3DDevice3::EndScene() {
    return GuardedCall(PlatformCall::DeviceEndScene, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->EndSceneImpl(); });
}
HRESULT IDirect3DDevice3::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    return GuardedCall(PlatformCall::DeviceSetRenderState, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->SetRenderStateImpl(state, value); });
}
HRESULT IDirect3DDevice3::GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) {
    return Impl(this)->GetRenderStateImpl(state, value);
}
HRESULT IDirect3DDevice3::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                               DWORD value) {
    return GuardedCall(
        PlatformCall::DeviceSetTextureStageState, Impl(this), DDERR_INVALIDOBJECT,
        [&]() -> HRESULT { return Impl(this)->SetTextureStageStateImpl(stage, state, value); });
}
HRESULT IDirect3DDevice3::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                               LPDWORD value) {
    return Impl(this)->GetTextureStageStateImpl(stage, state, value);
}
HRESULT IDirect3DDevice3::SetLightState(D3DLIGHTSTATETYPE state, DWORD value) {
    return GuardedCall(PlatformCall::DeviceSetLightState, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT { return Impl(this)->SetLightStateImpl(state, value); });
}
HRESULT IDirect3DDevice3::SetTexture(DWORD stage, IDirect3DTexture2* texture) {
    return GuardedCall(PlatformCall::DeviceSetTexture, Impl(this), DDERR_INVALIDOBJECT,
                       [&]() -> HRESULT {
                           return Impl(this)->SetTextureImpl(stage, static_cast<Surface*>(texture));
                       });
}
HRESULT IDirect3DDevice3::GetTexture(DWORD stage, IDirect3DTexture2** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return Impl(this)->GetTextureImpl(stage, out);
}

namespace {

// The common body of both draw calls. The log entry is made after the guarded call, so it carries
// the final result, and failed draws are recorded too.
HRESULT Draw(IDirect3DDevice3* self, PlatformCall call, D3DPRIMITIVETYPE type, DWORD vertexFormat,
             const void* vertices, DWORD vertexCount, const WORD* indices, DWORD indexCount,
             DWORD flags) {
    Device* device = Impl(self);
    const HRESULT result = GuardedCall(call, device, DDERR_INVALIDOBJECT, [&]() -> HRESULT {
        // The call's identity, not the index pointer, decides whether the draw is indexed, so an
        // indexed draw with a null array remains one.
        return device->DrawImpl(type, vertexFormat, vertices, vertexCount,
                                call == PlatformCall::DeviceDrawIndexedPrimitive, indices,
                                indexCount);
    });
    LogDraw(call, *device, type,
            call == PlatformCall::DeviceDrawPrimitive ? vertexCount : indexCount, flags,
            reinterpret_cast<uintptr_t>(static_cast<IDirectDrawSurface4*>(device->Texture())),
            result);
    return result;
}

}  // namespace

// Passes no indices. The flags of both draw calls go into the log and do not change the drawing.
HRESULT IDirect3DDevice3::DrawPrimitive(D3DPRIMITIVETYPE type, DWORD vertexFormat, LPVOID vertices,
                                        DWORD vertexCount, DWORD flags) {
    return Draw(this, PlatformCall::DeviceDrawPrimitive, type, vertexFormat, vertices, vertexCount,
                nullptr, 0, flags);
}

HRESULT IDirect3DDevice3::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD vertexFormat,
                                               LPVOID vertices, DWORD vertexCount, WORD* indices,
                                               DWORD indexCount, DWORD flags) {
    return Draw(this, PlatformCall::DeviceDrawIndexedPrimitive, type, vertexFormat, vertices,
                vertexCount, indices, indexCount, flags);
}

// Stores the bare pointer and takes no ownership: the observer has to outlive its use here, and
// passing null removes it.
void PlatformSetRasterObserver(RasterObserver* observer) {
    platform::g_rasterObserver = observer;
}
