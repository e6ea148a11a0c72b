// The SDL2 backend: a real window. SDL events become the platform's input events; frames of
// the primary surface go through a streaming texture (no vsync).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/environment.h"
#include "platform/win32/backend.h"
#include "platform/win32/input_events.h"
#include "platform/win32/keymap.h"
#include "platform/win32/platform_state.h"

namespace platform {
namespace {

// What a record's native pointer leads to: made by CreateNativeWindow, freed by
// DestroyNativeWindow. The texture stays null until Present has a frame to show, and its size and
// format are remembered so that Present can tell when a frame no longer fits it.
struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    Uint32 textureFormat = 0;
};

// The result can be null, as for a dialog, so callers check it before use.
SdlWindow* Native(const WindowRecord& record) {
    return static_cast<SdlWindow*>(record.native);
}

// Depth and masks are matched together, since 16 bits alone do not tell two layouts apart: a green
// mask of 0x07E0 is six bits wide (RGB565), 0x03E0 only five (RGB555, top bit unused). Any other
// combination gives UNKNOWN, and Present then drops the frame.
Uint32 TextureFormatFor(const PresentImage& image) {
    if (image.bitCount == 32 && image.redMask == 0xFF0000 && image.greenMask == 0xFF00 &&
        image.blueMask == 0xFF) {
        return SDL_PIXELFORMAT_ARGB8888;
    }
    if (image.bitCount == 16 && image.redMask == 0xF800 && image.greenMask == 0x07E0 &&
        image.blueMask == 0x001F) {
        return SDL_PIXELFORMAT_RGB565;
    }
    if (image.bitCount == 16 && image.redMask == 0x7C00 && image.greenMask == 0x03E0 &&
        image.blueMask == 0x001F) {
        return SDL_PIXELFORMAT_RGB555;
    }
    return SDL_PIXELFORMAT_UNKNOWN;
}

class SdlBackend final : public Backend {
  public:
    // Ends SDL as a whole, so native windows must be destroyed before the backend is deleted.
    ~SdlBackend() override { SDL_Quit(); }

    bool Headless() const override { return false; }

