// Windows and the message queue.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/instrument.h"
#include "platform/win32/session.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/foreground_signals.h"

using namespace platform_test;

namespace {

class WindowTest : public PlatformTest {};

std::vector<UINT> Messages(const std::vector<MSG>& taken) {
    std::vector<UINT> out;
    for (const MSG& m : taken) {
        out.push_back(m.message);
    }
    return out;
}

TEST_F(WindowTest, StringTableHoldsTitleAndClassAndCutsToTheBuffer) {
    char buffer[100];
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 103, buffer, 100), 8);
    EXPECT_STREQ(buffer, "Korvel3D");
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 109, buffer, 100), 8);
    EXPECT_STREQ(buffer, "KORVEL3D");
    char small[5];
    EXPECT_EQ(LoadStringA(nullptr, 103, small, 5), 4);
    EXPECT_STREQ(small, "Korv");
    EXPECT_EQ(LoadStringA(nullptr, 42, buffer, 100), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(WindowTest, SizeGivenAtCreationIsTheClientSize) {
    HWND window = MakeWindow(800, 600);
    ASSERT_NE(window, nullptr);
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    // The creation message reached the procedure; no paint message ever does.
    EXPECT_EQ(LogOf(WM_CREATE).size(), 1u);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    PumpToFrame();
    EXPECT_TRUE(LogOf(WM_PAINT).empty());
}

TEST_F(WindowTest, CreationFailsForUnknownClassAndWhenInjected) {
    EXPECT_EQ(
        CreateWindowExA(0, "NOSUCHCLASS", "x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    ASSERT_NE(MakeWindow(), nullptr);
    InstrumentFailCall(PlatformCall::CreateWindowExA,
                       InstrumentCallCount(PlatformCall::CreateWindowExA) + 1, E_FAIL);
    EXPECT_EQ(MakeWindow(), nullptr);
    EXPECT_NE(MakeWindow(), nullptr);
}

TEST_F(WindowTest, ShowingSendsActivationBeforeReturning) {
    HWND window = MakeWindow();
    ASSERT_FALSE(PlatformHasFocus());
    Log().clear();
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));  // was not visible
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].message, WM_ACTIVATE);
    EXPECT_EQ(LOWORD(Log()[0].wParam), WA_ACTIVE);
    EXPECT_TRUE(PlatformHasFocus());
    // Nothing of it waits in the queue, and showing again sends nothing.
    EXPECT_TRUE(PumpToFrame().empty());
    EXPECT_TRUE(ShowWindow(window, SW_SHOW));
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(WindowTest, DestroyDeliversItsMessageBeforeReturning) {
    HWND window = MakeWindow();
    Log().clear();
    ASSERT_TRUE(DestroyWindow(window));
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].message, WM_DESTROY);
    EXPECT_EQ(Log()[0].window, window);
    // Calls on the destroyed window fail quietly.
    RECT rect;
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(GetClientRect(window, &rect));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(WindowTest, QuitArrivesAfterEveryQueuedMessage) {
    HWND window = MakeWindow();
    ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageA(window, WM_USER + 2, 0, 0));
    std::vector<MSG> taken = PumpToFrame();
    EXPECT_EQ(Messages(taken), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT}));
    EXPECT_EQ(taken.back().wParam, 7u);
    // Taken once: the next look finds the queue empty.
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, PeekWithoutRemovalLeavesTheMessage) {
    HWND window = MakeWindow();
    PostMessageA(window, WM_USER, 5, 6);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(msg.lParam, 6);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, CloseThroughTheDefaultHandlerDestroysTheWindow) {
    HWND window = MakeWindow();
    ShowWindow(window, SW_SHOW);
    PostMessageA(window, WM_CLOSE, 0, 0);
    Log().clear();
    std::vector<MSG> taken = PumpToFrame();
    // WM_CLOSE went to the procedure, which passed it on: the window is destroyed, WM_DESTROY
    // posted the quit, and the quit comes out of the same pump.
    EXPECT_EQ(Messages(taken), (std::vector<UINT>{WM_CLOSE, WM_QUIT}));
    ASSERT_GE(Log().size(), 2u);
    EXPECT_EQ(Log()[0].message, WM_CLOSE);
    EXPECT_EQ(Log()[1].message, WM_DESTROY);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowTest, EachEmptyPeekIsOneFrame) {
    MakeWindow();
    MSG msg;
    EXPECT_EQ(PlatformFrameCount(), 0u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(PlatformFrameCount(), 2u);
    PostMessageA(nullptr, WM_USER, 0, 0);
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // not a frame
    EXPECT_EQ(PlatformFrameCount(), 2u);
}

TEST_F(WindowTest, FrameLimitClosesTheWindowAfterThatManyFrames) {
    HWND window = MakeWindow();
    ShowWindow(window, SW_SHOW);
    PlatformSetFrameLimit(3);
    int frames = 0;
    bool quit = false;
    for (int guard = 0; guard < 100 && !quit; ++guard) {
        std::vector<MSG> taken = PumpToFrame();
        quit = !taken.empty() && taken.back().message == WM_QUIT;
        if (!quit) {
            ++frames;
        }
    }
    EXPECT_TRUE(quit);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(PlatformFrameCount(), 3u);
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u);
}

