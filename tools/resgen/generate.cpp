// Writing every sample resource.
#include "tools/resgen/generate.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    if (!BuildWorldSoup(&soup, error) || !BuildBsp(soup, &tree, error))
        return false;
    return WriteResourceFile(path, WorldChunkBytes(tree), error);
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

// The tree file writes only to a path: the model is saved to a file in memory and read back,
// so that its bytes reach the disk whole, as every other file's do.
bool ModelBytes(Object3D* object, std::vector<uint8_t>* bytes, std::string* error) {
    const int memory = memfd_create("korvel_resgen model", MFD_CLOEXEC);
    if (memory < 0) {
        *error = MessageBecause("cannot be made in memory", errno);
        return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    bool ok = object->Save(path.c_str(), false) == kStatusOk;
    struct stat status;
    if (!ok || fstat(memory, &status) != 0) {
        *error = "cannot be made in memory";
        ok = false;
    } else {
        bytes->resize(static_cast<size_t>(status.st_size));
        size_t got = 0;
        while (ok && got < bytes->size()) {
            const ssize_t read =
                pread(memory, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
            if (read <= 0) {
                *error = MessageBecause("cannot be made in memory", read < 0 ? errno : EIO);
                ok = false;
            }
            got += read > 0 ? static_cast<size_t>(read) : 0;
        }
    }
    close(memory);
    return ok;
}

bool WriteModel(const std::string& path, bool (*build)(Object3D*, std::string*),
                std::string* error) {
    Object3D object;
    std::vector<uint8_t> bytes;
    if (!build(&object, error) || !ModelBytes(&object, &bytes, error))
        return false;
    return WriteResourceFile(path, bytes, error);
}

}  // namespace

bool GenerateResources(const std::string& root, std::string* error) {
    const std::vector<std::string> layoutProblems = LayoutAnimationProblems();
    if (!layoutProblems.empty()) {
        *error = "the animation layout: " + layoutProblems.front();
        return false;
    }
    struct Output {
        std::string path;  // relative to root
        std::function<bool(const std::string& path, std::string* error)> write;
    };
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
        outputs.push_back({std::string(kTextureFolder) + TextureFileName(texture),
                           [&texture](const std::string& p, std::string* e) {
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
    for (const IkFileSpec& file : kIkFiles) {
        outputs.push_back({file.file, [&file](const std::string& p, std::string* e) {
                               std::string text;
                               return IkTargetFileText(file, &text, e) && WriteText(p, text, e);
                           }});
    }
    outputs.push_back({kGripEventFile, [](const std::string& p, std::string* e) {
                           return WriteText(p, GripMessageFileText(), e);
                       }});
    // What killed runs left beside the files is removed before anything is written.
    std::map<std::string, std::vector<std::string>> folders;
    for (const Output& output : outputs) {
        const std::filesystem::path path = std::filesystem::path(root) / output.path;
        folders[path.parent_path().string()].push_back(path.filename().string());
    }
    for (const auto& [folder, names] : folders)
        RemoveDeadTemporaries(folder, names);
    for (const Output& output : outputs) {
        const std::string path = (std::filesystem::path(root) / output.path).string();
        std::string message;
        if (!MakeFolder(path, &message) || !output.write(path, &message)) {
            *error = MessagePrintable(path) + ": " + message;
            return false;
        }
    }
    return true;
}

}  // namespace resgen
