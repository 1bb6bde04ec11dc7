/*
 * Builds the floating image-settings window, six sliders wired from one table plus the still-image
 * buttons, and the main-window code that shows, hides and places it. Arrows and label clicks
 * merely move a bar; its valueChanged handler stores the position and writes the camera property
 * or, for gamma, rebuilds the lookup tables. InitCameraControls must run once the camera can
 * report its ranges, since the bars are disabled until then. Wheel turns and still-image commands
 * are passed on to FormMain, and ShowCameraToolbar keeps the window, the check marks and the
 * stored visibility in step.
 */
#include "viewer/camera/Unitmainfloat.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "platform/vcl/Screen.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitrawlut.h"

TFormMainFloat* FormMainFloat = nullptr;

namespace {

// One row per slider: the object names and start caption of its widgets, the registry name of its
// position, the camera property and the handlers.
struct SliderInfo {
  const char* label;
  const char* caption;
  const char* bar;
  const char* upDown;
  const char* setting;
  int property;  // -1: the software gamma
  // Member pointers let the constructor's loop connect each slider to its own named handlers.
  void (TFormMainFloat::*upDownClick)(int);
  void (TFormMainFloat::*labelClick)();
};

// Rows must stand in the order of the FloatSlider values, because Info() uses the value as an
// index. A row out of place would connect a bar to another property.
constexpr SliderInfo kSliders[FloatSliderCount] = {
    {"HotLinkLabelContrast", "Contrast : NA", "TrackBarContrast", "UpDownContrast",
     "TrackBarContrast", int(camprop::Contrast), &TFormMainFloat::UpDownContrastClick,
     &TFormMainFloat::HotLinkLabelContrastClick},
    {"HotLinkLabelBrightness", "Brightness : NA", "TrackBarBrightness", "UpDownBrightness",
     "TrackBarBrightness", int(camprop::Brightness), &TFormMainFloat::UpDownBrightnessClick,
     &TFormMainFloat::HotLinkLabelBrightnessClick},
    {"HotLinkLabelGamma", "Gamma : NA", "TrackBarGamma", "UpDownGamma", "TrackBarGamma", -1,
     &TFormMainFloat::UpDownGammaClick, &TFormMainFloat::HotLinkLabelGammaClick},
    {"HotLinkLabelHue", "Hue : NA", "TrackBarHue", "UpDownHue", "TrackBarHue", int(camprop::Hue),
     &TFormMainFloat::UpDownHueClick, &TFormMainFloat::HotLinkLabelHueClick},
    {"HotLinkLabelSaturation", "Saturation : NA", "TrackBarSaturation", "UpDownSaturation",
     "TrackBarSaturation", int(camprop::Saturation), &TFormMainFloat::UpDownSaturationClick,
     &TFormMainFloat::HotLinkLabelSaturationClick},
    {"HotLinkLabelGain", "Gain : NA", "TrackBarGain", "UpDownGain", "TrackBarGain",
     int(camprop::Gain), &TFormMainFloat::UpDownGainClick, &TFormMainFloat::HotLinkLabelGainClick},
};

const SliderInfo& Info(FloatSlider s) {
  return kSliders[std::size_t(s)];
}

}  // namespace

