// The hyperlink label: address handling, link building with RFC 6068
// encoding, opening through the desktop services, failure messages and the
// hover font swap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QSignalSpy>
#include <QUrl>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Hyperlabel.h"

namespace {

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  // Registered by its name as a string in SetUp, so it has to stay a slot called open that takes
  // one QUrl; renaming it would still compile but leave the links uncaught.
  void open(const QUrl& url) { urls.push_back(url); }

 public:
  // Collects links in the order they were opened. The fixture is built anew for each test, so
  // every count starts at zero, but within a test it keeps growing.
  std::vector<QUrl> urls;
};

class HyperLabel : public ::testing::Test {
 protected:
  // QApplication keeps a reference to argc and uses argv for its whole life, hence the statics.
  // The instance check lets several suites share one process, as Qt permits a single application
  // object.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_common";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    vcl::SetApplicationTitle("Quenfor Viewer");
    // With a responder installed, message boxes are recorded and can be read back through
    // RecordedMessages instead of waiting for a user.
    vcl::InstallResponder({});
    // Nothing ever reaches a real browser or mail program.
    for (const char* scheme : {"mailto", "http", "https"})
      QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  }
  // Undoes the process-wide settings while catcher still exists, as the members are destroyed only
  // after TearDown.
  void TearDown() override {
    for (const char* scheme : {"mailto", "http", "https"})
      QDesktopServices::unsetUrlHandler(scheme);
    // The opener is static and may be a lambda holding references to a finished test's locals, so
    // it must not outlive that test.
    THyperLabel::SetLinkOpener(nullptr);
    vcl::RemoveResponder();
  }
  UrlCatcher catcher;
};

// Letters, digits and the marks - _ . ~ pass unchanged, and other bytes become %XX in upper-case
// hex. Encoding works on bytes: the two UTF-8 bytes of the o-umlaut give %C3%B6. Only %0A and %0D,
// in either case, survive as escapes; in any other place the percent sign itself turns into %25,
// so %41 becomes %2541.
TEST(HyperLink, MailFieldEncoding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Plain-text_1.0~", "Plain-text_1.0~"},
      {"a b&c=d?e#f", "a%20b%26c%3Dd%3Fe%23f"},
      {"100% sure", "100%25%20sure"},
      {"line%0Anext%0d", "line%0Anext%0d"},  // the callers' line-break marks
      {"%41", "%2541"},                      // other escapes are text
      {"%0", "%250"},
      {"a\r\nb", "a%0D%0Ab"},
      {"J\xC3\xB6rg", "J%C3%B6rg"},
      {"x+y/z:@", "x%2By%2Fz%3A%40"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncodeMailField(c.in), c.out) << c.in;
}

