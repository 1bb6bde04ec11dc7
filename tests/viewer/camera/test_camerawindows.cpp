// The camera tool windows against the simulated cameras, through the real
// camera library: the floating camera window's sliders, the colour matrix
// window with its templates and offset, the colour gain window's search,
// restore and digital factors, and the histogram window fed by the live view.
// What the viewer sent is read from the device library's journal.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Unitcm.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unithistogram.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/still/Unitrawlut.h"

namespace {

namespace sim = platform::camsim;
namespace api = platform::brcamapi;

class CameraWindowsTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    api::clearJournal();
    // No automatic white balance: the camera's colour gains stay where they are put.
    TFormRegistry::WriteInteger("AutoWhiteBalance", 3);
  }

  void StartViewer() {
    Start();
    ASSERT_NE(CurrentCameraHandle, 0u);
    FormMain->TimerMaximizeFramerate->stop();
    FormMain->TimerAskTemperature->stop();
    vcl::ClearRecordedMessages();  // the first use of a simulated camera is announced
  }

  std::shared_ptr<sim::Camera> Camera() { return api::cameraOf(CurrentCameraHandle); }
  float Property(std::uint32_t id) {
    float value = 0;
    std::int32_t flags = 0;
    Camera()->getProperty(id, &value, &flags);
    return value;
  }
  void SetCameraProperty(std::uint32_t id, float value) {
    float old = 0;
    std::int32_t flags = 0;
    Camera()->getProperty(id, &old, &flags);
    Camera()->setProperty(id, value, flags);
  }

  static std::vector<double> PropertyWrites(std::uint32_t id) {
    std::vector<double> out;
    for (const api::JournalEntry& e : api::journalOf("BrcamSetProperty"))
      if (e.value("property") == id) out.push_back(e.arg("value")->real);
    return out;
  }
  static std::optional<double> LastWrittenValue(std::uint32_t id) {
    const auto writes = PropertyWrites(id);
    if (writes.empty()) return std::nullopt;
    return writes.back();
  }
  // The matrices uploaded as the custom matrix, oldest first.
  static std::vector<ColorMatrix> Uploads() {
    std::vector<ColorMatrix> out;
    for (const api::JournalEntry& e : api::journalOf("BrcamSetupCustomMatrix")) {
      ColorMatrix m{};
      const char* const names[9] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"};
      for (int i = 0; i < 9; ++i) m[std::size_t(i)] = float(e.arg(names[i])->real);
      out.push_back(m);
    }
    return out;
  }
  static void ExpectMatrix(const ColorMatrix& got, const ColorMatrix& want) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[std::size_t(i)], want[std::size_t(i)], 1e-5) << i;
  }
  static int Reg(const char* name) { return TFormRegistry::ReadIntegerDef(name, -12345); }
  static std::string Text(QWidget* label) {
    return static_cast<QLabel*>(label)->text().toStdString();
  }
  void WriteTemplate(const char* name, const std::string& text) {
    std::ofstream(path("install/" + std::string(name)), std::ios::binary) << text;
  }
  static constexpr const char* kLabLamp =
      ">Lab lamp\n 1.5\n 0\n 0 / the blue input\n 0\n 1\n 0\n 0\n 0\n 1\n";
};

// ---- Floating camera window ------------------------------------------------------------------

