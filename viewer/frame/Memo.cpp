/*
 * Keeps the added lines in a list beside the displayed text, so Lines and LineCount need not take
 * the document apart; Add and Clear must change both together.
 */
#include "viewer/frame/Memo.h"

#include <QScrollBar>

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TMemo::Add(std::string_view line) {
  lines_.emplace_back(line);
  appendPlainText(QString::fromUtf8(line.data(), qsizetype(line.size())));
}

void TMemo::Clear() {
  lines_.clear();
  clear();
}

std::vector<std::string> TMemo::Lines() const {
  return lines_;
}

int TMemo::LineCount() const {
  return int(lines_.size());
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  // A set handler replaces Qt's own double-click behaviour, such as selecting a word.
  if (OnDblClick)
    OnDblClick();
  else
    QPlainTextEdit::mouseDoubleClickEvent(event);
}
