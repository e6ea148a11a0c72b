// Checking the sample resources with the program's readers.
#include "tests/tools/resgen/check/check.h"

#include <cmath>
#include <set>

#include "app/datafiles/object3d.h"
#include "engine/core/images.h"
#include "engine/core/textures.h"
#include "tests/tools/resgen/check/check_anim.h"
#include "tests/tools/resgen/check/check_world.h"
#include "tools/resgen/images.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

// Reads the generated models and textures back from disk and compares them with what the layout
// and the skinning rules demand. Problems go as text into the one CheckReport that every function
// receives; none is thrown or returned, so a run collects many failures at once. A check returns
// early or skips a file only where its next step would need data that has just proved missing.
// Skinned models pass through a fixed sequence: load, checks on the file's own vertices, then
// unification and checks on its result. CheckTextures depends on the engine's image path, which it
// sets before any lookup.
constexpr double kWeightTolerance = 1e-4;
constexpr int kMaxRenderVertices = 65535;
// The character's file vertices: a bound that catches a lost or runaway shape.
constexpr int kCharacterMinVertices = 300;
constexpr int kCharacterMaxVertices = 4000;

std::string At(int index) {
    return std::to_string(index);
}

// Bones: one root first, fathers before their children, names distinct.
void CheckSkeleton(const char* file, Object3D* object, CheckReport* report) {
    std::set<std::string> names;
    for (int i = 0; i < object->GetBoneCount(); ++i) {
        const BoneRecord* bone = object->GetBone(i);
        // Only bone 0 may have father -1. A later bone with -1 fails as a second root, and bone 0
        // with father 0 fails too, since 0 >= 0. The father is compared as a position in the bone
        // list, not as a bone id.
        const bool root = i == 0 && bone->father == -1;
        if (!root && (bone->father < 0 || bone->father >= i))
            report->Fail(file, "bone " + At(i) + " (" + bone->name + "): father " +
                                   At(bone->father) + " does not precede it");
        if (!names.insert(bone->name).second)
            report->Fail(file, "bone name " + bone->name + " is used twice");
    }
    if (object->GetBoneCount() == 0)
        report->Fail(file, "no bones");
}

// Influences: one list per file vertex, 1-2 influences summing to 1, bones that exist.
void CheckInfluences(const char* file, Object3D* object, CheckReport* report) {
    // Influences name bones by id, which need not equal the position in the list, so the ids are
    // gathered first.
    std::set<int32_t> ids;
    for (int i = 0; i < object->GetBoneCount(); ++i)
        ids.insert(object->GetBone(i)->id);
    // The loop below fetches a list by vertex number, so unequal counts end the check here.
    if (object->GetInfluenceGroupCount() != object->GetVertexCount()) {
        report->Fail(file, At(object->GetInfluenceGroupCount()) + " influence lists for " +
                               At(object->GetVertexCount()) + " vertices");
        return;
    }
    for (int v = 0; v < object->GetVertexCount(); ++v) {
        const InfluenceList& list = object->GetInfluenceGroup(v);
        double sum = 0;
        for (const SkinInfluence& influence : list) {
            sum += influence.weight;
            if (ids.count(influence.bone) == 0)
                report->Fail(
                    file, "vertex " + At(v) + ": bone " + At(influence.bone) + " does not exist");
        }
        // A wrong number of influences hides the sum test, so an empty list is reported once and
        // not again for summing to 0. With two influences, 0.6 + 0.3995 is off by 0.0005 and
        // fails, while 0.6 + 0.39995 is off by 0.00005 and passes.
        if (list.empty() || list.size() > 2)
            report->Fail(
                file, "vertex " + At(v) + ": " + At(static_cast<int>(list.size())) + " influences");
        else if (std::fabs(sum - 1) > kWeightTolerance)
            report->Fail(file, "vertex " + At(v) + ": weights sum to " + std::to_string(sum));
    }
}

void CheckSkinnedModel(const char* file, Object3D* object, CheckReport* report) {
    CheckSkeleton(file, object, report);
    CheckInfluences(file, object, report);
    // Must come after the two checks above: they match influence lists to the file's vertices,
    // while the tests below look at the unified result, whose vertex count may differ.
    object->BuildRenderVertices();
    if (object->HasInvalidFaces())
        report->Fail(file, "a face names a vertex or texture coordinate that does not exist");
    if (object->GetVertexCount() > kMaxRenderVertices)
        report->Fail(file, At(object->GetVertexCount()) + " vertices once unified");
    if ((object->GetFlags() & ContentUnified) == 0)
        report->Fail(file, "does not unify");
}

