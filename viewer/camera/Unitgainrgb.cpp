/*
 * Drives a tool window that sets red, green and blue gain in two ways: analog gains written to the
 * camera, and digital factors handed to the raw tables. A slider move runs AnalogSliderChange or
 * DigitalSliderChange, so a setValue that changes a position also writes to the camera or the
 * tables unless signals are blocked. SyncWithCamera works the other way: it reads gains and
 * factors back and moves the sliders to match, on show, on refresh and after a return to an analog
 * default. Ranges and stored digital positions load once, guarded by two global flags that
 * ResetCameraWindowsState clears.
 */
#include "viewer/camera/Unitgainrgb.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <optional>

#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Camerawindows.h"
#include "viewer/camera/Unitcm.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitrawlut.h"

TFormFloatGainRGB* FormFloatGainRGB = nullptr;
float DefaultGainR = 0;
float DefaultGainG = 0;
float DefaultGainB = 0;
// Global rather than per form: a form built while these flags are set skips both one-time
// initialisations.
bool AnalogRangesInitialised = false;
bool DigitalSlidersInitialised = false;

namespace {

// Per channel (red, green, blue): the analog property read back, the setting
// of the digital slider and the stored analog gain.
constexpr ULONG kReadProperty[3] = {camprop::RedGain, camprop::Green1Gain, camprop::BlueGain};
// These keys are written on each digital slider change and again by SaveGains, and read back by
// InitDigitalSliders.
constexpr const char* kDigitalSetting[3] = {"TrackBarGainRDigital", "TrackBarGainGDigital",
                                            "TrackBarGainBDigital"};
constexpr const char* kRealGain[3] = {"RealGainR", "RealGainG", "RealGainB"};
// Pointers to the three globals let the channel loops store and fetch defaults by index.
float* const kDefault[3] = {&DefaultGainR, &DefaultGainG, &DefaultGainB};

}  // namespace

