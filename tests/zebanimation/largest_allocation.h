// The largest block asked of operator new while a LargestAllocationScope is alive, in the
// animation tests' process: the readers' tests use it to show that no allocation follows
// a count the file cannot back. The sanitized build keeps the sanitizer's own allocator
// (and its checks), so there nothing is watched and IsWatched() is false.
#pragma once

#include <cstddef>

class LargestAllocationScope {
  public:
    LargestAllocationScope();
    ~LargestAllocationScope();
    LargestAllocationScope(const LargestAllocationScope&) = delete;
    LargestAllocationScope& operator=(const LargestAllocationScope&) = delete;

    static bool IsWatched();
    // The largest size asked since the scope began (0 when nothing was watched).
    size_t Largest() const;
};
