// Helpers shared by the platform tests: a window whose procedure records what it receives,
// and a message pump that runs to the next frame.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/directx/testing.h"
#include "platform/win32/com.h"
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

// A regular expression (as the death tests take it) that matches the text as written.
std::string RegexLiteral(const std::string& text);

// The platform's first call, as the program's start makes it: the back end is chosen and the
// KORVEL_* variables are read (one that cannot be used ends the process with status 2). The
// death tests make it in their child, since it is made once per process.
void FirstPlatformCall();

// Sets or unsets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    void Set(const char* value);

    const char* name_;
    std::optional<std::string> old_;
};

// The IUnknown methods every interface shares: AddRef and Release answer the count after
// the call; QueryInterface gives the interface itself for its own id, with one more
// reference, E_NOINTERFACE and a null out for a foreign id, E_POINTER for a null out.
// Leaves the count as it found it.
template <typename Interface>
void ExpectUnknownMethods(Interface* object, REFIID own, REFIID foreign) {
    const ULONG raised = object->AddRef();
    EXPECT_EQ(object->Release(), raised - 1);
    void* out = object;
    EXPECT_EQ(object->QueryInterface(foreign, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(own, nullptr), E_POINTER);
    ASSERT_EQ(object->QueryInterface(own, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(object));
    EXPECT_EQ(object->AddRef(), raised + 1);
    EXPECT_EQ(object->Release(), raised);
    EXPECT_EQ(static_cast<Interface*>(out)->Release(), raised - 1);
}

// Resets the platform before each test.
class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

}  // namespace platform_test
