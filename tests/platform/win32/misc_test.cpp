// The mode dialog's combo box and debug output.
#include <cstdio>

#include "tests/platform/support/platform_test_support.h"

using namespace platform_test;

namespace {

class DialogTest : public PlatformTest {};

// A dialog procedure of the mode chooser's shape: fills combo box 1000 on WM_INITDIALOG,
// follows its selection, ends with the chosen item's data on OK.
INT_PTR g_chosen = 0;
// The test calls this directly, one message at a time. g_chosen carries the choice from the
// CBN_SELCHANGE call to the later IDOK call.
INT_PTR CALLBACK ModeDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    static const char* const kLines[] = {"800 x 600 x 32 ", "640 x 480 x 16 (Fullscreen)"};
    if (message == WM_INITDIALOG) {
        for (int i = 0; i < 2; ++i) {
            LRESULT index = SendDlgItemMessageA(dialog, 1000, CB_ADDSTRING, 0,
                                                reinterpret_cast<LPARAM>(kLines[i]));
            // The data goes to the index CB_ADDSTRING returned, so each line keeps its own number
            // (0 or 1) wherever the box placed it.
            SendDlgItemMessageA(dialog, 1000, CB_SETITEMDATA, static_cast<WPARAM>(index), i);
        }
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == 1000) {
        // Other notifications from the box also return 1 but leave g_chosen alone.
        if (HIWORD(wParam) == CBN_SELCHANGE) {
            LRESULT selection = SendDlgItemMessageA(dialog, 1000, CB_GETCURSEL, 0, 0);
            g_chosen = SendDlgItemMessageA(dialog, 1000, CB_GETITEMDATA,
                                           static_cast<WPARAM>(selection), 0);
        }
        return 1;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, g_chosen);
        return 1;
    }
    return 0;
}

TEST_F(DialogTest, ComboBoxAnswersTheDialogProcedure) {
    HWND dialog = PlatformCreateDialog();
    // The global outlives a test, so it is cleared before the dialog is used.
    g_chosen = 0;
    ASSERT_EQ(ModeDialogProcedure(dialog, WM_INITDIALOG, 0, 0), 0);
    ASSERT_EQ(SendDlgItemMessageA(dialog, 1000, CB_GETCOUNT, 0, 0), 2);
    char text[64];
    // CB_GETLBTEXT returns the length without the terminating null: 14 for "640 x 480 x 16", 1 for
    // the space and 12 for "(Fullscreen)" make 27.
    ASSERT_EQ(SendDlgItemMessageA(dialog, 1000, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)),
              27);
    EXPECT_STREQ(text, "640 x 480 x 16 (Fullscreen)");
    // Adding lines selects none of them.
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1000, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1000, CB_GETITEMDATA, 5, 0), CB_ERR);
    // The user picks the second line, then OK.
    ASSERT_EQ(SendDlgItemMessageA(dialog, 1000, CB_SETCURSEL, 1, 0), 1);
    // CB_SETCURSEL sends no CBN_SELCHANGE by itself, so the test delivers the notification by
    // hand.
    EXPECT_EQ(ModeDialogProcedure(dialog, WM_COMMAND, MAKEWPARAM(1000, CBN_SELCHANGE), 0), 1);
    INT_PTR result = -1;
    // There is no result until the procedure has called EndDialog.
    EXPECT_FALSE(PlatformDialogResult(dialog, &result));
    EXPECT_EQ(ModeDialogProcedure(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0), 1);
    ASSERT_TRUE(PlatformDialogResult(dialog, &result));
    // This is the second line's item data, passed through g_chosen.
    EXPECT_EQ(result, 1);
    // A plain window is no dialog.
    HWND window = MakeWindow();
    EXPECT_FALSE(EndDialog(window, 0));
    EXPECT_EQ(SendDlgItemMessageA(window, 1000, CB_GETCOUNT, 0, 0), 0);
}

TEST(DebugOutputTest, WritesOneLineToStandardError) {
    ::testing::internal::CaptureStderr();
    // One message ends in a newline and the other doesn't; each must come out as exactly one line.
    OutputDebugStringA("Failed to allocate tex chain element\n");
    OutputDebugStringA("no newline");
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "Failed to allocate tex chain element\nno newline\n");
}

}  // namespace
