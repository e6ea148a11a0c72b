// An owning pointer for the animation tests: it gives its object back with Release (to
// its pool or the heap, as the class decides), never with delete.
#pragma once

#include <memory>

#include "zebanimation/anim_object.h"

struct ReleaseAnimObject {
    void operator()(AnimObject* object) const { object->Release(); }
};
template <typename T>
using AnimObjectPtr = std::unique_ptr<T, ReleaseAnimObject>;
