// TFormAboutQuenfor (global FormAboutQuenfor): the about box with the
// program's version and build stamp and the link to the maker's web page.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class THyperLabel;

// The maker's web page behind the about box's link (and the Help menu's web-site item).
inline constexpr const char* MakerWebAddress = "www.quenfor.com";

// "<version>  -  <build date>  <build time>".
std::string AboutBuildText();

class TFormAboutQuenfor : public QWidget {
 public:
  explicit TFormAboutQuenfor(QWidget* parent = nullptr);

  void FormCreate();
  void HyperLabelQuenforClick();

  QLabel* Image1 = nullptr;
  THyperLabel* HyperLabelQuenfor = nullptr;
  QLabel* LabelAboutBuild = nullptr;
};

extern TFormAboutQuenfor* FormAboutQuenfor;