TEST_F(CameraWindowsTest, FloatingWindowTakesTheCamerasRangesAndSendsEveryChange) {
  TFormRegistry::WriteInteger("TrackBarContrast", 1500);
  TFormRegistry::WriteInteger("TrackBarGamma", 800);
  Cameras("160c:1600001");
  StartViewer();
  TFormMainFloat* f = FormMainFloat;
  ASSERT_NE(f, nullptr);
  struct Range {
    QSlider* bar;
    int minimum, maximum, value;
  };
  const Range ranges[] = {
      {f->TrackBarContrast, 0, 2000, 1500},   {f->TrackBarBrightness, -1000, 1000, 0},
      {f->TrackBarGamma, 100, 3000, 800},     {f->TrackBarHue, -90000, 90000, 0},
      {f->TrackBarSaturation, 0, 2000, 1000}, {f->TrackBarGain, 1000, 32000, 1000}};
  for (const Range& r : ranges) {
    EXPECT_TRUE(r.bar->isEnabled()) << r.bar->objectName().toStdString();
    EXPECT_EQ(r.bar->minimum(), r.minimum) << r.bar->objectName().toStdString();
    EXPECT_EQ(r.bar->maximum(), r.maximum) << r.bar->objectName().toStdString();
    EXPECT_EQ(r.bar->value(), r.value) << r.bar->objectName().toStdString();
  }
  // Each stored or default position went to the camera at start-up.
  EXPECT_EQ(LastWrittenValue(sim::prop::Gain), 1.0);
  EXPECT_FLOAT_EQ(Property(sim::prop::Contrast), 1.5f);
  EXPECT_FLOAT_EQ(Property(sim::prop::Saturation), 1.0f);
  EXPECT_NEAR(RawLutGamma, 0.8, 1e-6);
  EXPECT_EQ(Text(f->HotLinkLabelGain), "Gain :1.000");
  EXPECT_EQ(Text(f->HotLinkLabelContrast), "Contrast :1.500");
  EXPECT_EQ(Text(f->HotLinkLabelGamma), "Gamma :0.800");
  EXPECT_EQ(f->SliderDefaultPositions[std::size_t(FloatSlider::Contrast)], 1000);
  // The snapshot window got the gain range.
  EXPECT_EQ(FormSnapshot->TrackBarGain->minimum(), 10);
  EXPECT_EQ(FormSnapshot->TrackBarGain->maximum(), 320);

  api::clearJournal();
  f->TrackBarGain->setValue(1500);
  ASSERT_EQ(PropertyWrites(sim::prop::Gain).size(), 1u);
  EXPECT_NEAR(PropertyWrites(sim::prop::Gain)[0], 1.5, 1e-6);
  EXPECT_EQ(Text(f->HotLinkLabelGain), "Gain :1.500");
  EXPECT_EQ(Reg("TrackBarGain"), 1500);
  f->UpDownContrast->Up->click();
  EXPECT_FLOAT_EQ(Property(sim::prop::Contrast), 1.501f);
  EXPECT_EQ(Reg("TrackBarContrast"), 1501);
  f->UpDownBrightness->Down->click();
  EXPECT_FLOAT_EQ(Property(sim::prop::Brightness), -0.001f);
  f->HotLinkLabelContrast->Click();  // back to the camera's default
  EXPECT_EQ(f->TrackBarContrast->value(), 1000);
  EXPECT_FLOAT_EQ(Property(sim::prop::Contrast), 1.0f);
  f->TrackBarHue->setValue(-45000);
  EXPECT_FLOAT_EQ(Property(sim::prop::Hue), -45.0f);

  // Gamma: a right-button press gives 0.5, a left one 1.0; the live tables follow.
  f->HotLinkLabelGamma->OnMouseDown(Qt::RightButton);
  EXPECT_EQ(f->TrackBarGamma->value(), 500);
  EXPECT_NEAR(RawLutGamma, 0.5, 1e-6);
  EXPECT_EQ(LiveRawLuts.Current()->green[64], LutEntry(64, 0.5, 1.0, 0));
  EXPECT_EQ(Reg("TrackBarGamma"), 500);
  f->HotLinkLabelGamma->OnMouseDown(Qt::LeftButton);
  EXPECT_NEAR(RawLutGamma, 1.0, 1e-6);

  // The values survive a restart.
  EndRun();
  api::clearJournal();
  Start();
  EXPECT_EQ(FormMainFloat->TrackBarGain->value(), 1500);
  EXPECT_FLOAT_EQ(Property(sim::prop::Gain), 1.5f);
  EXPECT_FLOAT_EQ(Property(sim::prop::Hue), -45.0f);
  EXPECT_EQ(FormMainFloat->TrackBarGamma->value(), 1000);
}

TEST_F(CameraWindowsTest, HighGainModelStartsAtTwoAndStopsAtOneAndAHalf) {
  Cameras("439c:4390001");
  StartViewer();
  QSlider* gain = FormMainFloat->TrackBarGain;
  EXPECT_EQ(gain->minimum(), 1500);
  EXPECT_EQ(gain->value(), 2000);
  EXPECT_FLOAT_EQ(Property(sim::prop::Gain), 2.0f);
  gain->setValue(1000);
  EXPECT_EQ(gain->value(), 1500);
  EXPECT_FLOAT_EQ(Property(sim::prop::Gain), 1.5f);
  EXPECT_EQ(FormSnapshot->TrackBarGain->minimum(), 15);
}

