// TFormSuperImage: text burnt into images (the render font), the scale bar,
// the static-text stamp, the resolution that follows from the magnification,
// the grey conversion, and the font and colour settings of annotations and
// rulers.
#include <QAction>
#include <QDate>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QRect>
#include <QTime>
#include <QTimer>
#include <cstdlib>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Timetext.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Filterkernels.h"
#include "viewer/still/Opticspresets.h"
#include "viewer/still/Scalebar.h"
#include "viewer/still/Unitsuperimage.h"

// Draws text, scale bars and stamps into image buffers, and keeps the fonts and colours used for
// them in step with the registry settings. The text methods pass RenderFontName and
// RenderFontHeight on to free functions, so code that stamps text has to set these two shared
// variables first, as the scale bar and the static stamp do with the ruler font. The scale bar is
// chosen from the calibration settings, laid out, drawn and then labelled. Font and colour dialogs
// change the stored values only after OK.
std::string RenderFontName = "MS Sans Serif";
int RenderFontHeight = 12;
// A COLORREF holds red in its lowest byte, so 255 is pure red.
COLORREF AnnotateFreehandColour = 255;

namespace {

// A float setting as text; a text that is no number gives 1.0.
float FloatSetting(const char* name, const char* def) {
  // The two fallbacks differ: def is used when the setting is absent, and 1.0 when the text found
  // is no number.
  return TFormMain::TextToFloat(TFormRegistry::ReadStringDef(name, def), 1.0f);
}

}  // namespace

void TFormSuperImage::BuildAnnotationMenus() {
  auto item = [](QMenu* parent, QAction*& target, const char* name, const char* caption) {
    target = parent->addAction(QString::fromUtf8(caption));
    target->setObjectName(name);
  };
  Annotate1 = new QMenu("Annotate", this);
  Annotate1->setObjectName("Annotate1");
  Annotate1->menuAction()->setObjectName("Annotate1");
  // Without an Undo menu the null action makes insertMenu append Annotate at the end of the bar.
  QMenu* undo = menuBar()->findChild<QMenu*>("Undo1");
  menuBar()->insertMenu(undo ? undo->menuAction() : nullptr, Annotate1);
  QMenu* text = Annotate1->addMenu("Text");
  text->setObjectName("Text1");
  // The annotation font and colour items exist already as window actions.
  if (Font1) {
    Font1->setText("Font");
    text->addAction(Font1);
    // The action existed before this menu, but its click is connected here, so calling this method
    // twice would open the dialog twice per click.
    QObject::connect(Font1, &QAction::triggered, [this] { Font1Click(); });
  }
  if (Color1) {
    Color1->setText("Color");
    text->addAction(Color1);
    QObject::connect(Color1, &QAction::triggered, [this] { Color1Click(); });
  }
  QMenu* freehand = Annotate1->addMenu("Freehand");
  freehand->setObjectName("Freehand1");
  item(freehand, Color2, "Color2", "Color");
  QObject::connect(Color2, &QAction::triggered, [this] { Color2Click(); });
  item(Annotate1, RulerFont1, "RulerFont1", "Ruler and Stamp Font");
  QObject::connect(RulerFont1, &QAction::triggered, [this] { RulerFont1Click(); });
  // The annotation timer only switches itself off.
  QObject::connect(TimerAnnotation, &QTimer::timeout, [this] { TimerAnnotation->stop(); });
}

QRect TFormSuperImage::MeasureText(QPainter* dc, int x, int y, const std::string& text) {
  // The leading :: picks the free function; without it the lookup would stop at this method of the
  // same name.
  return ::MeasureText(dc, x, y, text, RenderFontName, RenderFontHeight);
}

bool TFormSuperImage::DrawTextAt(QPainter& dc, int x, int y, const std::string& text,
                                 COLORREF colour) {
  return ::DrawTextAt(dc, x, y, text, colour, RenderFontName, RenderFontHeight);
}

bool TFormSuperImage::RenderTextIntoBuffer(int x, int y, const std::string& text, COLORREF colour,
                                           BYTE* buffer, int width, int height, bool flipGlyphs,
                                           bool keepInside) {
  // The font is not a parameter of this method, so whatever was last put into the two render
  // variables is used.
  return ::RenderTextIntoBuffer(x, y, text, colour, buffer, width, height, flipGlyphs, keepInside,
                                RenderFontName, RenderFontHeight);
}

