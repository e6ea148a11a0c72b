// The engine's memory function table and allocation through it.
//
// Every engine allocation goes through the current instance's table: the C library's
// malloc family by default, or the table the program hands to EngineInit. Fixed-size
// engine objects come from free lists (memory.h), which allocate their blocks here.
#pragma once

#include <cstddef>

struct MemoryFunctions {
    void* (*allocate)(size_t size);
    void (*free)(void* block);
    void* (*reallocate)(void* block, size_t size);
    void* (*allocateZeroed)(size_t count, size_t size);
};

// The current instance's table.
const MemoryFunctions* EngineGetMemoryFunctions();
// Fills a table with the C library's functions (allocateZeroed refuses an overflowing
// count * size).
void EngineInstallDefaultMemoryFunctions(MemoryFunctions* table);

// Allocation through the current instance's memory functions.
void* MemoryAllocate(size_t size);
void MemoryFree(void* block);
void* MemoryReallocate(void* block, size_t size);
void* MemoryAllocateZeroed(size_t count, size_t size);
