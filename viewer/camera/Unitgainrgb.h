// TFormFloatGainRGB (global FormFloatGainRGB, "Color Gain"): per-channel gains
// of a colour camera, analog (camera properties 41 red, 43 and 44 green, 42
// blue) and digital (factors 0.5 .. 2.0 of the live raw tables). It keeps both
// in the settings, restores them at start-up and aligns its analog sliders
// with the camera after an automatic white balance.
#pragma once

#include <QWidget>
#include <array>

#include "platform/win/WinTypes.h"

class QCloseEvent;
class QGroupBox;
class QShowEvent;
class QSlider;
class QWheelEvent;
class THotLinkLabel;
class TUpDown;

// Camera defaults of properties 41, 43 and 42 from the range query.
extern float DefaultGainR;
extern float DefaultGainG;
extern float DefaultGainB;
// One-time initialisations done.
extern bool AnalogRangesInitialised;
extern bool DigitalSlidersInitialised;

class TFormFloatGainRGB : public QWidget {
 public:
  explicit TFormFloatGainRGB(QWidget* parent = nullptr);

  void FormCreate();
  // The current value of a property of the open camera; 0 when the read fails.
  float GetCameraProperty(ULONG property);
  // Writes the value with the property's current flags; false when either call fails.
  bool SetCameraGain(ULONG property, float value);
  // Analog sliders to the positions whose gains read back closest to the camera's.
  void SyncWithCamera();
  void SaveGains();
  void RestoreGains();
  void ResetDigitalGains();
  void Show();
  void Close();

  // Channel 0 red, 1 green, 2 blue.
  void AnalogSliderChange(int channel);
  void DigitalSliderChange(int channel);
  void TrackBarGainRChange() { AnalogSliderChange(0); }
  void TrackBarGainGChange() { AnalogSliderChange(1); }
  void TrackBarGainBChange() { AnalogSliderChange(2); }
  void TrackBrGainRDigitalChange() { DigitalSliderChange(0); }
  void TrackBarGainGDigitalChange() { DigitalSliderChange(1); }
  void TrackBarGainBDigitalChange() { DigitalSliderChange(2); }
  void AnalogLabelClick(int channel);
  void DigitalLabelClick(int channel);
  void HotLinkLabelRefreshFormClick();

  QGroupBox* GroupBoxAnalog = nullptr;   // " Analog Gain "
  QGroupBox* GroupBoxDigital = nullptr;  // " Digital Gain "
  THotLinkLabel* HotLinkLabelGainR = nullptr;
  QSlider* TrackBarGainR = nullptr;
  TUpDown* UpDownGainR = nullptr;
  THotLinkLabel* HotLinkLabelGainG = nullptr;
  QSlider* TrackBarGainG = nullptr;
  TUpDown* UpDownGainG = nullptr;
  THotLinkLabel* HotLinkLabelGainB = nullptr;
  QSlider* TrackBarGainB = nullptr;
  TUpDown* UpDownGainB = nullptr;
  THotLinkLabel* HotLinkLabelGainRDigital = nullptr;
  QSlider* TrackBarGainRDigital = nullptr;
  TUpDown* UpDownGainRDigital = nullptr;
  THotLinkLabel* HotLinkLabelGainGDigital = nullptr;
  QSlider* TrackBarGainGDigital = nullptr;
  TUpDown* UpDownGainGDigital = nullptr;
  THotLinkLabel* HotLinkLabelGainBDigital = nullptr;
  QSlider* TrackBarGainBDigital = nullptr;
  TUpDown* UpDown1 = nullptr;  // blue digital
  THotLinkLabel* HotLinkLabelRefreshForm = nullptr;

  std::array<QSlider*, 3> AnalogBars{};
  std::array<QSlider*, 3> DigitalBars{};
  std::array<THotLinkLabel*, 3> AnalogLabels{};
  std::array<THotLinkLabel*, 3> DigitalLabels{};

 protected:
  void showEvent(QShowEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void InitAnalogRanges();
  void InitDigitalSliders();
  void ReadDigitalFactors();
};

extern TFormFloatGainRGB* FormFloatGainRGB;

// The module state of the camera tool windows back to that of a fresh program (tests).
void ResetCameraWindowsState();
