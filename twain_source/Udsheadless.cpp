/*
 * Gives the source window a form without any display: the addresses of three member bytes serve as
 * distinct handles, all registered with one procedure that forwards messages to the virtual
 * DialogMessage.
 */
#include "twain_source/Udsheadless.h"

THeadlessSourceWindow::THeadlessSourceWindow() {
  CloseAction = caFree;
  auto proc = [](void* window, const TW_WINDOWMSG& msg) {
    return static_cast<THeadlessSourceWindow*>(window)->DialogMessage(msg);
  };
  // The procedure casts the registered `this` back to the window, so the object must stay at its
  // address while registered.
  for (auto& b : handleBytes_) handles_.Add(&b, proc, this);
}

THeadlessSourceWindow::~THeadlessSourceWindow() = default;

void THeadlessSourceWindow::SetAppIdentity(const TW_IDENTITY& identity) {
  appIdentity_ = identity;
}

void THeadlessSourceWindow::ShowSource(bool visible) {
  if (visible != visible_) visible_ = visible;
}

TCloseAction THeadlessSourceWindow::Close() {
  visible_ = false;
  return CloseAction;
}

TW_HANDLE THeadlessSourceWindow::Handle() const {
  return const_cast<unsigned char*>(&handleBytes_[0]);
}

TW_HANDLE THeadlessSourceWindow::MenuHandle() const {
  return const_cast<unsigned char*>(&handleBytes_[1]);
}

TW_HANDLE THeadlessSourceWindow::ToolbarHandle() const {
  return const_cast<unsigned char*>(&handleBytes_[2]);
}

bool THeadlessSourceWindow::DialogMessage(const TW_WINDOWMSG&) {
  return true;
}
