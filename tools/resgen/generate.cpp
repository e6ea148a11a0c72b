// Writing every sample resource.
#include "tools/resgen/generate.h"

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "app/datafiles/object3d.h"
#include "platform/base/message.h"
#include "tools/resgen/anim.h"
#include "tools/resgen/bsp.h"
#include "tools/resgen/floor.h"
#include "tools/resgen/images.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/models.h"
#include "tools/resgen/resource_file.h"
#include "tools/resgen/world.h"
#include "tools/resgen/world_file.h"

namespace resgen {
namespace {

// Makes the parent of path, not path itself. A folder that already exists is no error, and the
// error_code form reports a failure through *error instead of throwing.
bool MakeFolder(const std::string& path, std::string* error) {
    std::error_code code;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), code);
    if (code) {
        *error = "cannot make its folder (" + code.message() + ")";
        return false;
    }
    return true;
}

bool WriteWorld(const std::string& path, std::string* error) {
    std::vector<WorldTriangle> soup;
    BspTree tree;
    std::vector<uint8_t> bytes;
    // Each stage feeds the next, and && stops at the first failure, so nothing is written unless
    // the whole chunk was built and *error keeps the failing stage's message.
    return BuildWorldSoup(&soup, error) && BuildBsp(soup, &tree, error) &&
           WorldChunkBytes(tree, &bytes, error) && WriteResourceFile(path, bytes, error);
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    return WriteResourceFile(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

bool WriteFloor(const std::string& path, std::string* error) {
    std::string text;
    if (!BuildFloorFile(&text, error))
        return false;
    return WriteText(path, text, error);
}

bool WriteAnimation(const std::string& path, const AnimationSpec& animation, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!BuildAnimationFile(animation, &bytes, error))
        return false;
    return WriteResourceFile(path, bytes, error);
}

// The model saved straight to its path: the tree file writes whole or not at all, through
// the writer every other file takes (app/datafiles/file.h).
bool WriteModel(const std::string& path, bool (*build)(Object3D*, std::string*),
                std::string* error) {
    // A fresh object for each call, so no model inherits anything from the one built before it.
    Object3D object;
    return build(&object, error) && SaveModel(&object, path, error);
}

}  // namespace

// Works in three passes: collect every output with its writer, clear leftovers in all the folders,
// then make the files in table order. The first failure ends the run, and the files already
// written stay.
bool GenerateResources(const std::string& root, std::string* error) {
    // Checked before the disk is touched. Only the first problem found is reported.
    const std::vector<std::string> layoutProblems = LayoutAnimationProblems();
    if (!layoutProblems.empty()) {
        *error = "the animation layout: " + layoutProblems.front();
        return false;
    }
    struct Output {
        std::string path;  // relative to root
        std::function<bool(const std::string& path, std::string* error)> write;
    };
    // The order here is the order of writing. The lambdas fit WriteModel, which also needs a build
    // function, to the two-argument form of Output::write.
    std::vector<Output> outputs = {
        {kWorldFile, WriteWorld},
        {kGlassModelFile,
         [](const std::string& p, std::string* e) { return WriteModel(p, BuildGlass, e); }},
        {kCharacterModelFile,
         [](const std::string& p, std::string* e) { return WriteModel(p, BuildCharacter, e); }},
        {kDropModelFile,
         [](const std::string& p, std::string* e) { return WriteModel(p, BuildMannequin, e); }},
        {kFloorFile, WriteFloor},
    };
    for (const TextureSpec& texture : kTextures) {
        // The closure refers to the table's own entry, not to the loop's reference, so it can
        // still be called after this loop has ended.
        outputs.push_back({std::string(kTextureFolder) + TextureFileName(texture),
                           [&texture](const std::string& p, std::string* e) {
                               // Painted only when the file's turn comes, so the pictures are not
                               // all held in memory together.
                               Picture picture;
                               if (!PaintTexture(texture, &picture)) {
                                   *e = "no painter for this texture";
                                   return false;
                               }
                               return WritePicture(texture, picture, p, e);
                           }});
    }
    for (const AnimationSpec& animation : kAnimations) {
        outputs.push_back({animation.file, [&animation](const std::string& p, std::string* e) {
                               return WriteAnimation(p, animation, e);
                           }});
    }
    outputs.push_back({kIkChainFile, [](const std::string& p, std::string* e) {
                           std::string text;
                           return IkChainFileText(kIkChains, &text, e) && WriteText(p, text, e);
                       }});
    // The target files are built from the same chain and message tables that go into kIkChainFile
    // and kGripEventFile, which keeps the names in these files in step.
    for (const IkFileSpec& file : kIkFiles) {
        outputs.push_back({file.file, [&file](const std::string& p, std::string* e) {
                               std::string text;
                               return IkTargetFileText(file, kIkChains, kGripMessages, &text, e) &&
                                      WriteText(p, text, e);
                           }});
    }
    outputs.push_back({kGripEventFile, [](const std::string& p, std::string* e) {
                           std::string text;
                           return GripMessageFileText(kGripMessages, &text, e) &&
                                  WriteText(p, text, e);
                       }});
    // What killed runs left beside the files is removed before anything is written.
    std::map<std::string, std::vector<std::string>> folders;
    // Grouped by folder so that each folder is handled once, with the names of all its outputs;
    // the textures, for example, share one call.
    for (const Output& output : outputs) {
        const std::filesystem::path path = std::filesystem::path(root) / output.path;
        folders[path.parent_path().string()].push_back(path.filename().string());
    }
    // On a first run a folder named here may not exist yet, because MakeFolder is called only in
    // the loop below.
    for (const auto& [folder, names] : folders)
        RemoveDeadTemporaries(folder, names);
    for (const Output& output : outputs) {
        const std::string path = (std::filesystem::path(root) / output.path).string();
        std::string message;
        // The folder must exist before the writer runs, and || skips the writer when it cannot be
        // made. Either step leaves its reason in message, to which the path is prefixed.
        if (!MakeFolder(path, &message) || !output.write(path, &message)) {
            *error = MessagePrintable(path) + ": " + message;
            return false;
        }
    }
    return true;
}

}  // namespace resgen
