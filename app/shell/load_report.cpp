#include "app/shell/load_report.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/shell/scene_base.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"

const char* LoadFailureReason(uint32_t code) {
    switch (code) {
        case kErrorFileOpen:
        case kErrorFileMissing:
        case SceneErrorStreamOpen:
            return "cannot be opened (missing or unreadable)";
        case kErrorFileRead:
        case kErrorFileEnd:
        case kErrorFileSeek:
            return "is cut short or cannot be read";
        case kErrorFileInvalid:
            return "is not a file of its kind, or is damaged";
        case SceneErrorChunkMissing:
            return "holds no world (empty, or not a world file)";
        case SceneErrorStreamRead:
            return "holds a damaged world";
        case kErrorOutOfMemory:
            return "needs more memory than there is";
        case SceneErrorEngineInit:
            return "could not be initialised";
        case SceneErrorPluginAttach:
            return "could not attach its world library";
        case SceneErrorEngineOpen:
            return "could not open its device";
        case SceneErrorVideoMode:
            return "could not set its video mode";
        case SceneErrorEngineStart:
            return "could not be started";
        case SceneErrorImageFormats:
            return "could not register its image readers";
        default:
            return "cannot be read";
    }
}

void ReportLoadFailure(const std::string& path, const char* reason) {
    MessageReportFile(path, reason);
}

namespace {

constexpr const char* kFolderReason = "is a folder, not a file";

// The file a reader was given, found by the same path policy; empty when there is none.
std::string ResolvedPath(const std::string& path) {
    std::string resolved(path.size() + 1, '\0');
    if (PlatformResolvePath(path.c_str(), false, resolved.data(), resolved.size()) == 0)
        return std::string();
    resolved.resize(std::char_traits<char>::length(resolved.c_str()));
    return resolved;
}

bool IsFolder(const std::string& resolved) {
    std::error_code status;
    return !resolved.empty() && std::filesystem::is_directory(resolved, status);
}

}  // namespace

const char* FileFailureReason(const std::string& path, uint32_t code) {
    return IsFolder(ResolvedPath(path)) ? kFolderReason : LoadFailureReason(code);
}

void ReportUnreadableFile(const std::string& path, const char* damaged) {
    const std::string resolved = ResolvedPath(path);
    const char* reason = LoadFailureReason(kErrorFileOpen);
    if (IsFolder(resolved)) {
        reason = kFolderReason;
    } else if (!resolved.empty()) {
        if (std::FILE* file = std::fopen(resolved.c_str(), "rb")) {
            reason = std::fgetc(file) == EOF ? "is empty" : damaged;
            std::fclose(file);
        }
    }
    ReportLoadFailure(path, reason);
}

void LoadModelReporting(Object3D& object, const std::string& path) {
    if (object.Load(path.c_str()) != kStatusOk)
        ReportUnreadableFile(path, kModelFailureReason);
    else if (object.GetVertexCount() == 0 || object.GetFaceCount() == 0)
        ReportLoadFailure(path, kModelFailureReason);
}
