// The still-image window on a real desktop: F2 gives it the keyboard, and the
// boxes and dialogs it opens lie centred over it, above it, without bringing
// the main window forward, and open again where they opened before.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>

#include "tests/viewer/desktop/DesktopFixture.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/still/Unitdatadicom.h"
#include "viewer/still/Unitworkingjpeg2000.h"

namespace {

using test_support::DesktopRect;

class StillWindowDesktopTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Cameras("none");
    CreateForms();
    ASSERT_TRUE(Framed(FormMain));
    FillStill(120, 90);
  }

  // F2, with the still window placed apart from the main window.
  void ShowStill() {
    FormSuperImage->move(440, 380);
    FormMain->ShowHighResImage1->trigger();
    ASSERT_TRUE(Framed(FormSuperImage));
  }
  // The user works in the still window.
  void WorkInStill() {
    ShowStill();
    FormSuperImage->activateWindow();
    ASSERT_TRUE(Active(FormSuperImage));
  }
  bool CentredOverStill(const QWidget* w) {
    return (Centre(Frame(w)) - Centre(Frame(FormSuperImage))).manhattanLength() <= 2;
  }
  // `w` is active, centred over the still window and above it, and the still
  // window still lies above the main window.
  bool OverStill(const QWidget* w) {
    return desktop_->ActiveWindow() == Id(w) && desktop_->Above(Id(w), Id(FormSuperImage)) &&
           desktop_->Above(Id(FormSuperImage), Id(FormMain)) && CentredOverStill(w);
  }
  std::string Describe(const QWidget* w) {
    std::string stack;
    for (std::uint32_t window : desktop_->Stacking()) stack += " \"" + desktop_->Title(window) + "\"";
    return Text(Frame(w)) + " over the still window at " + Text(Frame(FormSuperImage)) +
           ", active: \"" + desktop_->Title(desktop_->ActiveWindow()) +
           "\", stacked from the bottom:" + stack;
  }
  // Saves through the still window's File > Save Image with the stored name
  // and type (no file dialog).
  void SaveAs(int type, const std::string& file) {
    FormMain->InvenFileNameWhenSavingImage1->setChecked(true);
    TFormRegistry::WriteInteger("FileFilterIndex", type);
    TFormRegistry::WriteString("HiResFileSaveName", (dir_ / "work" / file).string());
    FormSuperImage->SaveImage(true, false);
    FormMain->InvenFileNameWhenSavingImage1->setChecked(false);
  }
};

// F2 shows the still window and gives it the keyboard, the first time and
// when it lies open behind the main window.
TEST_F(StillWindowDesktopTest, F2GivesTheStillWindowTheKeyboard) {
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE("time " + std::to_string(time));
    FormMain->activateWindow();
    ASSERT_TRUE(Active(FormMain));
    if (time == 2)
      ASSERT_TRUE(PumpUntil([&] { return desktop_->Above(Id(FormMain), Id(FormSuperImage)); }));
    ShowStill();
    EXPECT_TRUE(PumpUntil([&] {
      return desktop_->ActiveWindow() == Id(FormSuperImage) &&
             desktop_->Above(Id(FormSuperImage), Id(FormMain)) &&
             QApplication::activeWindow() == FormSuperImage;
    })) << "active: " << desktop_->Title(desktop_->ActiveWindow());
  }
}

// Every box of a save from the still window: the JPEG quality, the note that
// JPEG 2000 keeps no calibration (while "Saving JPEG2000" shows), "DICOM
// Data" and "Could not save <file>: <reason>".
TEST_F(StillWindowDesktopTest, BoxesOpenOverTheStillWindow) {
  WorkInStill();
  vcl::RemoveResponder();
  const struct {
    const char* name;
    int type;
    const char* file;
    int boxes;
  } cases[] = {{"JPEG", 2, "still.jpg", 1},
               {"JPEG 2000", 3, "still.jp2", 2},
               {"DICOM", 5, "still.dcm", 1},
               {"unwritable", 1, "missing/still.bmp", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int boxes = 0;
    OnEveryModal([&](QWidget* box) {
      ++boxes;
      SCOPED_TRACE(box->windowTitle().toStdString());
      ASSERT_TRUE(Framed(box));
      EXPECT_TRUE(PumpUntil([&] { return OverStill(box); })) << Describe(box);
      if (FormWorkingJPEG2000->isVisible()) {
        // "Saving JPEG2000" lies over the still window too, under the box.
        EXPECT_TRUE(PumpUntil([&] {
          return desktop_->Above(Id(box), Id(FormWorkingJPEG2000)) &&
                 desktop_->Above(Id(FormWorkingJPEG2000), Id(FormSuperImage)) &&
                 CentredOverStill(FormWorkingJPEG2000);
        })) << Describe(FormWorkingJPEG2000);
      }
    });
    SaveAs(c.type, c.file);
    modalTimer_.stop();
    EXPECT_EQ(boxes, c.boxes);
    // The boxes gone, the still window has the keyboard and lies above the
    // main window.
    EXPECT_TRUE(PumpUntil([&] {
      return desktop_->ActiveWindow() == Id(FormSuperImage) &&
             desktop_->Above(Id(FormSuperImage), Id(FormMain));
    })) << Describe(FormSuperImage);
  }
}

// A dialog opens again exactly where it opened the first time: centred over
// the still window, frame included.
TEST_F(StillWindowDesktopTest, DialogsOpenAgainWhereTheyOpenedFirst) {
  WorkInStill();
  vcl::RemoveResponder();
  const struct {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"Save dialog", [] { FormSuperImage->SaveImage(true, false); }},
      {"DICOM Data before a save", [this] { SaveAs(5, "again.dcm"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DesktopRect> places;
    OnEveryModal([&](QWidget* dialog) {
      ASSERT_TRUE(Framed(dialog));
      EXPECT_TRUE(PumpUntil([&] { return OverStill(dialog); })) << Describe(dialog);
      places.push_back(Frame(dialog));
    });
    // As a user would, the next dialog is opened once the keyboard is back
    // with the still window.
    for (int time = 1; time <= 2; ++time) {
      ASSERT_TRUE(PumpUntil([&] {
        return desktop_->ActiveWindow() == Id(FormSuperImage) &&
               desktop_->Above(Id(FormSuperImage), Id(FormMain));
      })) << Describe(FormSuperImage);
      c.open();
    }
    modalTimer_.stop();
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0], places[1]) << Text(places[0]) << " then " << Text(places[1]);
  }
}

// "DICOM Data" from the still window's menu (not modal) opens over it, the
// first time and the next.
TEST_F(StillWindowDesktopTest, DicomDataFromTheMenuOpensOverTheStillWindow) {
  WorkInStill();
  std::vector<DesktopRect> places;
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE("time " + std::to_string(time));
    FormSuperImage->DICOMData1->trigger();
    ASSERT_TRUE(Framed(FormDataDICOM));
    EXPECT_TRUE(PumpUntil([&] { return OverStill(FormDataDICOM); })) << Describe(FormDataDICOM);
    places.push_back(Frame(FormDataDICOM));
    FormDataDICOM->BitBtnOK->click();
    ASSERT_TRUE(PumpUntil([&] { return !desktop_->Viewable(Id(FormDataDICOM)); }));
    FormSuperImage->activateWindow();
    ASSERT_TRUE(Active(FormSuperImage));
  }
  EXPECT_EQ(places[0], places[1]) << Text(places[0]) << " then " << Text(places[1]);
}

}  // namespace
