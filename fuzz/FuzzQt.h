// A Qt application for harnesses of windows, on the offscreen platform, with
// the dialogs answered by the test responder so that nothing waits for a user.
#pragma once

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <cstdlib>

#include "platform/vcl/Dialogs.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUENFOR_FUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENFOR_FUZZ_LSAN 1
#endif
#endif
#ifdef QUENFOR_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace quenfor::fuzz {

inline void QtApp() {
  static QApplication* app = [] {
#ifdef QUENFOR_FUZZ_LSAN
    // What Qt and fontconfig set up here lives as long as the process and is
    // never freed; leaks are looked for in what the inputs do.
    __lsan::ScopedDisabler keep;
#endif
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QFontMetrics(QFont()).horizontalAdvance("Aa0");
    vcl::InstallResponder({});
    return a;
  }();
  (void)app;
}

}  // namespace quenfor::fuzz
