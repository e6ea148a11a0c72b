// The reference-counted object behind every platform interface (internal to platform/).
//
// Lifetime rules: an object dies when its last reference is released, or when the object
// that owns it dies (the DirectDraw object owns everything made through it; a root surface
// owns its implicit chain members). A dead object frees its resources at once; if callers
// still hold references it stays as an inert "zombie" shell until they release them, so a
// late Release is harmless. Objects are heap records that no static destructor touches.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "platform/base/instrument.h"
#include "platform/base/out_of_memory.h"
#include "platform/win32/com.h"
#include "platform/win32/win32.h"

namespace platform {

class ComObject {
  public:
    ComObject(PlatformObjectKind kind, uint32_t initialRefs);
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    uint32_t AddRefObject();
    uint32_t ReleaseObject();
    bool Alive() const { return alive_; }
    uint32_t RefCount() const { return refs_; }
    PlatformObjectKind Kind() const { return kind_; }

    // Kills the object now (owner teardown): frees its resources; the shell stays while
    // references remain.
    void Kill();

  protected:
    virtual ~ComObject();
    // Frees memory and drops the references this object holds on others. Called once.
    virtual void ReleaseResources() {}
    // Implicit chain members are not destroyed by their own count reaching 0: their root
    // destroys them.
    virtual bool OwnedByRoot() const { return false; }
    // Called when the object dies so that its owner forgets it.
    virtual void DetachFromOwner() {}

  private:
    friend class Teardown;
    void MarkDead();
    static void Settle();

    PlatformObjectKind kind_;
    uint32_t refs_;
    bool alive_ = true;
};

// Kills a set of objects together (the DirectDraw object's children): all are marked dead
// first, then their resources are released, then the shells without references are freed.
// References they hold on each other are dropped without freeing anything mid-way.
class Teardown {
  public:
    static void KillAll(const std::vector<ComObject*>& objects);
};

// The guard every stood-in method runs before its work: the call is counted, and fails
// with the code a test injected (E_FAIL when it gave none); a call on an object that died
// with its owner fails with lostCode. Otherwise the method's result is work(), or, as the
// interfaces answer it, E_OUTOFMEMORY where its memory could not be had: no exception
// crosses an interface, and the failure is noted for the program (out_of_memory.h).
template <typename Work>
HRESULT GuardedCall(PlatformCall call, const ComObject* object, HRESULT lostCode, Work&& work) {
    HRESULT injected = E_FAIL;
    if (InstrumentEnter(call, &injected)) {
        return injected;
    }
    if (object != nullptr && !object->Alive()) {
        return lostCode;
    }
    try {
        return work();
    } catch (const std::bad_alloc&) {
        OutOfMemoryNote(nullptr, 0);
        return E_OUTOFMEMORY;
    }
}
// The same for calls that belong to no object (creation and enumeration entry points).
template <typename Work>
HRESULT GuardedCall(PlatformCall call, Work&& work) {
    return GuardedCall(call, nullptr, S_OK, static_cast<Work&&>(work));
}

}  // namespace platform

// An object answers more ids for an interface by a member
// HRESULT QueryInterfaceImpl(Interface* self, REFIID iid, void** out). Each family's source
// file instantiates ComUnknown for its interfaces (the engine sees only the declarations):
// template class ComUnknown<IDirectDrawPalette, IID_IDirectDrawPalette, platform::Palette>;
template <typename Interface, const IID& Id, typename Object>
ULONG ComUnknown<Interface, Id, Object>::AddRef() {
    return static_cast<Object*>(static_cast<Interface*>(this))->AddRefObject();
}

template <typename Interface, const IID& Id, typename Object>
ULONG ComUnknown<Interface, Id, Object>::Release() {
    return static_cast<Object*>(static_cast<Interface*>(this))->ReleaseObject();
}

template <typename Interface, const IID& Id, typename Object>
HRESULT ComUnknown<Interface, Id, Object>::QueryInterface(REFIID iid, void** out) {
    Interface* self = static_cast<Interface*>(this);
    Object* object = static_cast<Object*>(self);
    if constexpr (requires { object->QueryInterfaceImpl(self, iid, out); }) {
        return object->QueryInterfaceImpl(self, iid, out);
    } else {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!(iid == Id)) {
            return E_NOINTERFACE;
        }
        object->AddRefObject();
        *out = self;
        return S_OK;
    }
}
