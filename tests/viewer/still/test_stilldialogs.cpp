// The magnification calibration dialog and the Marlo Ext coefficient editor.
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <clocale>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/still/UnitMarloExt.h"
#include "viewer/still/Unitmagnificationcalibration.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

// Looks only at the widget's own style sheet. A background changed through the palette is not seen
// here, which is why the length field is tested by palette and pixels instead.
bool IsRed(const QWidget* w) {
  return w->styleSheet().contains("red");
}

// ---- Magnification calibration

TEST(Magnification, Arithmetic) {
  // The unit is an index, and the expected values fix its scale. For index 0, 200 px over 100
  // units is 2 px per unit, times 25400 units per inch gives 50800. For index 3, 26 px per metre
  // times 0.0254 gives 0.6604. For index 5, 300 px over 12 inches gives 25.
  struct Case {
    float pixels;
    int length, unit;
    double dpi;
  };
  for (const Case c : {Case{200, 100, 0, 50800}, Case{300, 1, 4, 300}, Case{26, 1, 3, 0.6604},
                       Case{100, 1, 1, 2540}, Case{100, 1, 2, 254}, Case{300, 1, 5, 25},
                       Case{900, 1, 6, 25}}) {
    // The tolerance is relative because the results run from 0.66 to 50800: it allows about 5 at
    // the top and 0.00007 at the bottom, where one absolute tolerance could not suit both.
    EXPECT_NEAR(MagnificationDpi(c.pixels, c.length, c.unit), c.dpi, c.dpi * 1e-4)
        << c.pixels << " px, " << c.length << " of unit " << c.unit;
  }
  EXPECT_EQ(MagnificationLength("100"), 100);
  // Zero is the answer for a rejected length, so a fraction is refused rather than cut down to 1,
  // and "12a" is refused rather than read as 12.
  EXPECT_EQ(MagnificationLength("1.5"), 0);
  EXPECT_EQ(MagnificationLength(""), 0);
  EXPECT_EQ(MagnificationLength("0"), 0);
  EXPECT_EQ(MagnificationLength("-5"), 0);
  EXPECT_EQ(MagnificationLength("12a"), 0);
  // Pins the C library's decimal separator, since the expected texts contain ".". The setting is
  // process-wide and is not put back here.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(MagnificationDpiText(50800), "Image DPI is 50800.00");
  EXPECT_EQ(MagnificationDpiText(0.6604f), "Image DPI is 0.66");
  // Five significant digits, then two decimals.
  EXPECT_EQ(MagnificationDpiText(MagnificationDpi(200, 150, 0)), "Image DPI is 33867.00");
  // 1234.567 becomes 1234.6 at five significant digits, and the two decimals then pad it to
  // 1234.60 instead of showing 1234.57.
  EXPECT_EQ(MagnificationDpiText(1234.567f), "Image DPI is 1234.60");
  EXPECT_EQ(MagnificationDpiText(300), "Image DPI is 300.00");
}

class MagnificationTest : public ViewerFixture {
 protected:
  // Runs the dialog: `act` inside it, then OK or Cancel; the dialog's result.
  int Run(TFormMagnificationCalibration& dialog, std::function<void()> act, bool ok) {
    // ShowModal blocks until the dialog closes, so the work is queued first and runs from the
    // dialog's own event loop. A click on a disabled OK does nothing and would leave that loop
    // running for good, hence the fallback to Cancel. Capturing the dialog by reference holds
    // because Run does not return before the loop ends.
    QTimer::singleShot(0, [&dialog, act, ok] {
      act();
      if (ok && dialog.BitBtn3->isEnabled())
        dialog.BitBtn3->click();
      else
        dialog.BitBtn2->click();
    });
    return dialog.ShowModal();
  }
};

