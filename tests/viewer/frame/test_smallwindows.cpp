// The small windows: short reference, support request and its mail, the small
// dialogs, the wavelength colours, the about box, and the menu items that open them.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#include "platform/vcl/Hyperlabel.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitaboutquenfor.h"
#include "viewer/frame/Unitalgorithms.h"
#include "viewer/frame/Unitdownloadongoing.h"
#include "viewer/frame/Unitfounder.h"
#include "viewer/frame/Unitinfo.h"
#include "viewer/frame/Unitpixelbinning.h"
#include "viewer/frame/Unitshortref.h"
#include "viewer/frame/Unitstatictext.h"
#include "viewer/frame/Unitsupport.h"
#include "viewer/frame/Unittextout.h"
#include "viewer/still/Unitsteppermotorcontrol.h"

namespace {

// ---- Short reference -----------------------------------------------------------------------

const std::string kEngineeringHeading = "______________ Engineering ______________";
// The headings are compared as whole strings, so their underscores count too: one more or less and
// neither the table walk nor IndexOf finds the section.
const std::string kMainHeading = "____________ Main Window ____________";
const std::string kOutputHeading = "___________ Output Window ___________";
const std::string kGeneralHeading = "______________ General ______________";
const std::string kHotkeysHeading = "______________ Hotkeys ______________";

// Index of a line, -1 when missing.
int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : int(it - lines.begin());
}

// Walks the list from top to bottom with the running index "at" and checks it against a table of
// sections, so a missing, extra or moved line shows up at the section where it happens. The walk
// is done twice, without and with the engineering block.
TEST(ShortReference, SectionsLineByLine) {
  struct Section {
    // A pointer, so that the loop can recognise the engineering and the hotkeys section by address
    // instead of comparing texts.
    const std::string* heading;
    // Lines below the heading; neither the heading nor the empty line that closes the section is
    // counted.
    int lines;
    const char* first;
    const char* last;
  };
  const Section sections[] = {
      {&kEngineeringHeading, 6, "Ctrl-Alt-E     : Show EEPROM Viewer",
       "Shift+Alt-BkSp : Show/Hide Engineering Menu"},
      {&kMainHeading, 35, "F1         : Capture high resolution image",
       "Ctrl+Del   : Fast Decrease Exposure"},
      {&kOutputHeading, 12, "F1         : Acquire high resolution image",
       "Ctrl-Shift-Click  : Black level clamp"},
      {&kGeneralHeading, 9, "Ctrl-F     : Fit to window", "Ctrl-Alt-R : Pan Fast Right"},
      {&kHotkeysHeading, 5, "Alt-F5     : Ext Focus, Mark Z1", "Alt-F9     : Macro Stand Down"},
  };
  for (bool engineering : {false, true}) {
    SCOPED_TRACE(engineering);
    const auto lines = ShortReferenceLines(engineering);
    int at = 0;
    for (const Section& s : sections) {
      if (s.heading == &kEngineeringHeading && !engineering) {
        EXPECT_EQ(IndexOf(lines, *s.heading), -1);
        continue;
      }
      SCOPED_TRACE(*s.heading);
      // Fatal on purpose: at + s.lines is the index of the section's last line, and the checks
      // below would read past the end of a shorter list.
      ASSERT_LT(std::size_t(at + s.lines), lines.size());
      EXPECT_EQ(lines[std::size_t(at)], *s.heading);
      EXPECT_EQ(lines[std::size_t(at + 1)], s.first);
      EXPECT_EQ(lines[std::size_t(at + s.lines)], s.last);
      for (int i = 1; i <= s.lines; ++i) {
        // Every line is "<key> : <text>", the key column padded with blanks.
        const std::string& line = lines[std::size_t(at + i)];
        EXPECT_NE(line.find(" : "), std::string::npos) << line;
        EXPECT_NE(line[0], ' ') << line;
      }
      // Steps over the heading and its lines. For the engineering block 0 + 6 + 1 = 7 is the empty
      // line, and the increment below leads to 8, the main window heading.
      at += s.lines + 1;
      // Every section but the last ends with one empty line.
      if (s.heading != &kHotkeysHeading) {
        EXPECT_EQ(lines[std::size_t(at)], "");
        ++at;
      }
    }
    // Nothing may follow the hotkeys. The table adds up to 68 lines without the engineering block
    // and 76 with it: 6 lines, a heading and an empty line more.
    EXPECT_EQ(std::size_t(at), lines.size());
  }
  // With the engineering block the main window heading is the 9th line.
  EXPECT_EQ(IndexOf(ShortReferenceLines(true), kMainHeading), 8);
  EXPECT_EQ(IndexOf(ShortReferenceLines(false), kMainHeading), 0);
  // Colons line up within a section.
  const auto lines = ShortReferenceLines(false);
  for (int i = 1; i <= 35; ++i)
    EXPECT_EQ(lines[std::size_t(i)].find(':'), 11u) << lines[std::size_t(i)];
}

