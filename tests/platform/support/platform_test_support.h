// Helpers shared by the platform tests: a window whose procedure records what it receives,
// and a message pump that runs to the next frame.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directx/testing.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

namespace platform_test {

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Messages the recording window procedure saw, in order.
std::vector<Received>& Log();
// Messages of one kind from the log.
std::vector<Received> LogOf(UINT message);

// Records, posts WM_QUIT on WM_DESTROY (as the program does) and leaves the rest to
// DefWindowProcA.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the recording class (once per reset) and creates a window with that client size.
HWND MakeWindow(int width = 800, int height = 600);

// Takes and dispatches messages until PeekMessageA finds the queue empty (which starts the
// next frame) or WM_QUIT arrives. Returns the messages taken, WM_QUIT included.
std::vector<MSG> PumpToFrame();

// Resets the platform before each test.
class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

}  // namespace platform_test