// The worked examples: the DPI shown and the DPI x 100 stored on OK.
TEST_F(MagnificationTest, ExamplesStoreTheDpi) {
  // The stored value is a whole number: 0.6604 x 100 = 66.04 is kept as 66. Of the three results
  // only this lowest one is expected to turn the DPI label red.
  struct Case {
    float pixels;
    const char* length;
    int unit;
    int stored;
    bool red;
  };
  for (const Case c : {Case{200, "100", 0, 5080000, false}, Case{300, "1", 4, 30000, false},
                       Case{26, "1", 3, 66, true}}) {
    // The pixel distance reaches the dialog through this global, not through an argument, so it is
    // set before the dialog is built.
    RulerLengthPixels = c.pixels;
    TFormMagnificationCalibration dialog;
    const int result = Run(
        dialog,
        [&] {
          dialog.Edit1->setText(c.length);
          dialog.ComboBoxUnit->setCurrentIndex(c.unit);
          EXPECT_EQ(IsRed(dialog.LabelDPI), c.red) << c.pixels;
        },
        true);
    // ShowModal gives 1 when closed by OK and 2 when closed by Cancel.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("MagnificationCalDPIx100", -1), c.stored) << c.pixels;
    EXPECT_EQ(TFormRegistry::ReadString("MagnificationCalLength"), c.length);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("MagnificationCalUnitCombo", -1), c.unit);
  }
  // The last pass chose index 3, a metric unit, so its short name is the one left in the settings.
  EXPECT_EQ(TFormRegistry::ReadString("MagnificationCalUnit"), "m");
}

// A length that is not a positive integer turns the field red, keeps the DPI
// shown and disables OK; Cancel stores nothing.
TEST_F(MagnificationTest, InvalidLengthDisablesOk) {
  RulerLengthPixels = 200;
  TFormMagnificationCalibration dialog;
  std::string shown;
  // OK is asked for, but the last text leaves the button disabled, so Run falls back to Cancel and
  // the result is 2.
  const int result = Run(
      dialog,
      [&] {
        EXPECT_EQ(dialog.LabelPixDist->text().toStdString(), "[200.0pix]");
        dialog.Edit1->setText("100");
        shown = dialog.LabelDPI->text().toStdString();
        dialog.Edit1->setText("1.5");
        EXPECT_FALSE(dialog.BitBtn3->isEnabled());
        EXPECT_EQ(dialog.LabelDPI->text().toStdString(), shown);
      },
      true);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(shown, "Image DPI is 50800.00");
  // The -1 is the default passed in, so getting it back means that no DPI was stored.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MagnificationCalDPIx100", -1), -1);
  // The length text is stored as it is edited, even when invalid and even if the dialog is then
  // cancelled; only the DPI waits for OK.
  EXPECT_EQ(TFormRegistry::ReadString("MagnificationCalLength"), "1.5");
}