// Creates all widgets and connections without needing a camera. The sliders' ranges, apart from
// the presets for gamma and gain, come later from InitCameraControls.
TFormMainFloat::TFormMainFloat(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormMainFloat");
  setWindowTitle("Image Menu");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(1);

  for (int i = 0; i < FloatSliderCount; ++i) {
    const FloatSlider s = FloatSlider(i);
    const SliderInfo& info = Info(s);
    auto* label = new THotLinkLabel(info.caption, this);
    label->setObjectName(info.label);
    auto* row = new QHBoxLayout;
    auto* bar = new QSlider(Qt::Horizontal, this);
    bar->setObjectName(info.bar);
    // A disabled bar also stops UpDownClick and HotLinkLabelClick, so nothing is sent before the
    // range is known.
    bar->setEnabled(false);
    auto* upDown = new TUpDown(info.upDown, this);
    row->addWidget(bar, 1);
    row->addWidget(upDown);
    layout->addWidget(label);
    layout->addLayout(row);
    // The arrays serve code that handles the sliders by index; the switch below fills the named
    // members for code that addresses one slider.
    bars_[std::size_t(i)] = bar;
    labels_[std::size_t(i)] = label;
    upDown->OnClick = [this, click = info.upDownClick](int delta) { (this->*click)(delta); };
    // The wheel zooms the live view, also over a slider.
    SwallowWheel(bar, [](int delta) {
      if (FormMain) FormMain->FormMouseWheel(delta);
    });
    // OnClick does not pass a mouse button, and gamma has to tell left from right, so its label
    // also listens to the press.
    if (s == FloatSlider::Gamma)
      label->OnMouseDown = [this](Qt::MouseButton b) { HotLinkLabelGammaMouseDown(b); };
    label->OnClick = [this, click = info.labelClick] { (this->*click)(); };
    switch (s) {
      case FloatSlider::Contrast:
        HotLinkLabelContrast = label, TrackBarContrast = bar, UpDownContrast = upDown;
        break;
      case FloatSlider::Brightness:
        HotLinkLabelBrightness = label, TrackBarBrightness = bar, UpDownBrightness = upDown;
        break;
      case FloatSlider::Gamma:
        HotLinkLabelGamma = label, TrackBarGamma = bar, UpDownGamma = upDown;
        break;
      case FloatSlider::Hue:
        HotLinkLabelHue = label, TrackBarHue = bar, UpDownHue = upDown;
        break;
      case FloatSlider::Saturation:
        HotLinkLabelSaturation = label, TrackBarSaturation = bar, UpDownSaturation = upDown;
        break;
      case FloatSlider::Gain:
        HotLinkLabelGain = label, TrackBarGain = bar, UpDownGain = upDown;
        break;
    }
  }
  HotLinkLabelGamma->setToolTip("Click for default value, right-click to set to 0.5");
  TrackBarGamma->setRange(0, 10000);
  // Set before valueChanged is connected, so these presets neither overwrite the stored positions
  // nor reach the camera.
  TrackBarGamma->setValue(2000);
  TrackBarGain->setRange(0, 10000);
  TrackBarGain->setValue(1000);

  QObject::connect(TrackBarContrast, &QSlider::valueChanged, [this] { TrackBarContrastChange(); });
  QObject::connect(TrackBarBrightness, &QSlider::valueChanged,
                   [this] { TrackBarBrightnessChange(); });
  QObject::connect(TrackBarGamma, &QSlider::valueChanged, [this] { TrackBarGammaChange(); });
  QObject::connect(TrackBarHue, &QSlider::valueChanged, [this] { TrackBarHueChange(); });
  QObject::connect(TrackBarSaturation, &QSlider::valueChanged,
                   [this] { TrackBarSaturationChange(); });
  QObject::connect(TrackBarGain, &QSlider::valueChanged, [this] { TrackBarGainChange(); });

  HotLinkLabelGainRGB = new THotLinkLabel("Gain RGB >>", this);
  HotLinkLabelGainRGB->setObjectName("HotLinkLabelGainRGB");
  HotLinkLabelGainRGB->setAlignment(Qt::AlignRight);
  HotLinkLabelGainRGB->OnClick = [this] { HotLinkLabelGainRGBClick(); };
  layout->addWidget(HotLinkLabelGainRGB);

  // The cancel button lies under the grab button; hiding the grab reveals it.
  auto* buttons = new QGridLayout;
  UpDownQuality = new TUpDown("UpDownQuality", this);
  UpDownQuality->setToolTip("Select resolution.");
  UpDownQuality->OnClick = [this](int delta) { UpDownQualityClick(delta); };
  BitBtnCancelBuildHighResImage = new QPushButton("Cancel", this);
  BitBtnCancelBuildHighResImage->setObjectName("BitBtnCancelBuildHighResImage");
  // Created after the cancel button and therefore stacked above it in the cell they share.
  // Creating them the other way round would put Cancel on top.
  BitBtnGrabHiRes =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "Grab", this);
  BitBtnGrabHiRes->setObjectName("BitBtnGrabHiRes");
  BitBtnGrabHiRes->setToolTip("Capture high resolution still image");
  BitBtnOutputWindow =
      new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), "", this);
  BitBtnOutputWindow->setObjectName("BitBtnOutputWindow");
  BitBtnOutputWindow->setToolTip("View high resolution still image");
  buttons->addWidget(UpDownQuality, 0, 0);
  buttons->addWidget(BitBtnCancelBuildHighResImage, 0, 1);
  buttons->addWidget(BitBtnGrabHiRes, 0, 1);
  buttons->addWidget(BitBtnOutputWindow, 0, 2);
  buttons->setColumnStretch(1, 1);
  layout->addLayout(buttons);
  QObject::connect(BitBtnGrabHiRes, &QPushButton::clicked, [this] { BitBtnGrabHiResClick(); });
  QObject::connect(BitBtnCancelBuildHighResImage, &QPushButton::clicked,
                   [this] { BitBtnCancelBuildHighResImageClick(); });
  QObject::connect(BitBtnOutputWindow, &QPushButton::clicked,
                   [this] { BitBtnOutputWindowClick(); });

  LabelFrameRate = new QLabel("?fps", this);
  LabelFrameRate->setObjectName("LabelFrameRate");
  LabelFrameRate->setAlignment(Qt::AlignRight);
  layout->addWidget(LabelFrameRate);
  SpeedButton4 = new QToolButton(this);
  SpeedButton4->setObjectName("SpeedButton4");
  SpeedButton4->hide();
  QObject::connect(SpeedButton4, &QToolButton::clicked, [this] { SpeedButton4Click(); });
  LabelInvisible = new QLabel(this);
  LabelInvisible->setObjectName("LabelInvisible");
  LabelInvisible->hide();

  setMinimumWidth(204);
  // Has to come last, because FormCreate uses LabelFrameRate.
  FormCreate();
}