TEST(ShortReference, PrintLayoutBreaksPages) {
  // Memo font of height -11: line 3 at 150 + 3 x 46.
  const auto layout = ShortReferencePrintLayout(30, -11, 1000);
  // Stops the test on a wrong count, since the checks below index up to element 29.
  ASSERT_EQ(layout.size(), 30u);
  EXPECT_EQ(layout[3].y, 288);
  EXPECT_EQ(layout[3].x, 400);
  EXPECT_EQ(layout[0].y, 150);
  // 150 + 17 x 46 = 932 still ends on a page of 1000; the next line would not.
  EXPECT_EQ(layout[17].page, 0);
  EXPECT_EQ(layout[17].y, 932);
  EXPECT_EQ(layout[18].page, 1);
  EXPECT_EQ(layout[18].y, 150);
  EXPECT_EQ(layout[29].page, 1);
  for (std::size_t i = 0; i < layout.size(); ++i) EXPECT_LE(layout[i].y + 46, 1000) << i;
  // A page too small for any line still takes one line per page.
  const auto tiny = ShortReferencePrintLayout(3, 11, 10);
  // The first line has to stay on page 0 although it does not fit either; a break in front of it
  // would put out a blank page.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tiny[std::size_t(i)].page, i);
}

// Adds a recorder for opened links to the viewer fixture. Tests that open a mail or web link call
// CaptureLinks() first and then compare links_ with what they expect.
class SmallWindowsTest : public ViewerFixture {
 protected:
  void TearDown() override {
    // The opener is shared by all hyper labels and holds a pointer to this fixture, so it has to
    // be taken out before the fixture goes; a later click would otherwise call into a dead object.
    THyperLabel::SetLinkOpener(nullptr);
    ViewerFixture::TearDown();
  }
  // Records the links opened instead of opening them.
  void CaptureLinks() {
    THyperLabel::SetLinkOpener([this](const std::string& link) {
      links_.push_back(link);
      return true;
    });
  }
  // One entry per opened link, in the order of opening, so the size also tells that nothing was
  // opened twice.
  std::vector<std::string> links_;
};

// Counts the page objects by searching the raw text of the PDF. This works as long as the page
// dictionaries are written uncompressed.
std::size_t CountPages(const std::string& pdf) {
  std::size_t pages = 0;
  // "/Type /Page" is also the start of "/Type /Pages", the node of the page tree. Comparing 12
  // characters, one more than the search text has, leaves that node out of the count.
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos;
       at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  return pages;
}