// changed: a still image narrower than its bar takes a shorter one (a bar cut
// off at the left edge would not have the length its label gives).
void TFormSuperImage::InsertScaleBar(int sizeFactor, float magnification) {
  // The still image and the snapshot share one drawing routine and differ in the limit they set
  // for the bar's width.
  InsertScaleBarLimited(HighResImageBuffer, HighResViewWidth, HighResViewHeight, sizeFactor,
                        magnification, StillScaleBarLimit(HighResViewWidth));
}

void TFormSuperImage::InsertScaleBarInto(BYTE* buffer, int width, int height, int sizeFactor,
                                         float magnification) {
  InsertScaleBarLimited(buffer, width, height, sizeFactor, magnification,
                        SnapshotScaleBarLimit(width));
}

void TFormSuperImage::InsertScaleBarLimited(BYTE* buffer, int width, int height, int sizeFactor,
                                            float magnification, int widthLimit) {
  // Checked before any setting is read, so callers may pass a missing buffer or an empty size.
  if (!buffer || width <= 0 || height <= 0) return;
  const float calFactor = FloatSetting("MagnificationCalFactor", "1");
  const float calMagnification =
      UsableCalibrationMagnification(FloatSetting("OpticsCalMagnification", "1"));
  const std::string unit = TFormRegistry::ReadStringDef("MagnificationCalUnit", "um");
  // Without a usable calibration no length can be shown.
  const auto choice = ChooseScaleBar(sizeFactor, calFactor, widthLimit);
  // Leaving here keeps the image untouched, as neither the bar nor its label has been drawn yet.
  if (!choice) return;
  const int style = TFormRegistry::ReadIntegerDef("MagCalInsert", 0);
  // The ruler font height goes into the layout, because the label's place depends on it; the same
  // height must be used for the label below.
  const ScaleBarLayout layout =
      LayoutScaleBar(width, height, choice->pixels, style, RulerFontHeight);
  DrawScaleBar(buffer, width, height, layout, style, RulerTextColour);
  // The label depends on the magnification relative to the one used for calibration: 20 against a
  // calibration at 10 passes 2.
  const std::string label = ScaleBarLabel(choice->length, magnification / calMagnification, unit,
                                          LocaleDecimalSeparator());
  // Set right before the text is drawn, since other callers may have left another font in these
  // shared variables.
  RenderFontName = RulerFontName;
  RenderFontHeight = RulerFontHeight;
  RenderTextIntoBuffer(layout.labelX, layout.labelY, label, RulerTextColour, buffer, width, height,
                       false, true);
}

std::string TFormSuperImage::StaticStampText() {
  // The setting is a bit mask: 1 adds the stored text, 2 the date and 4 the time. A value of 5
  // gives the text, a dash and the time, and 0 gives an empty string.
  const int features = TFormRegistry::ReadIntegerDef("StaticFeatures", 0);
  std::string text = (features & 1) ? TFormRegistry::ReadString("StaticText") : std::string();
  const QLocale locale = QLocale::system();
  if (features & 2)
    text += " - " + locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
  if (features & 4)
    text += " - " + LongTimeText(QTime::currentTime());
  return text;
}

void TFormSuperImage::InsertStaticText() {
  const std::string text = StaticStampText();
  // An empty stamp means that nothing is switched on or the text is blank, so the image is left
  // alone.
  if (text.empty() || !HighResImageBuffer) return;
  RenderFontName = RulerFontName;
  RenderFontHeight = RulerFontHeight;
  // A font height may be negative, as Windows allows, so its size without the sign is used. With
  // an image height of 1000 and a font height of -12 the text starts at 1000 - 12 - 4 = 984.
  RenderTextIntoBuffer(20, HighResViewHeight - std::abs(RulerFontHeight) - 4, text,
                       RulerTextColour, HighResImageBuffer, HighResViewWidth, HighResViewHeight,
                       false, true);
}

