// TMemo: the memo control of the viewer's windows, a list of text lines shown in a
// plain-text view. Lines are appended whole; a double click can be handled.
#pragma once

#include <QPlainTextEdit>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TMemo : public QPlainTextEdit {
 public:
  explicit TMemo(QWidget* parent = nullptr);

  // Appends one line (text without a line break).
  void Add(std::string_view line);
  void Clear();
  std::vector<std::string> Lines() const;
  int LineCount() const;

  std::function<void()> OnDblClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::vector<std::string> lines_;
};