TEST_F(SmallWindowsTest, ShortReferenceWindow) {
  CreateForms();
  auto* ref = FormShortReference;
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->windowTitle().toStdString(), " QvxView Short Reference");
  EXPECT_EQ(ref->Memo1->Lines(), ShortReferenceLines(false));
  // The command refills the list; below the engineering level without its block.
  ref->Memo1->Clear();
  FormMain->Shortcuts1->trigger();
  EXPECT_TRUE(ref->isVisible());
  EXPECT_EQ(ref->Memo1->Lines(), ShortReferenceLines(false));
  ref->Fill(true);
  EXPECT_EQ(ref->Memo1->Lines(), ShortReferenceLines(true));

  // Copy: the whole list on the clipboard.
  QApplication::clipboard()->clear();
  ref->SpeedButton1->click();
  const auto lines = ShortReferenceLines(true);
  std::string text;
  // The line break goes between lines: none stands before the first or after the last, so the
  // clipboard text must not end with one.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);

  // Any key in the memo hides the window and changes nothing else.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  // sendEvent() delivers at once and does not take ownership, so the event may live on the stack
  // and the result can be checked on the next line. The memo needs no keyboard focus for it.
  QCoreApplication::sendEvent(ref->Memo1, &key);
  EXPECT_FALSE(ref->isVisible());
  EXPECT_EQ(ref->Memo1->Lines(), lines);
}

// Prints the longer list into a PDF file, which needs no real printer, and compares the pages in
// that file with the pages the layout function works out for the same printer.
TEST_F(SmallWindowsTest, ShortReferencePrintsOnTwoPages) {
  CreateForms();
  FormShortReference->Fill(true);
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path("reference.pdf")));
  // Has to be set before the height is asked for: printer.height() is in device pixels, so the
  // number of lines on a page depends on resolution and paper size.
  printer.setResolution(PrintResolution);
  printer.setPageSize(QPageSize(QPageSize::A4));
  ASSERT_TRUE(FormShortReference->PrintTo(printer));
  const auto layout = ShortReferencePrintLayout(
      ShortReferenceLines(true).size(), FormShortReference->MemoFontHeight(), printer.height());
  ASSERT_GE(layout.back().page, 1) << "the list fits one page: no break is tried";
  // Page numbers count from 0, so the page of the last line plus one is the number of pages.
  EXPECT_EQ(CountPages(readFile(path("reference.pdf"))), std::size_t(layout.back().page + 1));
}

// ---- Support request -----------------------------------------------------------------------

TEST(CountryTable, NamesAndSortedList) {
  // The last entry of the table is an empty string, and the loop makes sure that no empty name
  // stands before it; a reader that stops at the first empty name still sees the whole table.
  EXPECT_STREQ(CountryTable[0], "United States");
  EXPECT_STREQ(CountryTable[CountryTableSize - 1], "");
  for (int i = 0; i < CountryTableSize - 1; ++i) EXPECT_STRNE(CountryTable[i], "") << i;
  // Table order of the groups: countries, US states, Canadian and Australian ones.
  const auto index = [](const char* name) {
    for (int i = 0; i < CountryTableSize; ++i)
      if (std::string(CountryTable[i]) == name) return i;
    return -1;
  };
  // Boundaries of the groups: 0 to 199 are countries, 200 to 255 US states, 256 to 268 Canadian
  // and 269 to 275 Australian entries. That makes 276 names, the size the sorted list must have.
  EXPECT_EQ(index("Albania"), 1);
  EXPECT_EQ(index("Zimbabwe"), 199);
  EXPECT_EQ(index("Arizona (AZ)"), 200);
  EXPECT_EQ(index("Wyoming (WY)"), 255);
  EXPECT_EQ(index("Alberta (AB)"), 256);
  EXPECT_EQ(index("Yukon Territory (YT)"), 268);
  EXPECT_EQ(index("Queensland (QLD)"), 269);
  EXPECT_EQ(index("Northern Territory (NT)"), 275);

  const auto sorted = SortedCountryNames();
  ASSERT_EQ(sorted.size(), 276u);
  EXPECT_EQ(sorted.front(), "Albania");
  // Sorting keeps duplicates. "United States" is in the list twice, and dropping one would shift
  // the index of the names behind it, which is what the support window stores.
  EXPECT_EQ(std::count(sorted.begin(), sorted.end(), "United States"), 2);
  // Compares neighbours without regard to case. Equal neighbours are allowed, since a strict
  // comparison would fail at the doubled "United States".
  for (std::size_t i = 1; i < sorted.size(); ++i)
    EXPECT_LE(QString::compare(QString::fromStdString(sorted[i - 1]),
                               QString::fromStdString(sorted[i]), Qt::CaseInsensitive),
              0)
        << sorted[i];
}

