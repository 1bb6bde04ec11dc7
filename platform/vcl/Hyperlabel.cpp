/*
 * Keeps a link's kind, address, mail subject and body lines, and turns them into one
 * percent-encoded link when Execute is called. SetLinkType and SetAddress depend on each other:
 * the stored address carries the prefix of the current kind, so a change of kind runs the address
 * through SetAddress again. A left click only emits clicked, and the receiver decides whether to
 * call Execute. Links go to one opener shared by all labels, or to the desktop when none is set.
 */
#include "platform/vcl/Hyperlabel.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>
#include <mutex>

#include "platform/vcl/Dialogs.h"

namespace {

std::mutex gOpenerMutex;
THyperLabel::LinkOpener gOpener;

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool openLink(const std::string& link) {
  // The opener is copied under the lock and called after it is released. An opener that calls
  // SetLinkOpener would otherwise lock the same non-recursive mutex twice.
  THyperLabel::LinkOpener opener;
  {
    std::lock_guard lock(gOpenerMutex);
    opener = gOpener;
  }
  if (opener) return opener(link);
  const QUrl url(QString::fromUtf8(link.data(), qsizetype(link.size())), QUrl::TolerantMode);
  return url.isValid() && QDesktopServices::openUrl(url);
}

}  // namespace

// For example, "50% a%0Ab" becomes "50%25%20a%0Ab": the lone percent sign is encoded, the
// line-break mark is kept.
std::string PercentEncodeMailField(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isUnreserved(c)) {
      out.push_back(c);
      continue;
    }
    // Line-break marks written by the callers pass as they are.
    if (c == '%' && i + 2 < text.size() && text[i + 1] == '0' &&
        (text[i + 2] == 'A' || text[i + 2] == 'a' || text[i + 2] == 'D' || text[i + 2] == 'd')) {
      out.append(text.substr(i, 3));
      i += 2;
      continue;
    }
    // Bytes of UTF-8 text above 0x7F can be negative as char and would index outside kHex. As
    // unsigned, the byte 0xC3 gives "%C3".
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// With "mailto:x", subject "Hi" and bodies "a", "", "b", "", the result is
// "mailto:x?Subject=Hi&Body=a%0Ab%0A".
std::string BuildHyperLink(TLinkType type, std::string_view linkAddress, std::string_view subject,
                           const std::array<std::string, 4>& bodies) {
  if (type == ltNone || linkAddress.empty()) return {};
  // The subject and body parts go after the address whatever the kind, so a
  // web link carries the label's stored mail parts too.
  std::string link(linkAddress);
  char separator = '?';
  if (!subject.empty()) {
    link += "?Subject=" + PercentEncodeMailField(subject);
    separator = '&';
  }
  bool first = true;
  for (const auto& body : bodies) {
    if (body.empty()) continue;
    if (first) {
      link += separator;
      link += "Body=";
      first = false;
    }
    link += PercentEncodeMailField(body) + "%0A";
  }
  return link;
}

THyperLabel::THyperLabel(QWidget* owner) : QLabel(owner), savedFont_(font()) {}

THyperLabel::~THyperLabel() = default;

void THyperLabel::SetLinkType(TLinkType type) {
  linkType_ = type;
  // SetAddress takes a view and reads it again for the hint after replacing linkAddress_, so it
  // must be given a copy, not the member itself.
  const std::string address = linkAddress_;
  SetAddress(address);
}

void THyperLabel::SetAddress(std::string_view address) {
  std::string_view cut = address;
  if (cut.substr(0, 7) == "http://" || cut.substr(0, 7) == "mailto:") cut.remove_prefix(7);
  if (linkType_ == ltEmail || linkType_ == ltInternet) {
    linkAddress_ = std::string(LinkPrefixes[linkType_]) + std::string(cut);
    if (linkShowHint_) {
      linkHint_ = std::string(cut);
      setHint(linkHint_);
    }
  } else {
    // The address is dropped here, so going back to another kind later starts from the bare
    // prefix, with the hint switched off.
    linkType_ = ltNone;
    linkAddress_.clear();
    linkHint_.clear();
    setHint("");
    SetLinkShowHint(false);
  }
}

void THyperLabel::SetSubject(std::string_view subject) {
  mailSubject_ = std::string(subject);
}
void THyperLabel::SetBody1(std::string_view text) {
  mailBody_[0] = std::string(text);
}
void THyperLabel::SetBody2(std::string_view text) {
  mailBody_[1] = std::string(text);
}
void THyperLabel::SetBody3(std::string_view text) {
  mailBody_[2] = std::string(text);
}
void THyperLabel::SetBody4(std::string_view text) {
  mailBody_[3] = std::string(text);
}

void THyperLabel::SetLinkHint(std::string_view hint) {
  linkHint_ = std::string(hint);
  setHint(linkHint_);
}

void THyperLabel::SetLinkFont(const QFont& linkFont) {
  savedFont_ = font();
  linkFont_ = linkFont;
}

void THyperLabel::SetLinkShowHint(bool show) {
  linkShowHint_ = show;
  setShowHint(show);
  if (!show) {
    linkHint_.clear();
  } else {
    // Skips the seven-character prefix, so "mailto:x" gives "x" and a bare prefix gives an empty
    // hint. Text set through SetLinkHint is replaced.
    linkHint_ = linkAddress_.size() > 7 ? linkAddress_.substr(7) : std::string();
  }
  setHint(linkHint_);
}

void THyperLabel::Execute() {
  const std::string link = BuildHyperLink(linkType_, linkAddress_, mailSubject_, mailBody_);
  // No link is not a failure: a label of kind ltNone does nothing and shows no message.
  if (link.empty()) return;
  if (!openLink(link)) vcl::ShowMessage(LinkFailureMessages[linkType_]);
}

void THyperLabel::CMMouseEnter() {
  // Taken at each entry, so a font set since the last hover is the one that comes back on leaving.
  savedFont_ = font();
  setFont(linkFont_);
}

void THyperLabel::CMMouseLeave() {
  setFont(savedFont_);
}

void THyperLabel::SetLinkOpener(LinkOpener opener) {
  std::lock_guard lock(gOpenerMutex);
  gOpener = std::move(opener);
}

void THyperLabel::enterEvent(QEnterEvent* event) {
  CMMouseEnter();
  event->accept();
}

void THyperLabel::leaveEvent(QEvent* event) {
  CMMouseLeave();
  event->accept();
}

void THyperLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A press dragged off the label and released outside does not count as a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Q_EMIT clicked();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void THyperLabel::setHint(std::string_view hint) {
  // The text is kept even while hints are off, so that setShowHint can bring it back as the tool
  // tip.
  hint_ = std::string(hint);
  setToolTip(showHint_ ? QString::fromUtf8(hint_.data(), qsizetype(hint_.size())) : QString());
}

void THyperLabel::setShowHint(bool show) {
  showHint_ = show;
  setHint(hint_);
}