void CheckGlass(const char* file, Object3D* object, CheckReport* report) {
    if (object->GetTextureCount() != 2)
        report->Fail(file, At(object->GetTextureCount()) + " textures, not 2");
    if (object->GetFaceTextureIdCount() != object->GetFaceCount())
        report->Fail(file, "not every face has a texture id");
    // Runs over the ids present, not over the faces, so a count mismatch reported above does not
    // lead to reading a missing id.
    for (int f = 0; f < object->GetFaceTextureIdCount(); ++f) {
        if (*object->GetFaceTextureId(f) > 1) {
            report->Fail(file,
                         "face " + At(f) + " uses texture id " + At(*object->GetFaceTextureId(f)));
            // One bad face is enough; a wrong id usually repeats over many faces.
            break;
        }
    }
}

// Loads a model; false, with a failure reported, when it does not load.
bool LoadModel(const std::string& root, const char* file, Object3D* object, CheckReport* report) {
    if (object->Load((root + "/" + file).c_str()) != kStatusOk) {
        report->Fail(file, "does not load");
        return false;
    }
    return true;
}

constexpr const char* kModelFiles[] = {kGlassModelFile, kCharacterModelFile, kDropModelFile};

}  // namespace

// Each model has its own object, and a failed load skips only that model's checks.
void CheckModels(const std::string& root, CheckReport* report) {
    Object3D glass;
    if (LoadModel(root, kGlassModelFile, &glass, report))
        CheckGlass(kGlassModelFile, &glass, report);
    Object3D character;
    if (LoadModel(root, kCharacterModelFile, &character, report)) {
        // Taken before CheckSkinnedModel unifies the model, because the bounds are meant for file
        // vertices.
        const int vertices = character.GetVertexCount();
        if (vertices < kCharacterMinVertices || vertices > kCharacterMaxVertices)
            report->Fail(kCharacterModelFile, At(vertices) + " vertices");
        CheckSkinnedModel(kCharacterModelFile, &character, report);
    }
    Object3D mannequin;
    if (LoadModel(root, kDropModelFile, &mannequin, report))
        CheckSkinnedModel(kDropModelFile, &mannequin, report);
}

void CheckTextures(const std::string& root, CheckReport* report) {
    const std::string folder = root + "/" + kTextureFolder;
    // The lookups and reads below pass bare names without a folder, TextureRead for the models'
    // textures included, so the path has to be set first.
    ImageSetPath(folder.c_str());
    for (const TextureSpec& texture : kTextures) {
        const std::string file = std::string(kTextureFolder) + TextureFileName(texture);
        const char* extension = ImageFindFileExtension(texture.name);
        // The null test comes first because a null pointer cannot be compared with a std::string.
        // A file present under another extension is reported as "found as" that extension.
        if (extension == nullptr || std::string(TextureExtension(texture)) != extension) {
            report->Fail(file,
                         extension == nullptr ? "missing" : std::string("found as ") + extension);
            continue;
        }
        Image* image = ImageRead((std::string(texture.name) + extension).c_str());
        if (image == nullptr) {
            report->Fail(file, "does not read");
            continue;
        }
        // The order of this chain protects the pixel loop, which trusts texture.size for its
        // bounds and four bytes per pixel for its steps.
        if (ImageGetWidth(image) != texture.size || ImageGetHeight(image) != texture.size)
            report->Fail(
                file, "reads as " + At(ImageGetWidth(image)) + " x " + At(ImageGetHeight(image)));
        else if (ImageGetDepth(image) != 32)
            report->Fail(file, "reads with depth " + At(ImageGetDepth(image)));
        else {
            for (int y = 0; y < texture.size; ++y) {
                // Rows are found by stride, as a row may occupy more bytes than its pixels. Alpha
                // is the fourth byte of a pixel: for x = 2 that is byte 11 of the row.
                const uint8_t* row = ImageGetPixels(image) + y * ImageGetStride(image);
                bool opaque = true;
                for (int x = 0; x < texture.size; ++x)
                    opaque = opaque && row[4 * x + 3] == 255;
                if (!opaque) {
                    report->Fail(file, "row " + At(y) + " is not opaque");
                    // Leaves only the row loop, so the image is still destroyed below.
                    break;
                }
            }
        }
        ImageDestroy(image);
    }
    // Goes by the names stored in the model files instead of kTextures, so a record naming a
    // texture outside the layout is caught too. The models are loaded afresh, which keeps this
    // check independent of CheckModels.
    for (const char* modelFile : kModelFiles) {
        Object3D object;
        if (!LoadModel(root, modelFile, &object, report))
            continue;
        for (int i = 0; i < object.GetTextureCount(); ++i) {
            const std::string& name = object.GetTexture(i)->name;
            Texture* loaded = TextureRead(name.c_str(), nullptr);
            if (loaded == nullptr)
                report->Fail(modelFile, "texture " + name + " does not load");
            else
                TextureDestroy(loaded);
        }
    }
}

// Later checks run whatever the earlier ones reported; the caller learns the outcome from the
// report alone.
void CheckResources(const std::string& root, CheckReport* report) {
    CheckModels(root, report);
    CheckFloor(root, report);
    CheckAnimations(root, report);
    CheckWithEngine(root, report);
}

}  // namespace resgen
