// The viewer's application object: an exception that escapes an event handler
// is shown in a message box and the program goes on.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // Shows an exception that reached the application.
  static void ShowException(const char* what);
};
