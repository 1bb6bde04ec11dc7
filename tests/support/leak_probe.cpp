// Loses a Qt object in a handler that Qt's event loop calls, so that the leak
// check at exit must report it: proves that tests/lsan.supp hides only the
// libraries' own leaks. Run as `leak_probe expose` (a window's expose handler,
// called by Qt's GUI library) or `leak_probe timer` (a timer's slot).
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool leaked = false;

class LeakProbeWindow : public QWindow {
 protected:
  void exposeEvent(QExposeEvent*) override {
    if (leaked) return;
    auto* lost = new QObject;
    lost->setObjectName(QStringLiteral("lost in exposeEvent"));
    leaked = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
};

__attribute__((noinline)) void LeakProbeTimerSlot() {
  auto* lost = new QObject;
  lost->setObjectName(QStringLiteral("lost in a timer's slot"));
  leaked = true;
  QCoreApplication::quit();
}

// Stale copies of the lost pointer in the stack would make it look reachable.
__attribute__((noinline)) void ClearStack() {
  volatile char area[256 * 1024];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "expose") != 0 && std::strcmp(mode, "timer") != 0) {
    std::fprintf(stderr, "usage: leak_probe expose|timer\n");
    return 2;
  }
  {
    QGuiApplication app(argc, argv);
    std::unique_ptr<LeakProbeWindow> window;
    if (std::strcmp(mode, "expose") == 0) {
      window = std::make_unique<LeakProbeWindow>();
      window->resize(64, 48);
      window->show();
    } else {
      QTimer::singleShot(0, &app, &LeakProbeTimerSlot);
    }
    // Ends the run should the handler never be called.
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    app.exec();
  }
  ClearStack();
  if (!leaked) {
    std::fprintf(stderr, "leak_probe: the %s handler was not called\n", mode);
    return 1;
  }
  std::fprintf(stderr, "leak_probe: an object was lost in the %s handler\n", mode);
  return 0;
}