TEST_F(CameraWindowsTest, CameraToolbarShowsAndHidesTheFloatingWindow) {
  Cameras("160c:1600001");
  StartViewer();
  FormMain->Toolbar1->trigger();
  EXPECT_TRUE(FormMainFloat->isVisible());
  EXPECT_TRUE(FormMain->Menu1->isChecked());
  EXPECT_TRUE(FormMain->ToolButtonCameraToolbarVisible->isChecked());
  EXPECT_EQ(Reg("ToolbarVisible"), 1);
  // "Gain RGB >>" opens the colour gain window.
  FormMainFloat->HotLinkLabelGainRGB->Click();
  EXPECT_TRUE(FormFloatGainRGB->isVisible());
  // Closing the window records the tool bar as hidden.
  FormMainFloat->close();
  EXPECT_FALSE(FormMainFloat->isVisible());
  EXPECT_FALSE(FormMain->Toolbar1->isChecked());
  EXPECT_EQ(Reg("ToolbarVisible"), 0);
  FormMain->ToolButtonCameraToolbarVisible->click();
  EXPECT_TRUE(FormMainFloat->isVisible());
  FormMain->Menu1->trigger();
  EXPECT_FALSE(FormMainFloat->isVisible());
  // The wheel over a slider zooms the live view and leaves the slider.
  const int before = FormMainFloat->TrackBarGain->value();
  const int zoom = PreviewDisplay.Zoom;
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(FormMainFloat->TrackBarGain, &wheel);
  EXPECT_EQ(FormMainFloat->TrackBarGain->value(), before);
  EXPECT_EQ(PreviewDisplay.Zoom, std::max(1, zoom) + 1);
}

// ---- Colour matrix window --------------------------------------------------------------------

