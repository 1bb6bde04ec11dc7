// TFormMain: the commands that open the small windows (support request, short
// reference, about box, Mini GUI, wavelength and binning charts, static text)
// and the support mail.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <vector>

#include "platform/vcl/Hyperlabel.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Unitaboutquenfor.h"
#include "viewer/frame/Unitalgorithms.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitminigui.h"
#include "viewer/frame/Unitpixelbinning.h"
#include "viewer/frame/Unitshortref.h"
#include "viewer/frame/Unitstatictext.h"
#include "viewer/frame/Unitsupport.h"
#include "viewer/service/Uniteeprom.h"

namespace {

// Every line break of text (CR LF, or LF alone) becomes the mail link's "%0A".
std::string EncodeLineBreaks(const std::string& text) {
  // With "a\r\nb\nc" the result is "a%0Ab%0Ac": the CR LF pair gives one "%0A" and the extra step
  // of i skips its LF. A CR without a following LF is copied unchanged, and empty text gives an
  // empty result.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "%0A";
      ++i;
    } else if (text[i] == '\n') {
      out += "%0A";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A form that does not exist is skipped, so the click handlers can pass their form pointers
// unchecked. The raise matters when the window is already open behind another one, where show
// alone changes nothing.
void ShowWindow(QWidget* window) {
  if (!window) return;
  window->show();
  window->raise();
}

}  // namespace

void TFormMain::BuildSmallWindowItems() {
  // The target is a reference to the member pointer, so the new action is stored in the form's own
  // field and the connect call after it can use that field.
  auto item = [](QMenu* menu, QAction*& target, const char* name, const char* caption) {
    target = menu->addAction(caption);
    target->setObjectName(name);
  };
  QObject::connect(Support1, &QAction::triggered, [this] { Support1Click(); });
  QObject::connect(Countryselection1, &QAction::triggered, [this] { Support1Click(); });
  QObject::connect(Shortcuts1, &QAction::triggered, [this] { Shortcuts1Click(); });
  QObject::connect(About1, &QAction::triggered, [this] { About1Click(); });
  QObject::connect(WebSite1, &QAction::triggered, [this] { WebSite1Click(); });

  // The support mail's link, never shown.
  HyperLabel1 = new THyperLabel(this);
  HyperLabel1->setObjectName("HyperLabel1");
  HyperLabel1->hide();
  HyperLabel1->SetLinkType(ltEmail);
  // These texts are placeholders; ComposeSupportMail replaces the subject and all four bodies
  // before it executes the link.
  HyperLabel1->SetSubject("Subject");
  HyperLabel1->SetBody1("Body1");
  HyperLabel1->SetBody2("Body2");
  HyperLabel1->SetBody3("Body3");
  HyperLabel1->SetBody4("Body4");

  // The Mini GUI is reached from the preview pop-up.
  item(PopupMenuPreview, MiniGUI2, "MiniGUI2", "Mini GUI");
  QObject::connect(MiniGUI2, &QAction::triggered, [this] { MiniGUI2Click(); });

  // Engineering: the wavelength window, in no menu, reached by its shortcut;
  // the binning chart.
  WBAlgorithm1 = new QAction("WB Algorithm", this);
  WBAlgorithm1->setObjectName("WBAlgorithm1");
  WBAlgorithm1->setCheckable(true);
  WBAlgorithm1->setShortcut(QKeySequence("Ctrl+Alt+Q"));
  addAction(WBAlgorithm1);
  // Qt flips a checkable action before it emits triggered. From unchecked, the shortcut ticks it,
  // the lambda unticks it and WBAlgorithm1Click ticks it again, so the window opens. Without the
  // first undo the two flips would cancel out.
  QObject::connect(WBAlgorithm1, &QAction::triggered, [this] {
    WBAlgorithm1->setChecked(!WBAlgorithm1->isChecked());  // the handler toggles
    WBAlgorithm1Click();
  });
  item(Enginnering1, FormBinning, "FormBinning", "Binning");
  QObject::connect(FormBinning, &QAction::triggered, [this] { FormBinningClick(); });

  // The static stamp text of captured images.
  HighResolutionImage1->addSeparator();
  item(HighResolutionImage1, DefineStaticImageText1, "DefineStaticImageText1",
       "Define Static Text");
  QObject::connect(DefineStaticImageText1, &QAction::triggered,
                   [this] { DefineStaticImageText1Click(); });
}

// Fills the hidden link label from the caller's texts and executes it. Line breaks are written as
// "%0A" because the texts become part of a mail link; the problem text and the calibration report
// pass through EncodeLineBreaks for this.
void TFormMain::ComposeSupportMail(const std::string& address, const std::string& country,
                                   const std::string& name, const std::string& replyTo,
                                   const std::string& company, const std::string& problem,
                                   bool includeCameraInfo) {
  HyperLabel1->SetAddress(address);
  HyperLabel1->SetSubject(" Support [#" + std::to_string(CameraSerialNumber()) + "]");
  HyperLabel1->SetBody1("Hello support,%0A%0A" + EncodeLineBreaks(problem) + "%0A");
  HyperLabel1->SetBody2("Best regards,%0A" + name + "%0A" + company + "%0A" + country + "%0A" +
                        replyTo);
  // Bodies 3 and 4 are emptied first, so that a mail without camera information does not carry
  // over what an earlier call left in the label.
  HyperLabel1->SetBody3("");
  HyperLabel1->SetBody4("");
  if (includeCameraInfo) {
    HyperLabel1->SetBody3(
        "%0A-------------------------------------------------------------------"
        "%0AAutomatic collected system information:");
    std::string extra;
    if (CameraModelId == 160 && FormEEPROM) {
      // The upload comes before the report, which is taken from the same form. The report lines
      // are joined with "\n" and turned into "%0A" together afterwards.
      FormEEPROM->UploadFromCamera();
      std::string report;
      for (const std::string& line : FormEEPROM->GetCalibrationReport(true)) report += line + "\n";
      extra += "-------------------------------------------------------------------%0A" +
               EncodeLineBreaks(report);
    }
    HyperLabel1->SetBody4(extra + CameraInformationText());
  }
  HyperLabel1->Execute();
}

void TFormMain::Support1Click() {
  ShowWindow(FormCountrySelection);
}

void TFormMain::Shortcuts1Click() {
  if (!FormShortReference) return;
  // The list is filled again at every opening, so it follows the access level that holds at that
  // moment.
  FormShortReference->Fill(TFormLockApp::GetAccessLevel() == EngineeringCode);
  ShowWindow(FormShortReference);
}

void TFormMain::About1Click() {
  ShowWindow(FormAboutQuenfor);
}

void TFormMain::WebSite1Click() {
  if (FormAboutQuenfor) FormAboutQuenfor->HyperLabelQuenforClick();
}

namespace {

// The main window's own windows hidden with it while the Mini GUI stands in.
std::vector<QPointer<QWidget>> WindowsHiddenWithMain;

// Walks up the parent chain, so a dialog whose parent is a panel of the main window counts as
// owned too. The window itself is not compared, and one without a parent gives false.
bool OwnedBy(const QWidget* window, const QWidget* owner) {
  for (const QWidget* p = window->parentWidget(); p; p = p->parentWidget())
    if (p == owner) return true;
  return false;
}

}  // namespace

void TFormMain::MiniGUI2Click() {
  if (!FormIrregular) return;
  // The list is built completely before anything is hidden, and holds just the windows visible
  // now, so ShowAfterMiniGui does not open one that was already closed.
  WindowsHiddenWithMain.clear();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w != FormIrregular && w->isVisible() && OwnedBy(w, this))
      WindowsHiddenWithMain.emplace_back(w);
  for (const QPointer<QWidget>& w : WindowsHiddenWithMain) w->hide();
  hide();
  ShowWindow(FormIrregular);
}

void TFormMain::ShowAfterMiniGui() {
  show();
  // A window may have been destroyed while the Mini GUI was up; its QPointer is then null and is
  // passed over.
  for (const QPointer<QWidget>& w : WindowsHiddenWithMain)
    if (w) w->show();
  WindowsHiddenWithMain.clear();
}

void TFormMain::WBAlgorithm1Click() {
  WBAlgorithm1->setChecked(!WBAlgorithm1->isChecked());
  if (!FormAlgorithms) return;
  if (WBAlgorithm1->isChecked())
    ShowWindow(FormAlgorithms);
  else
    FormAlgorithms->hide();
}

void TFormMain::FormBinningClick() {
  ShowWindow(FormPixelBinning);
}

void TFormMain::DefineStaticImageText1Click() {
  if (FormStaticText) FormStaticText->ShowModal();
}
