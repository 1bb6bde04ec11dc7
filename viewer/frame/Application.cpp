/*
 * Puts a try block around Qt's delivery of events, the point that handlers' exceptions pass on
 * their way out, and turns them into an error box.
 */
#include "viewer/frame/Application.h"

#include <exception>
#include <string>

#include "platform/vcl/Dialogs.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("Unknown exception");
  }
  // An event whose handler threw is reported as not handled.
  return false;
}

void TApplication::ShowException(const char* what) {
  vcl::MessageBox(what ? std::string(what) : std::string(), vcl::ApplicationTitle(),
                  vcl::MB_OK | vcl::MB_ICONERROR);
}
