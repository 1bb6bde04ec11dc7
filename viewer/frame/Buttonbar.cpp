/*
 * Pairs the button-bar bits with their menu items and works out how a request changes the stored
 * mask. ReadButtonBarMask supplies the mask, ChangeButtonBarMask returns the new one with a flag
 * telling whether to store it, and ButtonBarItem looks up a bit's entry. Nothing here writes the
 * registry or touches a widget; that is left to the caller.
 */
#include "viewer/frame/Buttonbar.h"

#include "viewer/frame/Unitregistry.h"

namespace {

// The position in the table is the bit number, so the rows must keep the order of the bb
// constants.
constexpr std::array<ButtonBarItemInfo, ButtonBarBits> kItems = {{
    {"GrabAndProcess1", "Capture high resolution still image"},
    {"CameraToolbar1", "Camera Settings toolbar"},
    {"AVICaptureToolbar1", "Show AVI Recorder toolbar"},
    {"HighResolutionStillImage1", "View high resolution still image"},
    {"AutoExposureOnOff1", "Exposure - Toggle Auto ON/OFF"},
    {"OpticsCalibrate1", "Magnification Calibrate"},
    {"ExposureConverge1", "Exposure - Converge"},
    {"ExposureRescue1", "Reset Auto Exposure"},
    {"AutoWhiteBalanceOnOff1", "White Balance - Toggle Auto ON/OFF"},
    {"WhiteBalanceSpot1", "White Balance - Place Spot"},
    {"SaveSnapshot1", "Save Snapshot"},
    {"PrintSnapshot1", "Print  Snapshot"},
    {"SnapshotToolbar1", "Settings for Snapshot (CCD kameras)"},
    {"Exit2", "Exit"},
    {"FileMenuVisible", "Main Menu"},
    {"ButtonToolbar1", "Button Toolbar"},
    {"SupportMail1", "Histogram and Profile"},
    {"SaveorOpenProfile1", "Workspace Load and Save"},
    {"LivePreview1", "Live Preview - Toggle Auto ON/OFF"},
    {"Microscope1", "Microscope"},
    {"ExposureBar1", "Exposure"},
    {"Magnification2", "Magnification"},
    {"StatusBar1", "Statusbar"},
    {"FocusAid1", "Focus Aid"},
    {"AutohideButtonbar3", "Auto-hide Buttonbar"},
    {"Windowheader1", "Window header"},
    {"Buttonsonoff1", "Buttons on/off"},
    {"ViewfinderFastUpdate1", "FastFocus Mode"},
    {"VisualizerMode1", "Visualizer Mode"},
    {"BlackFrameCompensate1", "Black Frame Compensation"},
    {"ShadeCorrect1", "Shading Correction"},
    {"CameraCoolingOnOff1", "Camera Cooling On/Off"},
}};

}  // namespace

std::uint32_t ReadButtonBarMask() {
  return std::uint32_t(TFormRegistry::ReadIntegerDef("ButtonBar", int(DefaultButtonBarMask)));
}

ButtonBarChange ChangeButtonBarMask(std::uint32_t stored, std::uint32_t bits, bool setMode, bool on,
                                    bool store, int cameraModelId) {
  ButtonBarChange change{stored, false};
  if (cameraModelId == 439) change.mask &= ~ButtonBarBit(bbFastFocus);
  if (setMode) {
    if (!on)
      change.mask &= ~bits;
    else if (store)
      change.mask |= bits;
    return change;
  }
  // Stored 5 with bits 4 gives 1, and the same call on 1 gives 5 again. With bits 0 the mask can
  // be applied without being stored.
  if (bits != 0) {
    change.mask ^= bits;
    change.write = store;
  }
  return change;
}

const ButtonBarItemInfo& ButtonBarItem(int bit) {
  // Masking keeps the index inside the 32 rows: 32 reads row 0, and -1 reads row 31.
  return kItems[std::size_t(bit & 31)];
}
