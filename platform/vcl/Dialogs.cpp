#include "platform/vcl/Dialogs.h"

#include "platform/win/Errors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QWindow>
#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>
#include <memory>
#include <optional>
#include <semaphore>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vcl {
namespace {

std::mutex gMutex;
std::optional<Responder> gResponder;
std::vector<Message> gRecorded;
std::optional<std::string> gTitle;

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
std::string ss(const QString& s) {
  return s.toUtf8().toStdString();
}

// Records the request; gives the responder when one is installed.
std::optional<Responder> record(Message message) {
  std::lock_guard lock(gMutex);
  if (!gResponder) return std::nullopt;
  gRecorded.push_back(std::move(message));
  return gResponder;
}

bool onGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Widgets need a QApplication (not only a core application).
bool haveWidgets() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

UINT buttonsOf(UINT flags) {
  return flags & 0xF;
}

int defaultAnswer(UINT flags) {
  switch (buttonsOf(flags)) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    case MB_CANCELONLY:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

int cautiousAnswer(UINT flags) {
  switch (buttonsOf(flags)) {
    case MB_OK:
      return IDOK;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

// Windows that a modal window may open above.
bool isCandidate(const QWidget* w, const QWidget* except) {
  if (!w || w == except || !w->isWindow() || !w->isVisible() || w->isMinimized()) return false;
  switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Desktop:
      return false;
    default:
      return true;
  }
}

bool staysOnTop(const QWidget* w) {
  return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// The windows that had the focus, the latest first (main thread only). While
// the focus passes between windows (a dialog closing, a window being shown)
// the application has no active window for a moment; the window the user
// works in is then the one that had the focus last.
std::vector<QPointer<QWindow>>& focusHistory() {
  static std::vector<QPointer<QWindow>> history;
  return history;
}

void noteFocus(QWindow* window) {
  auto& history = focusHistory();
  std::erase_if(history, [window](const QPointer<QWindow>& w) { return !w || w == window; });
  if (window) history.insert(history.begin(), window);
  if (history.size() > 16) history.resize(16);
}

// Follows the focus from the application's construction on (and from the
// first box, for an application made before this library was loaded).
void followFocus() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return;
  static QPointer<QGuiApplication> followed;
  if (followed == app) return;
  followed = app;
  focusHistory().clear();
  QObject::connect(app, &QGuiApplication::focusWindowChanged, app, &noteFocus);
  noteFocus(QGuiApplication::focusWindow());
}

Q_COREAPP_STARTUP_FUNCTION(followFocus)

// A window a box may belong to.
bool isOwner(const QWidget* w, const QWidget* except) {
  return isCandidate(w, except) && w->windowType() != Qt::SplashScreen;
}

// The window the user works in: the active window, else the one of the
// application's windows that had the focus last and is still shown.
QWidget* workingWindow(const QWidget* except) {
  QWidget* const active = QApplication::activeWindow();
  if (isOwner(active, except)) return active;
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (const QPointer<QWindow>& focused : focusHistory()) {
    if (!focused) continue;
    for (QWidget* w : windows)
      if (w->windowHandle() == focused && isOwner(w, except)) return w;
  }
  return nullptr;
}

// Where a modal window opens: above `above`, staying on top or not.
struct Placement {
  QWidget* above = nullptr;
  bool onTop = false;
};

// Off the main thread only an owner is known; the rest is decided when the
// window is shown there.
Placement placementFor(const QWidget* dialog, QWidget* owner, bool topmost) {
  Placement p;
  p.above = owner ? owner->window() : TopWindow(dialog);
  p.onTop = topmost || StayOnTopNeeded(dialog);
  return p;
}

// Records where a window asked for opens; returns the window it opens above.
QWidget* recordPlacement(Message& m, QWidget* owner, bool topmost) {
  const Placement p = placementFor(nullptr, owner, topmost);
  m.parent = p.above;
  m.onTop = p.onTop;
  return p.above;
}

// Gives a listed file's type and icon from its name alone. Qt's own providers
// tell a file's type by reading its first bytes, and closing a descriptor of a
// file drops every POSIX lock the process holds on it: listing the folder of
// the settings database would release SQLite's locks on it.
class NameOnlyIconProvider : public QFileIconProvider {
 public:
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return icon(Drive);
    if (info.isDir()) return icon(Folder);
    const QIcon fallback = icon(File);
    const QString name = mimeType(info).iconName();
    return name.isEmpty() ? fallback : QIcon::fromTheme(name, fallback);
  }
  QString type(const QFileInfo& info) const override {
    if (info.isRoot()) return QCoreApplication::translate("QAbstractFileIconProvider", "Drive");
    if (info.isFile()) {
      const QMimeType mime = mimeType(info);
      return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }
    if (info.isDir()) return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
    if (info.isSymLink())
      return QCoreApplication::translate("QAbstractFileIconProvider", "Shortcut");
    return QCoreApplication::translate("QAbstractFileIconProvider", "Unknown");
  }

 private:
  QMimeType mimeType(const QFileInfo& info) const {
    return mimes_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
  }
  QMimeDatabase mimes_;
};

// The one provider of the process: never destroyed, since a file list may
// still hold it while the application goes down.
NameOnlyIconProvider* nameOnlyIcons() {
  static auto* icons = new NameOnlyIconProvider;
  return icons;
}

// Gives the folder lists of a window the name-only provider: its file
// dialog's, and any other (the print dialog's file-name completer lists
// folders too). Their first listing is taken in on the main thread's event
// loop, so this holds when done before the window runs its loop.
void listFilesByName(QWidget* window) {
  QAbstractFileIconProvider* icons = nameOnlyIcons();
  if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->iconProvider() != icons)
    dialog->setIconProvider(icons);
  for (auto* model : window->findChildren<QFileSystemModel*>())
    if (model->iconProvider() != icons) model->setIconProvider(icons);
}

// What ThreadSanitizer cannot see by itself: the hand-over of a posted event
// inside Qt, which is not built with it.
#if defined(__SANITIZE_THREAD__)
void HandOver(void* at) {
  __tsan_release(at);
}
void TakeOver(void* at) {
  __tsan_acquire(at);
}
#else
void HandOver(void*) {}
void TakeOver(void*) {}
#endif

// Does it for every window as it is shown, file dialogs that Qt opens by
// itself included.
class FileListsByName final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // It sees every event of the application first, work posted by other
    // threads included: take the poster's hand-over before reading it.
    TakeOver(event);
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow()) listFilesByName(widget);
    }
    return false;
  }
};

