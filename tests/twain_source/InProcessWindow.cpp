/*
 * Gives the linked TWAIN layer the test's chosen window, or a headless default.
 */
#include "tests/twain_source/InProcess.h"

std::function<std::unique_ptr<TSourceWindow>()> MakeTestWindow;

std::unique_ptr<TSourceWindow> CreateSourceWindow() {
  if (MakeTestWindow) return MakeTestWindow();
  return std::make_unique<THeadlessSourceWindow>();
}
