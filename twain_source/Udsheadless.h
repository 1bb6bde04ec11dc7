// A source window without a user interface: it holds the capability table
// and an image, registers its three handles (its own, its main menu's and its
// tool bar's) and takes their messages, but gets no image by itself, so it
// never notifies the TWAIN layer on its own. Tests build their windows on it.
#pragma once

#include "twain_source/Udssourcewindow.h"
#include "twain_source/Utwndlghandle.h"

class THeadlessSourceWindow : public TSourceWindow {
 public:
  THeadlessSourceWindow();
  ~THeadlessSourceWindow() override;

  void SetAppIdentity(const TW_IDENTITY& identity) override;
  void ShowSource(bool visible) override;
  TCloseAction Close() override;
  TW_HANDLE Handle() const override;
  TW_HANDLE MenuHandle() const;
  TW_HANDLE ToolbarHandle() const;

  bool Visible() const { return visible_; }
  bool HasImage() const { return !SourceBitmap().Empty(); }
  const TW_IDENTITY& AppIdentity() const { return appIdentity_; }

 protected:
  // A message for one of the window's handles; true when the window takes it.
  virtual bool DialogMessage(const TW_WINDOWMSG& msg);

 private:
  unsigned char handleBytes_[3] = {0, 0, 0};  // their addresses are the handles
  bool visible_ = false;
  TW_IDENTITY appIdentity_{};
  TWindowHandles handles_;  // last: it leaves the list before the rest goes
};