// Raises and activates a window whenever it is shown, and again once the
// window system has mapped it (a window manager may stack a new window below
// the ones on top). Its frame goes where Qt placed the window. A modal
// window's goes after its loop; a modeless window keeps its own.
class RaiseWhenShown final : public QObject {
 public:
  static constexpr const char* kName = "RaiseWhenShown";
  explicit RaiseWhenShown(QWidget* window) : QObject(window), widget_(window) {
    setObjectName(kName);
    window->installEventFilter(this);
    window->createWinId();
    watch();
  }
  ~RaiseWhenShown() override {
    if (window_) window_->removeEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::Show) {
      // A closed window gets a new native window when it is shown again.
      watch();
      mapping_ = true;
      bringUp();
    } else if (watched == window_ && event->type() == QEvent::Show) {
      // The window has its place now (centred by Qt, or its own), and is not
      // mapped yet. Its native window exists before that place was set, so
      // Qt would ask for its client area to lie there, a title bar lower on
      // its first show than on the next: the place is the frame's.
      if (window_->frameMargins().isNull() &&
          !widget_->windowFlags().testFlag(Qt::FramelessWindowHint))
        window_->setFramePosition(widget_->pos());
    } else if (watched == window_ && event->type() == QEvent::Expose && mapping_ &&
               window_->isExposed()) {
      mapping_ = false;
      bringUp();
    }
    return false;
  }

 private:
  void watch() {
    QWindow* handle = widget_->windowHandle();
    if (handle == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = handle;
    if (window_) window_->installEventFilter(this);
  }
  void bringUp() {
    widget_->raise();
    widget_->activateWindow();
  }
  QWidget* widget_;
  QPointer<QWindow> window_;
  bool mapping_ = false;
};

