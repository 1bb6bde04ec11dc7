/*
 * Implements property pages and the dialog that hosts them. PropertyFrame::Create asks an object
 * for its page class ids, creates each page, gives it a site and the object, and activates it
 * inside its own tab. A page that changes calls SetDirty, which travels through its site to enable
 * the Apply button; applyAll then goes back over the pages and has the dirty ones write their
 * changes. Pages follow a strict order of calls: a dialog exists only between Activate and
 * Deactivate, and a second site or object is refused until the first is cleared. The frame's
 * destructor undoes these steps for each page it created.
 */
#include "platform/dshow/PropertyPage.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>
#include <new>

using platform::com::GetInterface;

namespace {

// Copies the terminator too, so "Audio" takes 6 bytes. The block comes from CoTaskMemAlloc because
// the receiver of a PROPPAGEINFO frees it with CoTaskMemFree. Null means the allocation failed.
char* TaskMemString(const std::string& s) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// The template is kept by reference, not copied, so it must outlive the page. A null title becomes
// an empty one.
CBasePropertyPage::CBasePropertyPage(const char*, IUnknown* outer, const DialogTemplate& dialog,
                                     const char* title)
    : CUnknown(outer), m_Template(dialog), m_Title(title ? title : "") {}

// Gives back whatever the host left behind: a dialog not deactivated, an object not disconnected,
// a site not cleared. After an orderly shutdown the three pointers are already null and nothing
// happens here.
CBasePropertyPage::~CBasePropertyPage() {
  if (m_Dlg) platform::dshow::DestroyDialog(m_Dlg);
  if (m_pObject) {
    OnDisconnect();
    m_pObject->Release();
  }
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPropertyPage) return GetInterface<IPropertyPage>(this, out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// The page holds one counted reference to its site. Setting a site while one is held, or clearing
// when none is held, gives E_UNEXPECTED, so a host must pass null before it passes another site.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    if (m_pPageSite) return E_UNEXPECTED;
    site->AddRef();
    m_pPageSite = site;
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

// Builds the dialog, places it, lets OnActivate prepare it and shows it last, so the user does not
// see it half prepared. The modal argument is ignored.
HRESULT CBasePropertyPage::Activate(HWND parent, const RECT* rect, BOOL) {
  if (m_Dlg) return E_UNEXPECTED;
  m_Dlg = platform::dshow::CreateDialogFromTemplate(
      m_Template, platform::dshow::WidgetFromHandle(parent),
      [this](HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        // CreateDialogFromTemplate has not returned yet at that point, so without this a handler
        // calling Dialog() would get null.
        if (!m_Dlg) m_Dlg = w;  // messages sent while the dialog is built
        return OnReceiveMessage(w, msg, wp, lp);
      });
  if (!m_Dlg) return E_OUTOFMEMORY;
  if (rect) Move(rect);
  const HRESULT hr = OnActivate();
  // A failed OnActivate takes the dialog down again. With m_Dlg back to null, a later Activate is
  // accepted.
  if (FAILED(hr)) {
    platform::dshow::DestroyDialog(m_Dlg);
    m_Dlg = nullptr;
    return hr;
  }
  platform::dshow::WidgetFromHandle(m_Dlg)->show();
  return S_OK;
}

// OnDeactivate runs while the dialog still exists, so it can read the controls. If it fails, the
// dialog stays and the page remains active.
HRESULT CBasePropertyPage::Deactivate() {
  if (!m_Dlg) return E_UNEXPECTED;
  const HRESULT hr = OnDeactivate();
  if (FAILED(hr)) return hr;
  platform::dshow::DestroyDialog(m_Dlg);
  m_Dlg = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  *info = PROPPAGEINFO{};
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = TaskMemString(m_Title);
  if (!info->pszTitle) return E_OUTOFMEMORY;
  // The template measures in dialog units, while PROPPAGEINFO carries pixels.
  info->size.cx = platform::dshow::DialogUnitsToPixelsX(m_Template, m_Template.cx);
  info->size.cy = platform::dshow::DialogUnitsToPixelsY(m_Template, m_Template.cy);
  return S_OK;
}

// Only the first object is used, whatever the count. A count of 0 disconnects, and does nothing
// when no object is connected.
HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 0) {
    if (!m_pObject) return S_OK;
    // The object is released even when OnDisconnect fails; the failure is only reported to the
    // caller.
    const HRESULT hr = OnDisconnect();
    m_pObject->Release();
    m_pObject = nullptr;
    return hr;
  }
  if (!objects || !objects[0]) return E_POINTER;
  if (m_pObject) return E_UNEXPECTED;
  // OnConnect runs before m_pObject is set, so an override must work with its argument. If it
  // refuses the object, no reference is taken and the page stays unconnected.
  const HRESULT hr = OnConnect(objects[0]);
  if (FAILED(hr)) return hr;
  objects[0]->AddRef();
  m_pObject = objects[0];
  return S_OK;
}