// A signal that asks the run to end (the program's handlers installed, in a child of its own:
// they are the process's) closes the main window at the next look at the queue, once, as its
// close button does; the window system goes on until then, and the program's end (SessionFinish)
// ends the process by that signal. A signal the process was started with ignored stays so. The
// child tells the parent, through a pipe, that it saw the close and reached SessionFinish: a
// process the signal's default action ended at once (no handler) ends by it too.
TEST_F(WindowTest, ASignalClosesTheMainWindowAndEndsTheProcessByIt) {
    HWND window = MakeWindow();
    ShowWindow(window, SW_SHOW);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        SignalsAsInAForegroundJob();
        alarm(30);
        signal(SIGHUP, SIG_IGN);
        SessionCatchEndSignals();
        const auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            _exit(1);
        };
        raise(SIGHUP);
        if (SessionEndSignal() != 0)
            fail("an ignored SIGHUP asked the run to end");
        if (!PumpToFrame().empty())
            fail("messages before the signal");
        Log().clear();
        raise(SIGTERM);
        if (SessionEndSignal() != SIGTERM)
            fail("SIGTERM not recorded");
        if (Messages(PumpToFrame()) != std::vector<UINT>{WM_CLOSE, WM_QUIT} || IsWindow(window))
            fail("no close, or not the one the default handler takes");
        if (LogOf(WM_CLOSE).size() != 1 || !PumpToFrame().empty())
            fail("a second close");
        if (write(ends[1], "closed", 6) != 6)
            fail("the close could not be told");
        SessionFinish(1);
        fail("SessionFinish returned");
    }
    close(ends[1]);
    std::string told;
    char buffer[16];
    ssize_t n = 0;
    while ((n = read(ends[0], buffer, sizeof(buffer))) > 0)
        told.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(told, "closed") << "the child ended before its window took the close";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << ChildEnding(status);
}

TEST_F(WindowTest, FullScreenStyleAndPlacementChangeTheClientArea) {
    HWND window = MakeWindow(800, 600);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(static_cast<DWORD>(SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP))),
              WS_OVERLAPPEDWINDOW);
    ASSERT_TRUE(SetWindowPos(window, HWND_TOP, 0, 0, 1024, 768, SWP_FRAMECHANGED));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 768);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), WS_POPUP);
    EXPECT_TRUE(SetForegroundWindow(window));
    EXPECT_EQ(GetForegroundWindow(), window);
}

TEST_F(WindowTest, OneCoordinateSpaceForCursorAndClientConversions) {
    HWND window = MakeWindow();
    // Headless: the client origin is the screen origin unless the window is placed.
    POINT p{10, 20};
    ASSERT_TRUE(ClientToScreen(window, &p));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    SetWindowPos(window, HWND_TOP, 100, 50, 0, 0, SWP_NOSIZE);
    p = POINT{10, 20};
    ClientToScreen(window, &p);
    EXPECT_EQ(p.x, 110);
    EXPECT_EQ(p.y, 70);
    ASSERT_TRUE(ScreenToClient(window, &p));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    ASSERT_TRUE(SetCursorPos(333, 444));
    POINT cursor;
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, 333);
    EXPECT_EQ(cursor.y, 444);
}

