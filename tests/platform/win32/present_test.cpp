// Presentation in the headless backend: frames shown on the primary surface are captured to
// PNG files whose pixels are the surface's.
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/win32/platform_state.h"
#include "platform/win32/session.h"
#include "tests/platform/support/ddraw_test_support.h"
#include "tests/platform/support/png_files.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

using namespace platform_test;

namespace {

// The next removal of a temporary (a name with ".korvel-") fails with this error and leaves it
// (0: none).
int nextTemporaryRemovalFails = 0;

}  // namespace

// The writer's removals come here first (this program's definition before the C library's);
// every other goes on to the system unchanged.
extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
    if (nextTemporaryRemovalFails != 0 && std::strstr(name, ".korvel-") != nullptr) {
        errno = std::exchange(nextTemporaryRemovalFails, 0);
        return -1;
    }
    return static_cast<int>(syscall(SYS_unlinkat, folder, name, flags));
}

namespace {

class PresentTest : public DirectDrawTest {
  protected:
    void SetUp() override {
        DirectDrawTest::SetUp();
        OpenDirectDraw();
        ASSERT_FALSE(folder_.Root().empty());
        dir_ = folder_.Root().string() + "/";
    }

    // A fresh platform, window and DirectDraw for one row of a table.
    void Restart() {
        CloseDirectDraw();
        PlatformTestReset();
        window_ = MakeWindow(800, 600);
        OpenDirectDraw();
    }

    IDirectDrawSurface4* Primary() {
        DDSURFACEDESC2 d{};
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface4* primary = nullptr;
        EXPECT_EQ(TryCreate(d, &primary), DD_OK);
        // As the driver does: a clipper on the window cuts the camera to the client area.
        IDirectDrawClipper* clipper = nullptr;
        EXPECT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
        EXPECT_EQ(clipper->SetHWnd(0, window_), DD_OK);
        EXPECT_EQ(primary->SetClipper(clipper), DD_OK);
        clipper->Release();
        return primary;
    }