void TFormMainFloat::FormCreate() {
  // Stays above the main window's content (an owned tool window).
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // The frame-rate label appears for modes 3 and 4; with no stored mode the default 0 hides it.
  const int mode = TFormRegistry::ReadIntegerDef("OptimizeFramerate", 0);
  LabelFrameRate->setVisible(mode == 3 || mode == 4);
}

// Gives each slider its range, restores its stored position and sends that to the camera. A slider
// whose property range cannot be read is skipped and stays as it was, which after construction
// means disabled.
void TFormMainFloat::InitCameraControls(int /*camera*/) {
  for (int i = 0; i < FloatSliderCount; ++i) {
    const FloatSlider s = FloatSlider(i);
    const SliderInfo& info = Info(s);
    float min = 0, max = 0, def = 0;
    LONG flags = 0;
    // Gamma has property -1 and so skips the camera query: it is set up with zero limits passed to
    // FloatSliderSetup and works without a camera.
    if (info.property >= 0 &&
        !(WrapBrcam && WrapBrcam->PropertyRange(0, ULONG(info.property), &min, &max, &def, &flags)))
      continue;
    const SliderSetup setup = FloatSliderSetup(s, min, max, def, CameraModelId);
    // Kept for HotLinkLabelClick, which returns the bar to this position. It also serves as the
    // start position when nothing is stored.
    SliderDefaultPositions[std::size_t(i)] = setup.defaultPosition;
    const int stored = TFormRegistry::ReadIntegerDef(info.setting, setup.defaultPosition);
    QSlider* bar = Bar(s);
    {
      // setRange may clamp the old position and setValue may move it again. Blocked, neither
      // reaches the handler, and the switch below sends the final position once.
      const QSignalBlocker quiet(bar);
      bar->setRange(setup.minimum, setup.maximum);
      bar->setEnabled(true);
      bar->setValue(stored);
    }
    // The change handler sends the value even when the position did not move.
    switch (s) {
      case FloatSlider::Contrast:
        TrackBarContrastChange();
        break;
      case FloatSlider::Brightness:
        TrackBarBrightnessChange();
        break;
      case FloatSlider::Gamma:
        TrackBarGammaChange();
        break;
      case FloatSlider::Hue:
        TrackBarHueChange();
        break;
      case FloatSlider::Saturation:
        TrackBarSaturationChange();
        break;
      case FloatSlider::Gain:
        TrackBarGainChange();
        // The snapshot window gets the slider's limits, except that for HighGainModel the lower
        // limit is 1.5 instead of the camera's minimum.
        if (FormSnapshot)
          FormSnapshot->SetGainRange(camprop::Gain, CameraModelId == HighGainModel ? 1.5f : min,
                                     max);
        break;
    }
  }
  // The exposure range goes the same way (the snapshot window keeps only the gain's).
  float min = 0, max = 0, def = 0;
  LONG flags = 0;
  if (FormSnapshot && WrapBrcam &&
      WrapBrcam->PropertyRange(0, camprop::Exposure, &min, &max, &def, &flags))
    FormSnapshot->SetGainRange(camprop::Exposure, min, max);
}