HRESULT CBasePropertyPage::Show(UINT cmdShow) {
  if (!m_Dlg) return E_UNEXPECTED;
  platform::dshow::WidgetFromHandle(m_Dlg)->setVisible(cmdShow != SW_HIDE);
  return S_OK;
}

// Turns the edges of the RECT into a position and a size: {10, 20, 210, 120} puts the dialog at
// 10, 20 with a size of 200 by 100.
HRESULT CBasePropertyPage::Move(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!m_Dlg) return E_UNEXPECTED;
  platform::dshow::WidgetFromHandle(m_Dlg)->setGeometry(rect->left, rect->top,
                                                        rect->right - rect->left,
                                                        rect->bottom - rect->top);
  return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK rather than use SUCCEEDED.
HRESULT CBasePropertyPage::IsPageDirty() {
  return m_bDirty ? S_OK : S_FALSE;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_pObject) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  return OnApplyChanges();
}

HRESULT CBasePropertyPage::Help(const char*) {
  return E_NOTIMPL;
}

HRESULT CBasePropertyPage::TranslateAccelerator(void*) {
  return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) {
  return S_OK;
}
HRESULT CBasePropertyPage::OnDisconnect() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnActivate() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnDeactivate() {
  return S_OK;
}
// Clears the dirty flag. An override has to do the same or call this version, otherwise the page
// stays dirty and each later Apply runs it again.
HRESULT CBasePropertyPage::OnApplyChanges() {
  m_bDirty = false;
  return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

// The flag is set before the site is told, so a site that asks IsPageDirty from within
// OnStatusChange gets S_OK.
void CBasePropertyPage::SetDirty() {
  m_bDirty = true;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// ---- The frame -------------------------------------------------------------------

namespace platform::dshow {
namespace {

// Enables Apply when a page reports a change.
class PageSite final : public CUnknown, public IPropertyPageSite {
 public:
  explicit PageSite(QPushButton* apply) : CUnknown(nullptr), apply_(apply) {}
  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IPropertyPageSite) return GetInterface<IPropertyPageSite>(this, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  // Only ever enables the button; applyAll is what disables it again.
  HRESULT OnStatusChange(DWORD flags) override {
    if (apply_ && (flags & PROPPAGESTATUS_DIRTY)) apply_->setEnabled(true);
    return S_OK;
  }
  HRESULT GetLocaleID(DWORD* locale) override {
    if (!locale) return E_POINTER;
    *locale = 0x0400;  // the user's default
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(void*) override { return E_NOTIMPL; }

 private:
  // Not owned: the button belongs to the frame's dialog, which the frame deletes after it has
  // released its pages and this site.
  QPushButton* apply_;
};

}  // namespace

// In a finished frame, index i means the same page in pages, tabsOfPages and titles. When Create
// stops halfway, pages can be one longer than the others, which is why the destructor walks only
// pages. Each entry in pages is a reference the frame must release.
struct PropertyFrame::State {
  QDialog* dialog = nullptr;
  QTabWidget* tabs = nullptr;
  QPushButton* apply = nullptr;
  PageSite* site = nullptr;
  std::vector<IPropertyPage*> pages;
  std::vector<QWidget*> tabsOfPages;
  std::vector<std::string> titles;
};

PropertyFrame::PropertyFrame() : s_(std::make_unique<State>()) {}

// The pages go first, while the tabs that hold their dialogs still exist, and the Qt dialog goes
// last. Results are ignored, since a page that was never activated or connected merely refuses a
// step.
PropertyFrame::~PropertyFrame() {
  for (IPropertyPage* p : s_->pages) {
    p->Deactivate();
    p->SetObjects(0, nullptr);
    p->SetPageSite(nullptr);
    p->Release();
  }
  if (s_->site) s_->site->NonDelegatingRelease();
  delete s_->dialog;
}

std::unique_ptr<PropertyFrame> PropertyFrame::Create(QWidget* parent, const std::string& caption,
                                                     IUnknown* object, HRESULT* hr) {
  HRESULT dummy;
  if (!hr) hr = &dummy;
  if (!object) {
    *hr = E_POINTER;
    return nullptr;
  }
  ISpecifyPropertyPages* specify = nullptr;
  *hr = object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (FAILED(*hr)) return nullptr;
  CAUUID ids{};
  *hr = specify->GetPages(&ids);
  // Released before the result is checked, so both outcomes give the interface back.
  specify->Release();
  if (FAILED(*hr)) return nullptr;
  // The ids are copied so that the array from GetPages can be freed here, ahead of the many early
  // returns below.
  const std::vector<CLSID> clsids(ids.pElems, ids.pElems + ids.cElems);
  CoTaskMemFree(ids.pElems);
  if (clsids.empty()) {
    *hr = E_FAIL;
    return nullptr;
  }

  // From here on, a return of nullptr destroys the frame, and its destructor unwinds the pages
  // added so far.
  std::unique_ptr<PropertyFrame> frame(new PropertyFrame);
  State& s = *frame->s_;
  s.dialog = new QDialog(parent);
  s.dialog->setWindowTitle(QString::fromStdString(caption));
  auto* layout = new QVBoxLayout(s.dialog);
  s.tabs = new QTabWidget(s.dialog);
  layout->addWidget(s.tabs);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, s.dialog);
  layout->addWidget(buttons);
  s.apply = buttons->button(QDialogButtonBox::Apply);
  s.apply->setEnabled(false);
  s.site = new PageSite(s.apply);
  s.site->NonDelegatingAddRef();

  // The handlers may hold a plain pointer because the dialog is their context object: the frame
  // deletes the dialog, and the connections end with it.
  PropertyFrame* raw = frame.get();
  QObject::connect(buttons, &QDialogButtonBox::accepted, s.dialog, [raw] {
    raw->applyAll();
    raw->s_->dialog->accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, s.dialog, &QDialog::reject);
  QObject::connect(s.apply, &QPushButton::clicked, s.dialog, [raw] { raw->applyAll(); });

  for (const CLSID& clsid : clsids) {
    IPropertyPage* page = nullptr;
    *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                           reinterpret_cast<void**>(&page));
    if (FAILED(*hr)) return nullptr;
    // Stored before the next step that can fail, so the destructor releases the page on every
    // path. The site is set ahead of the object, so a page that becomes dirty while connecting can
    // already enable Apply.
    s.pages.push_back(page);
    page->SetPageSite(s.site);
    IUnknown* objects[1] = {object};
    *hr = page->SetObjects(1, objects);
    if (FAILED(*hr)) return nullptr;
    PROPPAGEINFO info{};
    *hr = page->GetPageInfo(&info);
    if (FAILED(*hr)) return nullptr;
    // The title is copied first, because the strings in info belong to the caller and are freed
    // right after.
    s.titles.emplace_back(info.pszTitle ? info.pszTitle : "");
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    auto* tab = new QWidget;
    tab->setMinimumSize(info.size.cx, info.size.cy);
    // addTab gives the tab its parent, so it is part of the dialog before its handle is passed to
    // Activate.
    s.tabs->addTab(tab, QString::fromStdString(s.titles.back()));
    s.tabsOfPages.push_back(tab);
    const RECT rect{0, 0, info.size.cx, info.size.cy};
    *hr = page->Activate(HandleFromWidget(tab), &rect, 1);
    if (FAILED(*hr)) return nullptr;
  }
  *hr = S_OK;
  return frame;
}

QDialog* PropertyFrame::dialog() const {
  return s_->dialog;
}
int PropertyFrame::pageCount() const {
  return int(s_->pages.size());
}
// at() throws std::out_of_range for a bad index. A negative i is caught as well, since the cast
// turns it into a huge value.
IPropertyPage* PropertyFrame::page(int i) const {
  return s_->pages.at(std::size_t(i));
}
QWidget* PropertyFrame::pageWidget(int i) const {
  return s_->tabsOfPages.at(std::size_t(i));
}
std::string PropertyFrame::pageTitle(int i) const {
  return s_->titles.at(std::size_t(i));
}

// A failing page does not stop the others, and the first failure is the one returned: S_OK,
// E_FAIL, E_OUTOFMEMORY from three pages gives E_FAIL.
HRESULT PropertyFrame::applyAll() {
  HRESULT result = S_OK;
  for (IPropertyPage* p : s_->pages)
    if (p->IsPageDirty() == S_OK)
      if (HRESULT hr = p->Apply(); FAILED(hr) && SUCCEEDED(result)) result = hr;
  s_->apply->setEnabled(false);
  return result;
}

// Blocks in exec until the user closes the dialog, then the frame's destructor disconnects the
// pages. S_OK means the dialog was shown; it does not tell OK from Cancel.
HRESULT ShowPropertyFrame(QWidget* parent, const std::string& caption, IUnknown* object) {
  HRESULT hr;
  auto frame = PropertyFrame::Create(parent, caption, object, &hr);
  if (!frame) return hr;
  frame->dialog()->exec();
  return S_OK;
}

}  // namespace platform::dshow
