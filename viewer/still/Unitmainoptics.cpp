// TFormMain: the optics presets and the magnification they give, its
// calibration from a ruler drawn in the live view, the "Magnification" menu
// (scale-bar style, DPI option, ruler font) and the stamp options of the
// "Image" menu.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Opticspresets.h"
#include "viewer/still/Unitsuperimage.h"

// Holds the optics state and the menus that go with it. The two combo boxes feed
// ApplyMagnification, which multiplies their factors and passes the product to ShowMagnification,
// where CurrentMagnification and the group title are updated. Menu clicks are written to the
// settings at once, and LoadOpticsSettings restores them, so it has to run after
// BuildOpticsControls has created the actions and combos. Calibration takes two steps:
// Calibrate4Click enters ruler mode, then CalibrateMagnification turns a ruler length into a
// stored factor.
float CurrentMagnification = 1.0f;
float RulerLengthPixels = 0.0f;
int CalibrationState = 0;

namespace {

// Until the calibration dialog is part of the viewer no calibration can be
// entered: the dialog counts as cancelled.
int NoCalibrationDialog() {
  // CalibrateMagnification accepts only 1, so this value makes it return false before any
  // calibration setting is written.
  return 2;
}

// The combo's item index, or -1 when its text was typed in.
int ComboIndex(const QComboBox* combo) {
  // Editing the text of an editable combo can leave its current index on the old item, so the
  // index counts only while that item's text equals the shown text. With "4" selected and "4.2"
  // typed over it, the result is -1.
  const int index = combo->currentIndex();
  return index >= 0 && combo->itemText(index) == combo->currentText() ? index : -1;
}

}  // namespace

// Replaceable hook that CalibrateMagnification calls without a null check, so it must always point
// to a function. A return value of 1 means accepted; anything else means cancelled.
int (*RunMagnificationCalibrationDialog)() = NoCalibrationDialog;

// Puts the globals back to their starting values, including the dialog hook, so a replacement
// installed earlier does not survive the reset. Settings and controls are not touched.
void ResetOpticsState() {
  CurrentMagnification = 1.0f;
  RulerLengthPixels = 0.0f;
  CalibrationState = 0;
  RunMagnificationCalibrationDialog = NoCalibrationDialog;
}

