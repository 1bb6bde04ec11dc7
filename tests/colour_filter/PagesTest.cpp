/*
 * Checks how filter settings map to trackbar positions and radio buttons, first through the plain
 * mapping functions and then through two property pages connected to a real filter. The page tests
 * put settings into the filter, open a page and read its controls, then operate the controls and
 * read the filter back. Open and Close fix the order of calls: connect, activate, use, deactivate,
 * disconnect, release.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSlider>
#include <QWidget>

#include "colour_filter/BayerToRgb.h"
#include "colour_filter/BayerToRgbProperties.h"
#include "tests/platform/dshow/TestFilters.h"

namespace {

using namespace colour_filter;
using dshow_test::Ref;
using platform::dshow::WidgetFromHandle;

// Saturation and gain count in hundredths, hue in degrees shifted by 180, white balance in
// hundredths shifted by 100. The fraction is cut towards zero before the shift: hue -30.7 becomes
// -30 and then 150, and white balance -0.259 becomes -25 and then 75. Shifting first would give
// 149 and 74.
TEST(PageValueMaps, TrackbarPositionsAndSettings) {
  struct Case {
    int id;
    double setting;
    int position;
  } shown[] = {
      {IDC_SATURATION, 1.0, 100}, {IDC_SATURATION, 1.2, 120},  {IDC_SATURATION, 0.0, 0},
      {IDC_HUE, 0.0, 180},        {IDC_HUE, -180.0, 0},        {IDC_HUE, 180.0, 360},
      {IDC_HUE, -30.7, 150},      {IDC_GAIN, 2.0, 200},        {IDC_GAIN, 0.255, 25},
      {IDC_WHITE_BALANCE_U, 0.0, 100}, {IDC_WHITE_BALANCE_U, -1.0, 0},
      {IDC_WHITE_BALANCE_V, 1.0, 200}, {IDC_WHITE_BALANCE_V, -0.259, 75},
  };
  for (const Case& c : shown)
    EXPECT_EQ(TrackbarPosition(c.id, c.setting), c.position) << c.id << " " << c.setting;

  // The way back removes the shift before scaling, so white balance position 0 gives (0 - 100) /
  // 100 = -1.0.
  struct Back {
    int id;
    int position;
    double setting;
  } sent[] = {
      {IDC_HUE, 0, -180.0},          {IDC_HUE, 360, 180.0},         {IDC_WHITE_BALANCE_U, 100, 0.0},
      {IDC_WHITE_BALANCE_U, 0, -1.0}, {IDC_WHITE_BALANCE_V, 200, 1.0}, {IDC_SATURATION, 120, 1.2},
      {IDC_GAIN, 50, 0.5},
  };
  for (const Back& c : sent)
    EXPECT_DOUBLE_EQ(TrackbarSetting(c.id, c.position), c.setting) << c.id << " " << c.position;

  // One step per degree from -180 to 180 needs positions 0 to 360.
  EXPECT_EQ(TrackbarRangeOf(IDC_HUE).maximum, 360);
  for (int id : {IDC_SATURATION, IDC_GAIN, IDC_WHITE_BALANCE_U, IDC_WHITE_BALANCE_V}) {
    EXPECT_EQ(TrackbarRangeOf(id).minimum, 0);
    EXPECT_EQ(TrackbarRangeOf(id).maximum, 200);
  }
}

// Method buttons do not follow the order of the method numbers, and methods 8 and 5 have no
// button. Button 0 means that nothing is to be checked, while -1 is the answer for a button of the
// other group.
TEST(PageValueMaps, RadioButtons) {
  struct Case {
    int method, button;
  } methods[] = {{0, 1010}, {1, 1008}, {2, 1009}, {8, 0}, {5, 0}};
  for (const Case& c : methods) {
    EXPECT_EQ(MethodButton(c.method), c.button) << c.method;
    if (c.button) {
      EXPECT_EQ(MethodOfButton(c.button), c.method);
    }
  }
  for (int index = 0; index <= 5; ++index) {
    EXPECT_EQ(MatrixButton(index), 1002 + index);
    EXPECT_EQ(MatrixOfButton(1002 + index), index);
  }
  EXPECT_EQ(MatrixButton(6), 0);
  EXPECT_EQ(MatrixButton(9), 0);
  // 1008 lies just past the last matrix button, 1007, so this guards the border between the two
  // groups.
  EXPECT_EQ(MatrixOfButton(1008), -1);
  EXPECT_EQ(MethodOfButton(1002), -1);
}

class Pages : public ::testing::Test {
 protected:
  // QApplication keeps referring to argc and argv for its whole life, so they are static. An
  // application that already exists is reused, because a process can have only one.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_colour_pages";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // Connects and activates a page on the filter.
  template <class Page>
  Page* Open() {
    auto* page = new Page(nullptr);
    // This reference belongs to the caller of Open and is given back in Close.
    page->NonDelegatingAddRef();
    IUnknown* objects[1] = {filter_->GetOwner()};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    const RECT rect{0, 0, 400, 300};
    EXPECT_EQ(page->Activate(platform::dshow::HandleFromWidget(&parent_), &rect, 1), S_OK);
    return page;
  }
  // Takes the page down in the reverse order of Open. The page pointer must not be used
  // afterwards, since the last step gives up the test's reference.
  template <class Page>
  void Close(Page* page) {
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    page->NonDelegatingRelease();
  }
  QAbstractButton* Button(CBasePropertyPage* page, int id) {
    // The cast gives null if the control is not a button, so a wrong kind of control is not taken
    // for one.
    return qobject_cast<QAbstractButton*>(WidgetFromHandle(GetDlgItem(page->Dialog(), id)));
  }
  QSlider* Slider(CBasePropertyPage* page, int id) {
    return qobject_cast<QSlider*>(WidgetFromHandle(GetDlgItem(page->Dialog(), id)));
  }

  QWidget parent_;
  // Each test gets a new fixture and so a new filter; settings do not carry over from one test to
  // the next.
  Ref<CBayerToRgb> filter_{new CBayerToRgb(nullptr, nullptr, 24)};
};

TEST_F(Pages, FirstPageShowsAndSetsMethodMatrixAndFlips) {
  // Method 8 and matrix 9 are settings without a button, so the page must open with all nine radio
  // buttons unchecked.
  filter_->SetDemosaicMethod(8);
  filter_->SetCorrectionMatrix(9);
  filter_->SetFlip(0, 1);
  auto* page = Open<CBayerToRgbProperties>();
  for (int id = 1002; id <= 1010; ++id)
    EXPECT_EQ(IsDlgButtonChecked(page->Dialog(), id), BST_UNCHECKED) << id;
  EXPECT_EQ(IsDlgButtonChecked(page->Dialog(), IDC_FLIP_X), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page->Dialog(), IDC_FLIP_Y), BST_CHECKED);

  int value = -1;
  Button(page, IDC_METHOD_FAST)->click();
  filter_->GetDemosaicMethod(&value);
  EXPECT_EQ(value, 1);
  Button(page, IDC_METHOD_NONE)->click();
  filter_->GetDemosaicMethod(&value);
  EXPECT_EQ(value, 0);
  Button(page, 1004)->click();  // "Daylight"
  filter_->GetCorrectionMatrix(&value);
  EXPECT_EQ(value, 2);

  int fx = -1, fy = -1;
  // Two clicks bring the flip back to where it started. X is read as well, to show that changing Y
  // leaves it at 0.
  Button(page, IDC_FLIP_Y)->click();
  filter_->GetFlip(&fx, &fy);
  EXPECT_EQ(fy, 0);
  Button(page, IDC_FLIP_Y)->click();
  filter_->GetFlip(&fx, &fy);
  EXPECT_EQ(fx, 0);
  EXPECT_EQ(fy, 1);  // as it started
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);  // changes apply at once
  Close(page);

  // Shown again: the current settings.
  filter_->SetDemosaicMethod(2);
  page = Open<CBayerToRgbProperties>();
  EXPECT_EQ(IsDlgButtonChecked(page->Dialog(), IDC_METHOD_HIGH_QUALITY), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page->Dialog(), 1004), BST_CHECKED);
  Close(page);
}

TEST_F(Pages, SecondPageSlidersSendTheirSettings) {
  filter_->SetSaturation(0.5, 1.5);
  filter_->SetHue(-45);
  filter_->SetWhiteBalance(0.25, -0.5);
  auto* page = Open<CBayerToRgbProperties2>();
  // One slider stands for two saturation values; 100 is 1.0, the mean of 0.5 and 1.5.
  EXPECT_EQ(Slider(page, IDC_SATURATION)->value(), 100);
  EXPECT_EQ(Slider(page, IDC_HUE)->value(), 135);
  EXPECT_EQ(Slider(page, IDC_HUE)->maximum(), 360);
  EXPECT_EQ(Slider(page, IDC_GAIN)->value(), 100);
  EXPECT_EQ(Slider(page, IDC_WHITE_BALANCE_U)->value(), 125);
  EXPECT_EQ(Slider(page, IDC_WHITE_BALANCE_V)->value(), 50);
  // Showing the values sends nothing.
  double u = 0, v = 0;
  // Had opening the page sent position 100 back, both values would now be 1.0.
  filter_->GetSaturation(&u, &v);
  EXPECT_EQ(u, 0.5);
  EXPECT_EQ(v, 1.5);

  // Moving the slider sets both saturation values to the same number, so the earlier spread is
  // lost.
  Slider(page, IDC_SATURATION)->setValue(120);
  filter_->GetSaturation(&u, &v);
  EXPECT_DOUBLE_EQ(u, 1.2);
  EXPECT_DOUBLE_EQ(v, 1.2);
  Slider(page, IDC_HUE)->setValue(0);
  double hue = 0;
  filter_->GetHue(&hue);
  EXPECT_EQ(hue, -180);
  Slider(page, IDC_WHITE_BALANCE_V)->setValue(200);
  filter_->GetWhiteBalance(&u, &v);
  EXPECT_DOUBLE_EQ(u, 0.25);  // the other component unchanged
  EXPECT_DOUBLE_EQ(v, 1.0);
  Slider(page, IDC_GAIN)->setValue(50);
  double gain = 0;
  filter_->GetGain(&gain);
  EXPECT_DOUBLE_EQ(gain, 0.5);

  // A scroll message that names no trackbar is ignored.
  filter_->SetGain(2.0);
  // The gain slider still stands at 50, so a page that took this message for a gain change would
  // put 0.5 back in place of 2.0.
  page->OnReceiveMessage(page->Dialog(), WM_HSCROLL, 0, 0);
  filter_->GetGain(&gain);
  EXPECT_EQ(gain, 2.0);
  Close(page);
}

TEST_F(Pages, PagesNeedTheFiltersInterface) {
  auto* page = new CBayerToRgbProperties2(nullptr);
  page->NonDelegatingAddRef();
  CUnknown other(nullptr);
  // The object is on the stack. Holding one reference keeps the page's own add and release pairs
  // from bringing the count to zero, which would delete it.
  other.NonDelegatingAddRef();
  IUnknown* objects[1] = {other.GetNonDelegatingUnknown()};
  EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
  // The failed connection left no interface behind, so there is nothing to disconnect.
  EXPECT_EQ(page->OnDisconnect(), E_UNEXPECTED);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, "BrTF");
  // The title was allocated for the caller, who must free it.
  CoTaskMemFree(info.pszTitle);
  page->NonDelegatingRelease();
}

}  // namespace
