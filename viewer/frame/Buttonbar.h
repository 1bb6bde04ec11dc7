// The button-bar mask "ButtonBar": one bit per tool button, tool group, bar,
// the main menu and the window frame. The arithmetic of a change and what a
// mask shows are pure functions; TFormMain::UpdateButtonBar applies them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Bits 0, 1, 3, 4, 9, 14, 15, 18, 20, 22, 23 and 26.
inline constexpr std::uint32_t DefaultButtonBarMask = 81052187u;
inline constexpr int ButtonBarBits = 32;

enum ButtonBarBit : int {
  bbGrabAndProcess = 0,
  bbCameraToolbar = 1,
  bbVideoCaptureToolbar = 2,
  bbHighResolutionStillImage = 3,
  bbAutoExposure = 4,
  bbOpticsCalibrate = 5,
  bbExposureConverge = 6,
  bbExposureReset = 7,
  bbAutoWhiteBalance = 8,
  bbWhiteBalanceSpot = 9,
  bbSaveSnapshot = 10,
  bbPrintSnapshot = 11,
  bbSnapshotSettings = 12,
  bbExit = 13,
  bbMainMenu = 14,
  bbButtonToolbar = 15,
  bbHistogram = 16,
  bbProfile = 17,
  bbLivePreview = 18,
  bbMicroscope = 19,
  bbExposureGroup = 20,
  bbMagnificationGroup = 21,
  bbStatusBar = 22,
  bbFocusGroup = 23,
  bbAutoHide = 24,
  bbNoWindowFrame = 25,
  bbMenuButton = 26,
  bbFastFocus = 27,
  bbVisualizer = 28,
  bbBlackFrame = 29,
  bbShading = 30,
  bbCooling = 31,
};

inline constexpr std::uint32_t ButtonBarBit(int bit) {
  return std::uint32_t(1) << bit;
}
inline constexpr std::uint32_t AllButtonBarBits = 0xFFFFFFFFu;

// The stored mask with its default.
std::uint32_t ReadButtonBarMask();

struct ButtonBarChange {
  std::uint32_t mask = 0;  // the mask to apply
  bool write = false;      // store it as "ButtonBar"
};
// UpdateButtonBar's change of the stored mask: the FastFocus bit is cleared for
// camera model 439; set mode clears the bits (on false) or sets them (on and
// store both true) and never writes; toggle mode flips the bits and writes when
// store is true and bits is not 0.
ButtonBarChange ChangeButtonBarMask(std::uint32_t stored, std::uint32_t bits, bool setMode, bool on,
                                    bool store, int cameraModelId);

inline constexpr bool ButtonBarShows(std::uint32_t mask, int bit) {
  return (mask & ButtonBarBit(bit)) != 0;
}
// The countdown of the auto-hiding tool bar after an apply: 4, or -1 (off).
inline constexpr int ButtonBarHideCountdown(std::uint32_t mask) {
  return ButtonBarShows(mask, bbAutoHide) ? 4 : -1;
}

// The menu item that toggles a bit in the button-bar menu, and its caption.
struct ButtonBarItemInfo {
  std::string_view itemName;
  std::string_view caption;
};
const ButtonBarItemInfo& ButtonBarItem(int bit);
