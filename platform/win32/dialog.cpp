// The in-memory dialog: its combo boxes answer the messages a dialog procedure sends, so
// the mode chooser's procedure can run without a screen.
#include <cstring>

#include "platform/win32/platform_state.h"
#include "platform/win32/win32_testing.h"

using namespace platform;

namespace {

// Answers combo box messages from lists kept in a window record instead of real controls.
// PlatformCreateDialog adds a record flagged as a dialog and returns its handle,
// SendDlgItemMessageA works on the combo box picked by item id, and EndDialog stores a result for
// PlatformDialogResult to read. The handle is looked up through FindDialog, so one of a plain
// window is refused like an unknown one.
WindowRecord* FindDialog(HWND dialog) {
    WindowRecord* record = FindWindow(dialog);
    return record != nullptr && record->dialog ? record : nullptr;
}

// An index of -1 becomes a huge unsigned number, so this one comparison refuses it too; an empty
// list accepts no index.
bool ValidItem(const ComboBox& combo, WPARAM index) {
    return index < combo.items.size();
}

}  // namespace

LRESULT SendDlgItemMessageA(HWND dialog, int itemId, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* record = FindDialog(dialog);
    if (record == nullptr) {
        return 0;
    }
    ComboBox& combo = record->combos[itemId];
    switch (message) {
        case CB_ADDSTRING: {
            const char* text = reinterpret_cast<const char*>(lParam);
            if (text == nullptr) {
                return CB_ERR;
            }
            combo.items.push_back({text, 0});
            return static_cast<LRESULT>(combo.items.size() - 1);
        }
        case CB_SETITEMDATA:
            if (!ValidItem(combo, wParam)) {
                return CB_ERR;
            }
            combo.items[wParam].data = lParam;
            return TRUE;
        case CB_GETITEMDATA:
            return ValidItem(combo, wParam) ? combo.items[wParam].data : CB_ERR;
        case CB_GETCURSEL:
            return combo.selection;
        case CB_SETCURSEL:
            // Clearing the selection answers CB_ERR although it succeeds, as the Win32 message
            // does.
            if (static_cast<LRESULT>(wParam) == -1) {
                combo.selection = -1;
                return CB_ERR;
            }
            if (!ValidItem(combo, wParam)) {
                return CB_ERR;
            }
            combo.selection = static_cast<int>(wParam);
            return combo.selection;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(combo.items.size());
        case CB_GETLBTEXTLEN:
            return ValidItem(combo, wParam) ? static_cast<LRESULT>(combo.items[wParam].text.size())
                                            : CB_ERR;
        case CB_GETLBTEXT: {
            char* buffer = reinterpret_cast<char*>(lParam);
            if (!ValidItem(combo, wParam) || buffer == nullptr) {
                return CB_ERR;
            }
            const std::string& text = combo.items[wParam].text;
            // The terminator is copied but not counted: "abc" writes 4 bytes and returns 3, so the
            // buffer must hold the CB_GETLBTEXTLEN answer plus one.
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            return static_cast<LRESULT>(text.size());
        }
        case CB_RESETCONTENT:
            combo.items.clear();
            combo.selection = -1;
            return 0;
        default:
            return 0;
    }
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    WindowRecord* record = FindDialog(dialog);
    if (record == nullptr) {
        return FALSE;
    }
    // The record is only marked, not removed, so the result can still be read; a second call
    // replaces it.
    record->ended = true;
    record->endResult = result;
    return TRUE;
}

HWND PlatformCreateDialog() {
    PlatformState& state = State();
    WindowRecord record;
    record.alive = true;
    record.dialog = true;
    state.windows.push_back(record);
    // The handle is made from the record's index, so records must keep their positions in the
    // list.
    return WindowHandle(state.windows.size() - 1);
}

bool PlatformDialogResult(HWND dialog, INT_PTR* result) {
    WindowRecord* record = FindDialog(dialog);
    if (record == nullptr || !record->ended) {
        return false;
    }
    if (result != nullptr) {
        *result = record->endResult;
    }
    return true;
}
