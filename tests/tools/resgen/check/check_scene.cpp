// The scene-level check: the village as the program's scene classes see it.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/datafiles/object3d.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_texture.h"
#include "app/shell/scene_world.h"
#include "engine/core/rasters.h"
#include "engine/world/world_link.h"
#include "engine/world/worlds.h"
#include "tests/tools/resgen/check/check_world.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

// The program's start camera.
constexpr float kCameraPosition[3] = {-50, -200, 158};
// The angle goes to SetRotation as its second argument, between a zero and the yaw.
constexpr float kCameraPitch = -10;
constexpr float kCameraYaw = -20;

// The query point goes in and the answer comes out through the one data pointer a sector callback
// gets. The flag is set but not cleared by the callback, so one instance serves a single question.
struct PointInLeaves {
    float x, y, z;  // engine coordinates
    bool found = false;
};

// The bounds are inclusive, so a point lying on a face shared by two boxes counts as held by both.
// The sector goes back to the caller whether or not it matched; the answer travels through data
// alone.
WorldSector* NoteLeafHolding(WorldSector* sector, void* data) {
    auto* point = static_cast<PointInLeaves*>(data);
    const BBox& box = sector->boundingBox;
    if (point->x >= box.min.x && point->x <= box.max.x && point->y >= box.min.y &&
        point->y <= box.max.y && point->z >= box.min.z && point->z <= box.max.z)
        point->found = true;
    return sector;
}

// The data pointer must be an int that the caller has set to zero.
WorldSector* CountLeaf(WorldSector* sector, void* data) {
    ++*static_cast<int*>(data);
    return sector;
}

// Each model builds with every texture found; the glass gives two materials and no
// triangle without one.
void CheckModelGeometries(const std::string& root, SceneTextureDictionary* dictionary,
                          CheckReport* report) {
    // The flag unify decides whether BuildRenderVertices runs before the geometry is made, and
    // materials is the count the finished geometry must have.
    struct ModelFile {
        const char* file;
        bool unify;
        int materials;
    };
    const ModelFile models[] = {
        {kGlassModelFile, false, 2}, {kCharacterModelFile, true, 1}, {kDropModelFile, true, 1}};
    for (const ModelFile& model : models) {
        Object3D object;
        // Zero means success here. A model that fails is reported and skipped, so the remaining
        // ones are still checked.
        if (object.Load((root + "/" + model.file).c_str()) != 0) {
            report->Fail(model.file, "does not load");
            continue;
        }
        if (model.unify)
            object.BuildRenderVertices();
        SceneGeometry* made = nullptr;
        SceneGeometry::CreateFromObject3D(&object, &made, dictionary);
        // The raw pointer stays null when nothing was made; otherwise ownership passes to the
        // unique_ptr, which frees the geometry on the continue below as well.
        std::unique_ptr<SceneGeometry> geometry(made);
        if (geometry == nullptr || geometry->GetEngineGeometry() == nullptr) {
            report->Fail(model.file, "SceneGeometry::CreateFromObject3D makes no geometry");
            continue;
        }
        // A wrong count is reported without stopping, so the loops below run on the count the
        // geometry really has, not on the expected one.
        const int32_t materials = geometry->GetMaterialCount();
        if (materials != model.materials)
            report->Fail(model.file, "gives " + std::to_string(materials) + " materials, not " +
                                         std::to_string(model.materials));
        for (int32_t i = 0; i < materials; ++i) {
            Material* material = GeometryGetMaterial(geometry->GetEngineGeometry(), i);
            if (material == nullptr || MaterialGetTexture(material) == nullptr)
                report->Fail(model.file, "material " + std::to_string(i) + " has no texture");
        }
        GeometryTriangle* triangles = nullptr;
        geometry->GetTriangles(&triangles);
        for (int32_t t = 0; triangles != nullptr && t < geometry->GetTriangleCount(); ++t) {
            // With the glass's 2 materials, indices 0 and 1 are valid while -1 and 2 fail. The
            // first bad triangle ends the loop, so a broken model gives one such line instead of
            // thousands.
            if (triangles[t].materialIndex < 0 || triangles[t].materialIndex >= materials) {
                report->Fail(model.file, "triangle " + std::to_string(t) + " has no material");
                break;
            }
        }
        // The triangle pointer has had its last use by this point.
        geometry->Unlock();
    }
}

}  // namespace

