// The main window's status bar: eight text panels laid side by side from the
// left, over which pictures and the progress gauge are placed. A panel has its
// design width, or more when its text needs more in the bar's font.
#pragma once

#include <QPointer>
#include <QStatusBar>
#include <array>
#include <string>
#include <string_view>
#include <vector>

class QLabel;

class TStatusBar : public QStatusBar {
 public:
  static constexpr int kPanelCount = 8;

  explicit TStatusBar(QWidget* parent = nullptr);

  void SetPanelWidths(const std::array<int, kPanelCount>& widths);
  int PanelWidth(int panel) const;
  // Left edge of a panel: the summed widths of the panels before it.
  int PanelLeft(int panel) const;
  // A picture lies over the left `pixels` of a panel: the panel's text keeps
  // clear of it, its own leading blanks counting toward that room.
  void SetPanelPicture(int panel, int pixels);
  // A widget over a panel (a picture, a gauge) stays `dx` pixels right of the
  // panel's left edge when panels widen.
  void AttachToPanel(QWidget* widget, int panel, int dx);
  void SetPanelText(int panel, std::string_view text);
  // Where a panel's text sits (left and vertically centred by default).
  void SetPanelAlignment(int panel, Qt::Alignment alignment);
  std::string PanelText(int panel) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Relayout();
  void KeepTextBesidePicture(int panel);
  // Widens the panel (never narrows it) until its whole text shows.
  void FitPanelToText(int panel);
  struct Attached {
    QPointer<QWidget> widget;
    int panel;
    int dx;
  };
  std::vector<Attached> attached_;
  std::array<QLabel*, kPanelCount> panels_{};
  std::array<int, kPanelCount> widths_{};
  std::array<int, kPanelCount> pictureRoom_{};
};