TEST_F(CameraWindowsTest, TemplatesOffsetAndModesEndInTheCustomMatrix) {
  WriteTemplate(TemplateFile1, kLabLamp);
  TFormRegistry::WriteInteger("ColorCorrection", 101);
  Cameras("160c:1600001");
  StartViewer();
  TFormCM* cm = FormCM;
  // The name of the template file, the built-in one for the missing second file.
  EXPECT_EQ(cm->RadioGroupCMItems->button(4)->text(), "Lab lamp");
  EXPECT_EQ(cm->RadioGroupCMItems->button(5)->text(), "Flourecens");
  // Start-up applied the stored template.
  const ColorMatrix lab = {1.5f, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_FALSE(Uploads().empty());
  ExpectMatrix(Uploads().back(), lab);
  EXPECT_EQ(cm->RadioGroupCMItems->checkedId(), 4);
  EXPECT_FLOAT_EQ(Property(sim::prop::ColourCorrection), 15.0f);
  EXPECT_EQ(CameraCorrectionMatrix, 15);
  EXPECT_EQ(cm->StringGridCM->item(0, 0)->text(), "1.5000");

  // Warmer: first column up, third down.
  api::clearJournal();
  cm->TrackBarColorTemp->setValue(1000);
  ExpectMatrix(Uploads().back(), {1.65f, 0, 0, 0, 1, 0, 0, 0, 0.9f});
  EXPECT_EQ(Reg("TBColorTemp"), 1000);
  cm->HotLinkLabelNeutralCM->Click();
  EXPECT_EQ(cm->TrackBarColorTemp->value(), 500);
  ExpectMatrix(Uploads().back(), lab);

  // The second template falls back to its built-in matrix.
  cm->RadioGroupCMItems->button(5)->click();
  ExpectMatrix(CmBaseMatrix, BuiltInTemplate2);
  ExpectMatrix(Uploads().back(), BuiltInTemplate2);
  EXPECT_EQ(Reg("ColorCorrection"), 100);
  // "None" uploads the identity and leaves the camera on the custom matrix.
  api::clearJournal();
  cm->RadioGroupCMItems->button(3)->click();
  ExpectMatrix(Uploads().back(), IdentityColorMatrix);
  EXPECT_FLOAT_EQ(Property(sim::prop::ColourCorrection), 15.0f);
  const std::vector<double> modes = PropertyWrites(sim::prop::ColourCorrection);
  EXPECT_EQ(modes.front(), 0.0);
  EXPECT_EQ(modes.back(), 15.0);
  EXPECT_EQ(Reg("ColorCorrection"), 0);
  // A camera matrix: the camera's own for the mode.
  cm->RadioGroupCMItems->button(1)->click();
  float daylight[9];
  Camera()->setProperty(sim::prop::ColourCorrection, 2, 0);
  ASSERT_TRUE(WrapBrcam->GetCurrentMatrix(CurrentCameraHandle, daylight));
  Camera()->setProperty(sim::prop::ColourCorrection, 15, 0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(CmBaseMatrix[std::size_t(i)], daylight[i], 1e-6) << i;
  EXPECT_NE(CmBaseMatrix, IdentityColorMatrix);

  // An unknown mode answers 117 and selects no item.
  EXPECT_EQ(cm->ApplyColorCorrection(7, false, false), 117);
  EXPECT_EQ(cm->RadioGroupCMItems->checkedId(), 1);
  // Querying changes nothing.
  api::clearJournal();
  EXPECT_EQ(cm->ApplyColorCorrection(2, true, true), 15);
  EXPECT_TRUE(PropertyWrites(sim::prop::ColourCorrection).empty());
  for (const std::string& m : MessageTexts()) ADD_FAILURE() << m;
}

TEST_F(CameraWindowsTest, ATemplateWithAValueThatIsNotANumberChangesNothing) {
  Cameras("160c:1600001");
  StartViewer();
  FormCM->RadioGroupCMItems->button(3)->click();  // None
  WriteTemplate(TemplateFile1, ">Broken\n 1\n 1.5.2\n 0\n");
  api::clearJournal();
  FormCM->RadioGroupCMItems->button(4)->click();
  EXPECT_EQ(CountMessages("Colour template \"option1.cm.txt\", line 3: '1.5.2' is not a "
                          "number.\nThe colour matrix is left as it was."),
            1);
  EXPECT_EQ(FlagsOf(MessageTexts().front()) & UINT(vcl::MB_ICONERROR), UINT(vcl::MB_ICONERROR));
  EXPECT_EQ(CmBaseMatrix, IdentityColorMatrix);
  // The choice stays "None", also for the next start.
  EXPECT_EQ(FormCM->RadioGroupCMItems->checkedId(), 3);
  EXPECT_EQ(Reg("ColorCorrection"), 0);
  // The offset of the unchanged matrix is uploaded again; nothing from the file.
  for (const ColorMatrix& m : Uploads()) ExpectMatrix(m, IdentityColorMatrix);
}

TEST_F(CameraWindowsTest, TemplatesAreFoundInTheDataFolderToo) {
  std::filesystem::create_directories(path("install/data"));
  WriteTemplate("data/option2.cm.txt", ">Cold light\n 1\n 0\n 0\n 0\n 0.5\n");
  WriteTemplate(TemplateFile1, ">Top\n 2\n");
  WriteTemplate("data/option1.cm.txt", ">Below\n 3\n");
  Cameras("160c:1600001");
  StartViewer();
  // The file in the installation folder comes first.
  EXPECT_EQ(FormCM->RadioGroupCMItems->button(4)->text(), "Top");
  EXPECT_EQ(FormCM->RadioGroupCMItems->button(5)->text(), "Cold light");
  FormCM->RadioGroupCMItems->button(5)->click();
  // Five values read; the others keep the matrix that was there (the identity of "None").
  ExpectMatrix(CmBaseMatrix, {1, 0, 0, 0, 0.5f, 0, 0, 0, 1});
}

TEST_F(CameraWindowsTest, GridSetsTheMatrixTypedIn) {
  Cameras("160c:1600001");
  StartViewer();
  const char* cells[9] = {"1.2", "0", "-0.1", "0", "1", "0", "0.05", "0", "0.8"};
  for (int i = 0; i < 9; ++i) FormCM->StringGridCM->item(i / 3, i % 3)->setText(cells[i]);
  api::clearJournal();
  FormCM->ButtonSet->click();
  ExpectMatrix(Uploads().back(), {1.2f, 0, -0.1f, 0, 1, 0, 0.05f, 0, 0.8f});
  ExpectMatrix(CmMatrix, {1.2f, 0, -0.1f, 0, 1, 0, 0.05f, 0, 0.8f});
  FormCM->ButtonGet->click();
  EXPECT_EQ(FormCM->StringGridCM->item(0, 0)->text(), "1.2000");
  // The engineering grid stays hidden while the lock is closed.
  FormCM->Image1DblClick();
  EXPECT_TRUE(FormCM->StringGridCM->isHidden());
}

// ---- Colour gain window ----------------------------------------------------------------------

TEST_F(CameraWindowsTest, SyncFindsThePositionThatReadsBackClosest) {
  Cameras("160c:1600001");
  StartViewer();
  SetCameraProperty(sim::prop::RedGain, 1.2345f);
  SetCameraProperty(sim::prop::Green1Gain, 2.0f);
  SetCameraProperty(sim::prop::BlueGain, 0.75f);
  api::clearJournal();
  FormFloatGainRGB->Show();  // showing synchronises
  const std::vector<double> red = PropertyWrites(sim::prop::RedGain);
  ASSERT_EQ(red.size(), 10u);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(red[std::size_t(i)], (1230 + i) / 1000.0, 1e-6) << i;
  const int kept = FormFloatGainRGB->TrackBarGainR->value();
  EXPECT_TRUE(kept == 1234 || kept == 1235) << kept;
  EXPECT_NEAR(red.back(), kept / 1000.0, 1e-6);
  EXPECT_NEAR(Property(sim::prop::RedGain), 1.2345f, 0.00051f);
  EXPECT_EQ(Text(FormFloatGainRGB->HotLinkLabelGainR).rfind("Red :1.23", 0), 0u);
  // Green is probed on 43 alone and then set on both greens; 44 is never read back.
  EXPECT_EQ(PropertyWrites(sim::prop::Green1Gain).size(), 8u + 1u);  // 1996 .. 2003, then 2000
  EXPECT_EQ(PropertyWrites(sim::prop::Green2Gain), std::vector<double>{2.0});
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainG->value(), 2000);
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainB->value(), 750);
  EXPECT_FLOAT_EQ(Property(sim::prop::BlueGain), 0.75f);
  // Ranges from the camera.
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainR->minimum(), 250);
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainR->maximum(), 8000);

  // Moving a slider sets the gain; the label shows the value read back.
  FormFloatGainRGB->TrackBarGainB->setValue(1100);
  EXPECT_FLOAT_EQ(Property(sim::prop::BlueGain), 1.1f);
  EXPECT_EQ(Text(FormFloatGainRGB->HotLinkLabelGainB), "Blue :1.100");
  FormFloatGainRGB->UpDownGainG->Down->click();
  EXPECT_FLOAT_EQ(Property(sim::prop::Green1Gain), 1.999f);
  EXPECT_FLOAT_EQ(Property(sim::prop::Green2Gain), 1.999f);
  // A label click returns the channel to the camera's default.
  FormFloatGainRGB->HotLinkLabelGainR->Click();
  EXPECT_FLOAT_EQ(Property(sim::prop::RedGain), 1.4f);
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainR->value(), 1400);
  // The wheel moves no slider.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(FormFloatGainRGB->TrackBarGainR, &wheel);
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainR->value(), 1400);
}