// The fields are written to the registry on change, not on closing, so the test reads the registry
// right after each edit and then builds a second window from it.
TEST_F(SmallWindowsTest, SupportFieldsPersistAtEveryKeystroke) {
  CreateForms();
  auto* form = FormCountrySelection;
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle().toStdString(), "Support");
  // First start: nothing stored, the first country of the sorted list.
  EXPECT_EQ(form->ComboBox1->currentText().toStdString(), "Albania");
  EXPECT_EQ(form->ComboBox1->count(), 276);
  EXPECT_TRUE(form->CheckIncludeCameraInformation->isChecked());

  // Each keystroke is stored at once.
  std::string typed;
  // Goes through "L", "La" and "Lab". Setting the whole text in one go could not show that the
  // stored value keeps up with each character.
  for (char c : std::string("Lab")) {
    form->EditCompany->insert(QString(QChar(c)));
    typed += c;
    EXPECT_EQ(TFormRegistry::ReadString("UserCompany"), typed);
  }
  form->Edit1->setText("Ann Example");
  form->EditReplyTo->setText("ann@example.org");
  form->ComboBox1->setCurrentIndex(form->ComboBox1->findText("Sweden"));
  // What is stored is the position in the sorted combo box list, not the index in CountryTable. A
  // change to the list's order or content therefore changes the meaning of values already stored.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("UserCountry", -1), form->ComboBox1->findText("Sweden"));
  EXPECT_EQ(TFormRegistry::ReadString("UserName"), "Ann Example");
  EXPECT_EQ(TFormRegistry::ReadString("UserReplyTo"), "ann@example.org");
  form->MemoProblem->setPlainText("not kept");

  // Closed without sending: a new window shows what was typed, the problem empty.
  TFormCountrySelection again;
  EXPECT_EQ(again.EditCompany->text().toStdString(), "Lab");
  EXPECT_EQ(again.Edit1->text().toStdString(), "Ann Example");
  EXPECT_EQ(again.EditReplyTo->text().toStdString(), "ann@example.org");
  EXPECT_EQ(again.ComboBox1->currentText().toStdString(), "Sweden");
  EXPECT_TRUE(again.MemoProblem->toPlainText().isEmpty());

  // A typed country that is no item is stored as no item.
  form->ComboBox1->setEditText("Atlantis");
  // The default is 0 here, so the expected -1 must really have been stored; with a default of -1 a
  // missing value would pass as well.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("UserCountry", 0), -1);
}

// Subject and body of a mail link, decoded.
struct Mail {
  // The address keeps its "mailto:" prefix; subject and body are decoded, and stay empty if the
  // link lacks them.
  std::string address, subject, body;
};
// Splits first and decodes afterwards. The other way round, an encoded "&" in a company name such
// as "Lab & Co" would turn into a separator and cut the body short.
Mail DecodeMail(const std::string& link) {
  Mail mail;
  const std::size_t q = link.find('?');
  mail.address = link.substr(0, q);
  // A link without "?" has an empty query; the address is then the whole link, because substr()
  // with npos runs to the end.
  const std::string query = q == std::string::npos ? "" : link.substr(q + 1);
  for (const QString& part : QString::fromStdString(query).split('&')) {
    const QString name = part.section('=', 0, 0);
    // Takes all that follows the first "=", so an equals sign within the value is kept.
    const std::string value =
        QUrl::fromPercentEncoding(part.section('=', 1).toUtf8()).toStdString();
    if (name == "Subject") mail.subject = value;
    if (name == "Body") mail.body = value;
  }
  return mail;
}

