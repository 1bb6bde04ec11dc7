// The viewer program: application set-up, the windows created once in their
// fixed order, then the message loop until the main window closes.
#include <exception>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Application.h"
#include "viewer/frame/Closesignals.h"
#include "viewer/frame/Unitforms.h"
#include "viewer/frame/Unitmain.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TApplication::setApplicationName("Quenfor Viewer");
  vcl::SetApplicationTitle("Quenfor Viewer");
  vcl::ListFilesByName(true);
  // A termination signal closes the main window as the user would.
  RouteCloseSignals([](int) {
    ApplicationTerminateRequested = true;  // also before the message loop runs
    if (FormMain) FormMain->close();
  });
  try {
    CreateViewerForms(argc, argv);
    if (!ApplicationTerminateRequested) TApplication::exec();
  } catch (const std::exception& e) {
    TApplication::ShowException(e.what());
  } catch (...) {
    TApplication::ShowException("Unknown exception");
  }
  UnrouteCloseSignals();
  DestroyViewerForms();
  return 0;
}
