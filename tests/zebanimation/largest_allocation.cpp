/*
 * Outside the sanitized build, the program's operator new is replaced by a malloc wrapper that
 * records the largest request while a scope is alive. The state is two plain globals shared by all
 * scopes, so scopes must not overlap: a second would reset the record and end the watching early.
 */
#include "tests/zebanimation/largest_allocation.h"

#include <cstdlib>
#include <new>

namespace {

bool g_armed = false;
size_t g_largest = 0;

#if !defined(KORVEL_SANITIZED)
void* Allocate(size_t size) {
    if (g_armed && size > g_largest) {
        g_largest = size;
    }
    // malloc may return null for 0 bytes, which operator new would turn into bad_alloc, so one
    // byte is requested.
    return std::malloc(size == 0 ? 1 : size);
}
#endif

}  // namespace

#if !defined(KORVEL_SANITIZED)
void* operator new(size_t size) {
    if (void* block = Allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
#endif

LargestAllocationScope::LargestAllocationScope() {
    g_largest = 0;
    g_armed = true;
}

LargestAllocationScope::~LargestAllocationScope() {
    g_armed = false;
}

bool LargestAllocationScope::IsWatched() {
#if defined(KORVEL_SANITIZED)
    return false;
#else
    return true;
#endif
}

size_t LargestAllocationScope::Largest() const {
    // Stays readable until another scope begins, since ending one only stops the recording.
    return g_largest;
}
