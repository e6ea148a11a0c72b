// A real SDL window under a private Xvfb server: synthetic SDL events arrive as window
// messages and device states.
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/directx/ddraw.h"
#include "platform/win32/dinput.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/xvfb_server.h"

#ifdef KORVEL_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

// X11, SDL and the modules they load and unload keep allocations whose stacks cannot be
// attributed (they end in unloaded libraries), so this test runs without the leak check;
// the platform's own objects are leak-checked by the other platform test binaries.
struct LeakCheckOff {
#ifdef KORVEL_SANITIZED
    LeakCheckOff() {
        __lsan_disable();
    }
    ~LeakCheckOff() {
        __lsan_enable();
    }
#endif
};

using namespace platform_test;

namespace {

// Pumps until the message arrives or the wait has lasted `limit` of wall time (a loaded
// machine delivers later, not in fewer rounds).
std::vector<MSG> PumpUntil(UINT message,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<MSG> all;
    for (;;) {
        std::vector<MSG> taken = PumpToFrame();
        all.insert(all.end(), taken.begin(), taken.end());
        for (const MSG& m : taken) {
            if (m.message == message) {
                return all;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return all;
        }
        SDL_Delay(5);
    }
}

TEST(SdlWindowTest, SyntheticEventsArriveAsMessages) {
    [[maybe_unused]] LeakCheckOff leakCheckOff;
    XvfbServer server;
    std::string display;
    if (const std::string reason = server.Start(&display); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);

    PlatformTestReset();
    Log().clear();  // the drops counted below are this run's alone
    std::string error;
    ASSERT_TRUE(PlatformUseBackend(PlatformBackendKind::Sdl, &error)) << error;
    ASSERT_EQ(PlatformCurrentBackend(), PlatformBackendKind::Sdl);

    HWND window = MakeWindow(320, 240);
    ASSERT_NE(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    DragAcceptFiles(window, TRUE);
    ShowWindow(window, SW_SHOW);
    ASSERT_FALSE(LogOf(WM_ACTIVATE).empty());

    IDirectInput8* input = nullptr;
    IDirectInputDevice8* keyboard = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                 reinterpret_cast<void**>(&input), nullptr),
              DI_OK);
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    PumpToFrame();  // let the window settle

    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = 25;
    event.motion.y = 35;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    event = SDL_Event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_G;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    std::vector<MSG> taken = PumpUntil(WM_MOUSEMOVE);
    bool sawMove = false;
    for (const MSG& m : taken) {
        if (m.message == WM_MOUSEMOVE && LOWORD(m.lParam) == 25 && HIWORD(m.lParam) == 35) {
            sawMove = true;
        }
    }
    EXPECT_TRUE(sawMove);
    BYTE keys[256];
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[0x22], 0x80);

    // A drop of two files is one message.
    const char* names[] = {"first.3do", "second.ant"};
    event = SDL_Event{};
    event.type = SDL_DROPBEGIN;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    for (const char* name : names) {
        event = SDL_Event{};
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(name);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    event = SDL_Event{};
    event.type = SDL_DROPCOMPLETE;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    PumpUntil(WM_DROPFILES);
    std::vector<Received> drops = LogOf(WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u);
    HDROP drop = reinterpret_cast<HDROP>(drops[0].wParam);
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    char name[260];
    DragQueryFileA(drop, 1, name, sizeof(name));
    EXPECT_STREQ(name, "second.ant");
    DragFinish(drop);

    // A frame shown on the primary surface goes to the window through the streaming texture.
    IDirectDraw* dd = nullptr;
    IDirectDraw4* dd4 = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
    ASSERT_EQ(dd->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd4)), S_OK);
    dd->Release();
    ASSERT_EQ(dd4->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface4* primary = nullptr;
    ASSERT_EQ(dd4->CreateSurface(&description, &primary, nullptr), DD_OK);
    DDSURFACEDESC2 read{};
    primary->GetSurfaceDesc(&read);
    EXPECT_EQ(read.dwWidth, 320u);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x00FF8000;
    EXPECT_EQ(primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    primary->Release();
    dd4->Release();

    // Closing the window from the window system ends the session.
    event = SDL_Event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    taken = PumpUntil(WM_QUIT);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_QUIT);
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(window));

    keyboard->Release();
    input->Release();
    PlatformUseBackend(PlatformBackendKind::Headless);
}

// With a display there and no KORVEL_PLATFORM, the quiet probe takes SDL and gives the
// process its standard error back afterwards (a fresh process: the choice is made once).
TEST(SdlWindowTest, TheProbeFindsTheDisplayAndLeavesStandardErrorAsItWas) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    XvfbServer server;
    std::string display;
    if (const std::string reason = server.Start(&display); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("KORVEL_PLATFORM");
    EXPECT_EXIT(
        {
            FirstPlatformCall();
            std::fputs("chosen", stderr);
            std::fflush(stderr);
            const bool sdl = PlatformCurrentBackend() == PlatformBackendKind::Sdl;
            // This process's own server holds the death test's pipe open until it stops;
            // _exit: X11's and SDL's own allocations are no leak of ours.
            server.Stop();
            _exit(sdl ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "(^|\n)chosen$");  // Xvfb may speak before it
}

}  // namespace