// ---- Sliders -------------------------------------------------------------------------------

void TFormMainFloat::PropertySliderChange(FloatSlider s) {
  // Shared by the five camera properties. Gamma must not come here, since its property of -1 would
  // be cast to a huge unsigned number.
  const SliderInfo& info = Info(s);
  QSlider* bar = Bar(s);
  // Stored before the camera is asked, so a position chosen without a camera is restored by the
  // next InitCameraControls.
  TFormRegistry::WriteInteger(info.setting, bar->value());
  const float value = SliderValue(bar->value());
  // The gain's caption follows the bar even without a camera. The other captions change only after
  // the property could be read, and show NA until then.
  if (s == FloatSlider::Gain) SetCaption(Label(s), value);
  float current = 0;
  LONG flags = 0;
  // Read for the flags, which go back unchanged with the new value; the current value itself is
  // not used.
  if (!WrapBrcam || !WrapBrcam->GetProperty(0, ULONG(info.property), &current, &flags)) return;
  WrapBrcam->SetProperty(0, ULONG(info.property), value, flags);
  if (s != FloatSlider::Gain) SetCaption(Label(s), value);
}

void TFormMainFloat::TrackBarContrastChange() {
  PropertySliderChange(FloatSlider::Contrast);
}
void TFormMainFloat::TrackBarBrightnessChange() {
  PropertySliderChange(FloatSlider::Brightness);
}
void TFormMainFloat::TrackBarHueChange() {
  PropertySliderChange(FloatSlider::Hue);
}
void TFormMainFloat::TrackBarSaturationChange() {
  PropertySliderChange(FloatSlider::Saturation);
}
void TFormMainFloat::TrackBarGainChange() {
  PropertySliderChange(FloatSlider::Gain);
}

// Gamma is applied in software: the position is stored and the lookup tables are rebuilt, with no
// camera property involved.
void TFormMainFloat::TrackBarGammaChange() {
  TFormRegistry::WriteInteger("TrackBarGamma", TrackBarGamma->value());
  const float gamma = SliderValue(TrackBarGamma->value());
  BuildRawLUTs(gamma, 1.0, 0);
  SetCaption(HotLinkLabelGamma, gamma);
}

void TFormMainFloat::UpDownContrastClick(int delta) {
  UpDownClick(FloatSlider::Contrast, delta);
}
void TFormMainFloat::UpDownBrightnessClick(int delta) {
  UpDownClick(FloatSlider::Brightness, delta);
}
void TFormMainFloat::UpDownGammaClick(int delta) {
  UpDownClick(FloatSlider::Gamma, delta);
}
void TFormMainFloat::UpDownHueClick(int delta) {
  UpDownClick(FloatSlider::Hue, delta);
}
void TFormMainFloat::UpDownSaturationClick(int delta) {
  UpDownClick(FloatSlider::Saturation, delta);
}
void TFormMainFloat::UpDownGainClick(int delta) {
  UpDownClick(FloatSlider::Gain, delta);
}