TEST_F(WindowTest, MouseMoveCarriesClientCoordinatesInLowAndHighWords) {
    HWND window = MakeWindow();
    SetWindowPos(window, HWND_TOP, 100, 50, 0, 0, SWP_NOSIZE);
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 0 mouse 640 480\n", &error)) << error;
    PumpToFrame();
    std::vector<Received> moves = LogOf(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].lParam & 0xFFFF, 640);
    EXPECT_EQ((moves[0].lParam >> 16) & 0xFFFF, 480);
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, 740);
    EXPECT_EQ(cursor.y, 530);
}

// Without a display, the probe for one (SDL and the libraries it tries, Wayland's complaint
// about XDG_RUNTIME_DIR among them) writes nothing and the platform runs headless; a window
// asked for by KORVEL_PLATFORM=sdl still says why there is none. Each case is a fresh
// process, since the backend is chosen once, at the first platform call.
TEST(BackendChoiceTest, TheProbeIsQuietAndAnAskedForWindowSaysWhyItIsMissing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnvironment display("DISPLAY", nullptr);
    ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnvironment driver("SDL_VIDEODRIVER", nullptr);
    struct Case {
        const char* platform;
        const char* standardError;  // everything the process writes there, "chosen" last
    };
    const Case cases[] = {
        {nullptr, "^chosen$"},
        {"", "^chosen$"},
        {"sdl", "korvel: no SDL display \\(.+\\); running headless\nchosen$"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment platform("KORVEL_PLATFORM", c.platform);
        EXPECT_EXIT(
            {
                FirstPlatformCall();
                std::fputs("chosen", stderr);
                std::fflush(stderr);
                // _exit: the window library's own allocations are no leak of ours.
                _exit(PlatformCurrentBackend() == PlatformBackendKind::Headless ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), c.standardError)
            << (c.platform ? c.platform : "(unset)");
    }
}

// SDL asked for where it falls to a driver that shows nothing: the line names the display
// that could not be opened (DISPLAY's and WAYLAND_DISPLAY's, or that none is set), not the
// driver SDL fell to; a driver asked for by SDL_VIDEODRIVER is named as the reason.
TEST(BackendChoiceTest, AnAskedForWindowNamesTheDisplayThatCouldNotBeOpened) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnvironment platform("KORVEL_PLATFORM", "sdl");
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    struct Case {
        const char* x11;
        const char* wayland;
        const char* driver;
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "no DISPLAY or WAYLAND_DISPLAY set"},
        {"", "", nullptr, "no DISPLAY or WAYLAND_DISPLAY set"},
        {"korvel-no-display", nullptr, nullptr, "display 'korvel-no-display' cannot be opened"},
        {nullptr, "korvel-no-wayland", nullptr,
         "Wayland display 'korvel-no-wayland' cannot be opened"},
        {"korvel-no-display", "korvel-no-wayland", nullptr,
         "display 'korvel-no-display' and Wayland display 'korvel-no-wayland' cannot be opened"},
        {nullptr, nullptr, "dummy", "video driver 'dummy' has no display"},
        // The value as set is quoted with its bytes that do not print escaped.
        {"korvel\x1b[2J", nullptr, nullptr, "display 'korvel\\x1b[2J' cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScopedEnvironment display("DISPLAY", c.x11);
        ScopedEnvironment wayland("WAYLAND_DISPLAY", c.wayland);
        ScopedEnvironment driver("SDL_VIDEODRIVER", c.driver);
        EXPECT_EXIT(
            {
                FirstPlatformCall();
                _exit(PlatformCurrentBackend() == PlatformBackendKind::Headless ? 0 : 1);
            },
            ::testing::ExitedWithCode(0),
            "^" +
                RegexLiteral(std::string("korvel: no SDL display (") + c.reason +
                             "); running headless") +
                "\n$");
    }
}

}  // namespace