// Empty bodies are skipped and each non-empty one is followed by %0A, so "one", "", "three", ""
// gives one%0Athree%0A. The first part present is joined with ?, a following one with &, so Body
// takes the ? when there is no subject. An empty address gives an empty link whatever the other
// parts hold.
TEST(HyperLink, Building) {
  using B = std::array<std::string, 4>;
  const struct {
    TLinkType type;
    const char* address;
    const char* subject;
    B bodies;
    const char* link;
  } cases[] = {
      {ltEmail, "mailto:a@b.c", "", B{}, "mailto:a@b.c"},
      {ltEmail, "mailto:a@b.c", "Hi there", B{"one", "", "three", ""},
       "mailto:a@b.c?Subject=Hi%20there&Body=one%0Athree%0A"},
      {ltEmail, "mailto:a@b.c", "", B{"", "two", "", ""}, "mailto:a@b.c?Body=two%0A"},
      {ltEmail, "mailto:a@b.c", "S", B{"Hello support,%0A%0Ax & y", "", "", ""},
       "mailto:a@b.c?Subject=S&Body=Hello%20support%2C%0A%0Ax%20%26%20y%0A"},
      {ltEmail, "mailto:", "", B{}, "mailto:"},  // a blank mail
      // A web link carries the same parts; without them it is the bare page.
      {ltInternet, "http://example.org/x", "Subject", B{"Body1", "Body2", "Body3", "Body4"},
       "http://example.org/x?Subject=Subject&Body=Body1%0ABody2%0ABody3%0ABody4%0A"},
      {ltInternet, "http://example.org/x", "", B{"", "", "b c", ""},
       "http://example.org/x?Body=b%20c%0A"},
      {ltInternet, "http://example.org/x", "", B{}, "http://example.org/x"},
      {ltNone, "", "S", B{"b", "", "", ""}, ""},
      {ltEmail, "", "S", B{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildHyperLink(c.type, c.address, c.subject, c.bodies), c.link) << c.link;
}

// The stored address carries exactly one prefix chosen by the link type. A known prefix, even that
// of the other kind, is taken off before the right one is put on, so setting an address with or
// without it gives the same result.
TEST_F(HyperLabel, AddressTakesThePrefixOfTheKind) {
  THyperLabel label;
  EXPECT_EQ(label.LinkType(), ltEmail);
  EXPECT_FALSE(label.LinkShowHint());
  label.SetAddress("mailto:support@example.org");
  EXPECT_EQ(label.LinkAddress(), "mailto:support@example.org");
  label.SetAddress("support@example.org");
  EXPECT_EQ(label.LinkAddress(), "mailto:support@example.org");

  THyperLabel web;
  web.SetLinkType(ltInternet);
  web.SetAddress("mailto:www.example.org");
  EXPECT_EQ(web.LinkAddress(), "http://www.example.org");
  web.SetAddress("HTTP://www.example.org");  // the comparison is case-sensitive
  EXPECT_EQ(web.LinkAddress(), "http://HTTP://www.example.org");

  // The prefix follows a change of kind.
  label.SetLinkType(ltInternet);
  EXPECT_EQ(label.LinkAddress(), "http://support@example.org");

  THyperLabel blank;
  blank.SetAddress("");
  EXPECT_EQ(blank.LinkAddress(), "mailto:");
}

// Until a hint text is set, the hint is the address without its prefix and follows address
// changes; a text set through SetLinkHint then takes its place. Choosing ltNone clears address and
// hint and switches the showing of hints off.
TEST_F(HyperLabel, HintsAndTheNoneKind) {
  THyperLabel label;
  label.SetAddress("www.example.org");
  label.SetLinkShowHint(true);
  EXPECT_TRUE(label.ShowHint());
  EXPECT_EQ(label.LinkHint(), "www.example.org");
  EXPECT_EQ(label.Hint(), "www.example.org");
  EXPECT_EQ(label.toolTip(), "www.example.org");
  label.SetAddress("mailto:other@example.org");
  EXPECT_EQ(label.Hint(), "other@example.org");
  label.SetLinkHint("Write to us");
  EXPECT_EQ(label.Hint(), "Write to us");
  EXPECT_EQ(label.toolTip(), "Write to us");

  label.SetLinkType(ltNone);
  EXPECT_EQ(label.LinkType(), ltNone);
  EXPECT_EQ(label.LinkAddress(), "");
  EXPECT_EQ(label.LinkHint(), "");
  EXPECT_EQ(label.Hint(), "");
  EXPECT_FALSE(label.LinkShowHint());
  EXPECT_FALSE(label.ShowHint());
  EXPECT_TRUE(label.toolTip().isEmpty());
  // Changing back does not bring the address back.
  label.SetLinkType(ltEmail);
  EXPECT_EQ(label.LinkAddress(), "mailto:");

  label.SetLinkShowHint(false);
  EXPECT_TRUE(label.toolTip().isEmpty());
}

TEST_F(HyperLabel, ExecuteOpensTheLinkThroughTheDesktop) {
  THyperLabel mail;
  mail.SetAddress("support@example.org");
  mail.SetSubject("Camera problem");
  // The %0A marks reach the link as they are, while the comma is encoded to %2C. The unset second
  // body leaves no blank line before the third.
  mail.SetBody1("Hello support,%0A%0AIt stops.");
  mail.SetBody3("Best regards");
  mail.Execute();
  // An assertion that stops the test, since the next lines index into the list.
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0].scheme(), "mailto");
  EXPECT_EQ(catcher.urls[0].toEncoded().toStdString(),
            "mailto:support@example.org?Subject=Camera%20problem"
            "&Body=Hello%20support%2C%0A%0AIt%20stops.%0ABest%20regards%0A");

  // A web link with stored mail parts opens the page with them appended.
  THyperLabel web;
  web.SetLinkType(ltInternet);
  web.SetAddress("www.example.org");
  web.SetSubject("Subject");
  web.SetBody1("Body1");
  web.SetBody2("Body2");
  web.SetBody3("Body3");
  web.SetBody4("Body4");
  web.Execute();
  // Two, because the mail link from above is still in the list.
  ASSERT_EQ(catcher.urls.size(), 2u);
  EXPECT_EQ(catcher.urls[1].scheme(), "http");
  EXPECT_EQ(catcher.urls[1].toEncoded().toStdString(),
            "http://www.example.org?Subject=Subject&Body=Body1%0ABody2%0ABody3%0ABody4%0A");

  // Nothing for ltNone.
  THyperLabel none;
  none.SetLinkType(ltNone);
  none.Execute();
  EXPECT_EQ(catcher.urls.size(), 2u);
  // Neither a successful opening nor an ltNone label, which returns without opening, shows a
  // message.
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(HyperLabel, FailureShowsTheMessageOfTheKind) {
  std::vector<std::string> opened;
  // Stands in for the desktop services and reports failure by returning false, which is what makes
  // Execute show its message. Being static, it serves both labels below.
  THyperLabel::SetLinkOpener([&](const std::string& link) {
    opened.push_back(link);
    return false;
  });
  THyperLabel mail;
  mail.SetAddress("a@b.c");
  mail.Execute();
  THyperLabel web;
  web.SetLinkType(ltInternet);
  web.SetAddress("example.org");
  web.Execute();
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:a@b.c", "http://example.org"}));
  const auto m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, vcl::Message::Kind::ShowMessage);
  EXPECT_EQ(m[0].text, "Could not run computers default e-mail system");
  EXPECT_EQ(m[0].caption, "Quenfor Viewer");
  EXPECT_EQ(m[1].text, "Could not run computers default Browser");
}