void TFormMainFloat::UpDownClick(FloatSlider s, int delta) {
  QSlider* bar = Bar(s);
  // setValue also works on a disabled slider, so without this test an arrow would send a value
  // before the range is known.
  if (!bar->isEnabled()) return;
  // Only the sign of delta counts: 3 moves the bar up by one and -3 down by one. At either end
  // QSlider clamps, and no change is sent.
  bar->setValue(bar->value() + (delta > 0 ? 1 : -1));
}

void TFormMainFloat::HotLinkLabelContrastClick() {
  HotLinkLabelClick(FloatSlider::Contrast);
}
void TFormMainFloat::HotLinkLabelBrightnessClick() {
  HotLinkLabelClick(FloatSlider::Brightness);
}
void TFormMainFloat::HotLinkLabelHueClick() {
  HotLinkLabelClick(FloatSlider::Hue);
}
void TFormMainFloat::HotLinkLabelSaturationClick() {
  HotLinkLabelClick(FloatSlider::Saturation);
}
void TFormMainFloat::HotLinkLabelGainClick() {
  HotLinkLabelClick(FloatSlider::Gain);
}

void TFormMainFloat::HotLinkLabelClick(FloatSlider s) {
  if (!Bar(s)->isEnabled()) return;
  // When the bar already stands at its default, valueChanged is not emitted and nothing is
  // written.
  Bar(s)->setValue(SliderDefaultPositions[std::size_t(s)]);
}

void TFormMainFloat::HotLinkLabelGammaMouseDown(Qt::MouseButton button) {
  // Position 500 is the 0.5 of the label's tool tip, and any button other than the right one gives
  // 1000. If the position changes, TrackBarGammaChange does the rest.
  TrackBarGamma->setValue(button == Qt::RightButton ? 500 : 1000);
}

// ---- Buttons -------------------------------------------------------------------------------

void TFormMainFloat::HotLinkLabelGainRGBClick() {
  if (FormFloatGainRGB) FormFloatGainRGB->Show();
}

void TFormMainFloat::UpDownQualityClick(int delta) {
  if (!FormMain) return;
  // Passing -1 asks for the current index. Stepping down from index 0 passes -1 again, which is
  // the same query.
  const int index = FormMain->SetCaptureResolution(-1);
  FormMain->SetCaptureResolution(index + (delta > 0 ? 1 : -1));
}

void TFormMainFloat::BitBtnGrabHiResClick() {
  // Goes through the menu's action, so button and menu share one path, and a disabled action
  // ignores the button too.
  if (FormMain && FormMain->GrabHiResImage1) FormMain->GrabHiResImage1->trigger();
}

void TFormMainFloat::BitBtnOutputWindowClick() {
  // "Show" of the high-resolution menu opens the still-image window.
  if (FormMain && FormMain->ShowHighResImage1) FormMain->ShowHighResImage1->trigger();
}

void TFormMainFloat::BitBtnCancelBuildHighResImageClick() {
  if (FormMain) FormMain->CancelHighResBuild();
  // Showing the grab button again covers the cancel button beneath it, and the resolution arrows
  // come back with it.
  BitBtnGrabHiRes->show();
  UpDownQuality->show();
}

void TFormMainFloat::SpeedButton4Click() {
  if (FormMain && FormMain->Toolbar1) FormMain->ShowCameraToolbar(!FormMain->Toolbar1->isChecked());
  hide();
}

void TFormMainFloat::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // While the application shuts down the window also closes. Going on would store it as hidden,
  // and the next start would not show it.
  if (ApplicationClosing) return;
  FormClose();
}

void TFormMainFloat::FormClose() {
  // A visible window has Toolbar1 checked, so the negation hides it, clears the marks and stores
  // the choice, just as the menu item would.
  if (FormMain && FormMain->Toolbar1) FormMain->ShowCameraToolbar(!FormMain->Toolbar1->isChecked());
}