TEST_F(CameraWindowsTest, DigitalGainsDriveTheLiveTablesAndFollowThem) {
  TFormRegistry::WriteInteger("TrackBarGainBDigital", 800);
  Cameras("160c:1600001");
  StartViewer();
  // The stored factor came back at start-up.
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainBDigital->value(), 800);
  EXPECT_NEAR(RawFactorBlue, 0.8000005, 1e-9);
  FormFloatGainRGB->TrackBarGainRDigital->setValue(1250);
  EXPECT_NEAR(RawFactorRed, 1.2500005, 1e-9);
  EXPECT_EQ(Reg("TrackBarGainRDigital"), 1250);
  EXPECT_EQ(Text(FormFloatGainRGB->HotLinkLabelGainRDigital), "Red :1.250");
  EXPECT_EQ(LiveRawLuts.Current()->red[100],
            LutEntry(100, RawLutGamma, RawLutGain * RawFactorRed, 0));
  // Factors set elsewhere (the digital white balance) show on the sliders.
  SetRawRGBFactors(1.5, 1.0, 0.6);
  FormFloatGainRGB->HotLinkLabelRefreshForm->Click();
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainRDigital->value(), 1500);
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainBDigital->value(), 600);
  FormFloatGainRGB->HotLinkLabelGainGDigital->Click();
  EXPECT_EQ(FormFloatGainRGB->TrackBarGainGDigital->value(), 1000);
}

