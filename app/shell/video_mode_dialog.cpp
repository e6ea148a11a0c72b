/*
 * Lets the user pick a display mode and hands its index back as the dialog's result. Opening the
 * dialog resets the choice and fills the combo box, tying each line to its mode's index; a
 * selection change copies that index into the file-level choice, and OK passes it to EndDialog.
 */
#include "app/shell/video_mode_dialog.h"

#include <cstdio>

#include "app/shell/engine_app.h"

namespace {

// The mode the dialog ends with; the dialog is modal, so one is enough.
int32_t chosenVideoMode = 0;

}  // namespace

std::string VideoModeLine(const VideoModeInfo& mode) {
    char line[96];
    // Three %u fields take at most ten digits each, so the longest line is 49 characters and fits
    // the buffer.
    std::snprintf(line, sizeof(line), "%u x %u x %u %s", mode.width, mode.height, mode.depth,
                  (mode.flags & VideoModeFullScreen) != 0 ? "(Fullscreen)" : "");
    return line;
}

void FillVideoModeList(HWND dialog, const EngineApp& app) {
    for (int32_t i = 0; i < app.GetNumVideoModes(); ++i) {
        const std::string line = VideoModeLine(*app.GetVideoMode(i));
        // The returned position, not i, addresses the new item, because a sorting combo box may
        // insert it elsewhere.
        const LRESULT item = SendDlgItemMessageA(dialog, kVideoModeComboId, CB_ADDSTRING, 0,
                                                 reinterpret_cast<LPARAM>(line.c_str()));
        SendDlgItemMessageA(dialog, kVideoModeComboId, CB_SETITEMDATA, static_cast<WPARAM>(item),
                            i);
    }
}

INT_PTR CALLBACK VideoModeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            chosenVideoMode = 0;
            // Without an app the list stays empty and OK ends the dialog with 0.
            if (lParam != 0)
                FillVideoModeList(dialog, *reinterpret_cast<const EngineApp*>(lParam));
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kVideoModeComboId) {
                if (HIWORD(wParam) == CBN_SELCHANGE) {
                    const LRESULT selection =
                        SendDlgItemMessageA(dialog, kVideoModeComboId, CB_GETCURSEL, 0, 0);
                    chosenVideoMode = static_cast<int32_t>(
                        SendDlgItemMessageA(dialog, kVideoModeComboId, CB_GETITEMDATA,
                                            static_cast<WPARAM>(selection), 0));
                }
                return 1;
            }
            if (LOWORD(wParam) == IDOK) {
                if (HIWORD(wParam) == 0)
                    EndDialog(dialog, chosenVideoMode);
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}
