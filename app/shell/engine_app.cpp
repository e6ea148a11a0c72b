/*
 * Drives the engine's global calls through one object, undoing on failure just the stages already
 * reached. The subclass hooks run at fixed points inside Start, and the stored mode list links the
 * device's mode indices to the window's size. The started_ flag, set at the very end, tells the
 * destructor whether any teardown is left to do.
 */
#include "app/shell/engine_app.h"

#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/world/world_library.h"

EngineApp::~EngineApp() {
    // A failed or never-run Start left the engine as it found it: nothing to undo.
    if (started_) {
        EngineStop();
        EngineClose();
        EngineTerm();
    }
}

int32_t EngineApp::ChooseVideoMode() {
    return 0;
}

uint32_t EngineApp::RegisterImageFormats() {
    // A failed "bmp" registration skips "png".
    if (ImageRegisterFileFormat("bmp", ImageReadBmp, nullptr) != 1 ||
        ImageRegisterFileFormat("png", ImageReadPng, nullptr) != 1)
        return kStatusFailed;
    return kStatusOk;
}

uint32_t EngineApp::AttachPlugins() {
    return WorldLibraryAttach() == 1 ? kStatusOk : kStatusFailed;
}

const VideoModeInfo* EngineApp::GetVideoMode(int32_t index) const {
    // Negative indices are rejected before the cast, which would turn -1 into a huge position.
    if (index < 0 || index >= GetNumVideoModes())
        return nullptr;
    return &videoModes_[static_cast<size_t>(index)];
}

void EngineApp::ReadVideoModes() {
    videoModes_.clear();
    const int32_t count = EngineGetNumVideoModes();
    for (int32_t i = 0; i < count; ++i) {
        VideoModeInfo mode{};
        EngineGetVideoModeInfo(&mode, i);
        // Appending in device order keeps list position equal to device index, as GetVideoMode
        // requires.
        videoModes_.push_back(mode);
    }
}

void EngineApp::FitWindowToMode(const VideoModeInfo& mode) {
    SetWindowLongA(window_, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    // SWP_FRAMECHANGED makes Windows apply the new style to the window's frame.
    SetWindowPos(window_, HWND_TOP, 0, 0, static_cast<int>(mode.width),
                 static_cast<int>(mode.height), SWP_FRAMECHANGED);
}

uint32_t EngineApp::Start() {
    if (EngineInit(nullptr, 0) != 1)
        return Fail(SceneErrorEngineInit);
    if (StatusFailed(AttachPlugins())) {
        EngineTerm();
        return Fail(SceneErrorPluginAttach);
    }
    if (EngineOpen(&window_) != 1) {
        EngineTerm();
        return Fail(SceneErrorEngineOpen);
    }
    // Read before the hook below, so an override can inspect the modes.
    ReadVideoModes();
    const int32_t mode = ChooseVideoMode();
    if (EngineSetVideoMode(mode) != 1) {
        EngineClose();
        EngineTerm();
        return Fail(SceneErrorVideoMode);
    }
    // The device judged the index; the list may still not hold it (a device may list no
    // modes), and then there is no full-screen size to fit the window to.
    const VideoModeInfo* chosen = GetVideoMode(mode);
    if (chosen != nullptr && (chosen->flags & VideoModeFullScreen) != 0)
        FitWindowToMode(*chosen);
    if (EngineStart() != 1) {
        // The engine did not start, so EngineStop is left out here.
        EngineClose();
        EngineTerm();
        return Fail(SceneErrorEngineStart);
    }
    if (StatusFailed(RegisterImageFormats())) {
        EngineStop();
        EngineClose();
        EngineTerm();
        return Fail(SceneErrorImageFormats);
    }
    started_ = 1;
    return kStatusOk;
}