    bool CreateNativeWindow(WindowRecord& record) override {
        // A dialog counts as created but gets no SDL window; the other methods then find no native
        // window and do nothing or use the record's position.
        if (record.dialog) {
            return true;
        }
        int x = record.defaultPosition ? SDL_WINDOWPOS_UNDEFINED : record.x;
        int y = record.defaultPosition ? SDL_WINDOWPOS_UNDEFINED : record.y;
        // The window starts hidden and appears when ShowNativeWindow asks for it.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if ((record.style & WS_POPUP) != 0) {
            flags |= SDL_WINDOW_BORDERLESS;
        }
        SDL_Window* window = SDL_CreateWindow(
            record.title.c_str(), x, y, record.clientWidth > 0 ? record.clientWidth : 1,
            record.clientHeight > 0 ? record.clientHeight : 1, flags);
        // A display is there but no window can be had: say why, as creation then fails.
        if (window == nullptr) {
            std::fprintf(stderr, "korvel: cannot open the window: %s\n", SDL_GetError());
            return false;
        }
        // Index -1 lets SDL pick the first driver that works; the software renderer is asked for
        // by name only if that fails.
        SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer == nullptr) {
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        }
        if (renderer == nullptr) {
            std::fprintf(stderr, "korvel: cannot draw into the window: %s\n", SDL_GetError());
            // The record does not own the window yet, so it has to be destroyed here or it would
            // leak.
            SDL_DestroyWindow(window);
            return false;
        }
        auto* native = new SdlWindow;
        native->window = window;
        native->renderer = renderer;
        record.native = native;
        return true;
    }

    void DestroyNativeWindow(WindowRecord& record) override {
        SdlWindow* native = Native(record);
        if (native == nullptr) {
            return;
        }
        // The texture belongs to the renderer and goes first: destroying the renderer frees its
        // textures, and the pointer would then dangle.
        if (native->texture != nullptr) {
            SDL_DestroyTexture(native->texture);
        }
        SDL_DestroyRenderer(native->renderer);
        SDL_DestroyWindow(native->window);
        delete native;
        // Makes a second call for the same record a no-op.
        record.native = nullptr;
    }

    void ShowNativeWindow(WindowRecord& record, bool show) override {
        if (SdlWindow* native = Native(record)) {
            if (show) {
                SDL_ShowWindow(native->window);
                SDL_RaiseWindow(native->window);
            } else {
                SDL_HideWindow(native->window);
            }
        }
    }

    void UpdateNativeGeometry(WindowRecord& record) override {
        SdlWindow* native = Native(record);
        if (native == nullptr) {
            return;
        }
        SDL_SetWindowBordered(native->window,
                              (record.style & WS_POPUP) != 0 ? SDL_FALSE : SDL_TRUE);
        // SDL_SetWindowSize refuses a width or height below 1, so an empty side becomes one pixel,
        // as at creation: 0 x 480 is set as 1 x 480.
        SDL_SetWindowSize(native->window, record.clientWidth > 0 ? record.clientWidth : 1,
                          record.clientHeight > 0 ? record.clientHeight : 1);
        // A window with a default position stays where the desktop placed it; the record's x and y
        // are not applied.
        if (!record.defaultPosition) {
            SDL_SetWindowPosition(native->window, record.x, record.y);
        }
    }

    void PumpEvents() override {
        SDL_Event event;
        // Drains the whole SDL queue, so one call handles everything pending, in the order SDL
        // reports it.
        while (SDL_PollEvent(&event) != 0) {
            Handle(event);
        }
    }

    POINT ClientOrigin(const WindowRecord& record) override {
        SdlWindow* native = Native(record);
        if (native == nullptr) {
            return POINT{record.x, record.y};
        }
        int x = 0, y = 0;
        // SDL reports the position of the client area, without border or title bar, which is the
        // point wanted here.
        SDL_GetWindowPosition(native->window, &x, &y);
        return POINT{x, y};
    }

    POINT CursorPos() override {
        int x = 0, y = 0;
        // The global state is in screen coordinates and holds outside the window too; FinishDrop
        // subtracts the client origin from it.
        SDL_GetGlobalMouseState(&x, &y);
        return POINT{x, y};
    }

    void WarpCursor(POINT screen) override {
        WindowRecord* record = FindWindow(MainWindow());
        SdlWindow* native = record != nullptr ? Native(*record) : nullptr;
        if (native == nullptr) {
            // With no window to be relative to, the screen position is used as it is.
            SDL_WarpMouseGlobal(screen.x, screen.y);
            return;
        }
        POINT origin = ClientOrigin(*record);
        // SDL reports the warp as motion to this point; the input state already stands there,
        // so that event yields no relative motion.
        SDL_WarpMouseInWindow(native->window, screen.x - origin.x, screen.y - origin.y);
    }

    void Present(WindowRecord* record, const PresentImage& image) override {
        if (record == nullptr) {
            record = FindWindow(MainWindow());
        }
        SdlWindow* native = record != nullptr ? Native(*record) : nullptr;
        Uint32 format = TextureFormatFor(image);
        // A frame that has no window, no matching texture format or no pixels is skipped without
        // an error.
        if (native == nullptr || format == SDL_PIXELFORMAT_UNKNOWN || image.pixels == nullptr) {
            return;
        }
        int width = static_cast<int>(image.width);
        int height = static_cast<int>(image.height);
        // The texture is reused while size and format match. A change from 640 x 480 to 800 x 600,
        // or from RGB565 to RGB555 at the same size, replaces it.
        if (native->texture == nullptr || native->textureWidth != width ||
            native->textureHeight != height || native->textureFormat != format) {
            if (native->texture != nullptr) {
                SDL_DestroyTexture(native->texture);
            }
            native->texture = SDL_CreateTexture(native->renderer, format,
                                                SDL_TEXTUREACCESS_STREAMING, width, height);
            native->textureWidth = width;
            native->textureHeight = height;
            native->textureFormat = format;
            // The pointer is null after a failed creation, so the next Present takes the branch
            // above and tries again, even though size and format already match.
            if (native->texture == nullptr) {
                return;
            }
        }
        // The pitch is the source's bytes per row, so rows with padding after the pixels are
        // copied correctly.
        SDL_UpdateTexture(native->texture, nullptr, image.pixels, image.pitch);
        // Clearing first keeps old contents out of the bars that a logical size leaves around the
        // picture.
        SDL_RenderClear(native->renderer);
        SDL_RenderCopy(native->renderer, native->texture, nullptr, nullptr);
        SDL_RenderPresent(native->renderer);
    }

    void SetFullscreen(WindowRecord* record, bool on, uint32_t width, uint32_t height) override {
        if (record == nullptr) {
            record = FindWindow(MainWindow());
        }
        SdlWindow* native = record != nullptr ? Native(*record) : nullptr;
        if (native == nullptr) {
            return;
        }
        if (on) {
            SDL_SetWindowSize(native->window, static_cast<int>(width), static_cast<int>(height));
            // The desktop keeps its own display mode, and the logical size below scales the
            // picture to it with its proportions kept. For 640 x 480 on a 1920 x 1080 desktop the
            // scale is 2.25: the picture is 1440 x 1080 with a bar of 240 pixels on each side.
            SDL_SetWindowFullscreen(native->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_RenderSetLogicalSize(native->renderer, static_cast<int>(width),
                                     static_cast<int>(height));
        } else {
            SDL_SetWindowFullscreen(native->window, 0);
            // A logical size of 0 x 0 turns the scaling off, so frames fill the window again.
            SDL_RenderSetLogicalSize(native->renderer, 0, 0);
        }
    }

  private:
    // The input state's order is left, right, middle, while SDL numbers the middle button before
    // the right one. Other buttons give -1, which Handle passes on.
    static int ButtonIndex(Uint8 button) {
        switch (button) {
            case SDL_BUTTON_LEFT:
                return 0;
            case SDL_BUTTON_RIGHT:
                return 1;
            case SDL_BUTTON_MIDDLE:
                return 2;
            default:
                return -1;
        }
    }

    void Handle(const SDL_Event& event) {
        switch (event.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // Repeats of a held key are dropped here, so one press gives one key-down and one
                // key-up.
                if (event.key.repeat == 0) {
                    InputKey(KeyMapFromSdl(event.key.keysym.scancode), event.type == SDL_KEYDOWN);
                }
                break;
            case SDL_MOUSEMOTION:
                InputMouseMove(event.motion.x, event.motion.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // The pointer is moved first, so the button change is registered at the place of
                // the click even if no motion event came before it.
                InputMouseMove(event.button.x, event.button.y);
                InputButton(ButtonIndex(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
                break;
            case SDL_MOUSEWHEEL:
                // A flipped wheel reports its direction reversed; negating it gives both kinds the
                // same sign, so a flipped -1 becomes 1.
                InputWheel(event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y
                                                                           : event.wheel.y);
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    InputFocus(true);
                } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    InputFocus(false);
                } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    InputClose();
                }
                break;
            case SDL_QUIT:
                // The last window was closed; its WM_CLOSE came with SDL_WINDOWEVENT_CLOSE.
                break;
            case SDL_DROPBEGIN:
                // Opens a drop: files now gather until SDL_DROPCOMPLETE, and paths left over from
                // an unfinished drop are discarded.
                dropping_ = true;
                dropped_.clear();
                break;
            case SDL_DROPFILE:
                if (event.drop.file != nullptr) {
                    dropped_.emplace_back(event.drop.file);
                    // SDL hands the path's memory to the receiver of the event; it is copied into
                    // the list first, then freed.
                    SDL_free(event.drop.file);
                }
                if (!dropping_) {
                    FinishDrop();  // a single file without a begin/complete pair
                }
                break;
            case SDL_DROPCOMPLETE:
                FinishDrop();
                break;
            default:
                break;
        }
    }

    // All files of one drop become one WM_DROPFILES. SDL gives no drop point: the pointer's
    // position at the end of the drop, relative to the window, stands for it.
    void FinishDrop() {
        dropping_ = false;
        // A drop that brought no file sends nothing on.
        if (dropped_.empty()) {
            return;
        }
        WindowRecord* record = FindWindow(MainWindow());
        POINT origin = record != nullptr ? ClientOrigin(*record) : POINT{0, 0};
        POINT cursor = CursorPos();
        // Screen position minus client origin: a pointer at (500, 300) over a window at (100, 50)
        // gives (400, 250).
        InputDrop(cursor.x - origin.x, cursor.y - origin.y, dropped_);
        dropped_.clear();
    }

    // True from SDL_DROPBEGIN until FinishDrop; tells a file of a group from one that comes alone.
    bool dropping_ = false;
    std::vector<std::string> dropped_;
};

