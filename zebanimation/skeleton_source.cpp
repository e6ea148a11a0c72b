/*
 * Fills a node table whose names are kept only as hashes.
 */
#include "zebanimation/skeleton_source.h"

#include "zebanimation/hash_name.h"

// The trailing parentheses zero the array, so an unset entry reads as id 0 without a parent.
HierarchyTable::HierarchyTable(uint32_t count)
    : count_(count), entries_(new uint32_t[2 * static_cast<size_t>(count)]()) {}

HierarchyTable::HierarchyTable(uint32_t count, std::unique_ptr<uint32_t[]> entries)
    : count_(count), entries_(std::move(entries)) {}

void HierarchyTable::SetIdFromName(uint32_t index, std::string_view name) {
    SetId(index, HashName(name));
}

void HierarchyTable::SetParentFromName(uint32_t index, std::string_view name) {
    SetParentId(index, HashName(name));
}
