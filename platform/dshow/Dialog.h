// Dialogs described by a template (controls with ids and positions in dialog
// units) and shown as Qt widgets, driven through a dialog procedure with
// Win32-style messages: WM_INITDIALOG after creation, WM_COMMAND (BN_CLICKED)
// when a button is clicked, WM_HSCROLL when the user moves a trackbar,
// WM_DESTROY before the dialog goes. Controls are reached by id.
//
// Auto radio buttons form groups: a radio button marked `group` starts one and
// the radio buttons after it join it; clicking one checks it alone in its
// group. Programmatic changes (CheckRadioButton, CheckDlgButton, TBM_SETPOS,
// ranges) send no message, as on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/win/WinTypes.h"

class QWidget;

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_HSCROLL = 0x0114;

inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;

inline constexpr UINT TBM_GETPOS = 0x0400;
inline constexpr UINT TBM_GETRANGEMIN = 0x0401;
inline constexpr UINT TBM_GETRANGEMAX = 0x0402;
inline constexpr UINT TBM_SETPOS = 0x0405;
inline constexpr UINT TBM_SETRANGEMIN = 0x0407;
inline constexpr UINT TBM_SETRANGEMAX = 0x0408;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_ENDTRACK = 8;

constexpr WORD LOWORD(std::uintptr_t v) {
  return WORD(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
  return WORD((v >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return WPARAM(low) | WPARAM(high) << 16;
}

enum class DialogControlKind : std::uint8_t { GroupBox, RadioButton, CheckBox, Static, Trackbar };

struct DialogControl {
  int id;  // -1: no id
  DialogControlKind kind;
  const char* text;
  short x, y, cx, cy;  // dialog units
  bool group = false;  // starts a group (radio buttons)
};

struct DialogTemplate {
  int id;
  short cx, cy;  // dialog units
  const char* font;
  int pointSize;
  std::span<const DialogControl> controls;
};

using DialogProc = std::function<INT_PTR(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)>;

namespace platform::dshow {

// Builds the dialog as a child widget of parent (or a top-level one), sends
// WM_INITDIALOG and returns its handle; the widget is not shown.
HWND CreateDialogFromTemplate(const DialogTemplate& t, QWidget* parent, DialogProc proc);
// Sends WM_DESTROY and deletes the widget.
void DestroyDialog(HWND dialog);

// The widget of a dialog or control handle, and back.
QWidget* WidgetFromHandle(HWND handle);
HWND HandleFromWidget(QWidget* widget);

// Dialog units to pixels for a template's font.
int DialogUnitsToPixelsX(const DialogTemplate& t, int units);
int DialogUnitsToPixelsY(const DialogTemplate& t, int units);

// Bits per pixel of the current display mode (what a pixel of the screen
// takes, 32 on a true-colour desktop); 0 when there is no display (no GUI
// application object, no screen).
int DisplayBitsPerPixel();
// Bits per pixel of a screen of the given colour depth: X11 and Wayland store
// depths 17 to 32 (24 on a true-colour desktop) in 32-bit pixels, 9 to 16 in
// 16-bit ones; 0 or less (no screen) gives 0.
int BitsPerPixelOfDepth(int depth);

}  // namespace platform::dshow

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears the other buttons with ids first .. last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// Trackbar messages (TBM_*) to a trackbar; 0 for anything else.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