// The length field's background turns red while the text is not a positive
// integer, and back to the normal field colour; its text keeps its colour.
TEST_F(MagnificationTest, InvalidLengthTurnsTheFieldRed) {
  RulerLengthPixels = 200;
  TFormMagnificationCalibration dialog;
  dialog.resize(300, 120);
  // Shown without a modal loop, so the checks below can run straight through without Run.
  dialog.show();
  // The application's palette for this kind of widget is unaffected by what the dialog sets on the
  // field itself, so it serves as the reference colour. If it were red, the two states could not
  // be told apart.
  const QColor normal = QApplication::palette(dialog.Edit1).color(QPalette::Base);
  ASSERT_NE(normal, QColor(Qt::red));
  // The colour painted inside the field, right of the text.
  auto painted = [&] {
    // Six pixels in from the right edge and halfway down is meant to miss both the frame and the
    // short, left-hand text.
    const QImage image = dialog.Edit1->grab().toImage();
    return image.pixelColor(image.width() - 6, image.height() / 2);
  };
  // Valid texts stand between invalid ones, so the field has to change colour in both directions,
  // and runs of invalid texts must keep it red.
  const struct {
    const char* text;
    bool red;
  } cases[] = {{"1.5", true}, {"100", false}, {"", true},   {"0", true},
               {"-5", true},  {"12a", true},  {"7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dialog.Edit1->setText(c.text);
    EXPECT_EQ(dialog.Edit1->palette().color(QPalette::Base), c.red ? QColor(Qt::red) : normal);
    EXPECT_EQ(painted(), c.red ? QColor(Qt::red) : normal);
    // The red comes from the palette, so the style sheet must stay free of it.
    EXPECT_FALSE(IsRed(dialog.Edit1));
    EXPECT_EQ(dialog.BitBtn3->isEnabled(), !c.red);
  }
  dialog.hide();
}

// The unit's short name follows the metric units only.
TEST_F(MagnificationTest, UnitNameFollowsMetricUnitsOnly) {
  RulerLengthPixels = 100;
  TFormMagnificationCalibration dialog;
  // The dialog is cancelled, yet both settings are expected afterwards: the unit choice is stored
  // when the combo box changes, not on OK.
  Run(
      dialog,
      [&] {
        dialog.ComboBoxUnit->setCurrentIndex(1);  // Millimeters
        dialog.ComboBoxUnit->setCurrentIndex(5);  // Feet
      },
      false);
  // Feet has replaced Millimeters in the combo box, but the short name stays at the last metric
  // unit.
  EXPECT_EQ(TFormRegistry::ReadString("MagnificationCalUnit"), "mm");
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MagnificationCalUnitCombo", -1), 5);
  // The next dialog starts from the settings.
  TFormMagnificationCalibration next;
  EXPECT_EQ(next.ComboBoxUnit->currentIndex(), 5);
  EXPECT_EQ(next.EditUnit->text().toStdString(), "mm");
}

// ---- Marlo Ext editor

TEST(MarloExt, CoefficientsReadWithEitherSeparator) {
  struct Case {
    const char* text;
    float value;
  };
  // One comma counts as a decimal separator, never as a thousands separator, so "1,000.5" and
  // "1,2,3" are refused. "inf" and "nan" are refused too, although C number parsing accepts them.
  // The refusal value must be an ordinary number, since a NaN would not compare equal to itself.
  for (const Case c : {Case{"2.4", 2.4f}, Case{"2,4", 2.4f}, Case{"-0.3", -0.3f},
                       Case{" -0,1 ", -0.1f}, Case{"1", 1.0f}, Case{".5", 0.5f},
                       Case{"+1.5", 1.5f}, Case{"1e-1", 0.1f}, Case{"abc", MarloNotANumber},
                       Case{"", MarloNotANumber}, Case{"1,000.5", MarloNotANumber},
                       Case{"1,2,3", MarloNotANumber}, Case{"inf", MarloNotANumber},
                       Case{"nan", MarloNotANumber}, Case{"1.", 1.0f}, Case{"-", MarloNotANumber}}) {
    EXPECT_FLOAT_EQ(ParseMarloCoefficient(c.text), c.value) << "'" << c.text << "'";
  }
  // Written with "." whatever the locale.
  EXPECT_EQ(MarloCellText(-0.3), "-0.3");
  EXPECT_EQ(MarloCellText(0.0), "0.0");
  // The column comes first in the setting name, then the row.
  EXPECT_EQ(MarloSettingName(3, 1), "mrext31");
}

TEST(MarloExt, Gain) {
  // Indexed by column, then row. With a single non-zero cell in the corner, the gain is 1.0 for
  // every block size from 1 to 4.
  std::array<std::array<std::string, 4>, 4> cells;
  for (auto& column : cells) column.fill("0.0");
  cells[0][0] = "1.0";
  for (int k : {1, 4}) {
    const MarloGain g = ComputeMarloGain(cells, k);
    EXPECT_FLOAT_EQ(g.gain, 1.0f);
    EXPECT_TRUE(g.inRange);
    EXPECT_TRUE(g.valid);
  }
  EXPECT_FALSE(ComputeMarloGain(cells, 0).inRange);  // "None": 0.00 in red
  // 0.98 and 1.02 lie outside the accepted band around 1. The test does not fix where exactly the
  // band ends.
  cells[0][0] = "0.98";
  EXPECT_FALSE(ComputeMarloGain(cells, 1).inRange);
  cells[0][0] = "1.02";
  EXPECT_FALSE(ComputeMarloGain(cells, 1).inRange);
  cells[0][0] = "1,00";
  EXPECT_TRUE(ComputeMarloGain(cells, 1).inRange);
  // The last corner is outside a 3 x 3 block but inside a 4 x 4 one, so the same text is ignored
  // first and then makes the gain invalid.
  cells[3][3] = "text";
  EXPECT_TRUE(ComputeMarloGain(cells, 3).valid);  // outside the active block
  EXPECT_FALSE(ComputeMarloGain(cells, 4).valid);
}

class MarloExtTest : public ViewerFixture {};

// "Varnet Default": the table, 3 x 3, gain 1.00 in the normal colour, all
// cells stored with ".", under any locale.
TEST_F(MarloExtTest, VarnetDefault) {
  TFormMarloExt form;
  EXPECT_EQ(form.KernelSize(), 2);
  EXPECT_EQ(form.CellText(1, 1), "0.0");
  form.BitBtnVarnetDefaultClick();
  EXPECT_EQ(form.KernelSize(), 3);
  EXPECT_EQ(form.BanksToLP(), 1);
  EXPECT_FLOAT_EQ(form.Gamma(), 0.8f);
  EXPECT_TRUE(form.MultiBank());
  EXPECT_FALSE(form.FakeColor());
  EXPECT_FALSE(form.DoAutoChecked());
  // Written row by row, while CellText and MarloSettingName take the column first, hence the
  // swapped indices below.
  const char* table[4][4] = {{"2.4", "-0.3", "-0.1", "0.0"},
                             {"-0.3", "-0.3", "-0.1", "0.0"},
                             {"-0.1", "-0.1", "-0.1", "0.0"},
                             {"0.0", "0.0", "0.0", "0.0"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(form.CellText(c, r), table[r][c]) << c << "," << r;
      EXPECT_EQ(TFormRegistry::ReadString(MarloSettingName(c, r)), table[r][c]);
    }
  // The gain is the sum of the active block: 2.4 - 3 x 0.3 - 5 x 0.1 = 1.0.
  EXPECT_EQ(form.LabelGain->text().toStdString(), "Gain : 1.00");
  EXPECT_FALSE(IsRed(form.LabelGain));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("mrextdim", -1), 3);
}

// A text cell: inside the active block the grid turns red; outside it only
// its setting changes. Cells typed with "," count.
TEST_F(MarloExtTest, CellsAndKernelSize) {
  TFormMarloExt form;
  form.BitBtnVarnetDefaultClick();
  form.StringGridMarloExtCoef->item(3, 3)->setText("abc");  // row 3, column 3: outside 3 x 3
  EXPECT_FALSE(IsRed(form.StringGridMarloExtCoef));
  EXPECT_EQ(TFormRegistry::ReadString("mrext33"), "abc");
  EXPECT_EQ(form.LabelGain->text().toStdString(), "Gain : 1.00");
  // The button's id is the kernel size itself. Enlarging the block takes in the "abc" cell, so the
  // grid must be checked again although no cell was edited.
  form.RadioGroupKernelSizeItems->button(4)->click();
  EXPECT_TRUE(IsRed(form.StringGridMarloExtCoef));
  EXPECT_TRUE(IsRed(form.LabelGain));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("mrextdim", -1), 4);
  // The comma form reads as 0 but is stored exactly as typed, which the second window confirms
  // below.
  form.StringGridMarloExtCoef->item(3, 3)->setText("0,0");
  EXPECT_FALSE(IsRed(form.StringGridMarloExtCoef));
  EXPECT_FLOAT_EQ(form.Coefficient(3, 3), 0.0f);
  // Size 0 has no active cells, so the gain is 0.00 and out of range. The coefficients themselves
  // are kept.
  form.RadioGroupKernelSizeItems->button(0)->click();
  EXPECT_EQ(form.LabelGain->text().toStdString(), "Gain : 0.00");
  EXPECT_TRUE(IsRed(form.LabelGain));
  // A new window reads what was stored.
  TFormMarloExt next;
  EXPECT_EQ(next.KernelSize(), 0);
  EXPECT_EQ(next.CellText(3, 3), "0,0");
  EXPECT_FLOAT_EQ(next.Coefficient(0, 0), 2.4f);
}