// Creates the controls and actions and connects them, without reading any stored values. The menus
// and tool buttons it extends, such as HighResolutionImage1, File1, Enginnering1 and
// ToolButtonOpticsCalibrate, must already exist.
void TFormMain::BuildOpticsControls() {
  // The two factors in the tool bar's "Magnification" group.
  auto* layout = new QHBoxLayout(GroupBoxMagnification);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(2);
  auto combo = [&](QComboBox*& target, const char* name, const char* hint) {
    target = new QComboBox(GroupBoxMagnification);
    target->setObjectName(name);
    target->setEditable(true);
    target->setMaxVisibleItems(20);
    target->setToolTip(hint);
    layout->addWidget(target);
    // Both combos call the same handler because the magnification is the product of the two, so a
    // change in either one needs both to be read again.
    QObject::connect(target, &QComboBox::currentTextChanged,
                     [this] { ComboBoxMagnification2Change(); });
  };
  combo(ComboBoxMagnification1, "ComboBoxMagnification1", "Magnification 1");
  combo(ComboBoxMagnification2, "ComboBoxMagnification2", "Magnification 2");
  {
    // Filling an empty combo selects its first item and would signal a text change.
    // ApplyMagnification would then overwrite the stored indexes before LoadOpticsSettings has
    // read them.
    const QSignalBlocker block(ComboBoxMagnification1);
    ComboBoxMagnification1->addItems({"1", "1.5", "2", "4", "5", "10"});
  }

  // The "Magnification" menu, before "Settings".
  Magnification1 = new QMenu("Magnification", this);
  Magnification1->setObjectName("Magnification1");
  Magnification1->menuAction()->setObjectName("Magnification1");
  // With a null position insertMenu appends, so the menu ends up last in the bar when there is no
  // Settings menu.
  menuBar()->insertMenu(Settings1 ? Settings1->menuAction() : nullptr, Magnification1);
  auto item = [](QMenu* parent, QAction*& target, const char* name, const char* caption,
                     bool checkable = false) {
    target = parent->addAction(QString::fromUtf8(caption));
    target->setObjectName(name);
    target->setCheckable(checkable);
  };
  item(Magnification1, Calibrate4, "Calibrate4", "Magnification Calibrate");
  Calibrate4->setShortcut(QKeySequence("Ctrl+M"));
  QObject::connect(Calibrate4, &QAction::triggered, [this] { Calibrate4Click(); });
  QObject::connect(ToolButtonOpticsCalibrate, &QToolButton::clicked, [this] { Calibrate4Click(); });

  InsertCalibrationBarinImages1 = Magnification1->addMenu("Insert Calibration Bar in Images...");
  InsertCalibrationBarinImages1->setObjectName("InsertCalibrationBarinImages1");
  // An action group is exclusive by default, so checking one bar style unchecks the previous one.
  auto* bars = new QActionGroup(this);
  struct Bar {
    QAction** target;
    const char* name;
    const char* caption;
  };
  // The position in this table is the style number stored as MagCalInsert. The switch in
  // LoadOpticsSettings and the array in CalibrationBarClick must keep the same order.
  const Bar list[] = {{&NoneCalibrationBar, "NoneCalibrationBar", "None"},
                      {&DashedCalibrationBar, "DashedCalibrationBar", "Dashed Bar (Black and white)"},
                      {&ColoredCalibrationBar, "ColoredCalibrationBar", "Color Bar (Font color)"},
                      {&LineCalibrationBar, "LineCalibrationBar", "Color Line (Font color)"}};
  for (int style = 0; style < 4; ++style) {
    item(InsertCalibrationBarinImages1, *list[style].target, list[style].name, list[style].caption,
         true);
    bars->addAction(*list[style].target);
    QObject::connect(*list[style].target, &QAction::triggered,
                     [this, style] { CalibrationBarClick(style); });
  }
  item(Magnification1, MagCalGraphicsColor1, "MagCalGraphicsColor1", "Graphics Color");
  MagCalGraphicsColor1->setVisible(false);
  QObject::connect(MagCalGraphicsColor1, &QAction::triggered, [] {
    // The window is looked up when the item is clicked, not when the menu is built, so
    // FormSuperImage may be created later. Without it the click does nothing.
    if (FormSuperImage && FormSuperImage->Color1) FormSuperImage->Color1->trigger();
  });
  item(Magnification1, RulerFont1, "RulerFont1", "Ruler and Stamp Font");
  item(Magnification1, AddDPIinformationonSaveImage, "AddDPIinformationonSaveImage",
       "Embed DPI information in Image", true);
  QObject::connect(AddDPIinformationonSaveImage, &QAction::triggered,
                   [this] { AddDPIinformationonSaveImageClick(); });
  item(Magnification1, MeasureDistance1, "MeasureDistance1", "Measure Distance");
  MeasureDistance1->setShortcut(QKeySequence("Ctrl+Alt+M"));
  MeasureDistance1->setVisible(false);
  MeasureDistance1->setEnabled(false);
  // Hidden: in no menu, reached by its shortcut (it does nothing).
  ZeissMTB1 = AddHiddenItem(this, "ZeissMTB1", "Zeiss Microscope Interface", "Ctrl+Alt+Z");

  // Stamps burnt into captured images, in the "Image" menu.
  item(HighResolutionImage1, AddStaticTexttoImages1, "AddStaticTexttoImages1",
       "Add Static Text to Images", true);
  item(HighResolutionImage1, AddDatetoImages1, "AddDatetoImages1", "Add Date stamp to Images",
       true);
  item(HighResolutionImage1, AddTimestamptoImages1, "AddTimestamptoImages1",
       "Add Time stamp to Images", true);
  QObject::connect(AddStaticTexttoImages1, &QAction::triggered,
                   [this] { AddStaticTexttoImages1Click(); });
  QObject::connect(AddDatetoImages1, &QAction::triggered, [this] { AddDatetoImages1Click(); });
  QObject::connect(AddTimestamptoImages1, &QAction::triggered,
                   [this] { AddTimestamptoImages1Click(); });
  item(HighResolutionImage1, Font1, "Font1", "Ruler and Stamp Font");
  // The same command sits in two menus, and both entries forward to the still-image window's own
  // font action, so the font is chosen in one place.
  for (QAction* a : {RulerFont1, Font1})
    QObject::connect(a, &QAction::triggered, [] {
      if (FormSuperImage && FormSuperImage->RulerFont1) FormSuperImage->RulerFont1->trigger();
    });

  // The still image from the main window: open, and the engineering items.
  item(File1, OutputImageOpenImage1, "OutputImageOpenImage1", "Output Image Open Image");
  OutputImageOpenImage1->setShortcut(QKeySequence("Ctrl+O"));
  QObject::connect(OutputImageOpenImage1, &QAction::triggered,
                   [this] { OutputImageOpenImage1Click(); });
  item(Enginnering1, ExtractWatermarkInformation1, "ExtractWatermarkInformation1",
       "Extract Watermark Information");
  ExtractWatermarkInformation1->setVisible(false);
  QObject::connect(ExtractWatermarkInformation1, &QAction::triggered,
                   [this] { ExtractWatermarkInformation1Click(); });
  item(Enginnering1, Determinenoise1, "Determinenoise1", "Determine noise", true);
  Determinenoise1->setVisible(false);
  QObject::connect(Determinenoise1, &QAction::triggered, [this] {
    // Qt has already flipped a checkable action when triggered arrives. Undoing that here leaves
    // one net change: from unchecked, Qt checks it, this line unchecks it and Determinenoise1Click
    // checks it again.
    Determinenoise1->setChecked(!Determinenoise1->isChecked());  // the handler toggles
    Determinenoise1Click();
  });
}

