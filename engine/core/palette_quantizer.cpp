// The palette quantiser: a 16-way tree of reduced colours and the variance-based cut of
// the reduced colour space into one box per palette entry.
#include "engine/core/palette_quantizer.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/memory_functions.h"

#include <cstring>

#include "engine/core/images.h"

namespace {

// One level per bit of a reduced channel value: the root is depth 0, nodes sit at depths 1 to 4
// and leaves at depth 5. Entries carry no tag, so depth alone tells which union member is in use.
constexpr int32_t kLeafDepth = 5;
constexpr int32_t kNodesPerBlock = 64;
// Marks a leaf that no box has claimed yet. With 256 boxes the last one has this number too, which
// ColourTreeFindIndex resolves by searching the boxes.
constexpr uint8_t kNoIndex = 255;
// Cells per channel, in 5-bit units. It has to stay 1 << kLeafDepth so that halving it once per
// level gives leaf cells of side 1.
constexpr int32_t kSpaceSide = 32;

// T[v] has bit 16 - 4i set for each bit i of v, so that digit k of T[v] holds bit 4 - k
// of v in its lowest bit. Every quantiser uses the same values.
struct InterleaveTable {
    uint32_t value[32];
};
// Spreads the five bits of v four places apart, highest bit first. For v = 19 (binary 10011), bits
// 0, 1 and 4 set bits 16, 12 and 0, giving 0x11001.
constexpr InterleaveTable MakeInterleaveTable() {
    InterleaveTable table{};
    for (uint32_t v = 0; v < 32; ++v) {
        for (uint32_t i = 0; i < 5; ++i) {
            if ((v >> i) & 1u)
                table.value[v] |= 1u << (16 - 4 * i);
        }
    }
    return table;
}
constexpr InterleaveTable kInterleave = MakeInterleaveTable();

// The single-precision 1/255 by which channel bytes are scaled when they are added.
constexpr float kUnitScale = 1.0f / 255.0f;

// Digit 0 is the lowest four bits of the key and picks the root's child; digit 4 picks the leaf.
int32_t Digit(uint32_t key, int32_t k) {
    return static_cast<int32_t>((key >> (4 * k)) & 15u);
}

// Bit of channel c (0 red ... 3 alpha) inside a digit.
int32_t ChannelBit(int32_t digit, int32_t channel) {
    return (digit >> (3 - channel)) & 1;
}

ColourTreeEntry* EntryOf(ColourTreeNode* node) {
    // A union and its members share their address.
    return reinterpret_cast<ColourTreeEntry*>(node);
}

// The children must be null before the node is linked, because every descent takes a non-null
// child for a real one. Returns null when the pool gives no entry.
ColourTreeEntry* NewNode(FreeList* nodes) {
    auto* entry = static_cast<ColourTreeEntry*>(FreeListEntryAlloc(nodes));
    if (entry != nullptr)
        ColourTreeNodeInit(&entry->node);
    return entry;
}

ColourTreeEntry* NewLeaf(FreeList* nodes) {
    auto* entry = static_cast<ColourTreeEntry*>(FreeListEntryAlloc(nodes));
    if (entry != nullptr)
        ColourTreeLeafInit(&entry->leaf);
    return entry;
}

// True when the cell of lower corner and side overlaps the box on every channel.
bool CellOverlaps(const uint8_t corner[4], int32_t side, const ColourBox* box) {
    // Both ranges are half-open. At side 1 the test becomes lower <= corner < upper, so for a leaf
    // cell overlapping means lying inside. The subtraction is done in int and may go negative.
    for (int32_t c = 0; c < 4; ++c) {
        if (!(corner[c] < box->upper[c] && box->lower[c] - corner[c] < side))
            return false;
    }
    return true;
}

// A set channel bit selects the upper half of the parent on that channel. From the origin with
// half 16, digit 10 (binary 1010) gives the corner {16, 0, 16, 0}.
void ChildCorner(const uint8_t corner[4], int32_t digit, int32_t half, uint8_t child[4]) {
    for (int32_t c = 0; c < 4; ++c)
        child[c] = static_cast<uint8_t>(corner[c] + ChannelBit(digit, c) * half);
}

// Calls visit(leaf) for every leaf inside the box, entering only overlapping cells.
template <typename Entry, typename Visit>
void WalkBox(Entry* entry, int32_t depth, const uint8_t corner[4], const ColourBox* box,
             Visit& visit) {
    // 32 at the root, then 16, 8, 4, 2 and 1 at the leaves. The caller's depth and corner must
    // describe this very entry, or whole subtrees are wrongly skipped or entered.
    const int32_t side = kSpaceSide >> depth;
    if (!CellOverlaps(corner, side, box))
        return;
    // This test must come before children is read: at leaf depth the entry holds sums, not
    // pointers.
    if (depth == kLeafDepth) {
        visit(entry->leaf);
        return;
    }
    for (int32_t d = 0; d < 16; ++d) {
        Entry* child = entry->node.children[d];
        if (child == nullptr)
            continue;
        uint8_t childCorner[4];
        ChildCorner(corner, d, side / 2, childCorner);
        WalkBox(child, depth + 1, childCorner, box, visit);
    }
}

constexpr uint8_t kOrigin[4] = {0, 0, 0, 0};

bool IsPalettised(int32_t depth) {
    return depth == 4 || depth == 8;
}

// True when the image's pixels (and palette, for 4 and 8 bits) can be read.
bool IsReadable(const Image* image) {
    if (image->width < 0 || image->height < 0)
        return false;
    // An empty image counts as readable even without pixels or a palette, since the loops over it
    // do nothing.
    if (image->width == 0 || image->height == 0)
        return true;
    // Computed in 64 bits so that width * 4 cannot overflow. Depth 4 takes one byte per pixel, as
    // depth 8 does. As rowBytes is positive here, a zero or negative stride is refused.
    const int64_t rowBytes = static_cast<int64_t>(image->width) * (image->depth == 32 ? 4 : 1);
    return image->pixels != nullptr && image->stride >= rowBytes &&
           (!IsPalettised(image->depth) || image->palette != nullptr);
}

// The colour of pixel x of a row: its bytes, or its palette entry. Depth-4 indices use
// their low nibble so that a stray byte stays inside the 16-entry palette.
const uint8_t* PixelColour(const Image* image, const uint8_t* row, int32_t x) {
    if (image->depth == 32)
        return row + 4 * x;
    const int32_t index = image->depth == 4 ? (row[x] & 0x0F) : row[x];
    return image->palette + 4 * index;
}

const uint8_t* ImageRow(const Image* image, int32_t y) {
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
}

// The sums keep the full 8-bit precision; only the choice of leaf uses reduced colours. A pixel
// {255, 0, 0, 255} adds 1 to count, about 1 to red and to alpha, and about 2 to sumOfSquares.
void AddPixel(ColourTreeLeaf* leaf, const uint8_t* rgba) {
    double scaled[4];
    for (int32_t c = 0; c < 4; ++c)
        scaled[c] = static_cast<double>(static_cast<float>(rgba[c]) * kUnitScale);
    leaf->count += 1.0;
    leaf->red += scaled[0];
    leaf->green += scaled[1];
    leaf->blue += scaled[2];
    leaf->alpha += scaled[3];
    leaf->sumOfSquares += scaled[0] * scaled[0] + scaled[1] * scaled[1] + scaled[2] * scaled[2] +
                          scaled[3] * scaled[3];
}

double SquaredLength(const ColourBoxStats& s) {
    return s.red * s.red + s.green * s.green + s.blue * s.blue + s.alpha * s.alpha;
}

// The reduced (5-bit) channel values of a key.
void ReducedColour(uint32_t key, uint8_t reduced[4]) {
    // Undoes the interleaving of ColourTreeKey. Digit 0 carries the top bit of each channel, so
    // the value is built by shifting left: a red byte of 200 comes back as 25, which is 200 >> 3.
    for (int32_t c = 0; c < 4; ++c) {
        uint8_t v = 0;
        for (int32_t k = 0; k < kLeafDepth; ++k)
            v = static_cast<uint8_t>(v << 1 | ChannelBit(Digit(key, k), c));
        reduced[c] = v;
    }
}

// The upper bound is exclusive, so two boxes that share a cut never both hold a colour.
bool BoxHolds(const ColourBox& box, const uint8_t reduced[4]) {
    for (int32_t c = 0; c < 4; ++c) {
        if (reduced[c] < box.lower[c] || reduced[c] >= box.upper[c])
            return false;
    }
    return true;
}

}  // namespace

