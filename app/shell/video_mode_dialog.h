// The video mode chooser: the procedure of dialog 129 ("Video mode"), which lists an
// EngineApp's modes in combo box 1000 and ends with the index of the chosen one.
//
//   DialogBoxParamA(instance, MAKEINTRESOURCEA(129), parent, VideoModeDialogProc,
//                   reinterpret_cast<LPARAM>(app));   // the app whose modes to list
//
// Each line reads "WIDTH x HEIGHT x DEPTH (Fullscreen)" for a full-screen mode and
// "WIDTH x HEIGHT x DEPTH " for a windowed one; an item's data is its mode's index. The
// chosen mode starts at 0 when the dialog opens and follows the box's selection; OK
// ends the dialog with it. The program itself never shows the dialog (Application
// always takes mode 0).
#pragma once

#include <string>

#include "engine/core/device.h"
#include "platform/win32/win32.h"

class EngineApp;

constexpr int kVideoModeDialogId = 129;
constexpr int kVideoModeComboId = 1000;

// The combo box line of one mode.
std::string VideoModeLine(const VideoModeInfo& mode);
// Adds one line per stored mode of the app to the dialog's combo box.
void FillVideoModeList(HWND dialog, const EngineApp& app);
// The dialog procedure; WM_INITDIALOG's lParam is the EngineApp.
INT_PTR CALLBACK VideoModeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
