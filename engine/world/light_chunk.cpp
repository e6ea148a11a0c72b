// The light chunk (type 18).
#include "engine/core/engine.h"
#include "engine/core/streams.h"
#include "engine/world/light_module.h"
#include "engine/world/lights.h"
#include "engine/world/world_chunks.h"

namespace {

// The struct: radius, red, green, blue, cone tangent (f32), then flags in bits 0-7 and
// the type in bits 16-23.
constexpr uint32_t kStructBytes = 24;
// Byte offsets into the struct: five 4-byte reals fill bytes 0-19, so the flags and type word
// starts at 20 and ends the 24 bytes.
constexpr uint32_t kReals = 0;  // radius, red, green, blue, cone tangent
constexpr uint32_t kRealCount = 5;
constexpr uint32_t kFlagsAndType = 20;
// The body without the extension's data: the struct chunk and the extension's header.
constexpr uint32_t kFixedBodyBytes = ChunkHeaderSize + kStructBytes + ChunkHeaderSize;

}  // namespace

uint32_t LightStreamGetSize(const Light* light) {
    // A negative extension size counts as 0, since the cast to unsigned would otherwise turn it
    // into a huge chunk size.
    const int32_t extension = PluginRegistryGetExtensionSize(LightGetRegistry(), light);
    return kFixedBodyBytes + static_cast<uint32_t>(extension > 0 ? extension : 0);
}

namespace {

const Light* WriteLight(const Light* light, Stream* stream) {
    const float reals[5] = {light->radius, light->colour[0], light->colour[1], light->colour[2],
                            light->coneTangent};
    // Flags 0x03 with type 0x80 pack to 0x00800003.
    const uint32_t flagsAndType = static_cast<uint32_t>(light->object.header.flags) |
                                  static_cast<uint32_t>(light->object.header.subType) << 16;
    // Both checks come before the first write, so a light refused here has put no bytes in the
    // stream.
    if (!StreamRealsAreFinite(reals, sizeof(reals)) ||
        !LightTypeIsValid(light->object.header.subType)) {
        return nullptr;
    }
    // The outer header states the size of all that follows it, so LightStreamGetSize must change
    // together with the writes below.
    if (StreamWriteChunkHeader(stream, ChunkTypeLight, LightStreamGetSize(light), EngineVersion) ==
            nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kStructBytes, EngineVersion) == nullptr ||
        StreamWriteRealArray(stream, reals, sizeof(reals)) == nullptr ||
        StreamWriteInt32Array(stream, &flagsAndType, sizeof(flagsAndType)) == nullptr ||
        PluginRegistryWriteExtension(LightGetRegistry(), stream, light) == nullptr) {
        return nullptr;
    }
    return light;
}

}  // namespace

const Light* LightStreamWrite(const Light* light, Stream* stream) {
    return StreamWriteAnswer(stream, WriteLight(light, stream));
}

// Starts at the struct chunk, so the light chunk's own header must already have been read.
Light* LightStreamRead(Stream* stream) {
    uint32_t size = 0;
    uint8_t record[kStructBytes];
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size) ||
        !WorldReadStructRecord(stream, size, record, kStructBytes)) {
        return nullptr;
    }
    float reals[kRealCount];
    // The reals are checked before the light exists, so failure up to here has nothing to destroy.
    if (!WorldRecordReals(record, kReals, reals, kRealCount))
        return nullptr;
    const uint32_t flagsAndType = WorldRecordWord(record, kFlagsAndType);
    // The mask drops bits 24-31: 0x00800003 gives type 0x80.
    Light* light = LightCreate((flagsAndType >> 16) & 0xFF);
    if (light == nullptr)
        return nullptr;
    light->radius = reals[0];
    light->coneTangent = reals[4];
    // Alpha is not stored; the colour setter also advances the change count once.
    const float colour[4] = {reals[1], reals[2], reals[3], 1.0f};
    LightSetColor(light, colour);
    // The cast keeps bits 0-7 alone and replaces whatever flags the new light had.
    light->object.header.flags = static_cast<uint8_t>(flagsAndType);
    // A failed extension destroys the light, so the caller gets a complete one or null.
    if (PluginRegistryReadExtension(LightGetRegistry(), stream, light) == nullptr) {
        LightDestroy(light);
        return nullptr;
    }
    return light;
}