// Drops the low three bits of each byte and interleaves the rest into five digits of red, green,
// blue and alpha bits. Table values use only the lowest bit of each digit, so the factors 8, 4 and
// 2 cannot collide. Opaque red {255, 0, 0, 255} gives 0x99999.
uint32_t ColourTreeKey(const uint8_t rgba[4]) {
    return kInterleave.value[rgba[0] >> 3] * 8 | kInterleave.value[rgba[1] >> 3] * 4 |
           kInterleave.value[rgba[2] >> 3] * 2 | kInterleave.value[rgba[3] >> 3];
}

void ColourTreeNodeInit(ColourTreeNode* node) {
    for (ColourTreeEntry*& child : node->children)
        child = nullptr;
}

void ColourTreeLeafInit(ColourTreeLeaf* leaf) {
    leaf->count = leaf->red = leaf->green = leaf->blue = leaf->alpha = leaf->sumOfSquares = 0.0;
    leaf->index = kNoIndex;
}

int32_t PaletteQuantizerCreate(PaletteQuantizer* q) {
    if (q == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    // Clearing first lets the failure paths below pass a partly built quantiser to
    // PaletteQuantizerDestroy, which then finds a null root. Earlier contents are overwritten, not
    // freed, so a live quantiser must be destroyed before it is created again.
    std::memset(static_cast<void*>(q), 0, sizeof(*q));
    q->boxes = static_cast<ColourBox*>(
        MemoryAllocateZeroed(PaletteQuantizerMaxColours, sizeof(ColourBox)));
    q->variances =
        static_cast<float*>(MemoryAllocateZeroed(PaletteQuantizerMaxColours, sizeof(float)));
    if (q->boxes == nullptr || q->variances == nullptr) {
        ErrorRaiseOutOfMemory(PaletteQuantizerMaxColours * sizeof(ColourBox));
        PaletteQuantizerDestroy(q);
        return 0;
    }
    // Nodes and leaves share one pool, whose entries have the size of the union.
    q->nodes = FreeListCreate(sizeof(ColourTreeEntry), kNodesPerBlock, 0);
    ColourTreeEntry* root = q->nodes != nullptr ? NewNode(q->nodes) : nullptr;
    if (root == nullptr) {
        PaletteQuantizerDestroy(q);
        return 0;
    }
    q->root = &root->node;
    return 1;
}

void PaletteQuantizerDestroy(PaletteQuantizer* q) {
    if (q == nullptr)
        return;
    // The tree goes back entry by entry while its pool still exists; the pool is destroyed after
    // that.
    if (q->root != nullptr)
        ColourTreeDestroyNode(q, EntryOf(q->root), 0);
    FreeListDestroy(q->nodes);
    MemoryFree(q->variances);
    MemoryFree(q->boxes);
    // The null root left here makes later adds and palette requests fail with an error, and makes
    // mapping do nothing.
    std::memset(static_cast<void*>(q), 0, sizeof(*q));
}

// Frees children before their parent, whose array holds the only links to them. The link to entry
// itself is not cleared, so the caller must drop it.
void ColourTreeDestroyNode(PaletteQuantizer* q, ColourTreeEntry* entry, int32_t depth) {
    if (depth < kLeafDepth) {
        for (ColourTreeEntry* child : entry->node.children) {
            if (child != nullptr)
                ColourTreeDestroyNode(q, child, depth + 1);
        }
    }
    FreeListEntryFree(q->nodes, entry);
}

ColourTreeLeaf* ColourTreeFindOrAddLeaf(PaletteQuantizer* q, uint32_t key) {
    ColourTreeNode* node = q->root;
    for (int32_t k = 0; k < kLeafDepth; ++k) {
        // A reference into the parent's array, so storing a new entry also links it.
        ColourTreeEntry*& child = node->children[Digit(key, k)];
        const bool leafLevel = k == kLeafDepth - 1;
        if (child == nullptr) {
            child = leafLevel ? NewLeaf(q->nodes) : NewNode(q->nodes);
            // Nodes created on the way down stay linked. They hold no leaf, so they add nothing to
            // sums or counts, and the destroy walk still frees them.
            if (child == nullptr)
                return nullptr;
        }
        if (leafLevel)
            return &child->leaf;
        node = &child->node;
    }
    return nullptr;  // not reached: the last digit always ends on a leaf
}

// Adds to what the tree already holds, so several images can share one palette. If an allocation
// fails midway it returns 0, and the pixels added so far stay counted.
int32_t PaletteQuantizerAddImage(PaletteQuantizer* q, const Image* image) {
    if (q == nullptr || q->root == nullptr || image == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    if (image->depth != 32 && !IsPalettised(image->depth))
        return 1;  // nothing to add at other depths
    if (!IsReadable(image)) {
        ErrorRaiseCommon(ErrorInvalidImage);
        return 0;
    }
    // Neighbouring pixels often share a colour: keep the last leaf.
    uint32_t lastKey = 0;
    ColourTreeLeaf* lastLeaf = nullptr;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = ImageRow(image, y);
        for (int32_t x = 0; x < image->width; ++x) {
            const uint8_t* rgba = PixelColour(image, row, x);
            const uint32_t key = ColourTreeKey(rgba);
            // The null test covers the first pixel, because key 0 is a valid key. The kept pointer
            // stays good because no entry is freed during the loop.
            if (lastLeaf == nullptr || key != lastKey) {
                lastLeaf = ColourTreeFindOrAddLeaf(q, key);
                if (lastLeaf == nullptr)
                    return 0;
                lastKey = key;
            }
            AddPixel(lastLeaf, rgba);
        }
    }
    return 1;
}

// Adds to stats without clearing it, so the caller sets the starting value. The corner must be
// that of the entry's own cell at this depth.
void ColourTreeSumSubtree(const ColourTreeEntry* entry, int32_t depth, const uint8_t corner[4],
                          const ColourBox* box, ColourBoxStats* stats) {
    auto add = [stats](const ColourTreeLeaf& leaf) {
        stats->count += leaf.count;
        stats->red += leaf.red;
        stats->green += leaf.green;
        stats->blue += leaf.blue;
        stats->alpha += leaf.alpha;
        stats->sumOfSquares += leaf.sumOfSquares;
    };
    WalkBox(entry, depth, corner, box, add);
}

void ColourTreeSumBox(const PaletteQuantizer* q, const ColourBox* box, ColourBoxStats* stats) {
    *stats = ColourBoxStats{};
    ColourTreeSumSubtree(EntryOf(q->root), 0, kOrigin, box, stats);
}

void ColourTreeAssignIndex(PaletteQuantizer* q, const ColourBox* box, uint8_t index) {
    auto assign = [index](ColourTreeLeaf& leaf) { leaf.index = index; };
    WalkBox(EntryOf(q->root), 0, kOrigin, box, assign);
}

// Counts occupied cells, not pixels or distinct 8-bit colours: red bytes 8 and 15 both reduce to 1
// and can share a leaf.
int32_t ColourTreeCountLeaves(const ColourTreeEntry* entry, int32_t depth) {
    if (depth == kLeafDepth)
        return 1;
    int32_t count = 0;
    for (const ColourTreeEntry* child : entry->node.children) {
        if (child != nullptr)
            count += ColourTreeCountLeaves(child, depth + 1);
    }
    return count;
}

// Tries the leaf's assigned index first, then falls back to the boxes. Returns 0 when no boxes
// have been made.
uint8_t ColourTreeFindIndex(const PaletteQuantizer* q, uint32_t key) {
    const ColourTreeNode* node = q->root;
    for (int32_t k = 0; k < kLeafDepth && node != nullptr; ++k) {
        const ColourTreeEntry* child = node->children[Digit(key, k)];
        if (child == nullptr)
            break;
        if (k == kLeafDepth - 1) {
            if (child->leaf.index != kNoIndex)
                return child->leaf.index;
            break;
        }
        node = &child->node;
    }
    // Not added (or no palette yet): the entry of the box the colour lies in. The boxes
    // cut the whole space, so one of them holds it; index 255 belongs to box 255 only.
    uint8_t reduced[4];
    ReducedColour(key, reduced);
    for (int32_t i = 0; i < q->boxCount; ++i) {
        if (BoxHolds(q->boxes[i], reduced))
            return static_cast<uint8_t>(i);
    }
    return 0;
}

// The sum of squared distances from the mean, not divided by the count, so well-filled boxes weigh
// more. Two pixels with scaled reds 0 and 1 and nothing else give 1 - 1 * 1 / 2 = 0.5. An empty
// box gives 0 and avoids the division.
float ColourBoxVariance(const PaletteQuantizer* q, const ColourBox* box) {
    ColourBoxStats s;
    ColourTreeSumBox(q, box, &s);
    if (s.count <= 0.0)
        return 0.0f;
    return static_cast<float>(s.sumOfSquares - SquaredLength(s) / s.count);
}

// Finds the plane that leaves the least variance in the two parts. The sum of squares is the same
// for every plane, so it is enough to maximise squared length over count, added for both parts.
// Returns 0 with *cut = -1 when no plane has pixels on both sides.
double ColourBoxFindCut(const PaletteQuantizer* q, const ColourBox* box, int32_t channel,
                        const ColourBoxStats* total, int32_t* cut) {
    double best = 0.0;
    double previous = 0.0;
    *cut = -1;
    ColourBox lowerPart = *box;
    // At the lower bound itself the lower part is empty, so the scan starts one further.
    for (int32_t p = box->lower[channel] + 1; p < box->upper[channel]; ++p) {
        // The upper bound is exclusive: slice p belongs to the upper part.
        lowerPart.upper[channel] = static_cast<uint8_t>(p);
        ColourBoxStats l;
        ColourTreeSumBox(q, &lowerPart, &l);
        // The upper part is the total minus the lower part, which saves a second walk. So total
        // must be the sums of exactly this box.
        ColourBoxStats u{};
        u.count = total->count - l.count;
        u.red = total->red - l.red;
        u.green = total->green - l.green;
        u.blue = total->blue - l.blue;
        u.alpha = total->alpha - l.alpha;
        // A plane with one side empty separates nothing and would divide by zero below.
        if (!(l.count > 0.0 && u.count > 0.0))
            continue;
        const double gain = SquaredLength(l) / l.count + SquaredLength(u) / u.count;
        if (gain > best) {
            best = gain;
            *cut = p;
            previous = gain;
        } else {
            // Equal gains do not stop the scan, so it passes over empty slices, where moving the
            // plane changes nothing. The cut stays at the first plane of such a run, because best
            // needs a strictly larger gain.
            if (gain < previous)
                break;  // the gain has started to fall
            previous = gain;
        }
    }
    return best;
}

int32_t PaletteQuantizerMakePalette(uint8_t* palette, int32_t colours, PaletteQuantizer* q) {
    if (colours < 0 || colours > PaletteQuantizerMaxColours) {
        ErrorRaiseCommon(ErrorInvalidParameter, "palette colours");
        return -1;
    }
    if (q == nullptr || q->root == nullptr || (palette == nullptr && colours > 0)) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return -1;
    }
    int32_t n = 0;
    for (const ColourTreeEntry* child : q->root->children) {
        if (child != nullptr)
            n += ColourTreeCountLeaves(child, 1);
    }
    // With no more boxes than occupied cells, each box can end up with pixels of its own.
    if (n > colours)
        n = colours;

    ColourBox* boxes = q->boxes;
    float* variances = q->variances;
    // Starts from one box over the whole space. Each cut splits a box in two without gap or
    // overlap, so together the boxes keep covering it.
    boxes[0] = ColourBox{{0, 0, 0, 0}, {32, 32, 32, 32}};
    variances[0] = ColourBoxVariance(q, &boxes[0]);
    int32_t boxCount = 1;
    while (boxCount < n) {
        int32_t chosen = -1;
        float largest = 0.0f;
        for (int32_t i = 0; i < boxCount; ++i) {
            // Starting from 0 with a strict comparison passes over boxes with nothing left to
            // split; on a tie the lower index wins.
            if (variances[i] > largest) {
                largest = variances[i];
                chosen = i;
            }
        }
        if (chosen < 0)
            break;
        ColourBoxStats total;
        ColourTreeSumBox(q, &boxes[chosen], &total);
        double gains[4];
        int32_t cuts[4];
        for (int32_t c = 0; c < 4; ++c)
            gains[c] = ColourBoxFindCut(q, &boxes[chosen], c, &total, &cuts[c]);
        int32_t channel = 0;
        for (int32_t c = 1; c < 4; ++c) {
            // Gains of one box are comparable across channels, as they share the same total. On a
            // tie the earlier channel wins, red first.
            if (gains[c] > gains[channel])
                channel = c;
        }
        // Colours that differ only in their low three bits give a positive variance but share a
        // cell. Zeroing the variance retires the box, so the loop still moves forward although
        // boxCount does not grow.
        if (gains[channel] == 0.0) {
            variances[chosen] = 0.0f;  // all its colours share one cell: it cannot be cut
            continue;
        }
        ColourBox& box = boxes[chosen];
        ColourBox& added = boxes[boxCount];
        // Copy before either bound changes: the new box needs the old upper bound. A cut at 12
        // turns [0, 32) into [0, 12) for the old box and [12, 32) for the new one.
        added = box;
        added.lower[channel] = static_cast<uint8_t>(cuts[channel]);
        box.upper[channel] = static_cast<uint8_t>(cuts[channel]);
        variances[chosen] = ColourBoxVariance(q, &box);
        variances[boxCount] = ColourBoxVariance(q, &added);
        ++boxCount;
    }
    // Every box with two colours or more has a positive variance, so the loop only ends
    // early when there are fewer boxes to make than asked; count only the boxes made.
    const int32_t made = boxCount < n ? boxCount : n;

    for (int32_t k = 0; k < colours; ++k) {
        uint8_t* entry = palette + 4 * k;
        // Unused entries are zeroed, so the caller's buffer must hold 4 * colours bytes whatever
        // number is returned.
        if (k >= made) {
            std::memset(entry, 0, 4);
            continue;
        }
        ColourTreeAssignIndex(q, &boxes[k], static_cast<uint8_t>(k));
        ColourBoxStats s;
        ColourTreeSumBox(q, &boxes[k], &s);
        // Turns the sums of scaled channels into a mean on the 0 to 255 scale. The conversion
        // below drops the fraction, so a mean of 10.5 becomes 10.
        const double scale = s.count > 0.0 ? 255.0 / s.count : 0.0;
        const double sums[4] = {s.red, s.green, s.blue, s.alpha};
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t value = static_cast<int32_t>(sums[c] * scale);
            entry[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
        }
    }
    // ColourTreeFindIndex searches only this many boxes, so it must match the entries just
    // written.
    q->boxCount = made;
    return made;
}

// Writes one index byte per pixel at both depths. The depth is checked but does not limit the
// indices, so a depth 4 target needs a palette made with at most 16 colours. Bad arguments and
// unreadable sources return without raising an error and leave pixels untouched.
void PaletteQuantizerMapImage(uint8_t* pixels, int32_t stride, int32_t depth, PaletteQuantizer* q,
                              const Image* source) {
    if (!IsPalettised(depth) || pixels == nullptr || q == nullptr || q->root == nullptr ||
        source == nullptr) {
        return;
    }
    if ((source->depth != 32 && !IsPalettised(source->depth)) || !IsReadable(source))
        return;
    uint32_t lastKey = 0;
    // A negative index forces a lookup for the first pixel, whose key may be 0 like the initial
    // lastKey.
    int32_t lastIndex = -1;
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* row = ImageRow(source, y);
        uint8_t* out = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < source->width; ++x) {
            const uint32_t key = ColourTreeKey(PixelColour(source, row, x));
            if (lastIndex < 0 || key != lastKey) {
                lastIndex = ColourTreeFindIndex(q, key);
                lastKey = key;
            }
            out[x] = static_cast<uint8_t>(lastIndex);
        }
    }
}