// The gain read-out: three significant digits, then two decimals.
TEST_F(MarloExtTest, GainShowsThreeSignificantDigits) {
  TFormMarloExt form;
  struct Case {
    const char* cell;
    const char* shown;
  };
  for (const Case c : {Case{"12.345", "Gain : 12.30"}, Case{"1.004", "Gain : 1.00"},
                       Case{"-0.987", "Gain : -0.99"}, Case{"123.45", "Gain : 123.00"},
                       Case{"0.0", "Gain : 0.00"}}) {
    // A 1 x 1 block makes the gain equal to the one cell set below. 12.345 is first cut to 12.3
    // and then padded to 12.30; 123.45 becomes 123.00.
    form.RadioGroupKernelSizeItems->button(1)->click();
    form.StringGridMarloExtCoef->item(0, 0)->setText(c.cell);
    EXPECT_EQ(form.LabelGain->text().toStdString(), c.shown) << c.cell;
  }
}

// Typing into a cell checks and stores the grid at every key release.
TEST_F(MarloExtTest, TypingStoresTheCellAtEveryKeyRelease) {
  TFormMarloExt form;
  form.show();
  QTableWidget* grid = form.StringGridMarloExtCoef;
  grid->setCurrentCell(0, 0);
  // Opens the cell's in-place editor, a line edit that lives as a child of the grid while editing
  // lasts.
  grid->editItem(grid->item(0, 0));
  auto* editor = grid->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->clear();
  std::vector<std::string> stored, gains;
  const std::pair<Qt::Key, const char*> keys[] = {
      {Qt::Key_1, "1"}, {Qt::Key_Period, "."}, {Qt::Key_5, "5"}};
  for (const auto& key : keys) {
    QKeyEvent press(QEvent::KeyPress, key.first, Qt::NoModifier, key.second);
    // sendEvent delivers before it returns, so the setting can be read right after the release.
    // The editor is still open then, which shows that storing does not wait for the edit to be
    // finished.
    QApplication::sendEvent(editor, &press);
    QKeyEvent release(QEvent::KeyRelease, key.first, Qt::NoModifier, key.second);
    QApplication::sendEvent(editor, &release);
    stored.push_back(TFormRegistry::ReadString("mrext00"));
    gains.push_back(form.LabelGain->text().toStdString());
  }
  // The half-typed "1." is stored as it stands; it also parses as 1.
  EXPECT_EQ(stored, (std::vector<std::string>{"1", "1.", "1.5"}));
  EXPECT_EQ(gains.back(), "Gain : 1.50");
  form.hide();
}