TFormFloatGainRGB::TFormFloatGainRGB(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormFloatGainRGB");
  setWindowTitle("Color Gain");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);

  // The reference members bind to the form's own pointers, so filling a Row inside group sets
  // TrackBarGainR and the others directly.
  struct Row {
    THotLinkLabel*& label;
    QSlider*& bar;
    TUpDown*& upDown;
    const char* labelName;
    const char* caption;
    const char* barName;
    const char* upDownName;
  };
  auto group = [&](QGroupBox*& box, const char* name, const char* title, int minimum, int maximum,
                   bool enabled, std::initializer_list<Row> rows) {
    box = new QGroupBox(title, this);
    box->setObjectName(name);
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(1);
    // Each channel takes two grid rows: the label spans both columns of the first, slider and
    // arrows share the second. Red uses rows 0 and 1, green 2 and 3, blue 4 and 5.
    int r = 0;
    for (const Row& row : rows) {
      row.label = new THotLinkLabel(row.caption, box);
      row.label->setObjectName(row.labelName);
      row.label->setToolTip("Default");
      row.bar = new QSlider(Qt::Horizontal, box);
      row.bar->setObjectName(row.barName);
      row.bar->setRange(minimum, maximum);
      // Set before the handlers are connected, so building the form writes nothing to the camera
      // or the settings.
      row.bar->setValue(1000);
      row.bar->setEnabled(enabled);
      row.upDown = new TUpDown(row.upDownName, box);
      grid->addWidget(row.label, r++, 0, 1, 2);
      grid->addWidget(row.bar, r, 0);
      grid->addWidget(row.upDown, r++, 1);
    }
    layout->addWidget(box);
  };
  group(GroupBoxAnalog, "GroupBoxAnalog", " Analog Gain ", 0, 10000, false,
        {{HotLinkLabelGainR, TrackBarGainR, UpDownGainR, "HotLinkLabelGainR", "Red : NA",
          "TrackBarGainR", "UpDownGainR"},
         {HotLinkLabelGainG, TrackBarGainG, UpDownGainG, "HotLinkLabelGainG", "Green : NA",
          "TrackBarGainG", "UpDownGainG"},
         {HotLinkLabelGainB, TrackBarGainB, UpDownGainB, "HotLinkLabelGainB", "Blue : NA",
          "TrackBarGainB", "UpDownGainB"}});
  group(GroupBoxDigital, "GroupBoxDigital", " Digital Gain ", 500, 2000, true,
        {{HotLinkLabelGainRDigital, TrackBarGainRDigital, UpDownGainRDigital,
          "HotLinkLabelGainRDigital", "Red : NA", "TrackBarGainRDigital", "UpDownGainRDigital"},
         {HotLinkLabelGainGDigital, TrackBarGainGDigital, UpDownGainGDigital,
          "HotLinkLabelGainGDigital", "Green : NA", "TrackBarGainGDigital", "UpDownGainGDigital"},
         {HotLinkLabelGainBDigital, TrackBarGainBDigital, UpDown1, "HotLinkLabelGainBDigital",
          "Blue : NA", "TrackBarGainBDigital", "UpDown1"}});
  HotLinkLabelRefreshForm = new THotLinkLabel("Refresh this Form", this);
  HotLinkLabelRefreshForm->setObjectName("HotLinkLabelRefreshForm");
  HotLinkLabelRefreshForm->OnClick = [this] { HotLinkLabelRefreshFormClick(); };
  layout->addWidget(HotLinkLabelRefreshForm);

  // Index 0, 1, 2 is red, green, blue here and in the constant tables above; the orders must stay
  // the same.
  AnalogBars = {TrackBarGainR, TrackBarGainG, TrackBarGainB};
  DigitalBars = {TrackBarGainRDigital, TrackBarGainGDigital, TrackBarGainBDigital};
  AnalogLabels = {HotLinkLabelGainR, HotLinkLabelGainG, HotLinkLabelGainB};
  DigitalLabels = {HotLinkLabelGainRDigital, HotLinkLabelGainGDigital, HotLinkLabelGainBDigital};
  const std::array<TUpDown*, 3> analogUpDowns = {UpDownGainR, UpDownGainG, UpDownGainB};
  const std::array<TUpDown*, 3> digitalUpDowns = {UpDownGainRDigital, UpDownGainGDigital, UpDown1};
  using Handler = void (TFormFloatGainRGB::*)();
  const Handler analogChange[3] = {&TFormFloatGainRGB::TrackBarGainRChange,
                                   &TFormFloatGainRGB::TrackBarGainGChange,
                                   &TFormFloatGainRGB::TrackBarGainBChange};
  const Handler digitalChange[3] = {&TFormFloatGainRGB::TrackBrGainRDigitalChange,
                                    &TFormFloatGainRGB::TrackBarGainGDigitalChange,
                                    &TFormFloatGainRGB::TrackBarGainBDigitalChange};
  for (int c = 0; c < 3; ++c) {
    QSlider* analog = AnalogBars[std::size_t(c)];
    QSlider* digital = DigitalBars[std::size_t(c)];
    const Handler onAnalog = analogChange[c];
    const Handler onDigital = digitalChange[c];
    QObject::connect(analog, &QSlider::valueChanged, [this, onAnalog] { (this->*onAnalog)(); });
    QObject::connect(digital, &QSlider::valueChanged, [this, onDigital] { (this->*onDigital)(); });
    // The arrows are a separate widget and setValue also works on a disabled slider, hence the
    // isEnabled test. Only the sign of d counts; one click moves one position, which is 0.001 of
    // analog gain.
    analogUpDowns[std::size_t(c)]->OnClick = [analog](int d) {
      if (analog->isEnabled()) analog->setValue(analog->value() + (d > 0 ? 1 : -1));
    };
    digitalUpDowns[std::size_t(c)]->OnClick = [digital](int d) {
      if (digital->isEnabled()) digital->setValue(digital->value() + (d > 0 ? 1 : -1));
    };
    AnalogLabels[std::size_t(c)]->OnClick = [this, c] { AnalogLabelClick(c); };
    DigitalLabels[std::size_t(c)]->OnClick = [this, c] { DigitalLabelClick(c); };
    // Wheel turns never move a slider.
    SwallowWheel(analog);
    SwallowWheel(digital);
  }
  FormCreate();
}

// Must run after the layout is filled, because the height comes from sizeHint. The window is then
// frozen at that size, at least 327 high.
void TFormFloatGainRGB::FormCreate() {
  adjustSize();
  resize(width(), std::max(327, sizeHint().height()));
  setFixedSize(size());
}

void TFormFloatGainRGB::Show() {
  show();
  raise();
}

void TFormFloatGainRGB::Close() {
  close();
}

void TFormFloatGainRGB::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored; they do not trigger a new round of gain probing.
  if (!event->spontaneous()) SyncWithCamera();
}

void TFormFloatGainRGB::wheelEvent(QWheelEvent* event) {
  // Accepting the event stops it from being passed on to the parent widget.
  event->accept();
}

// ---- Camera --------------------------------------------------------------------------------

float TFormFloatGainRGB::GetCameraProperty(ULONG property) {
  float value = 0;
  LONG flags = 0;
  if (!WrapBrcam || !WrapBrcam->GetProperty(CurrentCameraHandle, property, &value, &flags))
    return 0;
  return value;
}