void TFormMainFloat::wheelEvent(QWheelEvent* event) {
  // Handled here in full: the vertical angle, commonly 120 per notch, goes on to the main window's
  // zoom.
  event->accept();
  FormMouseWheel(event->angleDelta().y());
}

void TFormMainFloat::FormMouseWheel(int delta) {
  if (FormMain) FormMain->FormMouseWheel(delta);
}

// ---- The main window's items of the camera tool windows --------------------------------------

void TFormMain::BuildCameraWindowItems() {
  Histogram1 = new QAction("Histogram and Profile", this);
  Histogram1->setObjectName("Histogram1");
  Histogram1->setCheckable(true);
  Histogram1->setShortcut(QKeySequence("Ctrl+F1"));
  const QList<QAction*> items = View1->actions();
  // The new item goes right after Toolbar1: at index 2 of 5 it is inserted before items[3]. When
  // Toolbar1 is last or not in the menu, the null pointer makes insertAction append it.
  const qsizetype at = items.indexOf(Toolbar1);
  View1->insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, Histogram1);
  ConnectClick(Menu1, [this] { Menu1Click(); });
  ConnectClick(Toolbar1, [this] { Toolbar1Click(); });
  QObject::connect(ToolButtonCameraToolbarVisible, &QToolButton::clicked, this,
                   &TFormMain::ToolButtonCameraToolbarVisibleClick);
  ConnectClick(Histogram1, [this] { Histogram1Click(); });
  QObject::connect(ToolButtonHistogram, &QToolButton::clicked, this,
                   &TFormMain::ToolButtonHistogramClick);
}

void TFormMain::Menu1Click() {
  ShowCameraToolbar(!Menu1->isChecked());
}

void TFormMain::Toolbar1Click() {
  ShowCameraToolbar(!Toolbar1->isChecked());
}

void TFormMain::ToolButtonCameraToolbarVisibleClick() {
  // Asks Toolbar1 and not the button, whose own check state may already have changed with the
  // click.
  ShowCameraToolbar(!Toolbar1->isChecked());
}

// Sets both menu items, the tool button and the registry together, so they cannot disagree. The
// choice is stored even when the window does not exist yet. setChecked emits neither triggered nor
// clicked, so the handlers are not entered again.
void TFormMain::ShowCameraToolbar(bool show) {
  for (QAction* item : {Menu1, Toolbar1}) item->setChecked(show);
  ToolButtonCameraToolbarVisible->setChecked(show);
  TFormRegistry::WriteInteger("ToolbarVisible", show ? 1 : 0);
  if (!show) {
    ShowToolWindow(FormMainFloat, false);
    return;
  }
  // Placed over the live image, relative to the preview panel.
  auto place = [this] {
    // The panel's top left corner in screen coordinates, or the main window's position without a
    // panel. With the panel at (100, 80) this window goes to (110, 130) and the RGB gain window to
    // (360, 330), after which each is kept on the screen.
    const QPoint origin = PanelPreview ? PanelPreview->mapToGlobal(QPoint(0, 0)) : pos();
    if (FormFloatGainRGB) {
      FormFloatGainRGB->move(origin + QPoint(260, 250));
      vcl::KeepOnScreen(FormFloatGainRGB);
    }
    if (FormMainFloat) {
      FormMainFloat->move(origin + QPoint(10, 50));
      vcl::KeepOnScreen(FormMainFloat);
    }
  };
  // Without this window there is nothing to show, but an existing RGB gain window still gets its
  // place.
  if (!FormMainFloat) {
    place();
    return;
  }
  // The callbacks hold copies of place, because the inner one may run after this method has
  // returned.
  ShowToolWindow(FormMainFloat, true, [this, place] {
    place();
    // Shown before the window manager has framed the main window (the
    // start-up), they are placed again once the live image lies where the
    // frame puts it.
    vcl::WhenFramed(this, FormMainFloat, [place] {
      // By the time this runs the window may have been hidden or destroyed, so both are tested
      // again.
      if (FormMainFloat && FormMainFloat->isVisible()) place();
    });
  });
}
