// THyperLabel: a label that opens an e-mail or web link with the desktop's
// default program. It does not open the link by itself when clicked: the
// form's click handler (or code) calls Execute. While the mouse is over the
// label it shows LinkFont.
#pragma once

#include <QFont>
#include <QLabel>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QEnterEvent;
class QEvent;
class QMouseEvent;

enum TLinkType : std::uint8_t { ltEmail = 0, ltInternet = 1, ltNone = 2 };

// Scheme prefix and failure message of each link kind.
inline constexpr std::array<std::string_view, 3> LinkPrefixes = {"mailto:", "http://", "None"};
inline constexpr std::array<std::string_view, 3> LinkFailureMessages = {
    "Could not run computers default e-mail system", "Could not run computers default Browser", ""};

// Percent-encodes a mail header value (RFC 6068): everything but letters,
// digits and "-._~" becomes %XX, except the line-break marks "%0A" and "%0D"
// that callers already write into bodies.
std::string PercentEncodeMailField(std::string_view text);

// The link Execute opens: empty for ltNone or an empty address; else, for
// either kind, the address, "?Subject=" and the encoded subject when there is
// one, then "Body=" (after "&", or "?" without a subject) with each non-empty
// body line encoded and followed by "%0A".
std::string BuildHyperLink(TLinkType type, std::string_view linkAddress, std::string_view subject,
                           const std::array<std::string, 4>& bodies);

class THyperLabel : public QLabel {
  Q_OBJECT

 public:
  explicit THyperLabel(QWidget* owner = nullptr);
  ~THyperLabel() override;

  TLinkType LinkType() const { return linkType_; }
  void SetLinkType(TLinkType type);
  // The full link, always with the prefix of the kind ("mailto:", "http://").
  const std::string& LinkAddress() const { return linkAddress_; }
  void SetAddress(std::string_view address);
  const std::string& MailSubject() const { return mailSubject_; }
  void SetSubject(std::string_view subject);
  const std::string& MailBody1() const { return mailBody_[0]; }
  const std::string& MailBody2() const { return mailBody_[1]; }
  const std::string& MailBody3() const { return mailBody_[2]; }
  const std::string& MailBody4() const { return mailBody_[3]; }
  void SetBody1(std::string_view text);
  void SetBody2(std::string_view text);
  void SetBody3(std::string_view text);
  void SetBody4(std::string_view text);
  const std::string& LinkHint() const { return linkHint_; }
  void SetLinkHint(std::string_view hint);
  const QFont& LinkFont() const { return linkFont_; }
  void SetLinkFont(const QFont& font);
  const QFont& SavedFont() const { return savedFont_; }
  bool LinkShowHint() const { return linkShowHint_; }
  void SetLinkShowHint(bool show);

  // The control's hint and whether it is shown (as the tool tip).
  const std::string& Hint() const { return hint_; }
  bool ShowHint() const { return showHint_; }

  // Builds the link and opens it; shows the kind's message when that fails.
  void Execute();

  // Hover font swap.
  void CMMouseEnter();
  void CMMouseLeave();

  // Tests replace how links are opened (default: QDesktopServices::openUrl).
  using LinkOpener = std::function<bool(const std::string& link)>;
  static void SetLinkOpener(LinkOpener opener);

 Q_SIGNALS:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setHint(std::string_view hint);
  void setShowHint(bool show);

  TLinkType linkType_ = ltEmail;
  std::string linkAddress_;
  std::string mailSubject_;
  std::array<std::string, 4> mailBody_;
  std::string linkHint_;
  QFont linkFont_;
  QFont savedFont_;
  bool linkShowHint_ = false;
  std::string hint_;
  bool showHint_ = false;
};