bool TFormFloatGainRGB::SetCameraGain(ULONG property, float value) {
  float current = 0;
  LONG flags = 0;
  // The read comes first because SetProperty needs the property's flags; the value read is not
  // used. If it fails, nothing is written.
  if (!WrapBrcam || !WrapBrcam->GetProperty(CurrentCameraHandle, property, &current, &flags))
    return false;
  return WrapBrcam->SetProperty(CurrentCameraHandle, property, value, flags);
}

// ---- Sliders -------------------------------------------------------------------------------

void TFormFloatGainRGB::AnalogSliderChange(int c) {
  // Positions are thousandths of a gain: 1500 becomes 1.5.
  const float value = float(AnalogBars[std::size_t(c)]->value()) / 1000.0f;
  switch (c) {
    case 0:
      SetCameraGain(camprop::RedGain, value);
      break;
    case 1:
      // The sensor's two green properties get the same gain, so one slider serves both.
      SetCameraGain(camprop::Green1Gain, value);
      SetCameraGain(camprop::Green2Gain, value);
      break;
    default:
      SetCameraGain(camprop::BlueGain, value);
      break;
  }
  // The caption shows the gain read back, not the one requested, so it reveals what the camera
  // made of the write. A failed read shows 0.
  SetCaption(AnalogLabels[std::size_t(c)], GetCameraProperty(kReadProperty[c]));
}

void TFormFloatGainRGB::DigitalSliderChange(int c) {
  double f[3];
  // SetRawRGBFactors takes all three factors together, so the unchanged channels are read from
  // their sliders too. Only the changed channel is saved and relabelled.
  for (int i = 0; i < 3; ++i) f[i] = DigitalFactorOfPosition(DigitalBars[std::size_t(i)]->value());
  TFormRegistry::WriteInteger(kDigitalSetting[c], DigitalBars[std::size_t(c)]->value());
  SetCaption(DigitalLabels[std::size_t(c)], float(f[c]));
  SetRawRGBFactors(f[0], f[1], f[2]);
}

void TFormFloatGainRGB::AnalogLabelClick(int c) {
  // Without a known default (the range query failed) there is nothing to return to.
  if (!AnalogBars[std::size_t(c)]->isEnabled()) return;
  const float def = *kDefault[c];
  // kReadProperty names just the first green, so the second has to be written separately.
  if (c == 1) {
    SetCameraGain(camprop::Green1Gain, def);
    SetCameraGain(camprop::Green2Gain, def);
  } else {
    SetCameraGain(kReadProperty[c], def);
  }
  // The writes above bypass the slider; this moves it to the new gain and refreshes the caption.
  SyncWithCamera();
}

void TFormFloatGainRGB::DigitalLabelClick(int c) {
  // The move itself triggers DigitalSliderChange, which saves and applies the factor. At 1000
  // already, no signal is sent and nothing is written.
  DigitalBars[std::size_t(c)]->setValue(1000);
}

void TFormFloatGainRGB::HotLinkLabelRefreshFormClick() {
  SyncWithCamera();
}

// ---- Synchronisation -----------------------------------------------------------------------

void TFormFloatGainRGB::InitAnalogRanges() {
  if (AnalogRangesInitialised) return;
  // Set before the queries, so a channel whose query fails is not asked again until the flag is
  // cleared. It keeps its disabled slider and the constructor's range.
  AnalogRangesInitialised = true;
  for (int c = 0; c < 3; ++c) {
    float min = 0, max = 0, def = 0;
    LONG flags = 0;
    if (!WrapBrcam || !WrapBrcam->PropertyRange(0, kReadProperty[c], &min, &max, &def, &flags))
      continue;
    QSlider* bar = AnalogBars[std::size_t(c)];
    // A new range can clamp the current position and emit valueChanged, which would write a gain
    // to the camera. With a minimum of 1.5, position 1000 would jump to 1500.
    const QSignalBlocker quiet(bar);
    bar->setRange(int(std::trunc(double(min) * 1000)), int(std::trunc(double(max) * 1000)));
    // An enabled slider also tells AnalogLabelClick that a default is known.
    bar->setEnabled(true);
    *kDefault[c] = def;
  }
}

