/*
 * Drives a dialog built from a template through Win32 style calls while its controls are Qt
 * widgets, then drives a property page built on the same template. In the first test, clicks on
 * the widgets come back as messages to a lambda that stores them, so their number and order can be
 * checked. In the second, messages pass through the page's own handler, which marks the page
 * dirty, and the site object records the resulting status change. The page steps depend on order:
 * site, objects, activation, then the same in reverse.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSlider>
#include <QWidget>
#include <vector>

#include "platform/dshow/Dialog.h"
#include "platform/dshow/PropertyPage.h"

namespace {

using platform::dshow::WidgetFromHandle;
using K = DialogControlKind;

// The trailing true starts a new group: 10 to 12 form one radio set, 20 and 21 another, and the
// flag on 30 closes the second. The tests rely on this split when 20 stays checked after a click
// on 12.
constexpr DialogControl kControls[] = {
    {-1, K::GroupBox, "Group", 2, 2, 80, 60},
    {10, K::RadioButton, "a", 4, 4, 40, 10, true},
    {11, K::RadioButton, "b", 4, 14, 40, 10},
    {12, K::RadioButton, "c", 4, 24, 40, 10},
    {20, K::RadioButton, "x", 50, 4, 40, 10, true},
    {21, K::RadioButton, "y", 50, 14, 40, 10},
    {30, K::CheckBox, "check", 4, 40, 40, 10, true},
    {40, K::Trackbar, "", 4, 50, 100, 13},
};
const DialogTemplate kTemplate{500, 120, 80, "MS Shell Dlg", 8, kControls};

struct Message {
  UINT message;
  WPARAM w;
  LPARAM l;
};

class Dialogs : public ::testing::Test {
 protected:
  // Qt needs an application object before the first QWidget, and allows one per process, hence the
  // check. QApplication keeps a reference to argc and uses argv for as long as it lives, so both
  // are static.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_dshow_pages";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // Goes from control id to handle to widget. The cast gives null for a control that is no button,
  // such as the trackbar 40, and the callers click without checking.
  QAbstractButton* Button(HWND dlg, int id) {
    return qobject_cast<QAbstractButton*>(WidgetFromHandle(GetDlgItem(dlg, id)));
  }
};

// What a pixel of the screen takes for its colour depth; a true-colour
// desktop (depth 24) has 32-bit pixels.
TEST(DisplayDepth, BitsPerPixelOfTheScreensDepth) {
  // Depths between the usual pixel sizes round up, so 15 gives 16 and 30 gives 32; zero and
  // negative depths give 0.
  const struct {
    int depth, bits;
  } cases[] = {{-1, 0},  {0, 0},   {1, 1},   {4, 4},   {8, 8},  {15, 16},
               {16, 16}, {24, 32}, {30, 32}, {32, 32}, {48, 48}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::dshow::BitsPerPixelOfDepth(c.depth), c.bits) << "depth " << c.depth;
}

TEST_F(Dialogs, MessagesReachTheDialogProcedure) {
  // Declared before the parent widget so that it is destroyed after it; the callback holds a
  // reference to this vector.
  std::vector<Message> got;
  QWidget parent;
  const HWND dlg = platform::dshow::CreateDialogFromTemplate(
      kTemplate, &parent, [&](HWND, UINT m, WPARAM w, LPARAM l) {
        got.push_back({m, w, l});
        return INT_PTR(1);
      });
  ASSERT_NE(dlg, nullptr);
  // WM_INITDIALOG has arrived by the time the create call returns, without an event loop running.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_INITDIALOG);

  // Auto radio buttons: one per group.
  Button(dlg, 11)->click();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message, WM_COMMAND);
  // WM_COMMAND packs the control id in the low word of w and the notification code in the high
  // word; l carries the control's handle.
  EXPECT_EQ(LOWORD(got[1].w), 11);
  EXPECT_EQ(HIWORD(got[1].w), BN_CLICKED);
  EXPECT_EQ(HWND(got[1].l), GetDlgItem(dlg, 11));
  Button(dlg, 20)->click();
  Button(dlg, 12)->click();
  EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 12), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 20), BST_CHECKED);
  Button(dlg, 30)->click();
  EXPECT_EQ(IsDlgButtonChecked(dlg, 30), BST_CHECKED);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, 30)), 30);
  // One WM_INITDIALOG and the clicks on 11, 20, 12 and 30 make five. The unchecking of 11 caused
  // by the click on 12 adds no message.
  const std::size_t clicks = got.size();
  EXPECT_EQ(clicks, 5u);

  // Programmatic changes send nothing; a radio group may end with none checked.
  CheckRadioButton(dlg, 10, 12, 0);
  for (int id : {10, 11, 12}) EXPECT_EQ(IsDlgButtonChecked(dlg, id), BST_UNCHECKED);
  CheckRadioButton(dlg, 20, 21, 21);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 20), BST_UNCHECKED);
  CheckDlgButton(dlg, 30, BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 30), BST_UNCHECKED);
  SendDlgItemMessage(dlg, 40, TBM_SETRANGEMIN, 0, 0);
  SendDlgItemMessage(dlg, 40, TBM_SETRANGEMAX, 0, 360);
  SendDlgItemMessage(dlg, 40, TBM_SETPOS, 1, 200);
  EXPECT_EQ(SendDlgItemMessage(dlg, 40, TBM_GETPOS, 0, 0), 200);
  EXPECT_EQ(SendDlgItemMessage(dlg, 40, TBM_GETRANGEMAX, 0, 0), 360);
  EXPECT_EQ(got.size(), clicks);

  // The user moving the trackbar.
  auto* slider = qobject_cast<QSlider*>(WidgetFromHandle(GetDlgItem(dlg, 40)));
  // Takes the slider's user action path, unlike TBM_SETPOS above, so it is reported. The default
  // single step is 1, which moves 200 to 201.
  slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_EQ(got.size(), clicks + 1);
  EXPECT_EQ(got.back().message, WM_HSCROLL);
  EXPECT_EQ(HWND(got.back().l), GetDlgItem(dlg, 40));
  EXPECT_EQ(SendMessage(HWND(got.back().l), TBM_GETPOS, 0, 0), 201);

  platform::dshow::DestroyDialog(dlg);
  // WM_DESTROY is delivered before DestroyDialog returns, so the callback must still be usable
  // during that call.
  EXPECT_EQ(got.back().message, WM_DESTROY);
  EXPECT_EQ(GetDlgItem(dlg, 40), nullptr);  // the handle is gone
}

// A page that records its calls and marks itself dirty on a click.
class TestPage final : public CBasePropertyPage {
 public:
  TestPage() : CBasePropertyPage("test page", nullptr, kTemplate, "Title") {}
  // Stores the object even when it refuses, so a set pointer alone doesn't prove that the
  // connection was accepted.
  HRESULT OnConnect(IUnknown* object) override {
    connected = object;
    return refuse ? E_NOINTERFACE : S_OK;
  }
  HRESULT OnDisconnect() override {
    connected = nullptr;
    return S_OK;
  }
  INT_PTR OnReceiveMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) override {
    messages.push_back(m);
    // SetDirty runs before the base class sees the message; the base class still decides the
    // return value.
    if (m == WM_COMMAND) SetDirty();
    return CBasePropertyPage::OnReceiveMessage(w, m, wp, lp);
  }
  IUnknown* connected = nullptr;
  bool refuse = false;
  std::vector<UINT> messages;
};

// Stands in for the frame around a page: it keeps the status flags it is sent and answers
// E_NOTIMPL to the other site calls.
class Site final : public CUnknown, public IPropertyPageSite {
 public:
  Site() : CUnknown(nullptr) {}
  QUENFOR_DECLARE_IUNKNOWN
  HRESULT OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(void*) override { return E_NOTIMPL; }
  std::vector<DWORD> changes;
};

TEST_F(Dialogs, PageLifecycle) {
  auto* page = new TestPage;
  page->NonDelegatingAddRef();
  Site site;
  // The site lives on the stack. This extra reference is never given back, so the page's own
  // releases can't bring the count to zero and delete it. The object below is held the same way.
  site.NonDelegatingAddRef();
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED);

  CUnknown object(nullptr);
  object.NonDelegatingAddRef();
  IUnknown* objects[1] = {object.GetNonDelegatingUnknown()};
  page->refuse = true;
  // The refusal from OnConnect becomes the result of SetObjects and leaves the page unconnected,
  // which is why the next attempt is accepted and only the one after it is E_UNEXPECTED.
  EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
  page->refuse = false;
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page->connected, objects[0]);
  EXPECT_EQ(page->SetObjects(1, objects), E_UNEXPECTED);

  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, "Title");
  EXPECT_GT(info.size.cx, 120);  // dialog units are wider than pixels
  // The title was allocated for the caller, who has to free it.
  CoTaskMemFree(info.pszTitle);

  QWidget parent;
  const RECT rect{0, 0, 300, 200};
  ASSERT_EQ(page->Activate(platform::dshow::HandleFromWidget(&parent), &rect, 1), S_OK);
  EXPECT_EQ(page->Activate(platform::dshow::HandleFromWidget(&parent), &rect, 1), E_UNEXPECTED);
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->messages[0], WM_INITDIALOG);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // The click becomes WM_COMMAND, OnReceiveMessage calls SetDirty, and that reaches the site as a
  // single status change.
  Button(page->Dialog(), 10)->click();
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(site.changes.size(), 1u);
  EXPECT_EQ(site.changes[0], PROPPAGESTATUS_DIRTY);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);

  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(page->messages.back(), WM_DESTROY);
  EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
  // A count of zero disconnects the page through OnDisconnect; Apply then has no object to work on
  // and fails.
  ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->connected, nullptr);
  EXPECT_EQ(page->Apply(), E_UNEXPECTED);
  ASSERT_EQ(page->SetPageSite(nullptr), S_OK);
  page->NonDelegatingRelease();
}

}  // namespace