// Makes `above`'s window the transient parent of `window` (which has no
// parent widget); returns the transient parent it had.
std::optional<QPointer<QWindow>> belongTo(QWidget* window, QWidget* above) {
  if (window->parentWidget() || !above || above == window) return std::nullopt;
  window->createWinId();
  QWindow* handle = window->windowHandle();
  QWindow* parent = above->windowHandle();
  if (!handle || !parent) return std::nullopt;
  QPointer<QWindow> own = handle->transientParent();
  handle->setTransientParent(parent);
  return own;
}

int showMessageBox(std::string_view text, std::string_view caption, UINT flags) {
  QMessageBox box;
  box.setWindowTitle(qs(caption));
  box.setText(qs(text));
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  switch (buttonsOf(flags)) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MB_CANCELONLY:
      box.setStandardButtons(QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
  }
  if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  ExecModal(&box);
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

template <class F>
auto onGui(F&& f) {
  using R = decltype(f());
  if (onGuiThread()) return f();
  R result{};
  Synchronize([&] { result = f(); });
  return result;
}

}  // namespace

QWidget* TopWindow(const QWidget* except) {
  if (!onGuiThread() || !haveWidgets()) return nullptr;
  followFocus();
  QWidget* const modal = QApplication::activeModalWidget();
  if (isCandidate(modal, except)) return modal;
  // A box belongs to the window the user works in. Its transient parent is
  // that window: a window manager centres it there and raises that window's
  // family with it, never another window of the application.
  if (QWidget* working = workingWindow(except)) return working;
  // No shown window had the focus yet. Qt does not tell the stacking order:
  // stay-on-top windows lie above the others, and of the rest the one whose
  // window was made last.
  const QWindowList windows = QGuiApplication::allWindows();
  QWidget* best = nullptr;
  int bestRank = -1;
  qsizetype bestIndex = -1;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!isOwner(w, except)) continue;
    const int rank = (staysOnTop(w) ? 2 : 0) + (w->windowType() == Qt::Tool ? 0 : 1);
    const qsizetype index = windows.indexOf(w->windowHandle());
    if (rank > bestRank || (rank == bestRank && index > bestIndex)) {
      best = w;
      bestRank = rank;
      bestIndex = index;
    }
  }
  return best;
}

bool StayOnTopNeeded(const QWidget* except) {
  if (!onGuiThread() || !haveWidgets()) return false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (isCandidate(w, except) && staysOnTop(w)) return true;
  return false;
}

int ExecModal(QDialog* dialog, QWidget* owner) {
  if (!dialog) return QDialog::Rejected;
  QPointer<QDialog> guard(dialog);
  const Placement place = placementFor(dialog, owner, false);
  const Qt::WindowFlags flags = dialog->windowFlags();
  if (place.onTop && !flags.testFlag(Qt::WindowStaysOnTopHint))
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // A dialog with a parent widget has that window as its transient parent.
  const std::optional<QPointer<QWindow>> ownTransient = belongTo(dialog, place.above);
  ListFilesByName();
  listFilesByName(dialog);
  QPointer<RaiseWhenShown> raiser = new RaiseWhenShown(dialog);
  const int result = dialog->exec();
  if (!guard) return QDialog::Rejected;
  delete raiser.data();
  if (ownTransient && dialog->windowHandle())
    dialog->windowHandle()->setTransientParent(ownTransient->data());
  if (dialog->windowFlags() != flags && !dialog->isVisible()) dialog->setWindowFlags(flags);
  return result;
}

void ShowModeless(QWidget* window, QWidget* owner) {
  if (!window || !onGuiThread() || !haveWidgets()) return;
  if (window->isVisible()) {
    window->raise();
    window->activateWindow();
    return;
  }
  belongTo(window, owner ? owner->window() : TopWindow(window));
  if (!window->findChild<QObject*>(RaiseWhenShown::kName, Qt::FindDirectChildrenOnly))
    new RaiseWhenShown(window);
  window->show();
}