float TFormSuperImage::MagnificationToDpi(int sizeFactor, float magnification) {
  // The result is not only returned but also kept in HighResImageDpi, which SaveImage writes into
  // the files, so a call changes the resolution of later saves.
  HighResImageDpi = MagnificationDpi(TFormRegistry::ReadIntegerDef("MagnificationCalDPIx100", 100),
                                     sizeFactor, magnification,
                                     FloatSetting("OpticsCalMagnification", "1"));
  return float(HighResImageDpi);
}

void TFormSuperImage::ConvertToGrey() {
  // The buffer is changed in place, without an undo copy or a test for null; callers have to see
  // to both.
  filterkernels::ConvertToGrey(HighResImageBuffer, HighResViewWidth, HighResViewHeight);
}

namespace {

// The font dialog preset with a face, height and colour; on OK the three are
// stored and returned.
bool ChooseFont(vcl::FontDialog& dialog, const char* faceName, const char* heightName,
                const char* colourName, std::string& face, int& height, COLORREF& colour) {
  // One dialog object serves both the ruler and the annotation font, so it is preset each time;
  // otherwise it would show the values of the other use.
  dialog.name = face;
  dialog.height = height;
  dialog.colour = colour;
  // On Cancel neither the caller's variables nor the settings have been touched.
  if (!dialog.Execute()) return false;
  face = dialog.name;
  height = dialog.height;
  colour = dialog.colour;
  TFormRegistry::WriteString(faceName, face);
  // The height is stored as text and the colour as a number, so code that reads them back must use
  // the matching calls.
  TFormRegistry::WriteString(heightName, std::to_string(height));
  TFormRegistry::WriteInteger(colourName, int(colour));
  return true;
}

bool ChooseColour(vcl::ColorDialog& dialog, const char* name, COLORREF& colour) {
  // The dialog is shared by the text and the freehand colour, so the current colour is put in
  // before each use.
  dialog.colour = colour;
  if (!dialog.Execute()) return false;
  colour = dialog.colour;
  TFormRegistry::WriteInteger(name, int(colour));
  return true;
}

}  // namespace

void TFormSuperImage::RulerFont1Click() {
  if (ChooseFont(FontDialog1, "RulerTextFont", "RulerTextHeight", "RulerTextColor", RulerFontName,
                 RulerFontHeight, RulerTextColour)) {
    // The stamp style holds its own copy of the ruler font, so it is updated here, and only after
    // OK, to keep the two alike.
    RendererStampStyle.fontName = RulerFontName;
    RendererStampStyle.fontHeight = RulerFontHeight;
    RendererStampStyle.colour = RulerTextColour;
  }
}

void TFormSuperImage::Font1Click() {
  ChooseFont(FontDialog1, "AnnotateTextFont", "AnnotateTextHeight", "AnnotateTextColor",
             AnnotateFontName, AnnotateFontHeight, AnnotateTextColour);
}

void TFormSuperImage::Color1Click() {
  // Font1Click stores its colour under the same setting and in the same variable, so the later of
  // the two choices counts.
  ChooseColour(ColorDialog1, "AnnotateTextColor", AnnotateTextColour);
}

void TFormSuperImage::Color2Click() {
  ChooseColour(ColorDialog1, "AnnotateFreehandColor", AnnotateFreehandColour);
}

// The drawing area has a cursor of its own: it shows the window's.
void TFormSuperImage::keyPressEvent(QKeyEvent* event) {
  // Both keys must be down, in either order: the second key press already reports the first as a
  // modifier.
  if ((event->modifiers() & Qt::ControlModifier) && (event->modifiers() & Qt::ShiftModifier)) {
    setCursor(Qt::SizeAllCursor);
    PanelPreview->setCursor(Qt::SizeAllCursor);
  }
  // The event is passed on in every case, so the base class still gets its keys.
  QMainWindow::keyPressEvent(event);
}

void TFormSuperImage::keyReleaseEvent(QKeyEvent* event) {
  // Testing the cursor instead of the key means that releasing either key ends the mode, while key
  // releases outside it leave the cursor alone.
  if (cursor().shape() == Qt::SizeAllCursor) {
    setCursor(Qt::PointingHandCursor);
    PanelPreview->setCursor(Qt::PointingHandCursor);
  }
  QMainWindow::keyReleaseEvent(event);
}
