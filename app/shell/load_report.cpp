#include "app/shell/load_report.h"

#include <cstdio>

#include "app/datafiles/error_code.h"
#include "app/shell/scene_base.h"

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
    std::fprintf(stderr, "korvel: %s: %s\n", path.c_str(), reason);
    std::fflush(stderr);
}

void ReportUnreadableFile(const std::string& path, const char* damaged) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const char* reason = LoadFailureReason(kErrorFileOpen);
    if (file != nullptr) {
        reason = std::fgetc(file) == EOF ? "is empty" : damaged;
        std::fclose(file);
    }
    ReportLoadFailure(path, reason);
}
