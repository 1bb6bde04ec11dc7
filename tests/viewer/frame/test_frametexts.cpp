// Texts of the frame: the long time of the clock and the stamps, and the lines
// of the gain listing.
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <vector>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Timetext.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/still/Unitimagerenderer.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

// The time zone's field 't' outside quoted text.
bool HasZoneField(const std::string& format) {
  // Each quote flips the state, so a doubled quote leaves it as it was. "HH 'at' mm" gives false
  // because its t is quoted; "HH:mm t" gives true.
  bool quoted = false;
  for (char c : format) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == 't') return true;
  }
  return false;
}

// A few locales are compared with exact texts; the loop after them checks only what must hold for
// whatever locales the installed Qt knows.
TEST(LongTime, SecondsWithoutTimeZone) {
  const struct {
    const char* locale;
    const char* text;
  } known[] = {
      {"C", "13:05:09"},       {"en_US", "1:05:09 PM"},       {"de_DE", "13:05:09"},
      {"fi_FI", "13.05.09"},   {"ja_JP", "13時05分09秒"},     {"ko_KR", "오후 1시 5분 9초"},
      {"bg_BG", "13:05:09 ч."}, {"fr_CA", "13 h 05 min 09 s"},
  };
  for (const auto& k : known)
    EXPECT_EQ(LongTimeText(QTime(13, 5, 9), QLocale(k.locale)), k.text) << k.locale;

  // Every locale: the seconds show, the zone does not, nothing is left around it.
  const std::string zone = QDateTime::currentDateTime().timeZoneAbbreviation().toStdString();
  // An empty abbreviation would be found at position 0 of every text, and the search below would
  // fail without any zone being shown.
  ASSERT_FALSE(zone.empty());
  for (const QLocale& locale :
       QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
    const std::string name = locale.name().toStdString();
    const std::string format = LongTimeFormat(locale);
    const std::string text = LongTimeText(QTime(13, 5, 9), locale);
    EXPECT_FALSE(HasZoneField(format)) << name << ": " << format;
    EXPECT_EQ(text.find(zone), std::string::npos) << name << ": " << text;
    // Two times one second apart must read differently; equal texts mean that the seconds are
    // missing.
    EXPECT_NE(text, LongTimeText(QTime(13, 5, 8), locale)) << name << ": no seconds";
    // This check is fatal because front() and back() below need at least one character.
    ASSERT_FALSE(text.empty()) << name;
    for (char end : {text.front(), text.back()})
      EXPECT_TRUE(end != ' ' && end != ',') << name << ": '" << text << "'";
    EXPECT_EQ(format.find("()"), std::string::npos) << name;
    EXPECT_EQ(format.find("[]"), std::string::npos) << name;
  }
}

TEST(GainListing, FixedThreeDecimalsOfFiveDigits) {
  // The expected lines use a point as the decimal sign, so the C library's numeric locale is
  // pinned to one that does.
  std::setlocale(LC_NUMERIC, "C");
  // The value is first rounded to five significant digits and then shown with three decimals:
  // 123.456 becomes 123.46 and reads 123.460, and 1234.5678 becomes 1234.6 and reads 1234.600.
  const struct {
    double value;
    const char* line;
  } cases[] = {
      {1.0, "Red    = 1.000"},          {1.4, "Red    = 1.400"},
      {0.25, "Red    = 0.250"},         {12.34567, "Red    = 12.346"},
      {123.456, "Red    = 123.460"},      {99.99996, "Red    = 100.000"},
      {1234.5678, "Red    = 1234.600"},   {31.999, "Red    = 31.999"},
  };
  for (const auto& c : cases) EXPECT_EQ(GainLogLine("Red    = ", c.value), c.line) << c.value;
}

class FrameTextsTest : public ViewerFixture {};

// The clock panel: ten blanks, the long time, two blanks, the short date.
TEST_F(FrameTextsTest, ClockPanelShowsTheLongTime) {
  CreateForms();
  // The handler takes its own time between these two readings. Accepting the text of either keeps
  // a second that turns over in between from failing the test.
  const QDateTime before = QDateTime::currentDateTime();
  FormMain->TimerClockTimer();
  const QDateTime after = QDateTime::currentDateTime();
  auto expected = [](const QDateTime& at) {
    return std::string(10, ' ') + LongTimeText(at.time()) + "  " +
           QLocale().toString(at.date(), QLocale::ShortFormat).toStdString();
  };
  const std::string text = FormMain->StatusBar->PanelText(7);
  EXPECT_TRUE(text == expected(before) || text == expected(after)) << "'" << text << "'";
  EXPECT_EQ(text.find(before.timeZoneAbbreviation().toStdString()), std::string::npos) << text;
}

TEST_F(FrameTextsTest, StaticStampEndsWithTheLongTime) {
  // With these settings, a stamp taken at 13:05:09 in the C locale reads "Lab - 13:05:09".
  TFormRegistry::WriteInteger("StaticFeatures", 5);
  TFormRegistry::WriteString("StaticText", "Lab");
  const QTime before = QTime::currentTime();
  const std::string text = TFormSuperImage::StaticStampText();
  const QTime after = QTime::currentTime();
  EXPECT_TRUE(text == "Lab - " + LongTimeText(before) || text == "Lab - " + LongTimeText(after))
      << text;
}

// The renderer's time stamp (the live view, AVI frames, the still image's
// test draw): the long time, drawn as RenderTextIntoBuffer draws it.
TEST_F(FrameTextsTest, RendererStampsTheLongTime) {
  constexpr int w = 320, h = 40;
  // The style is a global that the drawing picks up, so it gets the same font, size and colour
  // that the reference image passes directly. It is set back to the default before the checks.
  RendererStampStyle = StampStyle{"Sans", 14, 0x0000FF};
  // Draws the expected stamp into a black buffer of the same size, three bytes per pixel, so the
  // images can be compared byte for byte.
  auto stamped = [](const QTime& at) {
    std::vector<BYTE> img(std::size_t(w) * h * 3, 0);
    RenderTextIntoBuffer(10, 0, LongTimeText(at) + " - x", 0x0000FF, img.data(), w, h, true,
                         true, "Sans", 14);
    return img;
  };
  std::vector<BYTE> img(std::size_t(w) * h * 3, 0);
  DISPLAY_T v;
  // The view draws straight into img through this pointer, so img must not be resized before the
  // drawing is done.
  v.Image = img.data();
  v.Width = w;
  v.Height = h;
  v.StampTime = 1;
  v.StampUserText = 1;
  v.UserText = "x";
  v.FitToWindow = true;
  const QTime before = QTime::currentTime();
  DrawImageView(v);  // no device context: stamps only
  const QTime after = QTime::currentTime();
  RendererStampStyle = StampStyle{};
  EXPECT_TRUE(img == stamped(before) || img == stamped(after));
  // Two blank images would also match each other, so this makes sure that something was drawn.
  EXPECT_NE(img, std::vector<BYTE>(img.size(), 0));
}

}  // namespace