// Sends two requests from the same window, one without and one with camera information, and takes
// the recorded links apart to compare address, subject and body.
TEST_F(SmallWindowsTest, SendComposesTheSupportMail) {
  CreateForms();
  CaptureLinks();
  auto* form = FormCountrySelection;
  form->EditCompany->setText("Lab & Co");
  form->Edit1->setText("Ann");
  form->EditReplyTo->setText("ann@example.org");
  form->ComboBox1->setEditText("Atlantis");  // a typed country goes as typed
  form->MemoProblem->setPlainText("line 1\nline 2?\nline 3");
  form->CheckIncludeCameraInformation->setChecked(false);
  form->show();
  form->BitBtn1->click();
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(links_.size(), 1u);
  // Text the user typed cannot break the link apart.
  EXPECT_EQ(links_[0].find('&', links_[0].find("&Body=") + 1), std::string::npos) << links_[0];
  const Mail mail = DecodeMail(links_[0]);
  EXPECT_EQ(mail.address, std::string("mailto:") + DefaultSupportMailAddress);
  EXPECT_EQ(mail.subject, " Support [#0]");
  EXPECT_EQ(mail.body,
            "Hello support,\n\nline 1\nline 2?\nline 3\n\nBest regards,\nAnn\nLab & Co\nAtlantis\n"
            "ann@example.org\n");
  // The fields stay for the next request.
  EXPECT_EQ(form->MemoProblem->toPlainText().toStdString(), "line 1\nline 2?\nline 3");

  // With camera information, and to the address of the setting.
  TFormRegistry::WriteString(SupportMailAddressValue, "help@example.org");
  form->CheckIncludeCameraInformation->setChecked(true);
  // The window was hidden by the first request; click() works on a hidden button too, so it is not
  // shown again.
  form->BitBtn1->click();
  ASSERT_EQ(links_.size(), 2u);
  const Mail full = DecodeMail(links_[1]);
  EXPECT_EQ(full.address, "mailto:help@example.org");
  // The mail body went through percent decoding in DecodeMail, so the expected text goes through
  // the same decoding; an escape in the camera text would otherwise differ between the two.
  const std::string info =
      QUrl::fromPercentEncoding(QByteArray::fromStdString(FormMain->CameraInformationText()))
          .toStdString();
  const std::string tail =
      "\n" + std::string(67, '-') + "\nAutomatic collected system information:\n" + info + "\n";
  // Guards the subtraction below: the sizes are unsigned, and with a body shorter than the tail
  // the difference would wrap round and substr() would throw.
  ASSERT_GE(full.body.size(), tail.size());
  EXPECT_EQ(full.body.substr(full.body.size() - tail.size()), tail);
}

// ---- Small dialogs -------------------------------------------------------------------------

TEST_F(SmallWindowsTest, InformationDialogStoresNeverAskAgain) {
  CreateForms();
  auto* info = FormInfo;
  EXPECT_EQ(info->windowTitle().toStdString(), " QvxView ");
  EXPECT_EQ(info->CheckBoxDontAskAgain->text().toStdString(), "Never ask me again!");
  // The stored value is the reverse of the check mark: ticked stores 0, unticked stores 1. Two
  // full rounds show that it follows in both directions and is not written just once.
  const struct {
    bool tick;
    int stored;
  } steps[] = {{true, 0}, {false, 1}, {true, 0}, {false, 1}};
  for (const auto& s : steps) {
    info->CheckBoxDontAskAgain->click();
    EXPECT_EQ(info->CheckBoxDontAskAgain->isChecked(), s.tick);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("DontAskAgain1", -1), s.stored);
  }
  info->BitBtn1->click();
  EXPECT_EQ(info->result(), 1);
  info->BitBtn2->click();
  EXPECT_EQ(info->result(), 7);
}

