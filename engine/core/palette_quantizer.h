// The palette quantiser: chooses a palette of at most 256 colours for one or more images
// and maps their pixels to palette indices.
//
// Colours are reduced to 5 bits per channel (R, G, B, A) and counted in a 16-way tree
// whose leaves are the distinct reduced colours. The palette comes from cutting the
// reduced colour space (32 x 32 x 32 x 32 cells) into boxes: the box of largest
// variance is cut where it best separates its colours, until there are as many boxes as
// colours asked for; each box gives one entry, the mean of its colours.
//
// Calling order: create; add one or more images; make the palette; map images (any
// number of times); destroy.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/memory.h"

struct FreeList;
struct Image;

constexpr int32_t PaletteQuantizerMaxColours = 256;

// A box of reduced colours: on each channel (0 red, 1 green, 2 blue, 3 alpha) the cells
// lower <= v < upper, in 5-bit units.
struct ColourBox {
    uint8_t lower[4];
    uint8_t upper[4];
};
static_assert(sizeof(ColourBox) == 8);

union ColourTreeEntry;

// Children are indexed by a 4-bit digit: bit 3 red, bit 2 green, bit 1 blue, bit 0 alpha.
struct ColourTreeNode {
    ColourTreeEntry* children[16];
};

// Channel values are scaled to 0..1. The statistics are kept in double precision: single
// precision stops counting long before a large image's pixels are all added.
struct ColourTreeLeaf {
    double count;
    double red;
    double green;
    double blue;
    double alpha;
    double sumOfSquares;  // of all four scaled channels of every pixel
    uint8_t index;        // the palette entry, 255 until assigned
};

// Nodes and leaves come from one free list of entries of this size.
union ColourTreeEntry {
    ColourTreeNode node;
    ColourTreeLeaf leaf;
};
static_assert(std::is_trivially_copyable_v<ColourTreeEntry>);

// The sums over the leaves of a box.
struct ColourBoxStats {
    double count;
    double red;
    double green;
    double blue;
    double alpha;
    double sumOfSquares;
};

// The record the caller provides and passes to every operation.
struct PaletteQuantizer {
    ColourBox* boxes;      // PaletteQuantizerMaxColours, zero at creation
    float* variances;      // one per box, zero at creation
    ColourTreeNode* root;  // the cell of side 32 holding every colour
    FreeList* nodes;       // nodes and leaves, 64 per block
    int32_t boxCount;      // boxes made by the last PaletteQuantizerMakePalette
};
static_assert(std::is_trivially_copyable_v<PaletteQuantizer>);

// 1, or 0 when an allocation fails (what was made is released).
int32_t PaletteQuantizerCreate(PaletteQuantizer* q);
// Adds every pixel of a 4-, 8- or 32-bit image (other depths add nothing). 1, or 0
// when the tree could not grow (out of memory; the pixels before it were added) or the
// image has no readable pixels.
int32_t PaletteQuantizerAddImage(PaletteQuantizer* q, const Image* image);
// Writes colours entries of R, G, B, A (entries beyond the colours found are 0, 0, 0, 0)
// and gives every leaf its entry's index. Returns the number of entries made from the
// image colours; -1 (ErrorInvalidParameter, nothing written) when colours is not in
// 0 ... 256.
int32_t PaletteQuantizerMakePalette(uint8_t* palette, int32_t colours, PaletteQuantizer* q);
// Writes the palette index of every source pixel into rows of one byte per pixel (depth
// 4 or 8), stride apart. A colour that was never added gets the entry of the box it
// falls in (0 before a palette is made).
void PaletteQuantizerMapImage(uint8_t* pixels, int32_t stride, int32_t depth, PaletteQuantizer* q,
                              const Image* source);
void PaletteQuantizerDestroy(PaletteQuantizer* q);

// The colour's key: digit k (bits 4k to 4k + 3) holds bit 4 - k of each reduced channel,
// red in the digit's bit 3 down to alpha in bit 0; digit 0 holds the top bits.
uint32_t ColourTreeKey(const uint8_t rgba[4]);

// Tree and box operations used by the above (depth: 0 for the root, 5 for leaves).
ColourTreeLeaf* ColourTreeFindOrAddLeaf(PaletteQuantizer* q, uint32_t key);
void ColourTreeSumBox(const PaletteQuantizer* q, const ColourBox* box, ColourBoxStats* stats);
void ColourTreeSumSubtree(const ColourTreeEntry* entry, int32_t depth, const uint8_t corner[4],
                          const ColourBox* box, ColourBoxStats* stats);
void ColourTreeAssignIndex(PaletteQuantizer* q, const ColourBox* box, uint8_t index);
int32_t ColourTreeCountLeaves(const ColourTreeEntry* entry, int32_t depth);
// The index of the key's leaf; a key without a leaf (or without an index yet) gets the
// index of the box it lies in.
uint8_t ColourTreeFindIndex(const PaletteQuantizer* q, uint32_t key);
void ColourTreeDestroyNode(PaletteQuantizer* q, ColourTreeEntry* entry, int32_t depth);
void ColourTreeNodeInit(ColourTreeNode* node);
void ColourTreeLeafInit(ColourTreeLeaf* leaf);
float ColourBoxVariance(const PaletteQuantizer* q, const ColourBox* box);
// The best cut of the box along channel (0-3), given the box's statistics: the gain,
// with *cut the position (-1 when no position leaves both sides filled).
double ColourBoxFindCut(const PaletteQuantizer* q, const ColourBox* box, int32_t channel,
                        const ColourBoxStats* total, int32_t* cut);
