// TFormMain: live view, stream and camera-settings operations that the main
// window's creation and start-up call. They belong to the live view, stream,
// exposure, white-balance and frame-rate features, which are not built yet:
// each has the smallest body that claims nothing (no stream state entered, no
// mode set, no callback registered) and is completed by its feature.
#include "viewer/camera/Panelpreview.h"
#include "viewer/frame/Unitmain.h"

// The panel fills the client area through the window's layout.
void TFormMain::FitPreviewPanel() {
  if (PanelPreview) PanelPreview->update();
}

void TFormMain::RenderPreview(bool draw, bool /*render*/) {
  if (draw && PanelPreview) PanelPreview->update();
}

void TFormMain::PreviewFrameExtras() {}

// No zoom is applied yet: the view stays fitted (0).
int TFormMain::SetZoom(int /*zoom*/) {
  return 0;
}

bool TFormMain::ParseSensorRegion(int /*unused*/) {
  return false;
}

// No stream state is entered yet.
int TFormMain::SetStreamMode(int /*mode*/) {
  return 0;
}

void TFormMain::ToggleCallbackPreview() {}

void TFormMain::EnableFrameCallbacks(bool /*on*/) {}

void TFormMain::PausePreviewForMdi(char /*phase*/) {}

int TFormMain::SetExposureMode(int /*mode*/) {
  return 0;
}

void TFormMain::SetMaxAutoExposureTime(float /*ms*/, bool /*checkMenus*/) {}

int TFormMain::SetWhiteBalanceMode(int /*mode*/) {
  return 0;
}

void TFormMain::SetFlip(int /*flip*/) {}

bool TFormMain::EnumerateFrameRates(bool /*pickLast*/, bool /*pickSecondLast*/, bool /*adaptive*/) {
  return false;
}
