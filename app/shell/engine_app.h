// EngineApp: brings the engine up on the program's window and takes it down again.
//
// Start runs the engine's life cycle in order: EngineInit, AttachPlugins (the world
// library), EngineOpen on the window, the device's video modes read, ChooseVideoMode's
// mode set (a full-screen mode turns the window into a pop-up of the mode's size at
// (0, 0)), EngineStart, RegisterImageFormats ("bmp", then "png"). A failing step undoes
// the steps before it, stores its SceneErrorCode and returns kStatusFailed; a complete
// Start marks the object started, and only then does the destructor stop, close and
// terminate the engine.
//
//   Application* app = new Application(window);   // chooses mode 0
//   app->Start();                                 // the program names a failure, runs on
//   ...
//   delete app;                                   // engine stopped, closed, terminated
//
// The three virtual steps are the subclasses' hooks. The device is not chosen here: the
// caller installs its DeviceBinding before Start. Start does not test whether it ran
// before.
#pragma once

#include <cstdint>
#include <vector>

#include "app/shell/scene_base.h"
#include "engine/core/device.h"
#include "platform/win32/win32.h"

class EngineApp : public SceneBase {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneBase::typeRecord};

    explicit EngineApp(HWND window) : window_(window) {}
    ~EngineApp() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }
    // The index of the mode Start sets.
    virtual int32_t ChooseVideoMode();
    // Registers the "bmp" and then the "png" reader: 0, or kStatusFailed.
    virtual uint32_t RegisterImageFormats();
    // Attaches the world library (after EngineInit, before EngineOpen): 0, or kStatusFailed.
    virtual uint32_t AttachPlugins();

    uint32_t Start();

    bool IsStarted() const { return started_ != 0; }
    HWND GetWindow() const { return window_; }
    int32_t GetNumVideoModes() const { return static_cast<int32_t>(videoModes_.size()); }
    // The stored copy of a mode, in device order; null for an index outside the list.
    const VideoModeInfo* GetVideoMode(int32_t index) const;

  private:
    void ReadVideoModes();
    // Makes the window a borderless pop-up covering the full-screen mode.
    void FitWindowToMode(const VideoModeInfo& mode);

    HWND window_;
    uint8_t started_ = 0;
    std::vector<VideoModeInfo> videoModes_;
};

// The program's application: always video mode 0.
class Application : public EngineApp {
  public:
    explicit Application(HWND window) : EngineApp(window) {}
    int32_t ChooseVideoMode() override { return 0; }
};