int MessageBox(std::string_view text, std::string_view caption, UINT flags) {
  Message m;
  m.text = std::string(text);
  m.caption = std::string(caption);
  m.flags = flags;
  m.kind = Message::Kind::MessageBox;
  recordPlacement(m, nullptr, (flags & MB_TOPMOST) != 0);
  if (auto responder = record(m)) {
    return responder->onMessage ? responder->onMessage(m) : defaultAnswer(flags);
  }
  if (!haveWidgets()) {
    std::fprintf(stderr, "[%.*s] %.*s\n", int(caption.size()), caption.data(), int(text.size()),
                 text.data());
    return cautiousAnswer(flags);
  }
  return onGui([&] { return showMessageBox(text, caption, flags); });
}

void ReportWriteFailure(std::string_view fileName) {
  const platform::win::WriteFailure failure = platform::win::lastWriteFailure();
  platform::win::clearWriteFailure();
  if (failure.told) return;
  const std::string reason = failure.reason.empty() ? "unknown error" : failure.reason;
  MessageBox("Could not save " + std::string(fileName) + ": " + reason, "Error",
             MB_OK | MB_ICONERROR | MB_TOPMOST);
}

void ShowMessage(std::string_view text) {
  const std::string title = ApplicationTitle();
  Message m;
  m.text = std::string(text);
  m.caption = title;
  m.flags = MB_OK;
  m.kind = Message::Kind::ShowMessage;
  recordPlacement(m, nullptr, false);
  if (auto responder = record(m)) {
    if (responder->onMessage) responder->onMessage(m);
    return;
  }
  if (!haveWidgets()) {
    std::fprintf(stderr, "[%s] %.*s\n", title.c_str(), int(text.size()), text.data());
    return;
  }
  onGui([&] { return showMessageBox(text, title, MB_OK); });
}

bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) {
  Message m;
  m.text = std::string(prompt);
  m.caption = std::string(caption);
  m.kind = Message::Kind::InputQuery;
  m.value = value;
  recordPlacement(m, nullptr, false);
  if (auto responder = record(m)) {
    if (!responder->onInput) return true;
    std::string answer = value;
    if (!responder->onInput(m, answer)) return false;
    value = std::move(answer);
    return true;
  }
  if (!haveWidgets()) return false;
  return onGui([&] {
    QInputDialog dialog;
    dialog.setWindowTitle(qs(caption));
    dialog.setLabelText(qs(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(qs(value));
    if (ExecModal(&dialog) != QDialog::Accepted) return false;
    value = ss(dialog.textValue());
    return true;
  });
}

void SetApplicationTitle(std::string_view title) {
  std::lock_guard lock(gMutex);
  gTitle = std::string(title);
}

std::string ApplicationTitle() {
  {
    std::lock_guard lock(gMutex);
    if (gTitle) return *gTitle;
  }
  return QCoreApplication::instance() ? ss(QCoreApplication::applicationName()) : std::string();
}

std::vector<std::string> NameFiltersFromFilter(std::string_view filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= filter.size()) {
    std::size_t bar = filter.find('|', start);
    if (bar == std::string_view::npos) bar = filter.size();
    parts.emplace_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> result;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    auto add = [&](const std::string& p) {
      for (const auto& q : patterns)
        if (q == p) return;
      patterns.push_back(p);
    };
    std::string_view list = parts[i + 1];
    std::size_t s = 0;
    while (s <= list.size()) {
      std::size_t semi = list.find(';', s);
      if (semi == std::string_view::npos) semi = list.size();
      std::string pattern(list.substr(s, semi - s));
      while (!pattern.empty() && pattern.front() == ' ') pattern.erase(pattern.begin());
      while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
      if (!pattern.empty()) {
        std::string lower = pattern, upper = pattern;
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        add(pattern);
        add(lower);
        add(upper);
      }
      s = semi + 1;
    }
    std::string joined;
    for (const auto& p : patterns) joined += (joined.empty() ? "" : " ") + p;
    result.push_back(parts[i] + " (" + joined + ")");
  }
  return result;
}

void ListFilesByName(bool ownProgram) {
  if (!haveWidgets() || !onGuiThread()) return;
  // A desktop's dialog loaded into the process would read the listed files.
  if (ownProgram) QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  static QPointer<QObject> filter;  // goes with its application
  if (filter) return;
  QCoreApplication* app = QCoreApplication::instance();
  filter = new FileListsByName(app);
  app->installEventFilter(filter);
}

bool FileDialog::Execute() {
  Message m;
  QWidget* const parent = recordPlacement(m, owner, false);
  m.text = title;
  m.kind = Message::Kind::FileDialog;
  m.filter = filter;
  m.fileName = fileName;
  m.filterIndex = filterIndex;
  m.dialogKind = kind;
  m.mustExist = kind == Kind::Open && fileMustExist;
  if (auto responder = record(m)) {
    if (!responder->onFileDialog) return false;
    FileDialog answer = *this;
    if (!responder->onFileDialog(answer)) return false;
    *this = std::move(answer);
    return true;
  }
  if (!haveWidgets()) return false;
  return onGui([&] {
    ListFilesByName();
    QFileDialog dialog(parent);
    // Qt's own dialog, so that the icon provider holds: a desktop's dialog
    // loaded into the process reads the listed files as well.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    listFilesByName(&dialog);
    dialog.setWindowTitle(qs(title));
    dialog.setAcceptMode(kind == Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(kind == Kind::Open && fileMustExist ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
    // The descriptions already name their patterns, as on Windows.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (!overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!defaultExt.empty()) dialog.setDefaultSuffix(qs(defaultExt));
    QStringList filters;
    for (const auto& f : NameFiltersFromFilter(filter)) filters << qs(f);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    }
    const QFileInfo initial(qs(fileName));
    if (!initialDir.empty())
      dialog.setDirectory(qs(initialDir));
    else if (!fileName.empty() && initial.path() != QStringLiteral("."))
      dialog.setDirectory(initial.path());
    if (!fileName.empty()) dialog.selectFile(initial.fileName());
    if (ExecModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = ss(dialog.selectedFiles().first());
    // With the details hidden Qt may answer with the description alone.
    const QString chosen = dialog.selectedNameFilter();
    for (qsizetype i = 0; i < filters.size(); ++i) {
      const QString& f = filters[i];
      if (chosen == f || chosen == f.left(f.lastIndexOf(QLatin1Char('('))).simplified()) {
        filterIndex = int(i) + 1;
        break;
      }
    }
    return true;
  });
}

namespace {

QColor ToQColor(COLORREF c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
COLORREF FromQColor(const QColor& c) {
  return COLORREF(c.red()) | COLORREF(c.green()) << 8 | COLORREF(c.blue()) << 16;
}
void ShowColour(QPushButton* button, COLORREF c) {
  button->setStyleSheet(QStringLiteral("background: %1").arg(ToQColor(c).name()));
}

}  // namespace

bool FontDialog::Execute() {
  Message m;
  m.text = name;
  m.kind = Message::Kind::FontDialog;
  recordPlacement(m, nullptr, false);
  if (auto responder = record(m)) {
    if (!responder->onFontDialog) return false;
    FontDialog answer = *this;
    if (!responder->onFontDialog(answer)) return false;
    *this = std::move(answer);
    return true;
  }
  if (!haveWidgets()) return false;
  return onGui([&] {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Font"));
    auto* form = new QFormLayout(&dialog);
    auto* face = new QFontComboBox(&dialog);
    face->setCurrentFont(QFont(qs(name)));
    auto* size = new QSpinBox(&dialog);
    size->setRange(4, 200);
    size->setSuffix(QStringLiteral(" px"));
    size->setValue(std::max(4, std::abs(height)));
    auto* colourButton = new QPushButton(&dialog);
    COLORREF chosen = colour;
    ShowColour(colourButton, chosen);
    QObject::connect(colourButton, &QPushButton::clicked, [&] {
      QColorDialog colours(ToQColor(chosen), &dialog);
      if (ExecModal(&colours) != QDialog::Accepted) return;
      const QColor c = colours.selectedColor();
      if (!c.isValid()) return;
      chosen = FromQColor(c);
      ShowColour(colourButton, chosen);
    });
    form->addRow(QStringLiteral("Font"), face);
    form->addRow(QStringLiteral("Height"), size);
    form->addRow(QStringLiteral("Color"), colourButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (ExecModal(&dialog) != QDialog::Accepted) return false;
    name = ss(face->currentFont().family());
    height = -size->value();
    colour = chosen;
    return true;
  });
}

bool ColorDialog::Execute() {
  Message m;
  m.kind = Message::Kind::ColorDialog;
  recordPlacement(m, nullptr, false);
  if (auto responder = record(m)) {
    if (!responder->onColorDialog) return false;
    ColorDialog answer = *this;
    if (!responder->onColorDialog(answer)) return false;
    *this = answer;
    return true;
  }
  if (!haveWidgets()) return false;
  return onGui([&] {
    QColorDialog dialog(ToQColor(colour));
    if (ExecModal(&dialog) != QDialog::Accepted) return false;
    const QColor c = dialog.selectedColor();
    if (!c.isValid()) return false;
    colour = FromQColor(c);
    return true;
  });
}

void InstallResponder(Responder responder) {
  std::lock_guard lock(gMutex);
  gResponder = std::move(responder);
  gRecorded.clear();
}

void RemoveResponder() {
  std::lock_guard lock(gMutex);
  gResponder.reset();
}

bool ResponderInstalled() {
  std::lock_guard lock(gMutex);
  return gResponder.has_value();
}

std::vector<Message> RecordedMessages() {
  std::lock_guard lock(gMutex);
  return gRecorded;
}

void ClearRecordedMessages() {
  std::lock_guard lock(gMutex);
  gRecorded.clear();
}

namespace {

// A caller of Synchronize waits for this.
struct Completion {
  std::binary_semaphore done{0};
  std::exception_ptr error;
};

// Work for the main thread, posted as an event. What the poster did before
// posting happens before the work runs; a waiting poster is released when the
// work has run, or when the event is dropped unrun (its receiver gone).
class WorkEvent final : public QEvent {
 public:
  WorkEvent(std::function<void()> fn, std::shared_ptr<Completion> completion)
      : QEvent(Type()), fn_(std::move(fn)), completion_(std::move(completion)) {}
  ~WorkEvent() override {
    TakeOver(this);  // also when dropped unrun, without reaching the receiver
    if (completion_ && !ran_) completion_->done.release();
  }
  static QEvent::Type Type() {
    static const int type = QEvent::registerEventType();
    return QEvent::Type(type);
  }
  void Run() {
    ran_ = true;
    try {
      fn_();
    } catch (...) {
      if (!completion_) throw;
      completion_->error = std::current_exception();
    }
    if (completion_) completion_->done.release();
  }

 private:
  std::function<void()> fn_;
  std::shared_ptr<Completion> completion_;
  bool ran_ = false;
};

class Dispatcher final : public QObject {
 protected:
  bool event(QEvent* e) override {
    TakeOver(e);  // before the event is read at all
    if (e->type() != WorkEvent::Type()) return QObject::event(e);
    static_cast<WorkEvent*>(e)->Run();
    return true;
  }
};

// The receiver of work events, living in the application's thread; one per
// application object, kept for the life of the process.
QObject* MainThreadReceiver(QCoreApplication* app) {
  static std::mutex mutex;
  static QCoreApplication* owner = nullptr;
  static Dispatcher* receiver = nullptr;
  std::lock_guard lock(mutex);
  if (owner != app || !receiver) {
    receiver = new Dispatcher;
    receiver->moveToThread(app->thread());
    owner = app;
  }
  return receiver;
}

void Post(QCoreApplication* app, std::function<void()> fn,
          std::shared_ptr<Completion> completion) {
  auto* event = new WorkEvent(std::move(fn), std::move(completion));
  HandOver(event);
  QCoreApplication::postEvent(MainThreadReceiver(app), event);
}

}  // namespace

void Synchronize(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  auto completion = std::make_shared<Completion>();
  Post(app, fn, completion);
  completion->done.acquire();
  // The exception is ours from here on: the main thread, which may drop the
  // completion last, must not release it (its count is kept in a library
  // that ThreadSanitizer does not see).
  if (std::exception_ptr error = std::exchange(completion->error, nullptr))
    std::rethrow_exception(std::move(error));
}

void RunPostedWork() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  QCoreApplication::sendPostedEvents(MainThreadReceiver(app), WorkEvent::Type());
}

void PostQuit(int exitCode) {
  if (QCoreApplication* app = QCoreApplication::instance())
    Post(app, [exitCode] { QCoreApplication::exit(exitCode); }, nullptr);
}

void Queue(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  Post(app, std::move(fn), nullptr);
}

}  // namespace vcl