// Entering puts the link font on and saves the normal one; leaving restores it. A font set while
// the mouse is outside must become the new saved font, or the next leave would bring back the old
// one.
TEST_F(HyperLabel, HoverSwapsTheFontAndKeepsChangesMadeOutside) {
  THyperLabel label;
  QFont normal("Sans", 10);
  QFont link("Serif", 12);
  link.setUnderline(true);
  label.setFont(normal);
  label.SetLinkFont(link);
  EXPECT_EQ(label.SavedFont(), normal);

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.font(), link);
  QCoreApplication::sendEvent(&label, &leave);
  EXPECT_EQ(label.font(), normal);

  QFont changed("Monospace", 9);
  label.setFont(changed);
  QCoreApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.font(), link);
  QCoreApplication::sendEvent(&label, &leave);
  EXPECT_EQ(label.font(), changed);
}

TEST_F(HyperLabel, ClickIsReportedButOpensNothing) {
  THyperLabel label;
  // The label is never shown or laid out, so it gets a size that contains the click at (5, 5).
  label.resize(100, 20);
  label.SetAddress("a@b.c");
  QSignalSpy spy(&label, &THyperLabel::clicked);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // The buttons argument is the state after the event, so it is NoButton here although the left
  // button caused the release.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&label, &press);
  QCoreApplication::sendEvent(&label, &release);
  EXPECT_EQ(spy.count(), 1);
  // No opener is set in this test, so an Execute run by the click would have ended up in the
  // catcher. Opening is left to whoever handles the clicked signal.
  EXPECT_TRUE(catcher.urls.empty());
}

}  // namespace

#include "test_hyperlabel.moc"
