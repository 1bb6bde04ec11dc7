// Property pages: the page interface, CBasePropertyPage (a page whose dialog
// is built from a template and driven by OnReceiveMessage) and the property
// frame that shows an object's pages as tabs of a Qt dialog.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Dialog.h"

class QDialog;

struct PROPPAGEINFO {
  ULONG cb;
  char* pszTitle;  // CoTaskMemAlloc'd; the caller frees it
  struct {
    LONG cx, cy;  // pixels
  } size;
  char* pszDocString;
  char* pszHelpFile;
  DWORD dwHelpContext;
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;
inline constexpr UINT SW_HIDE = 0;
inline constexpr UINT SW_SHOW = 5;

struct IPropertyPageSite : IUnknown {
  virtual HRESULT OnStatusChange(DWORD flags) = 0;
  virtual HRESULT GetLocaleID(DWORD* locale) = 0;
  virtual HRESULT GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT TranslateAccelerator(void* message) = 0;

 protected:
  ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT cmdShow) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(const char* helpDir) = 0;
  virtual HRESULT TranslateAccelerator(void* message) = 0;

 protected:
  ~IPropertyPage() = default;
};

inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A,
                                          {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite = {0xB196B28C, 0xBAB4, 0x101A,
                                              {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// A page: SetObjects connects it to one object (OnConnect) or disconnects it
// (OnDisconnect); Activate builds the dialog inside the parent window and
// WM_INITDIALOG reaches OnReceiveMessage; Deactivate destroys it. Apply calls
// OnApplyChanges only when the page is dirty. Help and keyboard translation
// are not offered (E_NOTIMPL).
class CBasePropertyPage : public CUnknown, public IPropertyPage {
 public:
  CBasePropertyPage(const char* name, IUnknown* outer, const DialogTemplate& dialog,
                    const char* title);
  ~CBasePropertyPage() override;

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT cmdShow) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;
  HRESULT Help(const char* helpDir) override;
  HRESULT TranslateAccelerator(void* message) override;

  virtual HRESULT OnConnect(IUnknown* object);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT OnApplyChanges();
  // Nonzero for a message the page handled.
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND Dialog() const { return m_Dlg; }

 protected:
  void SetDirty();

  const DialogTemplate& m_Template;
  std::string m_Title;
  HWND m_Dlg = nullptr;
  IPropertyPageSite* m_pPageSite = nullptr;
  IUnknown* m_pObject = nullptr;  // the connected object, referenced
  bool m_bDirty = false;
};

namespace platform::dshow {

// The pages an object names through ISpecifyPropertyPages, each created by its
// class id, connected to the object and shown as a tab of one dialog with OK,
// Cancel and Apply. OK applies every page, Cancel applies nothing.
class PropertyFrame {
 public:
  // Null with *hr set when the object names no pages or a page cannot be
  // created or connected.
  static std::unique_ptr<PropertyFrame> Create(QWidget* parent, const std::string& caption,
                                               IUnknown* object, HRESULT* hr);
  ~PropertyFrame();  // deactivates and disconnects the pages
  PropertyFrame(const PropertyFrame&) = delete;
  PropertyFrame& operator=(const PropertyFrame&) = delete;

  QDialog* dialog() const;
  int pageCount() const;
  IPropertyPage* page(int i) const;
  QWidget* pageWidget(int i) const;  // the tab holding page i's dialog
  std::string pageTitle(int i) const;
  HRESULT applyAll();

 private:
  struct State;
  PropertyFrame();
  std::unique_ptr<State> s_;
};

// Shows an object's property pages in a modal dialog.
HRESULT ShowPropertyFrame(QWidget* parent, const std::string& caption, IUnknown* object);

}  // namespace platform::dshow