TEST_F(CameraWindowsTest, SnapshotModelsKeepTheDigitalGainsAtOne) {
  TFormRegistry::WriteInteger("TrackBarGainRDigital", 1500);
  Cameras("439c:4390001");
  StartViewer();
  for (QSlider* bar : FormFloatGainRGB->DigitalBars) {
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_FALSE(bar->isEnabled());
  }
  // Their settings are still written.
  FormFloatGainRGB->SaveGains();
  EXPECT_EQ(Reg("TrackBarGainRDigital"), 1000);
}

TEST_F(CameraWindowsTest, GainsAreSavedAndRestoredAtLeastOne) {
  Cameras("160c:1600001");
  StartViewer();
  SetCameraProperty(sim::prop::RedGain, 1.75f);
  SetCameraProperty(sim::prop::Green1Gain, 1.25f);
  SetCameraProperty(sim::prop::BlueGain, 2.5f);
  SetCameraProperty(sim::prop::Gain, 3.2f);
  FormFloatGainRGB->SaveGains();
  float stored = 0;
  ASSERT_TRUE(TFormRegistry::ReadFloat("RealGainR", stored));
  EXPECT_FLOAT_EQ(stored, 1.75f);
  ASSERT_TRUE(TFormRegistry::ReadFloat("RealGainB", stored));
  EXPECT_FLOAT_EQ(stored, 2.5f);
  EXPECT_EQ(Reg("TrackBarGain"), 3200);
  EXPECT_EQ(Reg("TrackBarGainGDigital"), 1000);

  TFormRegistry::WriteFloat("RealGainG", 0.8f);
  api::clearJournal();
  FormFloatGainRGB->RestoreGains();
  EXPECT_EQ(LastWrittenValue(sim::prop::RedGain), std::optional<double>(1.75));
  EXPECT_EQ(LastWrittenValue(sim::prop::Green1Gain), std::optional<double>(1.0));
  EXPECT_EQ(LastWrittenValue(sim::prop::Green2Gain), std::optional<double>(1.0));
  EXPECT_EQ(LastWrittenValue(sim::prop::BlueGain), std::optional<double>(2.5));
}

TEST_F(CameraWindowsTest, AFirstStartKeepsTheCamerasOwnGains) {
  Cameras("160c:1600001");
  StartViewer();
  // Nothing stored: the camera's defaults stay.
  EXPECT_FLOAT_EQ(Property(sim::prop::RedGain), 1.4f);
  EXPECT_FLOAT_EQ(Property(sim::prop::BlueGain), 1.6f);
}

// ---- Histogram window ------------------------------------------------------------------------

TEST_F(CameraWindowsTest, HistogramOfTheLiveImage) {
  Cameras("160c:1600001");
  StartViewer();
  FormMain->Histogram1->trigger();
  ASSERT_TRUE(FormHistogram->isVisible());
  EXPECT_EQ(FormHistogram->HistogramMode, 1);
  EXPECT_TRUE(FormMain->ToolButtonHistogram->isChecked());
  // The live view hands it rendered frames.
  ASSERT_TRUE(
      PumpUntil([] { return FormHistogram->ChartHistogram->Series1.values.size() == 256; }, 20000));
  double total = 0;
  for (double v : FormHistogram->ChartHistogram->Series2.values) total += v;
  EXPECT_EQ(total, double((ImageWidth + 7) / 8 * ((ImageHeight + 7) / 8)));
  FormHistogram->BitBtnVer->click();
  ASSERT_TRUE(PumpUntil(
      [] {
        return FormHistogram->ChartHistogram->Series1.values.size() == std::size_t(ImageHeight);
      },
      20000));
  // Closing switches the drawing off and unticks the item.
  FormHistogram->close();
  EXPECT_EQ(FormHistogram->HistogramMode, 0);
  EXPECT_FALSE(FormMain->Histogram1->isChecked());
  EXPECT_FALSE(FormMain->ToolButtonHistogram->isChecked());
  FormMain->ToolButtonHistogram->click();
  EXPECT_TRUE(FormHistogram->isVisible());
  EXPECT_TRUE(FormMain->Histogram1->isChecked());
  FormMain->Histogram1->trigger();
  EXPECT_FALSE(FormHistogram->isVisible());
  EXPECT_EQ(FormHistogram->HistogramMode, 0);
}

}  // namespace