// "Grab", "Marlo Ext" and "Undo" run the still-image window's "Grab and
// Process", "Marlo Ext" and "Undo" > "All", once each.
TEST_F(MarloExtTest, ButtonsRunTheStillWindowsItems) {
  CreateForms();
  int grabs = 0, filters = 0, undos = 0;
  // These connections add to whatever the actions already do. The counters are locals captured by
  // reference, so the actions must not fire after the test returns.
  QObject::connect(FormSuperImage->GrabandProcess2, &QAction::triggered, [&] { ++grabs; });
  ASSERT_NE(FormSuperImage->KelvoPolate1, nullptr);
  ASSERT_NE(FormSuperImage->All1, nullptr);
  QObject::connect(FormSuperImage->KelvoPolate1, &QAction::triggered, [&] { ++filters; });
  QObject::connect(FormSuperImage->All1, &QAction::triggered, [&] { ++undos; });
  FormMarloExt->BitBtnGrab->click();
  FormMarloExt->BitBtn1->click();
  FormMarloExt->BitBtnUndo->click();
  // Exactly one: zero would mean a button is not connected, two that it is connected twice.
  EXPECT_EQ(grabs, 1);
  EXPECT_EQ(filters, 1);
  EXPECT_EQ(undos, 1);
}

}  // namespace