// Needs an engine that can already render and a window to render into. Faults go to the report; a
// world that cannot be read ends the check at once, because all later steps place objects in it or
// look at its leaves.
void CheckScene(const std::string& root, HWND window, CheckReport* report) {
    const std::string worldFile = root + "/" + kWorldFile;
    const std::string textures = root + "/" + kTextureFolder;
    auto world = std::make_unique<SceneWorld>(worldFile.c_str(), textures.c_str());
    if (world->GetEngineWorld() == nullptr) {
        report->Fail(kWorldFile, "SceneWorld does not read it (code " +
                                     std::to_string(world->GetError().GetCode()) + ")");
        return;
    }
    // Comparing floats exactly works because 8192 and 1024 are powers of two. The failure text
    // spells these numbers out by hand, so it has to change together with kWorldOrigin.
    Vector3 origin;
    world->GetOrigin(origin);
    if (origin.x != kWorldOrigin.x || origin.y != kWorldOrigin.y || origin.z != kWorldOrigin.z)
        report->Fail(kWorldFile, "SceneWorld's origin is not (8192, 8192, 1024)");

    auto dictionary = std::make_unique<SceneTextureDictionary>();
    dictionary->SetPath(textures.c_str());
    CheckModelGeometries(root, dictionary.get(), report);

    // A model at the character's start is tied to a leaf once its frame is synchronised.
    Object3D character;
    character.Load((root + "/" + kCharacterModelFile).c_str());
    character.BuildRenderVertices();
    SceneGeometry* made = nullptr;
    SceneGeometry::CreateFromObject3D(&character, &made, dictionary.get());
    std::unique_ptr<SceneGeometry> geometry(made);
    auto model = std::make_unique<SceneModel>(nullptr, geometry.get());
    // The model gets no position of its own, which is why the failure below speaks of (0, 0, 0).
    // It was given a plain pointer to the geometry, so the geometry has to outlive it.
    model->AddToWorld(world.get());
    geometry->Unlock();

    // The start camera, as the program makes it; its render collects the visible leaves.
    auto camera = std::make_unique<SceneCamera>(801, 601, 0, nullptr);
    camera->AddToWorld(world.get());
    camera->GetFrame()->SetPosition(kCameraPosition[0], kCameraPosition[1], kCameraPosition[2]);
    camera->SetNearClip(2.0f);
    camera->GetFrame()->SetRotation(0.0f, kCameraPitch, kCameraYaw);
    camera->SetFarClip(4000.0f);
    camera->SetViewWindow(0.7f, 0.5f);
    // Both questions in the else branch depend on a finished render: the model's leaves and the
    // camera's visible sectors are read from what it left behind.
    if (camera->Render(window, nullptr) != 0) {
        report->Fail(kWorldFile, "the start camera does not render (code " +
                                     std::to_string(camera->GetError().GetCode()) + ")");
    } else {
        int leaves = 0;
        ModelInstanceForAllWorldSectors(model->GetEngineInstance(), CountLeaf, &leaves);
        if (leaves == 0)
            report->Fail(kWorldFile, "a model at (0, 0, 0) is tied to no leaf");
        // The barn is looked up by the middle of its footprint: sides at 10 and 30 would give 20.
        const Rect& barn = kBarns[0].footprint;
        const struct {
            const char* what;
            double x, y;
        } seen[] = {{"the start", 0, 0},
                    {"the well", kWell.centreX, kWell.centreY},
                    {kBarns[0].id, (barn.x0 + barn.x1) / 2, (barn.y0 + barn.y1) / 2}};
        // Places are in layout coordinates while sector boxes are in engine coordinates, so the
        // origin is added: the start (0, 0) becomes (8192, 8192, 1024). A fresh point for each
        // place starts with found false.
        for (const auto& place : seen) {
            PointInLeaves point{static_cast<float>(place.x + kWorldOrigin.x),
                                static_cast<float>(place.y + kWorldOrigin.y),
                                static_cast<float>(kWorldOrigin.z)};
            CameraForAllVisibleSectors(camera->GetEngineCamera(), NoteLeafHolding, &point);
            if (!point.found)
                report->Fail(kWorldFile, std::string("the start camera does not see the leaf of ") +
                                             place.what);
        }
    }
    // Scene objects go before the world and the dictionary, the world before the
    // dictionary (its materials hold references to textures the dictionary may own); the
    // camera's full-size rasters after the camera.
    Raster* cameraRasters[2] = {camera->GetColourRaster(), camera->GetDepthRaster()};
    // The raster pointers were fetched just before this, while the camera still existed to give
    // them.
    camera.reset();
    for (Raster* raster : cameraRasters) {
        if (raster != nullptr)
            RasterDestroy(raster);
    }
    // The resets are written out because leaving the scope would destroy the locals in reverse
    // order of declaration, and that would take the dictionary before the world.
    model.reset();
    geometry.reset();
    world.reset();
    dictionary.reset();
}

}  // namespace resgen