void TFormFloatGainRGB::InitDigitalSliders() {
  if (DigitalSlidersInitialised) return;
  DigitalSlidersInitialised = true;
  const bool snapshot = FormMain && FormMain->HasSnapshotMode(CameraModelId);
  for (int c = 0; c < 3; ++c) {
    QSlider* bar = DigitalBars[std::size_t(c)];
    if (snapshot) {
      bar->setValue(1000);
      bar->setEnabled(false);
    } else {
      // Signals stay on, so a position that differs is applied at once. From 1000 each, stored
      // values 1200, 1000 and 800 give two updates: one with red alone changed, then one with all
      // three in place.
      bar->setValue(TFormRegistry::ReadIntegerDef(kDigitalSetting[c], 1000));
    }
  }
}

void TFormFloatGainRGB::ReadDigitalFactors() {
  double f[3] = {1, 1, 1};
  // All three factors are fetched before any slider moves, because a move makes
  // DigitalSliderChange write the whole set back from the slider positions.
  GetRawRGBFactors(&f[0], &f[1], &f[2]);
  for (int c = 0; c < 3; ++c) {
    QSlider* bar = DigitalBars[std::size_t(c)];
    bar->setValue(DigitalPositionOfFactor(f[c]));
    // The labels show the factors also when no slider moved.
    SetCaption(DigitalLabels[std::size_t(c)], float(DigitalFactorOfPosition(bar->value())));
  }
}

void TFormFloatGainRGB::SyncWithCamera() {
  // The camera's analog gains as they are now.
  float read[3];
  // Taken first, since the probing below overwrites the camera's gains and these are the targets
  // it has to match.
  for (int c = 0; c < 3; ++c) read[c] = GetCameraProperty(kReadProperty[c]);
  // Ranges, digital sliders and their factors.
  InitAnalogRanges();
  InitDigitalSliders();
  ReadDigitalFactors();
  // Green is probed on property 43 alone; the slider then writes both greens.
  for (int c = 0; c < 3; ++c) {
    const ULONG property = kReadProperty[c];
    // The search gets one callback that writes a trial gain and one that reads the result back, so
    // the camera's own rounding decides which position is closest.
    const int kept = ClosestGainPosition(
        read[c], [&](float gain) { SetCameraGain(property, gain); },
        [&] { return GetCameraProperty(property); });
    QSlider* bar = AnalogBars[std::size_t(c)];
    const int before = bar->value();
    bar->setValue(kept);
    // When setValue leaves the position unchanged, no signal is sent. The direct call then
    // replaces the last trial gain with the slider's gain, sets the second green and updates the
    // caption.
    if (bar->value() == before) AnalogSliderChange(c);
  }
}

// ---- Settings ------------------------------------------------------------------------------

void TFormFloatGainRGB::SaveGains() {
  // Without a readable camera GetCameraProperty would return 0, and those zeros would replace the
  // stored gains.
  if (CurrentCameraHandle == 0 || !WrapBrcam || !WrapBrcam->QueryCurrentExternInterface()) return;
  for (int c = 0; c < 3; ++c)
    TFormRegistry::WriteFloat(kRealGain[c], GetCameraProperty(kReadProperty[c]));
  // The overall gain is stored in thousandths, with further digits cut off: 2.5 becomes 2500.
  TFormRegistry::WriteInteger("TrackBarGain",
                              int(std::trunc(double(GetCameraProperty(camprop::Gain)) * 1000)));
  for (int c = 0; c < 3; ++c)
    TFormRegistry::WriteInteger(kDigitalSetting[c], DigitalBars[std::size_t(c)]->value());
}

void TFormFloatGainRGB::RestoreGains() {
  for (int c = 0; c < 3; ++c) {
    float stored = 0;
    const bool present = TFormRegistry::ReadFloat(kRealGain[c], stored);
    const std::optional<float> gain = RestoredGain(present, stored);
    // When RestoredGain yields no value, the camera keeps the gain it has for this channel.
    if (!gain) continue;
    if (c == 1) {
      SetCameraGain(camprop::Green1Gain, *gain);
      SetCameraGain(camprop::Green2Gain, *gain);
    } else {
      SetCameraGain(kReadProperty[c], *gain);
    }
  }
  // Applies the stored digital positions without the window having been shown. The analog sliders
  // are left alone until the next SyncWithCamera.
  InitDigitalSliders();
}

void TFormFloatGainRGB::ResetDigitalGains() {
  for (QSlider* bar : DigitalBars) bar->setValue(1000);
}

void ResetCameraWindowsState() {
  // Only module variables change here. An existing form keeps its slider positions and enabled
  // states, and its next SyncWithCamera runs both initialisations again.
  DefaultGainR = DefaultGainG = DefaultGainB = 0;
  AnalogRangesInitialised = false;
  DigitalSlidersInitialised = false;
  CmMatrix = IdentityColorMatrix;
  CmBaseMatrix = IdentityColorMatrix;
}
