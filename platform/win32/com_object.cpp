/*
 * Keeps reference-counted objects in two stages: death, when an object leaves the live count and
 * releases its resources, and freeing, when its memory goes. A dead object waits in a shared
 * zombie list while references remain, so that a late Release still meets valid memory. A shared
 * depth counter marks running teardowns; memory is freed only when it is back at 0, as objects
 * being torn down may release one another. The registry has no lock.
 */
#include "platform/win32/com_object.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

struct ObjectRegistry {
    std::array<uint32_t, static_cast<size_t>(PlatformObjectKind::Count)> live{};
    std::vector<ComObject*> zombies;
    int teardownDepth = 0;
};

ObjectRegistry& Registry() {
    // Allocated once and not deleted, so it outlasts static objects that may still release
    // references at exit.
    static ObjectRegistry* registry = new ObjectRegistry;
    return *registry;
}

void ForgetZombie(ComObject* object) {
    auto& zombies = Registry().zombies;
    auto it = std::find(zombies.begin(), zombies.end(), object);
    if (it != zombies.end()) {
        zombies.erase(it);
    }
}

}  // namespace

ComObject::ComObject(PlatformObjectKind kind, uint32_t initialRefs)
    : kind_(kind), refs_(initialRefs) {
    ++Registry().live[static_cast<size_t>(kind)];
}

ComObject::~ComObject() = default;

uint32_t ComObject::AddRefObject() {
    return ++refs_;
}

uint32_t ComObject::ReleaseObject() {
    if (refs_ == 0) {
        return 0;  // over-release: ignored
    }
    if (--refs_ > 0) {
        return refs_;
    }
    // A dead object lost its last reference. During a teardown the shell is left for Settle to
    // free.
    if (!alive_) {
        if (Registry().teardownDepth == 0) {
            ForgetZombie(this);
            delete this;
        }
        return 0;
    }
    if (OwnedByRoot()) {
        return 0;
    }
    // Kill may delete this object, so no member is read afterwards.
    Kill();
    return 0;
}

void ComObject::MarkDead() {
    alive_ = false;
    --Registry().live[static_cast<size_t>(kind_)];
    DetachFromOwner();
}

// Frees every dead shell that nobody references any more. Only runs outside a teardown, so
// that no object is freed while another one is still releasing its resources.
void ComObject::Settle() {
    std::vector<ComObject*> keep;
    std::vector<ComObject*> zombies;
    zombies.swap(Registry().zombies);
    for (ComObject* object : zombies) {
        if (object->refs_ == 0) {
            delete object;
        } else {
            keep.push_back(object);
        }
    }
    // Keeps zombies that were added while the loop above was deleting.
    for (ComObject* object : Registry().zombies) {
        keep.push_back(object);
    }
    Registry().zombies.swap(keep);
}

void ComObject::Kill() {
    if (!alive_) {
        return;
    }
    MarkDead();
    ++Registry().teardownDepth;
    ReleaseResources();
    --Registry().teardownDepth;
    Registry().zombies.push_back(this);
    if (Registry().teardownDepth == 0) {
        Settle();
    }
}

void Teardown::KillAll(const std::vector<ComObject*>& objects) {
    std::vector<ComObject*> dying;
    // All are marked dead before any releases resources, so a release between them cannot start a
    // second Kill. A duplicate entry is skipped, being dead already.
    for (ComObject* object : objects) {
        if (object->alive_) {
            object->MarkDead();
            dying.push_back(object);
        }
    }
    ++Registry().teardownDepth;
    for (ComObject* object : dying) {
        object->ReleaseResources();
    }
    --Registry().teardownDepth;
    for (ComObject* object : dying) {
        Registry().zombies.push_back(object);
    }
    if (Registry().teardownDepth == 0) {
        ComObject::Settle();
    }
}

}  // namespace platform

uint32_t PlatformLiveObjectCount() {
    uint32_t total = 0;
    for (uint32_t n : platform::Registry().live) {
        total += n;
    }
    return total;
}

uint32_t PlatformLiveObjectCount(PlatformObjectKind kind) {
    size_t index = static_cast<size_t>(kind);
    return index < platform::Registry().live.size() ? platform::Registry().live[index] : 0;
}

uint32_t PlatformZombieObjectCount() {
    return static_cast<uint32_t>(platform::Registry().zombies.size());
}
