// Optics presets in the main window: the two combos, the magnification they
// give, its calibration from a ruler, and the "Magnification" and stamp options.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/sound/EventPlayer.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Eventsound.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/still/Unitsuperimage.h"
#include "tests/viewer/camera/RecordingSoundPlayer.h"

namespace {

// Fixture for the main window's optics. Preset files and stored settings have to be in place
// before CreateForms, since the tests expect the window to come up with them already applied;
// Caption and the combos can be read only after it.
class OpticsTest : public ViewerFixture {
 protected:
  // Binary mode keeps line ends exactly as the test wrote them.
  void WritePreset(const std::string& name, const std::string& text) {
    std::ofstream(path("install/" + name), std::ios::binary) << text;
  }
  static std::string Caption() { return FormMain->GroupBoxMagnification->title().toStdString(); }
  static std::vector<std::string> Items(QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
    return items;
  }

  // The calibration dialog's answer: OK with the entered length, or cancel.
  static inline std::string enteredLength;
  // Stands in for the modal dialog through the RunMagnificationCalibrationDialog pointer. It takes
  // no arguments, so the length comes from the static enteredLength, which a test sets beforehand;
  // the value reaches the calibration through the settings, and 1 means OK.
  static int DialogOk() {
    TFormRegistry::WriteString("MagnificationCalLength", enteredLength);
    return 1;
  }
  // Any earlier MagnificationCalLength stays in the settings; only the return value differs from
  // OK.
  static int DialogCancel() { return 2; }
};

// The second combo is empty here and counts as factor 1, so the product is the first combo's 1.
TEST_F(OpticsTest, WithoutPresetFilesTheDesignItemsStay) {
  CreateForms();
  EXPECT_EQ(Items(FormMain->ComboBoxMagnification1),
            (std::vector<std::string>{"1", "1.5", "2", "4", "5", "10"}));
  EXPECT_EQ(FormMain->ComboBoxMagnification2->count(), 0);
  EXPECT_EQ(CurrentMagnification, 1.0f);
  EXPECT_EQ(Caption(), "Optics [x 1]");
}

TEST_F(OpticsTest, PresetFilesFillTheCombosAndGiveTheMagnification) {
  WritePreset("optics.path1.txt", "%Objective\n/ comment\nx10 Plan\nx20 Fluor\n");
  WritePreset("optics.path2.txt", "x2.5 adapter\n");
  // The setting holds an item index, not a factor: 1 picks the second item, 20, and with the 2.5
  // of the other combo the product is 50.
  TFormRegistry::WriteInteger("FixMagnification1", 1);
  CreateForms();
  // The "%" line becomes the combo's tooltip and the "/" line is dropped, so neither takes up an
  // item index. From the other lines only the number after the marker letter is kept.
  EXPECT_EQ(Items(FormMain->ComboBoxMagnification1), (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(FormMain->ComboBoxMagnification1->toolTip().toStdString(), "Objective");
  EXPECT_EQ(FormMain->ComboBoxMagnification2->toolTip().toStdString(), "");
  EXPECT_EQ(CurrentMagnification, 50.0f);
  EXPECT_EQ(Caption(), "Optics [x 50]");

  // 10 x 2.5 = 25. The read default of 9 is no valid index here, so reading 0 proves that both
  // settings were really written.
  FormMain->ComboBoxMagnification1->setCurrentIndex(0);
  EXPECT_EQ(CurrentMagnification, 25.0f);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("FixMagnification1", 9), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("FixMagnification2", 9), 0);
  // A typed factor has no item index; a text that is no number counts as 1.
  FormMain->ComboBoxMagnification2->setEditText("5");
  EXPECT_EQ(Caption(), "Optics [x 50]");
  // -1 marks a typed factor, as opposed to the index of a list item. The magnification still
  // follows the text: 10 x 5 = 50.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("FixMagnification2", 9), -1);
  FormMain->ComboBoxMagnification2->setEditText("1.25");
  EXPECT_EQ(Caption(), "Optics [x 12.50]");
  // "lens" counts as 1, leaving the first combo's 10 alone in the product.
  FormMain->ComboBoxMagnification2->setEditText("lens");
  EXPECT_EQ(CurrentMagnification, 10.0f);
}

TEST_F(OpticsTest, CalibrationFromARuler) {
  WritePreset("optics.path1.txt", "x20\n");
  CreateForms();
  ASSERT_EQ(CurrentMagnification, 20.0f);

  RunMagnificationCalibrationDialog = DialogOk;
  enteredLength = "100";
  // A ruler of 25 pixels is still refused. The refusal shows the message and leaves the
  // calibration factor unset.
  EXPECT_FALSE(FormMain->CalibrateMagnification(25.0f));
  EXPECT_EQ(FlagsOf("Ruler is too short.\nPlease reposition the calibration ruler."),
            vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  EXPECT_EQ(TFormRegistry::ReadString("MagnificationCalFactor"), "");

  // State 2 is set by hand because no mouse drag leads here; a successful calibration has to bring
  // it back to 0.
  CalibrationState = 2;
  EXPECT_TRUE(FormMain->CalibrateMagnification(400.0f));
  EXPECT_EQ(RulerLengthPixels, 400.0f);
  float value = 0;
  ASSERT_TRUE(TFormRegistry::ReadFloat("MagnificationCalFactor", value));
  // Length per pixel: 100 / 400 = 0.25. The magnification in force, 20, is stored with it, so that
  // the factor can later be converted to other magnifications.
  EXPECT_EQ(value, 0.25f);
  ASSERT_TRUE(TFormRegistry::ReadFloat("OpticsCalMagnification", value));
  EXPECT_EQ(value, 20.0f);
  EXPECT_EQ(CalibrationState, 0);

  // Cancelled: nothing changes here.
  RunMagnificationCalibrationDialog = DialogCancel;
  CalibrationState = 2;
  // Just above the refused 25. The ruler length is taken over even though the dialog is cancelled,
  // while the stored factor and the state stay as they were.
  EXPECT_FALSE(FormMain->CalibrateMagnification(25.1f));
  EXPECT_EQ(RulerLengthPixels, 25.1f);
  ASSERT_TRUE(TFormRegistry::ReadFloat("MagnificationCalFactor", value));
  EXPECT_EQ(value, 0.25f);
  EXPECT_EQ(CalibrationState, 2);
}

TEST_F(OpticsTest, CalibrateCommandNeedsFullSize) {
  CreateForms();
  // Zoom 0 is fit-to-window. The first Calibrate command only switches to zoom 1 and tells the
  // user; the calibration itself starts with the second one, when the state goes from 0 to 1.
  FormMain->SetZoom(0);
  FormMain->Calibrate4->trigger();
  EXPECT_EQ(FlagsOf("Now changing zoom to 100%"), vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  EXPECT_FALSE(PreviewDisplay.FitToWindow);
  EXPECT_EQ(PreviewDisplay.Zoom, 1);
  EXPECT_EQ(CalibrationState, 0);
  FormMain->Calibrate4->trigger();
  EXPECT_EQ(CalibrationState, 1);
}

// The ruler drawn with the mouse: the crosshair over the live image while the
// calibration waits for a ruler, the hand point again once it is calibrated.
TEST_F(OpticsTest, RulerDrawnInTheLiveViewCalibratesAndRestoresTheHandPoint) {
  WritePreset("optics.path1.txt", "x20\n");
  CreateForms();
  // Zoom 1 and a source origin of 0, 0 make panel coordinates equal to image pixels, so the drags
  // below have known ruler lengths.
  FormMain->SetZoom(1);
  FormMain->PanelPreview->resize(800, 600);
  PreviewDisplay.SrcX = 0;
  PreviewDisplay.SrcY = 0;
  RunMagnificationCalibrationDialog = DialogOk;
  enteredLength = "100";

  FormMain->Calibrate4->trigger();
  ASSERT_EQ(CalibrationState, 1);
  EXPECT_EQ(FormMain->PanelPreview->cursor().shape(), Qt::CrossCursor);
  // Too short: drawn again, the crosshair stays.
  FormMain->PanelPreviewMouseDown(Qt::LeftButton, false, 100, 300);
  // Ten pixels are below the minimum, so the state remains 1 and the next drag counts as a new
  // attempt without another Calibrate command.
  FormMain->PanelPreviewMouseMove(110, 300);
  FormMain->PanelPreviewMouseUp(Qt::LeftButton);
  EXPECT_EQ(CalibrationState, 1);
  EXPECT_EQ(FormMain->PanelPreview->cursor().shape(), Qt::CrossCursor);

  FormMain->PanelPreviewMouseDown(Qt::LeftButton, false, 100, 300);
  // From x = 100 to 500 is a ruler of 400 pixels, and the entered 100 gives 100 / 400 = 0.25.
  FormMain->PanelPreviewMouseMove(500, 300);
  FormMain->PanelPreviewMouseUp(Qt::LeftButton);
  EXPECT_EQ(CalibrationState, 0);
  EXPECT_EQ(RulerLengthPixels, 400.0f);
  EXPECT_EQ(FormMain->PanelPreview->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(FormMain->cursor().shape(), Qt::PointingHandCursor);
  float value = 0;
  ASSERT_TRUE(TFormRegistry::ReadFloat("MagnificationCalFactor", value));
  EXPECT_EQ(value, 0.25f);
}

TEST_F(OpticsTest, ScaleBarStyleDpiAndStampOptions) {
  TFormRegistry::WriteInteger("MagCalInsert", 2);
  // StaticFeatures is a set of bits: 1 static text, 2 date, 4 timestamp. 5 therefore starts with
  // text and timestamp on; adding the date gives 7, and taking the text away leaves 6.
  TFormRegistry::WriteInteger("StaticFeatures", 5);
  TFormRegistry::WriteInteger("AddDPIinfo", 1);
  CreateForms();
  EXPECT_TRUE(FormMain->ColoredCalibrationBar->isChecked());
  EXPECT_TRUE(FormMain->AddStaticTexttoImages1->isChecked());
  EXPECT_FALSE(FormMain->AddDatetoImages1->isChecked());
  EXPECT_TRUE(FormMain->AddTimestamptoImages1->isChecked());
  EXPECT_TRUE(FormMain->AddDPIinformationonSaveImage->isChecked());

  // The bar styles exclude each other: choosing the line style stores 3 and unchecks the coloured
  // one.
  FormMain->LineCalibrationBar->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MagCalInsert", -1), 3);
  EXPECT_FALSE(FormMain->ColoredCalibrationBar->isChecked());
  FormMain->AddDatetoImages1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("StaticFeatures", -1), 7);
  FormMain->AddStaticTexttoImages1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("StaticFeatures", -1), 6);
  FormMain->AddDPIinformationonSaveImage->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("AddDPIinfo", -1), 0);
}

// "Output Image Open Image" (Ctrl+O) is the still window's "Load Image", which
// opens without the sound that its "Open Image" plays.
TEST_F(OpticsTest, StillImageItemsOfTheMainWindow) {
  CreateForms();
  std::memset(HighResImageBuffer, 90, 40 * 30 * 3);
  const std::string file = path("input.bmp");
  ASSERT_TRUE(FormMain->WriteBitmapFile(24, file, HighResImageBuffer, 40, 30));
  // Shrinks the still image first, so that the 40 x 30 checked later can only come from the loaded
  // file.
  SetStillImageSize(1, 1);
  // Answers the file dialog with the bitmap just written; returning true stands for OK. The path
  // is captured by value, so the handler does not depend on the local variable.
  responder_.onFileDialog = [file](vcl::FileDialog& d) {
    d.fileName = file;
    d.filterIndex = 1;
    return true;
  };
  vcl::InstallResponder(responder_);
  std::vector<std::string> sounds;
  SetEventSoundPlayer(std::make_unique<RecordingSoundPlayer>(&sounds));
  FormMain->PlaySoundwhenimagesavedoropened1->setChecked(true);
  // Both menu items end in a loaded image, so these counters tell which action the main window
  // really triggered.
  int opened = 0;
  int loaded = 0;
  QObject::connect(FormSuperImage->LoadImage1, &QAction::triggered, [&opened] { ++opened; });
  QObject::connect(FormSuperImage->LoadImage2, &QAction::triggered, [&loaded] { ++loaded; });

  FormMain->findChild<QAction*>("OutputImageOpenImage1")->trigger();
  EXPECT_TRUE(FormSuperImage->isVisible());
  int dialogs = 0;
  // Other recorded messages are skipped; exactly one Open dialog shows that the command ran once.
  for (const vcl::Message& m : vcl::RecordedMessages())
    dialogs += m.kind == vcl::Message::Kind::FileDialog && m.dialogKind == vcl::FileDialog::Kind::Open;
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(HighResImageWidth, 40);
  EXPECT_EQ(HighResImageHeight, 30);
  EXPECT_TRUE(sounds.empty());
  // "Open Image" itself does play it.
  FormSuperImage->LoadImage1->trigger();
  EXPECT_EQ(sounds, (std::vector<std::string>{"open SOUND49.WAV", "play"}));
  // The player was given a pointer to the local sounds vector, so it is removed before that vector
  // goes out of scope.
  SetEventSoundPlayer(nullptr);

  // "Determine noise" toggles its check once per click.
  FormMain->Determinenoise1->trigger();
  // A handler connected twice would toggle the check back, which is why the state is looked at
  // after each click.
  EXPECT_TRUE(FormMain->Determinenoise1->isChecked());
  FormMain->Determinenoise1->trigger();
  EXPECT_FALSE(FormMain->Determinenoise1->isChecked());
}

}  // namespace
