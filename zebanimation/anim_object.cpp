/*
 * Ends an object's life, either in its pool slot or on the heap.
 */
#include "zebanimation/anim_object.h"

#include "zebanimation/object_pool.h"

void AnimObject::Release() {
    delete this;
}

void AnimObject::ReleaseFrom(ObjectPool& pool) {
    if (pool.Free(this)) {
        this->~AnimObject();
    } else {
        delete this;
    }
}
