/*
 * Places eight labels side by side inside a status bar and keeps texts, pictures and attached
 * widgets in step with the panel widths. Setting a text or a picture's room first adjusts the
 * label's left margin, then widens the panel if the text no longer fits. A change of width ends in
 * Relayout, which positions the labels again and moves the attached widgets with them. The widths,
 * the picture rooms and the attachment list are the state these steps share.
 */
#include "viewer/frame/Statusbar.h"

#include <QLabel>
#include <algorithm>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(false);
  setMinimumHeight(22);
  // The labels are placed by hand in Relayout and not added to the status bar's own layout; the
  // bar owns them as their parent.
  for (int i = 0; i < kPanelCount; ++i) {
    auto* label = new QLabel(this);
    label->setObjectName(QString("Panel%1").arg(i));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(2);
    panels_[std::size_t(i)] = label;
  }
  widths_.fill(50);
  Relayout();
}

void TStatusBar::SetPanelWidths(const std::array<int, kPanelCount>& widths) {
  widths_ = widths;
  Relayout();
}

int TStatusBar::PanelWidth(int panel) const {
  return panel >= 0 && panel < kPanelCount ? widths_[std::size_t(panel)] : 0;
}

// A negative panel gives 0, and one past the end gives the summed width of the eight panels.
int TStatusBar::PanelLeft(int panel) const {
  int left = 0;
  for (int i = 0; i < panel && i < kPanelCount; ++i) left += widths_[std::size_t(i)];
  return left;
}

void TStatusBar::SetPanelPicture(int panel, int pixels) {
  if (panel < 0 || panel >= kPanelCount) return;
  pictureRoom_[std::size_t(panel)] = std::max(0, pixels);
  KeepTextBesidePicture(panel);
}

void TStatusBar::AttachToPanel(QWidget* widget, int panel, int dx) {
  if (!widget || panel < 0 || panel >= kPanelCount) return;
  // The list holds a QPointer, so a widget destroyed later reads as null and Relayout passes over
  // it.
  attached_.push_back({widget, panel, dx});
  widget->move(PanelLeft(panel) + dx, widget->y());
}

void TStatusBar::SetPanelText(int panel, std::string_view text) {
  if (panel < 0 || panel >= kPanelCount) return;
  panels_[std::size_t(panel)]->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
  KeepTextBesidePicture(panel);
}

void TStatusBar::SetPanelAlignment(int panel, Qt::Alignment alignment) {
  if (panel < 0 || panel >= kPanelCount) return;
  panels_[std::size_t(panel)]->setAlignment(alignment);
}

// The room a text needs: its advance in the panel's font, the indent, the
// picture's room and the frame on both sides.
void TStatusBar::FitPanelToText(int panel) {
  QLabel* label = panels_[std::size_t(panel)];
  if (label->text().isEmpty()) return;
  const QMargins margins = label->contentsMargins();
  // With a text 60 pixels wide, indent 2, left margin 8 and frame width 1 this is 60 + 2 + 8 + 0 +
  // 2 + 1 = 73, so a 50 pixel panel grows to 73 and the panels after it move right by 23.
  const int needed = label->fontMetrics().horizontalAdvance(label->text()) + label->indent() +
                     margins.left() + margins.right() + 2 * label->frameWidth() + 1;
  int& width = widths_[std::size_t(panel)];
  if (needed <= width) return;
  width = needed;
  Relayout();
}

// Texts that start with blanks already leave room for the picture; only the
// part of the room that they do not fill is added in front of them.
void TStatusBar::KeepTextBesidePicture(int panel) {
  QLabel* label = panels_[std::size_t(panel)];
  const QString text = label->text();
  qsizetype blanks = 0;
  while (blanks < text.size() && text[blanks] == QLatin1Char(' ')) ++blanks;
  // With 20 pixels of picture room, blanks covering 12 leave a margin of 8; blanks covering 24
  // leave 0.
  const int covered = label->fontMetrics().horizontalAdvance(text.left(blanks));
  label->setContentsMargins(std::max(0, pictureRoom_[std::size_t(panel)] - covered), 0, 0, 0);
  FitPanelToText(panel);
}

std::string TStatusBar::PanelText(int panel) const {
  if (panel < 0 || panel >= kPanelCount) return {};
  return panels_[std::size_t(panel)]->text().toStdString();
}

void TStatusBar::Relayout() {
  int left = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    // The last panel takes the rest of the bar.
    const int width = i == kPanelCount - 1 ? std::max(widths_[std::size_t(i)], this->width() - left)
                                           : widths_[std::size_t(i)];
    panels_[std::size_t(i)]->setGeometry(left, 1, width, std::max(0, height() - 2));
    // Lowering the labels keeps pictures and gauges, which are siblings in the same bar, drawn
    // above them.
    panels_[std::size_t(i)]->lower();
    // Advances by the stored width, not the stretched one, so the edges agree with PanelLeft.
    left += widths_[std::size_t(i)];
  }
  for (const Attached& a : attached_)
    if (a.widget) a.widget->move(PanelLeft(a.panel) + a.dx, a.widget->y());
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  // The base class arranges its own items first; the panels then follow the new size.
  QStatusBar::resizeEvent(event);
  Relayout();
}
