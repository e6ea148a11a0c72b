// The headless backend: an in-memory window whose client area starts at the screen origin
// (unless placed elsewhere), input from the script, frames kept in memory.
#include "platform/win32/backend.h"
#include "platform/win32/input_events.h"
#include "platform/win32/platform_state.h"

namespace platform {
namespace {

class HeadlessBackend final : public Backend {
  public:
    bool Headless() const override { return true; }
    bool CreateNativeWindow(WindowRecord&) override { return true; }
    void DestroyNativeWindow(WindowRecord&) override {}
    void ShowNativeWindow(WindowRecord&, bool) override {}
    void UpdateNativeGeometry(WindowRecord&) override {}
    void PumpEvents() override {}
    POINT ClientOrigin(const WindowRecord& window) override { return POINT{window.x, window.y}; }
    POINT CursorPos() override { return InputCursorScreen(); }
    void WarpCursor(POINT) override {}
    void Present(WindowRecord*, const PresentImage&) override {}
    void SetFullscreen(WindowRecord*, bool, uint32_t, uint32_t) override {}
};

}  // namespace

Backend* CreateHeadlessBackend() {
    return new HeadlessBackend;
}

}  // namespace platform