TEST_F(SmallWindowsTest, StaticTextStoredOnOkRestoredOnCancel) {
  // Stored before CreateForms(), since the dialog is expected to show the text as soon as it has
  // been created.
  TFormRegistry::WriteString("StaticText", "Lab 3");
  CreateForms();
  auto* dialog = FormStaticText;
  EXPECT_EQ(dialog->windowTitle().toStdString(), "StaticText");
  EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(dialog->BitBtn1->text().isEmpty());
  EXPECT_EQ(dialog->EditStaticText->text().toStdString(), "Lab 3");
  dialog->EditStaticText->setText("edited");
  dialog->BitBtn2->click();
  EXPECT_EQ(dialog->result(), vcl::IDCANCEL);
  // Cancel throws "edited" away and puts the stored text back, so the dialog does not offer an
  // abandoned text when it opens again.
  EXPECT_EQ(dialog->EditStaticText->text().toStdString(), "Lab 3");
  EXPECT_EQ(TFormRegistry::ReadString("StaticText"), "Lab 3");
  dialog->EditStaticText->setText("Sample 7");
  dialog->BitBtn1->click();
  EXPECT_EQ(dialog->result(), vcl::IDOK);
  EXPECT_EQ(TFormRegistry::ReadString("StaticText"), "Sample 7");

  // The menu item shows it modally.
  QTimer::singleShot(0, [] { FormStaticText->BitBtn2->click(); });
  // trigger() returns after the modal dialog has closed. The zero timer was queued first and fires
  // inside the dialog's own event loop, where it clicks Cancel; without it the test would hang
  // here.
  FormMain->DefineStaticImageText1->trigger();
  // The result was IDOK from the click before, so IDCANCEL proves that the dialog really ran and
  // was closed by the timer.
  EXPECT_EQ(dialog->result(), vcl::IDCANCEL);
}

// Titles are compared to the letter, including leading and doubled blanks such as the two before
// the dash in the pixel binning title.
TEST_F(SmallWindowsTest, OtherDialogsAsDesigned) {
  CreateForms();
  EXPECT_EQ(FormTextOut->windowTitle().toStdString(), "Annotation Text");
  EXPECT_TRUE(FormTextOut->BitBtn1->text().isEmpty());
  EXPECT_TRUE(FormTextOut->BitBtn2->text().isEmpty());
  FormTextOut->BitBtn2->click();
  EXPECT_EQ(FormTextOut->result(), vcl::IDCANCEL);
  FormTextOut->BitBtn1->click();
  EXPECT_EQ(FormTextOut->result(), vcl::IDOK);
  EXPECT_EQ(FormDownloadOngoing->windowTitle().toStdString(), "Zenthe X");
  EXPECT_EQ(FormDownloadOngoing->LabelMsg1->text().toStdString(),
            "Downloading to Camera, stand by.......");
  EXPECT_NE(FormFounder, nullptr);
  EXPECT_EQ(FormPixelBinning->windowTitle().toStdString(), " QvxView  - Pixel Binning");
  // A click on the chart shows its position, without the prefix.
  FormPixelBinning->Chart1ClickBackground(Qt::LeftButton, Qt::NoModifier, 120, 45);
  EXPECT_EQ(FormPixelBinning->windowTitle().toStdString(), "120:45");
}

TEST(Wavelength, ColoursOfTheSpectrum) {
  // Covers both ends of the range and one step beyond each. At 380 and 780 the colour is dimmed to
  // 97 of 255, at 379 and 781 it is black, and the values between show full blue, green, yellow
  // and red.
  const struct {
    int nm;
    int r, g, b;
  } cases[] = {
      {380, 97, 0, 97}, {440, 0, 0, 255}, {580, 255, 255, 0}, {645, 255, 0, 0},
      {780, 97, 0, 0},  {379, 0, 0, 0},   {781, 0, 0, 0},     {510, 0, 255, 0},
  };
  for (const auto& c : cases) {
    const COLORREF colour = WavelengthToColor(c.nm);
    EXPECT_EQ(GetRValue(colour), c.r) << c.nm;
    EXPECT_EQ(GetGValue(colour), c.g) << c.nm;
    EXPECT_EQ(GetBValue(colour), c.b) << c.nm;
  }
}

