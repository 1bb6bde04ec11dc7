#include <QApplication>
#include <iostream>
#include <memory>

#include "tools/twain-acquire/Acquire.h"

int main(int argc, char** argv) {
  twain_acquire::Options options;
  std::string error;
  if (!twain_acquire::ParseArguments(argc, argv, &options, &error)) {
    std::cerr << error << "\n" << twain_acquire::Usage();
    return twain_acquire::kUsage;
  }
  // A Qt event loop for sources that show a window; none without a display.
  std::unique_ptr<QApplication> app;
  if (twain_acquire::WantGui(options)) {
    int qtArgc = 1;
    app = std::make_unique<QApplication>(qtArgc, argv);
  }
  return twain_acquire::Run(options, std::cout);
}
