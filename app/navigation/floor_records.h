// What a record of a ".FLR" file (floor.h) may name: the rule the floor's reader applies to
// the indices of its face and segment records, and so the rule every writer of a floor asks
// before its first byte, the resources generator's among them (it links no library of the
// program, so the rule is inline here). A landmark's name reads back when every character of
// it is one the tokenizer keeps inside quotes (TextTokenizer::IsStringChar).
#pragma once

#include <cstdint>

// An index a record gives (a face's vertex, a segment's landmark): one of the records of that
// kind loaded before it, counted from 0.
inline bool FloorIndexIsLoaded(int64_t index, int64_t loaded) {
    return index >= 0 && index < loaded;
}