// Restores the controls from the settings. Setting a check mark from code does not emit triggered,
// so the click handlers stay quiet and nothing is written back for the menu items.
void TFormMain::LoadOpticsSettings() {
  AddDPIinformationonSaveImage->setChecked(TFormRegistry::ReadIntegerDef("AddDPIinfo", 0) != 0);
  // The preset files, each followed by its stored index; then the magnification.
  auto load = [this](const char* file, QComboBox* combo, const char* indexName) {
    LoadOpticsFile(file, combo);
    // Signals stay blocked while the index is restored. Otherwise restoring the first combo would
    // run ApplyMagnification and overwrite FixMagnification2 before it has been read.
    const QSignalBlocker block(combo);
    const int index = TFormRegistry::ReadIntegerDef(indexName, 0);
    // A stored index that no longer fits the list, for example 7 with six items, selects nothing.
    // The same happens for -1, which ApplyMagnification stores for a typed factor.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  };
  load("optics.path1.txt", ComboBoxMagnification1, "FixMagnification1");
  load("optics.path2.txt", ComboBoxMagnification2, "FixMagnification2");
  // Called once by hand because the signals were blocked above; it brings the title and
  // CurrentMagnification in line with the restored combos.
  ApplyMagnification();
  switch (TFormRegistry::ReadIntegerDef("MagCalInsert", 0)) {
    case 0: NoneCalibrationBar->setChecked(true); break;
    case 1: DashedCalibrationBar->setChecked(true); break;
    case 2: ColoredCalibrationBar->setChecked(true); break;
    case 3: LineCalibrationBar->setChecked(true); break;
    // An unknown stored style leaves all four bar items as they are.
    default: break;
  }
  // Bit mask written by StaticFeatureClick: 1 for static text, 2 for the date and 4 for the time.
  // A value of 5 checks text and time.
  const int features = TFormRegistry::ReadIntegerDef("StaticFeatures", 0);
  AddStaticTexttoImages1->setChecked(features & 1);
  AddDatetoImages1->setChecked(features & 2);
  AddTimestamptoImages1->setChecked(features & 4);
}

// Replaces the combo's items and tool tip with those of a preset file. If no file is found or it
// cannot be opened, it returns false before touching the combo, so the first combo then keeps its
// built-in factors.
bool TFormMain::LoadOpticsFile(const std::string& fileName, QComboBox* combo) {
  // The installation folder, or its data folder, holds the presets; without an
  // installation folder the current folder does.
  QFile file;
  if (InstallDir) {
    // The installation folder is tried before its data folder, and the first existing file wins.
    // If neither exists the file name stays empty, which the check below turns into false.
    for (const std::string& path : {*InstallDir + "/" + fileName, *InstallDir + "/data/" + fileName})
      if (QFileInfo(QString::fromStdString(path)).isFile()) {
        file.setFileName(QString::fromStdString(path));
        break;
      }
  } else {
    file.setFileName(QString::fromStdString(fileName));
  }
  if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
  const QByteArray content = file.readAll();
  const OpticsPreset preset =
      ParseOpticsPreset(std::string_view(content.constData(), std::size_t(content.size())),
                        LocaleDecimalSeparator());
  const QSignalBlocker block(combo);
  combo->clear();
  combo->setEditText(QString());
  combo->setToolTip(preset.hintSet ? QString::fromStdString(preset.hint) : QString());
  for (const std::string& text : preset.items) combo->addItem(QString::fromStdString(text));
  return true;
}

void TFormMain::ApplyMagnification() {
  const std::string separator = LocaleDecimalSeparator();
  auto factor = [&](QComboBox* combo, const char* indexName) {
    std::string text = combo->currentText().toStdString();
    // Factors are listed with a point, but the conversion is given the locale's separator. With a
    // comma locale "1.5" becomes "1,5"; only the first point is replaced.
    if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, separator);
    TFormRegistry::WriteInteger(indexName, ComboIndex(combo));
    return TextToFloat(text, 1.0f);
  };
  const float m1 = factor(ComboBoxMagnification1, "FixMagnification1");
  const float m2 = factor(ComboBoxMagnification2, "FixMagnification2");
  // For example, "1.5" in the first combo and "2" in the second give 3.
  ShowMagnification(m1 * m2, "Optics", true);
}

