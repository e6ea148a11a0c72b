// The queue of a frame's draws and clears. For now the calling thread replays them in order
// at the flush; the tiles and their workers come next.
#include "platform/raster/raster_tiles.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/base/pixel.h"

namespace platform {

struct RasterTiles {
    struct Command {
        bool isClear;
        const RasterBackend* backend;
        RasterState state;
        RasterTarget target;
        RasterPrimitive primitive;
        std::vector<RasterVertex> vertices;
        std::vector<uint16_t> indices;
        bool indexed;
        int32_t left, top, right, bottom;
        bool colour;
        uint32_t rawColour;
        bool depth;
    };
    int threads = 0;
    std::vector<Command> commands;
};

RasterTiles* RasterTilesCreate(int threads) {
    if (threads < 2 || threads > kRasterMaxThreads) {
        return nullptr;
    }
    auto* tiles = new (std::nothrow) RasterTiles;
    if (tiles != nullptr) {
        tiles->threads = threads;
    }
    return tiles;
}

void RasterTilesDestroy(RasterTiles* tiles) {
    if (tiles == nullptr) {
        return;
    }
    RasterTilesFlush(tiles);
    delete tiles;
}

int RasterTilesThreadCount(const RasterTiles* tiles) {
    return tiles->threads;
}

bool RasterTilesDraw(RasterTiles* tiles, const RasterBackend& backend, const RasterState& state,
                     const RasterTarget& target, RasterPrimitive primitive,
                     const RasterVertex* vertices, uint32_t vertexCount, const uint16_t* indices,
                     uint32_t indexCount, RasterDrawStats* stats) {
    // The checks and the counts are RasterDraw's own: a draw with no back end runs it.
    static const RasterBackend kCountOnly = {
        "count only",
        [](const RasterState&, const RasterTarget&, const RasterTriangle*, uint32_t) {},
        [](const RasterState&, const RasterTarget&, const RasterLine&) {}};
    if (!RasterDraw(kCountOnly, state, target, primitive, vertices, vertexCount, indices,
                    indexCount, stats)) {
        return false;
    }
    RasterTiles::Command c{};
    c.isClear = false;
    c.backend = &backend;
    c.state = state;
    c.target = target;
    c.primitive = primitive;
    if (vertices != nullptr) {
        c.vertices.assign(vertices, vertices + vertexCount);
    }
    c.indexed = indices != nullptr;
    if (indices != nullptr) {
        c.indices.assign(indices, indices + indexCount);
    }
    tiles->commands.push_back(std::move(c));
    return true;
}

void RasterTilesClear(RasterTiles* tiles, const RasterTarget& target, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, bool colour, uint32_t rawColour, bool depth) {
    RasterTiles::Command c{};
    c.isClear = true;
    c.target = target;
    c.left = left, c.top = top, c.right = right, c.bottom = bottom;
    c.colour = colour;
    c.rawColour = rawColour;
    c.depth = depth;
    tiles->commands.push_back(std::move(c));
}

void RasterTilesFlush(RasterTiles* tiles) {
    static const uint16_t kNoIndices[1] = {0};  // an indexed draw keeps an array, even empty
    for (const RasterTiles::Command& c : tiles->commands) {
        const RasterTarget& t = c.target;
        if (c.isClear) {
            if (c.left >= c.right || c.top >= c.bottom) {
                continue;
            }
            if (c.colour) {
                FillRawRect(t.colour, t.colourPitch, t.colourBytes, c.left, c.top, c.right,
                            c.bottom, c.rawColour);
            }
            if (c.depth && t.depth != nullptr) {
                FillRawRect(t.depth, t.depthPitch, t.depthBytes, c.left, c.top, c.right, c.bottom,
                            t.depthMax);
            }
            continue;
        }
        RasterDraw(*c.backend, c.state, t, c.primitive,
                   c.vertices.empty() ? nullptr : c.vertices.data(),
                   static_cast<uint32_t>(c.vertices.size()),
                   c.indexed ? (c.indices.empty() ? kNoIndices : c.indices.data()) : nullptr,
                   static_cast<uint32_t>(c.indices.size()));
    }
    tiles->commands.clear();
}

bool RasterTilesPending(const RasterTiles* tiles) {
    return !tiles->commands.empty();
}

}  // namespace platform