TEST_F(SmallWindowsTest, WavelengthWindowFromItsMenuItem) {
  CreateForms();
  auto* form = FormAlgorithms;
  EXPECT_EQ(form->ScrollBarWavelength->minimum(), 380);
  EXPECT_EQ(form->ScrollBarWavelength->maximum(), 780);
  // setValue() signals the change before it returns, so label and colour are already up to date.
  // 580 gives the same yellow as in the table of the spectrum test.
  form->ScrollBarWavelength->setValue(580);
  EXPECT_EQ(form->Label1->text().toStdString(), "580 nm");
  EXPECT_EQ(form->PanelColor, RGB(255, 255, 0));
  // The item is a toggle: the first trigger checks it and shows the window, the second unchecks it
  // and hides the window, so mark and window must agree after both.
  FormMain->WBAlgorithm1->trigger();
  EXPECT_TRUE(FormMain->WBAlgorithm1->isChecked());
  EXPECT_TRUE(form->isVisible());
  FormMain->WBAlgorithm1->trigger();
  EXPECT_FALSE(FormMain->WBAlgorithm1->isChecked());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(SmallWindowsTest, AboutBoxAndWebSite) {
  CreateForms();
  CaptureLinks();
  auto* about = FormAboutQuenfor;
  EXPECT_EQ(about->windowTitle().toStdString(), "About");
  // Date and time come from the same functions the box is meant to use, because they change with
  // the build; the version text in front is fixed and has to be adapted here when it changes.
  EXPECT_EQ(about->LabelAboutBuild->text().toStdString(),
            "1.11  -  " + BuildDateText() + "  " + BuildTimeText());
  EXPECT_EQ(about->HyperLabelQuenfor->text().toStdString(), "Quenfor");
  EXPECT_EQ(about->HyperLabelQuenfor->LinkType(), ltInternet);
  EXPECT_EQ(about->HyperLabelQuenfor->LinkAddress(), "http://www.quenfor.com");
  FormMain->About1->trigger();
  EXPECT_TRUE(about->isVisible());
  // The link and the Help menu's web-site item open the maker's page, with the
  // label's stored subject and body lines appended.
  about->HyperLabelQuenforClick();
  FormMain->WebSite1->trigger();
  // "%0A" is an encoded line break, and one follows each of the four body lines, the last
  // included.
  const std::string page =
      "http://www.quenfor.com?Subject=Subject&Body=Body1%0ABody2%0ABody3%0ABody4%0A";
  // Comparing the complete list also shows that opening the about box opened no link of its own.
  EXPECT_EQ(links_, (std::vector<std::string>{page, page}));
}

TEST_F(SmallWindowsTest, MenuItemsOpenTheirWindows) {
  CreateForms();
  // Filled after CreateForms(), as the pointers to items and windows are read at this point.
  const struct {
    QAction* item;
    QWidget* window;
  } cases[] = {
      {FormMain->Support1, FormCountrySelection},
      {FormMain->Countryselection1, FormCountrySelection},
      {FormMain->Shortcuts1, FormShortReference},
      {FormMain->About1, FormAboutQuenfor},
      {FormMain->FormBinning, FormPixelBinning},
      {FormMain->Read1, FormStepperMotorControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item->objectName().toStdString());
    ASSERT_NE(c.window, nullptr);
    EXPECT_FALSE(c.window->isVisible());
    c.item->trigger();
    EXPECT_TRUE(c.window->isVisible());
    // Needed because the first two items open the same window: left visible, it would fail the
    // hidden check of the second item, and that item's trigger would prove nothing.
    c.window->hide();
  }
  // Both Help items of the support window.
  EXPECT_EQ(FormMain->Countryselection1->text().toStdString(), "Country selection");
  EXPECT_TRUE(FormMain->Help1->actions().contains(FormMain->Countryselection1));
  // Items in no visible menu work through their shortcuts, which the main window holds.
  for (QAction* a : {FormMain->Read1, FormMain->WBAlgorithm1}) {
    EXPECT_TRUE(a->isVisible() && a->isEnabled()) << a->objectName().toStdString();
    // A shortcut fires when its action belongs to a widget and is visible and enabled, so an item
    // without a visible menu has to be in the main window's own list.
    EXPECT_TRUE(FormMain->actions().contains(a)) << a->objectName().toStdString();
  }
  EXPECT_EQ(FormMain->Read1->shortcut(), QKeySequence("Ctrl+Shift+F2"));
  EXPECT_EQ(FormMain->WBAlgorithm1->shortcut(), QKeySequence("Ctrl+Alt+Q"));
  EXPECT_TRUE(FormMain->MiniGUI2->isVisible());
}

}  // namespace