    // Shows a patterned frame: copies a camera surface onto the primary.
    void ShowFrame(IDirectDrawSurface4* primary, uint32_t seed) {
        IDirectDrawSurface4* camera = MakeSurface(801, 601, FormatX888());
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < 601; ++y) {
            for (uint32_t x = 0; x < 801; ++x) {
                pixels.push_back(((x * 7 + seed) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 |
                                 ((x ^ y ^ seed) & 0xFF));
            }
        }
        WritePixels(camera, pixels);
        RECT screen{0, 0, 801, 601};
        ASSERT_EQ(primary->Blt(&screen, camera, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        camera->Release();
    }

    // The PNG holds exactly the primary's pixels.
    void ExpectCaptureEquals(const std::string& path, IDirectDrawSurface4* primary) {
        Png png = ReadPng(path);
        ASSERT_TRUE(png.ok) << path;
        std::vector<uint32_t> shown = ReadPixels(primary);
        ASSERT_EQ(png.width, 800u);
        ASSERT_EQ(png.height, 600u);
        for (size_t i = 0; i < shown.size(); ++i) {
            uint32_t rgb = static_cast<uint32_t>(png.rgb[i * 3]) << 16 |
                           static_cast<uint32_t>(png.rgb[i * 3 + 1]) << 8 | png.rgb[i * 3 + 2];
            ASSERT_EQ(rgb, shown[i] & 0xFFFFFF) << "pixel " << i;
        }
        std::remove(path.c_str());
    }

    TempFolder folder_{"korvel-present"};
    std::string dir_;  // the folder's path and a slash
};

TEST_F(PresentTest, NumberedCaptureWritesEveryPresentedFrame) {
    PlatformSetCapturePath(dir_ + "frame%d.png");
    IDirectDrawSurface4* primary = Primary();
    PumpToFrame();  // frame 0
    ShowFrame(primary, 1);
    ASSERT_EQ(PlatformCapturesWritten().size(), 1u);
    EXPECT_EQ(PlatformCapturesWritten()[0], dir_ + "frame0.png");
    ExpectCaptureEquals(dir_ + "frame0.png", primary);
    PumpToFrame();  // frame 1
    ShowFrame(primary, 2);
    ASSERT_EQ(PlatformCapturesWritten().size(), 2u);
    ExpectCaptureEquals(dir_ + "frame1.png", primary);
    primary->Release();
}

// The session line names the captures written by their paths as given, each with its bytes
// that do not print escaped (a path holding ESC [ 2 J would clear the terminal), whichever
// form of the field names them.
TEST_F(PresentTest, TheSessionLineShowsCapturePathsPrintable) {
    struct Row {
        int captures;
        const char* field;  // the line's end, after the folder's path
    };
    const Row rows[] = {
        {1, "capture DIRa\\x1b[2J0.png"},
        {2, "captures DIRa\\x1b[2J0.png, DIRa\\x1b[2J1.png"},
        {5, "captures 5 files: DIRa\\x1b[2J0.png ... DIRa\\x1b[2J4.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.captures);
        Restart();
        std::string script, error;
        for (int i = 0; i < row.captures; ++i) {
            script += "at 0 capture " + dir_ + "a\x1b[2J" + std::to_string(i) + ".png\n";
        }
        ASSERT_TRUE(PlatformSetScript(script, &error)) << error;
        IDirectDrawSurface4* primary = Primary();
        PumpToFrame();
        ShowFrame(primary, 1);
        ASSERT_EQ(PlatformCapturesWritten().size(), static_cast<size_t>(row.captures));
        std::string field = row.field;
        for (size_t at = field.find("DIR"); at != std::string::npos;
             at = field.find("DIR", at + dir_.size()))
            field.replace(at, 3, dir_);
        const std::string line = PlatformSessionSummary();
        EXPECT_TRUE(line.ends_with(", " + field)) << line;
        for (const std::string& path : PlatformCapturesWritten())
            std::remove(path.c_str());
        primary->Release();
    }
}

TEST_F(PresentTest, ScriptCaptureTakesTheNextPresentedFrame) {
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 1 capture " + dir_ + "shot.png\n", &error)) << error;
    IDirectDrawSurface4* primary = Primary();
    PumpToFrame();
    ShowFrame(primary, 3);
    EXPECT_TRUE(PlatformCapturesWritten().empty());
    PumpToFrame();
    ShowFrame(primary, 4);
    ShowFrame(primary, 5);  // only the first frame after the request
    ASSERT_EQ(PlatformCapturesWritten().size(), 1u);
    Png png = ReadPng(dir_ + "shot.png");
    ASSERT_TRUE(png.ok);
    // Frame 4, not 5: pixel (1, 0) has red (7 + 4) there.
    EXPECT_EQ(png.rgb[3], 11);
    std::remove((dir_ + "shot.png").c_str());
    primary->Release();
}

TEST_F(PresentTest, PlainCaptureWritesTheLastFrameAtTheEnd) {
    PlatformSetCapturePath(dir_ + "last.png");
    IDirectDrawSurface4* primary = Primary();
    ShowFrame(primary, 6);
    ShowFrame(primary, 7);
    EXPECT_TRUE(PlatformCapturesWritten().empty());
    PostQuitMessage(0);
    std::vector<MSG> taken = PumpToFrame();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_QUIT);
    ASSERT_EQ(PlatformCapturesWritten().size(), 1u);
    ExpectCaptureEquals(dir_ + "last.png", primary);
    primary->Release();
}

// A capture asked for at the frame where the run ends (a quit there): no frame is shown after
// the request, so the capture takes the last frame shown. Without any frame shown there is
// nothing to write, and the capture is counted among the events not run.
TEST_F(PresentTest, ACaptureAtTheLastFrameTakesTheLastFrameShown) {
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 1 capture " + dir_ + "end.png\nat 1 quit\n", &error))
        << error;
    IDirectDrawSurface4* primary = Primary();
    PumpToFrame();  // frame 0
    ShowFrame(primary, 8);
    ::testing::internal::CaptureStderr();
    std::vector<MSG> taken = PumpToFrame();  // the quit: WM_CLOSE, then WM_QUIT
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_QUIT);
    EXPECT_EQ(PlatformFrameCount(), 1u);
    ASSERT_EQ(PlatformCapturesWritten().size(), 1u);
    EXPECT_EQ(PlatformCapturesWritten()[0], dir_ + "end.png");
    ExpectCaptureEquals(dir_ + "end.png", primary);
    EXPECT_EQ(errors, "");
    primary->Release();
}

TEST_F(PresentTest, ACaptureBeforeAnyFrameShownIsCountedAsNotRun) {
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 0 capture " + dir_ + "none.png\nat 0 quit\n", &error))
        << error;
    ::testing::internal::CaptureStderr();
    std::vector<MSG> taken = PumpToFrame();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_QUIT);
    EXPECT_TRUE(PlatformCapturesWritten().empty());
    EXPECT_EQ(errors, "korvel: 1 script event at or after frame 0 was not run\n");
}

// Whether the session ends with every capture asked for written (the program's exit status
// 3 otherwise), and the lines that say which was not. Each row: the script, KORVEL_CAPTURE,
// the frames shown (one per pumped frame, before the quit) and what standard error says.
TEST_F(PresentTest, ACaptureNotWrittenIsNamedAndMarksTheSession) {
    struct Row {
        std::string script;
        std::string capture;
        int framesShown;
        bool missing;
        std::string errors;
    };
    const std::string noFolder = dir_ + "no/such/folder.png";
    const std::string cannotOpen = "cannot be opened for writing (No such file or directory)";
    const Row rows[] = {
        {"at 0 capture " + dir_ + "a.png\n", dir_ + "b.png", 1, false, ""},
        {"", dir_ + "f%d.png", 0, false, ""},  // every frame drawn: none
        // Two captures at one frame take the same frame.
        {"at 0 capture " + dir_ + "a.png\nat 0 capture " + dir_ + "c.png\n", "", 1, false, ""},
        {"at 0 capture " + noFolder + "\n", "", 1, true,
         "korvel: " + noFolder + ": " + cannotOpen + "\n"},
        {"", noFolder, 1, true, "korvel: " + noFolder + ": " + cannotOpen + "\n"},
        {"", dir_ + "f%d/x.png", 1, true, "korvel: " + dir_ + "f0/x.png: " + cannotOpen + "\n"},
        {"", dir_ + "b.png", 0, true,
         "korvel: " + dir_ + "b.png: not written: no frame was drawn\n"},
        {"at 0 capture " + dir_ + "a.png\n", "", 0, true,
         "korvel: 1 script event at or after frame 0 was not run\n"},
        {"at 7 capture " + dir_ + "a.png\nat 9 key g down\n", "", 2, true,
         "korvel: 2 script events at or after frame 7 were not run\n"},
        {"at 7 key g down\n", "", 2, false,
         "korvel: 1 script event at or after frame 7 was not run\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script + " / " + row.capture);
        Restart();
        std::string error;
        ASSERT_TRUE(PlatformSetScript(row.script, &error)) << error;
        PlatformSetCapturePath(row.capture);
        IDirectDrawSurface4* primary = Primary();
        ::testing::internal::CaptureStderr();
        for (int frame = 0; frame < 2; ++frame) {
            PumpToFrame();
            if (frame < row.framesShown) {
                ShowFrame(primary, 9);
            }
        }
        PostQuitMessage(0);
        PumpToFrame();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, row.errors);
        EXPECT_EQ(SessionCapturesMissing(), row.missing);
        for (const std::string& path : PlatformCapturesWritten()) {
            std::remove(path.c_str());
        }
        if (row.script.find("c.png") != std::string::npos) {
            EXPECT_EQ(PlatformCapturesWritten(),
                      (std::vector<std::string>{dir_ + "a.png", dir_ + "c.png"}));
        }
        primary->Release();
    }
}

// A capture written with something of the writer's left beside it says so on its line:
// written, and what is left and why. Here the earlier file carries a note (an extended
// attribute) that a file renamed over it would lose, so the capture goes in place, and the
// temporary made first cannot be removed.
TEST_F(PresentTest, ACaptureWrittenWithATemporaryLeftBesideItSaysSo) {
    const std::string path = dir_ + "a.png";
    WriteFileBytes(path, {1, 2, 3});
    if (setxattr(path.c_str(), "user.korvel-note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 0 capture " + path + "\n", &error)) << error;
    IDirectDrawSurface4* primary = Primary();
    PumpToFrame();
    nextTemporaryRemovalFails = EIO;
    ::testing::internal::CaptureStderr();
    ShowFrame(primary, 1);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const bool removalFailed = nextTemporaryRemovalFails == 0;
    nextTemporaryRemovalFails = 0;
    EXPECT_TRUE(removalFailed) << "no temporary's removal was failed";
    EXPECT_EQ(PlatformCapturesWritten(), std::vector<std::string>{path});
    std::vector<std::string> names = FolderNames(folder_.Root().string());
    ASSERT_EQ(names.size(), 2u);
    const std::string temporary = names[0];
    EXPECT_TRUE(temporary.starts_with(".a.png.korvel-")) << temporary;
    EXPECT_EQ(names[1], "a.png");
    EXPECT_EQ(errors, "korvel: " + path + ": written; a temporary " + dir_ + temporary +
                          " is left (Input/output error)\n");
    ExpectCaptureEquals(path, primary);
    std::remove((dir_ + temporary).c_str());
    primary->Release();
}

// Escape read at frame 0 ends the run before anything is drawn: the session line counts no
// frame, and the capture asked for at frame 0 is said to be of frame 0.
TEST_F(PresentTest, ARunThatDrewNothingSaysSo) {
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 0 capture " + dir_ + "q.png\n", &error)) << error;
    PumpToFrame();  // frame 0 runs and draws nothing, then the program quits
    PostQuitMessage(0);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    PumpToFrame();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(PlatformFrameCount(), 1u);
    EXPECT_EQ(PlatformSessionSummary(), "korvel: 0 frames, capture none");
    EXPECT_EQ(errors, "korvel: 1 script event at or after frame 0 was not run\n");
    EXPECT_TRUE(SessionCapturesMissing());
}

#if !defined(KORVEL_SANITIZED)
// A frame of more bytes than the process can address: its copy for the captures fails, as one
// fails where memory runs out.
void PresentUncopyableFrame() {
    static const uint32_t kPixel = 0;
    platform::PresentImage image;
    image.pixels = reinterpret_cast<const uint8_t*>(&kPixel);
    image.width = image.height = 1u << 24;  // 3 x 2^48 bytes of RGB
    image.bitCount = 32;
    image.redMask = 0xFF0000u;
    image.greenMask = 0xFF00u;
    image.blueMask = 0xFFu;
    platform::PresentFrame(nullptr, image);
}
#endif

// A frame whose copy for the script's captures could not be had (memory ran out): each capture
// it was for is said not written for that reason, none takes an older frame, and none is
// counted among the events not run; KORVEL_CAPTURE's alike, of every frame or the last. Before,
// the first row wrote b.png from frame 1's picture, the second said "1 script event at or after
// frame 0 was not run" and the third said nothing of f1.png.
TEST_F(PresentTest, ACaptureWhoseFrameCouldNotBeCopiedIsSaidNotWritten) {
#if defined(KORVEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocator ends the process on an allocation it cannot make";
#else
    struct Row {
        std::string script;
        std::string capture;  // KORVEL_CAPTURE
        int framesShown;      // before the frame that cannot be copied
        std::vector<std::string> written;
        std::string notWritten;
    };
    const Row rows[] = {
        {"at 1 capture " + dir_ + "a.png\nat 2 capture " + dir_ + "b.png\n",
         "",
         2,
         {dir_ + "a.png"},
         dir_ + "b.png"},
        {"at 0 capture " + dir_ + "c.png\n", "", 0, {}, dir_ + "c.png"},
        {"", dir_ + "f%d.png", 1, {dir_ + "f0.png"}, dir_ + "f1.png"},
        {"", dir_ + "last.png", 1, {}, dir_ + "last.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script + " / " + row.capture);
        Restart();
        std::string error;
        ASSERT_TRUE(PlatformSetScript(row.script, &error)) << error;
        PlatformSetCapturePath(row.capture);
        IDirectDrawSurface4* primary = Primary();
        ::testing::internal::CaptureStderr();
        for (int frame = 0; frame < row.framesShown; ++frame) {
            PumpToFrame();
            ShowFrame(primary, 1);
        }
        PumpToFrame();
        PresentUncopyableFrame();
        PostQuitMessage(0);
        PumpToFrame();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "korvel: " + row.notWritten +
                              ": not written: its frame could not be copied (out of memory)\n");
        EXPECT_EQ(PlatformCapturesWritten(), row.written);
        EXPECT_FALSE(std::filesystem::exists(row.notWritten));
        EXPECT_TRUE(SessionCapturesMissing());
        for (const std::string& path : PlatformCapturesWritten()) {
            std::remove(path.c_str());
        }
        std::remove(row.notWritten.c_str());
        primary->Release();
    }
#endif
}

TEST_F(PresentTest, FlipPresentsSixteenBitFramesExpandedToEightBits) {
    IDirectDrawSurface4* front = MakeFlipChain(640, 480, 16);
    ASSERT_NE(front, nullptr);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface4* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x841F;  // red 16, green 32, blue 31
    ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    std::string error;
    ASSERT_TRUE(PlatformSetScript("at 0 capture " + dir_ + "flip.png\n", &error));
    PumpToFrame();
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    Png png = ReadPng(dir_ + "flip.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 640u);
    // 5-bit 16 -> 132, 6-bit 32 -> 130, 5-bit 31 -> 255.
    EXPECT_EQ(png.rgb[0], 132);
    EXPECT_EQ(png.rgb[1], 130);
    EXPECT_EQ(png.rgb[2], 255);
    std::remove((dir_ + "flip.png").c_str());
    back->Release();
    front->Release();
}

}  // namespace
