/*
 * Loads or creates an engine world, owns it, and keeps the list of objects that picking searches.
 * Both constructors end in Adopt, which makes the world valid; a failure before that stores an
 * error and leaves the engine world null. During a file read, a temporary callback stands in front
 * of the engine's texture reader, with its state in the file-level variables. The list does not
 * own its objects.
 */
#include "app/shell/scene_world.h"

#include <algorithm>
#include <set>
#include <string>

#include "app/navigation/engine_conversions.h"
#include "app/shell/load_report.h"
#include "app/shell/scene_bounded_object.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/streams.h"
#include "engine/core/textures.h"
#include "engine/world/world_stream.h"
#include "engine/world/worlds.h"

namespace {

// While a world file is read, the texture reader in use and the names already reported:
// each texture of the world that cannot be read is named once on standard error.
TextureReadCallback g_worldTextureReader = nullptr;
std::string g_worldTextureFolder;
std::set<std::string> g_worldTexturesReported;

Texture* ReadWorldTexture(const char* name, const char* maskName) {
    ImageGetOpenFailure();  // one an earlier read left
    Texture* texture = g_worldTextureReader(name, maskName);
    // insert reports true only for a name not yet in the set, so a texture missing from three
    // materials is reported once. The null result still goes back to the caller.
    if (texture == nullptr && name != nullptr && g_worldTexturesReported.insert(name).second)
        ReportTextureFailure(g_worldTextureFolder + name);
    return texture;
}

// Installs ReadWorldTexture for the life of the object (nothing without a reader).
class WorldTextureReport {
  public:
    explicit WorldTextureReport(const char* folder) {
        // Saves the current reader so that ReadWorldTexture can call it and the destructor can
        // restore it. Only one of these objects may live at a time: a second would save
        // ReadWorldTexture itself, which would then call itself without end.
        g_worldTextureReader = TextureGetReadCallback();
        if (g_worldTextureReader == nullptr)
            return;
        g_worldTextureFolder = folder != nullptr ? folder : "";
        g_worldTexturesReported.clear();
        TextureSetReadCallback(ReadWorldTexture);
    }
    ~WorldTextureReport() {
        if (g_worldTextureReader != nullptr)
            TextureSetReadCallback(g_worldTextureReader);
        g_worldTextureReader = nullptr;
    }
    WorldTextureReport(const WorldTextureReport&) = delete;
    WorldTextureReport& operator=(const WorldTextureReport&) = delete;
};

}  // namespace

SceneWorld::SceneWorld(const char* path, const char* textureFolder) {
    ImageSetPath(textureFolder);
    // Lives until the constructor ends, so it covers WorldStreamRead, and the former reader
    // returns on every early exit as well.
    const WorldTextureReport report(textureFolder);
    Stream* stream = StreamOpen(StreamKindFileName, StreamAccessRead, const_cast<char*>(path));
    if (stream == nullptr) {
        Fail(SceneErrorStreamOpen);
        return;
    }
    uint32_t version = 0;
    if (StreamFindChunk(stream, ChunkTypeWorld, nullptr, &version) == 0) {
        Fail(SceneErrorChunkMissing);
        StreamClose(stream, nullptr);
        return;
    }
    // The world reader takes the body only: the world chunk's own version is refused
    // here as the reader refuses that of every chunk inside it.
    if (!ChunkVersionIsValid(version)) {
        ErrorRaiseCommon(ErrorChunkVersion);
        Fail(SceneErrorStreamRead);
        StreamClose(stream, nullptr);
        return;
    }
    World* world = WorldStreamRead(stream);
    // Closed before the result is tested, so success and failure share the one call.
    StreamClose(stream, nullptr);
    if (world == nullptr) {
        Fail(SceneErrorStreamRead);
        return;
    }
    Adopt(world);
}

SceneWorld::SceneWorld(const BBox& box) {
    World* world = WorldCreate(&box);
    if (world == nullptr) {
        Fail(SceneErrorWorldCreate);
        return;
    }
    Adopt(world);
}

SceneWorld::~SceneWorld() {
    // ForgetWorld only clears the object's pointer. Calling RemoveFromWorld instead would erase
    // from objects_ while this loop walks it.
    for (SceneObject* object : objects_)
        object->ForgetWorld();
    if (valid_)
        WorldDestroy(engineWorld_);
}

void SceneWorld::Adopt(World* world) {
    engineWorld_ = world;
    origin_ = Vector3FromEngine(*WorldGetOrigin(world));
    valid_ = true;
}

Vector3& SceneWorld::GetOrigin(Vector3& out) const {
    // Returns the caller's own vector, so the call can be passed straight on as an argument, as
    // SceneObject::AddToWorld does.
    out = origin_;
    return out;
}

void SceneWorld::AddObject(SceneObject* object) {
    // Duplicates are not checked for; SceneObject::AddToWorld leaves the old world first, which
    // keeps an object listed once.
    objects_.push_back(object);
}

void SceneWorld::RemoveObject(SceneObject* object) {
    auto found = std::find(objects_.begin(), objects_.end(), object);
    // An object that is not listed is ignored. erase keeps the others in registration order, on
    // which the choice between equal distances in FindNearest rests.
    if (found != objects_.end())
        objects_.erase(found);
}

SceneBoundedObject* SceneWorld::FindNearest(const Line& line) const {
    SceneBoundedObject* best = nullptr;
    float bestDistance = SceneDistanceNone;
    for (SceneObject* object : objects_) {
        // The list also holds objects without bounds, such as lights, so the type is checked
        // before the cast.
        if (!object->IsKindOf(&SceneBoundedObject::typeRecord))
            continue;
        SceneBoundedObject* bounded = static_cast<SceneBoundedObject*>(object);
        const float distance = bounded->DistanceToLine(line);
        // Strictly less, so a miss cannot replace the starting value, and distances 0.8, 0.3, 0.3
        // choose the second object.
        if (distance < bestDistance) {
            best = bounded;
            bestDistance = distance;
        }
    }
    return best;
}
