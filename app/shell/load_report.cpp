#include "app/shell/load_report.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/shell/scene_base.h"
#include "engine/core/images.h"
#include "platform/base/file_paths.h"
#include "platform/base/message.h"
#include "platform/base/out_of_memory.h"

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

void ReportLoadFailure(const std::string& path, std::string_view reason) {
    // Once memory has run out, the files that fail for want of it are not blamed: the run
    // ends with the one line that says so.
    if (OutOfMemoryNoted())
        return;
    MessageReportFile(path, reason);
}

namespace {

constexpr const char* kFolderReason = "is a folder, not a file";

// The file a reader was given, found by the same path policy; empty when there is none,
// with *error the system's reason (ENOENT when nothing of that name is there).
std::string ResolvedPath(const std::string& path, int* error) {
    // Longer than the name where the resources are read from a folder of their own.
    std::string resolved(PATH_MAX, '\0');
    errno = 0;
    if (PlatformResolvePath(path.c_str(), false, resolved.data(), resolved.size()) == 0) {
        *error = errno != 0 ? errno : ENOENT;
        return std::string();
    }
    *error = 0;
    resolved.resize(std::char_traits<char>::length(resolved.c_str()));
    return resolved;
}

bool IsFolder(const std::string& resolved) {
    std::error_code status;
    return !resolved.empty() && std::filesystem::is_directory(resolved, status);
}

// Not there: the one failure the readers' "missing" wording is true of. Any other reason
// (EACCES, EMFILE, EIO...) is a file that may well be there, and is named.
bool IsAbsence(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Why the file cannot be opened, asked of the system as the reader asked it: 0 when it opens
// (then *file holds it), else the error of the look-up or of the open.
int OpenForReading(const std::string& path, std::FILE** file, bool* folder) {
    *file = nullptr;
    *folder = false;
    int error = 0;
    const std::string resolved = ResolvedPath(path, &error);
    if (resolved.empty())
        return error;
    if (IsFolder(resolved)) {
        *folder = true;
        return 0;
    }
    errno = 0;
    *file = std::fopen(resolved.c_str(), "rb");
    return *file != nullptr ? 0 : errno != 0 ? errno : EIO;
}

std::string CannotBeOpened(int error) {
    return MessageBecause("cannot be opened", error);
}

}  // namespace

std::string FileFailureReason(const std::string& path, uint32_t code) {
    const bool openFailed =
        code == kErrorFileOpen || code == kErrorFileMissing || code == SceneErrorStreamOpen;
    if (!openFailed) {
        // The reader opened it: a folder is asked of its status alone. Opened again, a FIFO
        // whose writer has left waits for another (the world from one ended in no line).
        int error = 0;
        return IsFolder(ResolvedPath(path, &error)) ? kFolderReason : LoadFailureReason(code);
    }
    std::FILE* file = nullptr;
    bool folder = false;
    const int error = OpenForReading(path, &file, &folder);
    if (file != nullptr)
        std::fclose(file);
    if (folder)
        return kFolderReason;
    return error != 0 && !IsAbsence(error) ? CannotBeOpened(error) : LoadFailureReason(code);
}

void ReportUnreadableFile(const std::string& path, const char* damaged) {
    std::FILE* file = nullptr;
    bool folder = false;
    const int error = OpenForReading(path, &file, &folder);
    std::string reason = LoadFailureReason(kErrorFileOpen);
    if (folder) {
        reason = kFolderReason;
    } else if (file != nullptr) {
        reason = std::fgetc(file) == EOF ? "is empty" : damaged;
        std::fclose(file);
    } else if (!IsAbsence(error)) {
        reason = CannotBeOpened(error);
    }
    ReportLoadFailure(path, reason);
}

void ReportTextureFailure(const std::string& name) {
    const int error = ImageGetOpenFailure();
    ReportLoadFailure(name, error != 0 ? CannotBeOpened(error) : kTextureFailureReason);
}

void LoadModelReporting(Object3D& object, const std::string& path) {
    if (object.Load(path.c_str()) != kStatusOk)
        ReportUnreadableFile(path, kModelFailureReason);
    else if (object.GetVertexCount() == 0 || object.GetFaceCount() == 0)
        ReportLoadFailure(path, kModelFailureReason);
}
