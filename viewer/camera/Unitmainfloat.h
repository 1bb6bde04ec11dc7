// TFormMainFloat (global FormMainFloat, "Image Menu"): the floating camera
// window over the live image with sliders for contrast, brightness, gamma (the
// live raw tables), hue, saturation and gain, the capture resolution stepper,
// the high-resolution grab and its cancel, and the still-image window button.
// Each slider change goes to the camera at once and into the settings.
#pragma once

#include <QWidget>
#include <array>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"
#include "viewer/camera/Camerawindows.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QWheelEvent;
class THotLinkLabel;
class TUpDown;

class TFormMainFloat : public QWidget {
 public:
  explicit TFormMainFloat(QWidget* parent = nullptr);

  void FormCreate();
  // Ranges from the camera, positions from the settings; each value is sent.
  void InitCameraControls(int camera);
  static float GammaCurve(float x, float range, float gamma) {
    return ::GammaCurve(x, range, gamma);
  }
  static std::string LabelWithValue(std::string_view caption, float value) {
    return ::LabelWithValue(caption, value);
  }

  // Slider changes.
  void TrackBarContrastChange();
  void TrackBarBrightnessChange();
  void TrackBarGammaChange();
  void TrackBarHueChange();
  void TrackBarSaturationChange();
  void TrackBarGainChange();
  // Up-down arrows: +1 upper, -1 lower; each moves its slider by one.
  void UpDownContrastClick(int delta);
  void UpDownBrightnessClick(int delta);
  void UpDownGammaClick(int delta);
  void UpDownHueClick(int delta);
  void UpDownSaturationClick(int delta);
  void UpDownGainClick(int delta);
  void UpDownClick(FloatSlider slider, int delta);
  // A label click returns its slider to the default position.
  void HotLinkLabelContrastClick();
  void HotLinkLabelBrightnessClick();
  void HotLinkLabelHueClick();
  void HotLinkLabelSaturationClick();
  void HotLinkLabelGainClick();
  void HotLinkLabelClick(FloatSlider slider);
  // The gamma label acts on the press (default, or 0.5 with the right button);
  // its click does nothing.
  void HotLinkLabelGammaMouseDown(Qt::MouseButton button);
  void HotLinkLabelGammaClick() {}
  void SpeedButtonLessClick() {}  // no behaviour
  void BitBtnSetupClick() {}      // no behaviour
  void FormClose();
  void FormMouseWheel(int delta);
  void FormPaint() {}
  void HotLinkLabelGainRGBClick();
  void UpDownQualityClick(int delta);
  void BitBtnGrabHiResClick();
  void BitBtnCancelBuildHighResImageClick();
  void BitBtnOutputWindowClick();
  void SpeedButton4Click();

  QSlider* Bar(FloatSlider slider) const { return bars_[std::size_t(slider)]; }
  THotLinkLabel* Label(FloatSlider slider) const { return labels_[std::size_t(slider)]; }

  THotLinkLabel* HotLinkLabelContrast = nullptr;
  QSlider* TrackBarContrast = nullptr;
  TUpDown* UpDownContrast = nullptr;
  THotLinkLabel* HotLinkLabelBrightness = nullptr;
  QSlider* TrackBarBrightness = nullptr;
  TUpDown* UpDownBrightness = nullptr;
  THotLinkLabel* HotLinkLabelGamma = nullptr;
  QSlider* TrackBarGamma = nullptr;
  TUpDown* UpDownGamma = nullptr;
  THotLinkLabel* HotLinkLabelHue = nullptr;
  QSlider* TrackBarHue = nullptr;
  TUpDown* UpDownHue = nullptr;
  THotLinkLabel* HotLinkLabelSaturation = nullptr;
  QSlider* TrackBarSaturation = nullptr;
  TUpDown* UpDownSaturation = nullptr;
  THotLinkLabel* HotLinkLabelGain = nullptr;
  QSlider* TrackBarGain = nullptr;
  TUpDown* UpDownGain = nullptr;
  THotLinkLabel* HotLinkLabelGainRGB = nullptr;  // "Gain RGB >>"
  TUpDown* UpDownQuality = nullptr;
  QPushButton* BitBtnGrabHiRes = nullptr;
  QPushButton* BitBtnCancelBuildHighResImage = nullptr;  // under the grab button
  QPushButton* BitBtnOutputWindow = nullptr;
  QLabel* LabelFrameRate = nullptr;
  QToolButton* SpeedButton4 = nullptr;  // hidden close button
  QLabel* LabelInvisible = nullptr;     // hidden, not used

  // Default position of each slider, set by InitCameraControls.
  std::array<int, FloatSliderCount> SliderDefaultPositions{};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void PropertySliderChange(FloatSlider slider);

  std::array<QSlider*, FloatSliderCount> bars_{};
  std::array<THotLinkLabel*, FloatSliderCount> labels_{};
};

extern TFormMainFloat* FormMainFloat;
