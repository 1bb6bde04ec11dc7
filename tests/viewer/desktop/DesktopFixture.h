// The viewer's windows on a desktop of the test's own (Xvfb with openbox):
// which window is on top and active, and where frames lie, as the window
// system answers, never as Qt believes.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Desktop.h"
#include "tests/viewer/still/CaptureFixture.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/still/Unitsuperimage.h"

class DesktopFixture : public CaptureFixture {
 protected:
  void SetUp() override {
    QUENFOR_REQUIRE_DESKTOP();
    desktop_ = test_support::ProcessDesktop();
    CaptureFixture::SetUp();
  }
  void TearDown() override {
    modalTimer_.stop();
    if (desktop_) CaptureFixture::TearDown();
  }

  static std::uint32_t Id(const QWidget* w) { return std::uint32_t(const_cast<QWidget*>(w)->winId()); }

  // Shown, framed and mapped by the window manager, and Qt has heard where:
  // what a user sees before acting on a window.
  bool Framed(const QWidget* w, int ms = kGenerousMs) {
    return PumpUntil(
        [&] {
          const auto client = desktop_->ClientPlace(Id(w));
          const auto frame = desktop_->FramePlace(Id(w));
          return desktop_->Viewable(Id(w)) && desktop_->Extents(Id(w)) && client && frame &&
                 w->geometry() == QRect(client->x, client->y, client->width, client->height) &&
                 w->frameGeometry().topLeft() == QPoint(frame->x, frame->y);
        },
        ms);
  }
  bool Active(const QWidget* w, int ms = kGenerousMs) {
    return PumpUntil([&] { return desktop_->ActiveWindow() == Id(w); }, ms);
  }
  // Returns once the window manager has handled every window request made
  // so far: it maps windows in the order asked, and a probe asked last is
  // mapped only after the others were handled.
  bool SyncWithWindowManager() {
    QWidget probe(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    probe.setAttribute(Qt::WA_ShowWithoutActivating);
    probe.setGeometry(0, 0, 4, 4);
    probe.show();
    return PumpUntil([&] { return desktop_->Viewable(Id(&probe)); });
  }
  test_support::DesktopRect Frame(const QWidget* w) const {
    return desktop_->FramePlace(Id(w)).value_or(test_support::DesktopRect{});
  }
  static QPoint Centre(const test_support::DesktopRect& r) {
    return QPoint(r.x + r.width / 2, r.y + r.height / 2);
  }
  static std::string Text(const test_support::DesktopRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
  }

  // Where the camera window's frame belongs: 10, 50 into the live image.
  QPoint CameraWindowPlace() {
    const test_support::DesktopRect main =
        desktop_->ClientPlace(Id(FormMain)).value_or(test_support::DesktopRect{});
    return QPoint(main.x, main.y) + FormMain->PanelPreview->mapTo(FormMain, QPoint(0, 0)) +
           QPoint(10, 50);
  }
  bool CameraWindowOverTheLiveImage() {
    return PumpUntil([&] {
      const test_support::DesktopRect r = Frame(FormMainFloat);
      return desktop_->Viewable(Id(FormMainFloat)) && QPoint(r.x, r.y) == CameraWindowPlace();
    });
  }
  std::string CameraWindowText() {
    return Text(Frame(FormMainFloat)) + " instead of " + std::to_string(CameraWindowPlace().x()) +
           "," + std::to_string(CameraWindowPlace().y());
  }

  // A still image of smooth gradients.
  static void FillStill(int width, int height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        BYTE* p = &HighResImageBuffer[(std::size_t(y) * width + x) * 3];
        p[0] = BYTE(x * 255 / (width - 1));
        p[1] = BYTE(y * 255 / (height - 1));
        p[2] = BYTE(60 + (x + y) % 120);
      }
    SetStillImageSize(width, height);
  }

  // Runs `check` on every modal window once it is shown, then answers it with
  // its default button (OK).
  void OnEveryModal(std::function<void(QWidget*)> check) {
    onModal_ = std::move(check);
    modalTimer_.disconnect();
    modalTimer_.setInterval(5);
    QObject::connect(&modalTimer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == busy_) return;
      busy_ = modal;
      if (onModal_) onModal_(modal);
      Answer(modal);
      busy_ = nullptr;
    });
    modalTimer_.start();
  }
  static void Answer(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (QAbstractButton* b = box->defaultButton() ? box->defaultButton() : box->escapeButton())
        b->click();
      else
        box->close();
      return;
    }
    for (const char* name : {"BitBtnOK", "BitBtn2"})
      if (auto* button = modal->findChild<QPushButton*>(name)) {
        button->click();
        return;
      }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  }

  test_support::Desktop* desktop_ = nullptr;
  QTimer modalTimer_;
  std::function<void(QWidget*)> onModal_;
  QWidget* busy_ = nullptr;
};