// Why SDL fell to a driver that shows nothing. Asked for by SDL_VIDEODRIVER, that driver is
// the reason; otherwise the displays named for X11 and Wayland could not be opened, or none
// was named.
std::string NoDisplayReason(const char* driver) {
    if (EnvironmentGet("SDL_VIDEODRIVER") != nullptr) {
        return std::string("video driver '") + driver + "' has no display";
    }
    const char* x11 = EnvironmentGet("DISPLAY");
    const char* wayland = EnvironmentGet("WAYLAND_DISPLAY");
    if (x11 == nullptr && wayland == nullptr) {
        return "no DISPLAY or WAYLAND_DISPLAY set";
    }
    // Builds one sentence from whichever names are set: with ':0' and 'wayland-0' it reads
    // "display ':0' and Wayland display 'wayland-0' cannot be opened".
    std::string reason;
    if (x11 != nullptr) {
        reason = std::string("display '") + x11 + "'";
    }
    if (wayland != nullptr) {
        reason +=
            (reason.empty() ? "" : " and ") + std::string("Wayland display '") + wayland + "'";
    }
    return reason + " cannot be opened";
}

}  // namespace

Backend* CreateSdlBackend(std::string* error) {
    // Must be set before SDL_Init, which otherwise installs handlers that turn SIGINT and SIGTERM
    // into SDL_QUIT; Handle ignores that event, so an interrupt would not end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Read when a renderer is created, so it covers the renderers CreateNativeWindow makes later.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        if (error != nullptr) {
            *error = SDL_GetError();
        }
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL_Init can succeed with a driver that has no screen, so its success alone does not prove
    // that a window can be seen.
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 ||
        std::strcmp(driver, "offscreen") == 0) {
        // No display: these drivers show nothing.
        if (error != nullptr) {
            *error = NoDisplayReason(driver != nullptr ? driver : "none");
        }
        // No SdlBackend exists yet whose destructor would do this.
        SDL_Quit();
        return nullptr;
    }
    // Handle puts a drop together from these three types; a type that is disabled does not reach
    // SDL_PollEvent.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    return new SdlBackend;
}

}  // namespace platform
