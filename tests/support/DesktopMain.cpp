// The main of a desktop test program (quenfor_test ... DESKTOP): the desktop
// starts before any test makes the QApplication, which then opens its windows
// on it, and ends after the application object.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/Desktop.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no desktop.
  if (!GTEST_FLAG_GET(list_tests)) test_support::StartProcessDesktop(1280, 1024);
  const int result = RUN_ALL_TESTS();
  delete QCoreApplication::instance();
  test_support::EndProcessDesktop();
  return result;
}
