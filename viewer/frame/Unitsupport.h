// TFormCountrySelection (global FormCountrySelection): the support request. It
// collects a problem description and the sender's details, which persist in
// the settings at every keystroke, and hands them to the main window's
// support mail.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// 276 names and an empty end marker, in table order.
inline constexpr int CountryTableSize = 277;
extern const char* const CountryTable[CountryTableSize];
// The names up to the end marker, sorted as the drop-down list shows them.
std::vector<std::string> SortedCountryNames();

// The setting that names the support mail's recipient, and its default.
inline constexpr const char* SupportMailAddressValue = "SupportMailAddress";
inline constexpr const char* DefaultSupportMailAddress = "support@quenfor.com";

class TFormCountrySelection : public QWidget {
 public:
  explicit TFormCountrySelection(QWidget* parent = nullptr);

  void FormCreate();
  void ComboBox1Change();
  void EditCompanyChange();
  void EditReplyToChange();
  void Edit1Change();
  // Send: the support mail, then the window hides; the fields stay filled.
  void BitBtn1Click();

  QPlainTextEdit* MemoProblem = nullptr;
  QLineEdit* EditCompany = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* EditReplyTo = nullptr;
  QCheckBox* CheckIncludeCameraInformation = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QPushButton* BitBtn1 = nullptr;

 private:
  // The list index of the shown text, -1 for a text that is no item.
  int SelectedCountryIndex() const;
};

extern TFormCountrySelection* FormCountrySelection;