void TFormMain::ComboBoxMagnification2Change() {
  ApplyMagnification();
}

// Sole place in the optics code, apart from the reset, that sets CurrentMagnification. The value
// also goes to the snapshot scale bar and into the calibration settings, so the title and the
// stored number change together.
void TFormMain::ShowMagnification(float magnification, const std::string& caption, bool enable) {
  CurrentMagnification = magnification;
  GroupBoxMagnification->setTitle(
      QString::fromStdString(MagnificationCaption(caption, magnification, LocaleDecimalSeparator())));
  ComboBoxMagnification1->setEnabled(enable);
  ComboBoxMagnification2->setEnabled(enable);
}

void TFormMain::Calibrate4Click() {
  // In fit-to-window mode the click only changes the zoom and returns. Calibration has not started
  // then, and the command must be given again.
  if (PreviewDisplay.FitToWindow) {
    vcl::MessageBox("Now changing zoom to 100%", vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    SetZoom(1);
    return;
  }
  CalibrationState = 1;
  setCursor(Qt::CrossCursor);
  if (PanelPreview) PanelPreview->setCursor(Qt::CrossCursor);
}

bool TFormMain::CalibrateMagnification(float rulerLengthPixels) {
  // Written as a negated comparison so that NaN is rejected too. A length of exactly 25 is also
  // too short.
  if (!(rulerLengthPixels > 25.0f)) {
    vcl::MessageBox("Ruler is too short.\nPlease reposition the calibration ruler.",
                    vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    return false;
  }
  // Set before the dialog runs, so the dialog can already read the measured length.
  RulerLengthPixels = rulerLengthPixels;
  if (RunMagnificationCalibrationDialog() != 1) return false;
  const float length = TextToFloat(TFormRegistry::ReadString("MagnificationCalLength"), 1.0f);
  // Length per pixel: a ruler of 400 pixels entered as 100 gives 0.25. The magnification in use is
  // stored next to it, because the factor was measured at that magnification.
  TFormRegistry::WriteFloat("MagnificationCalFactor", length / rulerLengthPixels);
  TFormRegistry::WriteFloat("OpticsCalMagnification", CurrentMagnification);
  CalibrationState = 0;
  return true;
}

void TFormMain::CalibrationBarClick(int style) {
  QAction* const items[] = {NoneCalibrationBar, DashedCalibrationBar, ColoredCalibrationBar,
                            LineCalibrationBar};
  if (style >= 0 && style < 4) items[style]->setChecked(true);
  TFormRegistry::WriteInteger("MagCalInsert", style);
}

void TFormMain::AddDPIinformationonSaveImageClick() {
  // Qt toggles the check before it emits triggered, so isChecked already gives the new state.
  TFormRegistry::WriteInteger("AddDPIinfo", AddDPIinformationonSaveImage->isChecked() ? 1 : 0);
}

void TFormMain::ExtractWatermarkInformation1Click() {
  if (FormSuperImage) FormSuperImage->ShowEmbeddedInformation();
}

void TFormMain::Determinenoise1Click() {
  Determinenoise1->setChecked(!Determinenoise1->isChecked());
}

void TFormMain::OutputImageOpenImage1Click() {
  if (!FormSuperImage) return;
  FormSuperImage->show();
  FormSuperImage->raise();
  FormSuperImage->LoadImage2->trigger();  // "Load Image": opens without the sound
}

// Changes one bit and keeps the others, reading the mask afresh from the settings. With 5 stored,
// unchecking bit 1 leaves 4, and checking bit 2 after that gives 6.
void TFormMain::StaticFeatureClick(QAction* item, int bit) {
  int features = TFormRegistry::ReadIntegerDef("StaticFeatures", 0);
  features = item->isChecked() ? features | bit : features & ~bit;
  TFormRegistry::WriteInteger("StaticFeatures", features);
}

void TFormMain::AddStaticTexttoImages1Click() {
  StaticFeatureClick(AddStaticTexttoImages1, 1);
}

void TFormMain::AddDatetoImages1Click() {
  StaticFeatureClick(AddDatetoImages1, 2);
}

void TFormMain::AddTimestamptoImages1Click() {
  StaticFeatureClick(AddTimestamptoImages1, 4);
}
