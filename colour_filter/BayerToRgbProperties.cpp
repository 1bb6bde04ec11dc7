/*
 * Drives the filter's two settings dialogs, buttons for demosaic method, matrix and flips on the
 * first page and sliders on the second. On connection a page takes an IBayerToRgb reference from
 * the filter and copies the current settings into its own members, which WM_INITDIALOG then shows,
 * so connecting has to come before the dialog is created. User input goes the other way at once:
 * the message handler turns a control id or slider position into a setting and calls the filter's
 * setter, with no separate apply step. Pure conversion functions sit between the two directions,
 * and each pair must stay in step.
 */
#include "colour_filter/BayerToRgbProperties.h"

#include <cmath>
#include <new>

#include "colour_filter/Resources.h"

namespace colour_filter {
namespace {

using K = DialogControlKind;

// The matrix buttons need consecutive ids in matrix index order, because MatrixButton and
// MatrixOfButton convert by adding and subtracting the index.
constexpr DialogControl kPage1Controls[] = {
    {-1, K::GroupBox, "Demosaic method", 7, 6, 67, 59},
    {-1, K::GroupBox, "Correction matrix", 79, 7, 70, 89},
    {IDC_METHOD_FAST, K::RadioButton, "Fast", 13, 18, 49, 12, true},
    {IDC_METHOD_HIGH_QUALITY, K::RadioButton, "High quality", 13, 33, 49, 12},
    {IDC_METHOD_NONE, K::RadioButton, "None", 13, 49, 49, 12},
    {1002, K::RadioButton, "None", 87, 18, 57, 10, true},
    {1003, K::RadioButton, "Fluorescent", 87, 30, 62, 10},
    {1004, K::RadioButton, "Daylight", 87, 42, 62, 10},
    {1005, K::RadioButton, "Incandescent", 87, 54, 58, 10},
    {1006, K::RadioButton, "Xenon flash", 87, 66, 62, 10},
    {1007, K::RadioButton, "Halogen", 87, 78, 58, 10},
    {IDC_FLIP_X, K::CheckBox, "Flip X", 11, 70, 37, 12, true},
    {IDC_FLIP_Y, K::CheckBox, "Flip Y", 11, 85, 37, 12},
};

constexpr DialogControl kPage2Controls[] = {
    {-1, K::Static, "Saturation", 6, 8, 64, 9},
    {IDC_SATURATION, K::Trackbar, "", 67, 7, 128, 13},
    {-1, K::Static, "Hue", 6, 22, 64, 9},
    {IDC_HUE, K::Trackbar, "", 67, 21, 128, 13},
    {-1, K::Static, "Gain", 6, 36, 64, 9},
    {IDC_GAIN, K::Trackbar, "", 67, 35, 128, 13},
    {-1, K::Static, "White balance U", 6, 50, 64, 9},
    {IDC_WHITE_BALANCE_U, K::Trackbar, "", 67, 49, 128, 13},
    {-1, K::Static, "White balance V", 6, 64, 64, 9},
    {IDC_WHITE_BALANCE_V, K::Trackbar, "", 67, 63, 128, 13},
};

// WM_INITDIALOG sets range and position only for the ids listed here, so a slider added to
// kPage2Controls needs an entry too, along with cases in the conversion functions and SettingOf.
constexpr int kTrackbars[] = {IDC_SATURATION, IDC_HUE, IDC_GAIN, IDC_WHITE_BALANCE_U,
                              IDC_WHITE_BALANCE_V};

}  // namespace

const DialogTemplate kPropertiesDialog{IDD_BAYERTORGB_PROPERTIES, 196, 113, "MS Shell Dlg", 8,
                                       kPage1Controls};
const DialogTemplate kPropertiesDialog2{IDD_BAYERTORGB_PROPERTIES2, 200, 120, "MS Shell Dlg", 8,
                                        kPage2Controls};

int MethodButton(int method) {
  switch (method) {
    case 0:
      return IDC_METHOD_NONE;
    case 1:
      return IDC_METHOD_FAST;
    case 2:
      return IDC_METHOD_HIGH_QUALITY;
    default:
      return 0;
  }
}

// An index outside 0 to 5 has no button and gives 0; the custom matrix, index 15, is such a case.
int MatrixButton(int index) {
  return index >= 0 && index <= 5 ? IDC_MATRIX_NONE + index : 0;
}

// Not found is -1 rather than 0, since 0 is a valid method (None); callers test for >= 0.
int MethodOfButton(int id) {
  switch (id) {
    case IDC_METHOD_FAST:
      return 1;
    case IDC_METHOD_HIGH_QUALITY:
      return 2;
    case IDC_METHOD_NONE:
      return 0;
    default:
      return -1;
  }
}

int MatrixOfButton(int id) {
  return id >= IDC_MATRIX_NONE && id <= IDC_MATRIX_HALOGEN ? id - IDC_MATRIX_NONE : -1;
}

// Hue has one step per degree, 0 to 360 standing for -180 to 180. The others have steps of 0.01: 0
// to 200 means 0.0 to 2.0 for saturation and gain, and -1.0 to 1.0 for white balance.
TrackbarRange TrackbarRangeOf(int id) {
  return id == IDC_HUE ? TrackbarRange{0, 360} : TrackbarRange{0, 200};
}

// Fractions of a step are cut toward zero before the offset is added: hue -30.7 becomes -30 and
// then position 150, and white balance -0.25 becomes 100 - 25 = 75.
int TrackbarPosition(int id, double setting) {
  switch (id) {
    case IDC_SATURATION:
    case IDC_GAIN:
      return int(std::trunc(setting * 100));
    case IDC_HUE:
      return int(std::trunc(setting)) + 180;
    case IDC_WHITE_BALANCE_U:
    case IDC_WHITE_BALANCE_V:
      return 100 + int(std::trunc(setting * 100));
    default:
      return 0;
  }
}

// Inverse of TrackbarPosition to within a step: position 150 gives hue -30, and 75 gives white
// balance -0.25.
double TrackbarSetting(int id, int position) {
  switch (id) {
    case IDC_SATURATION:
    case IDC_GAIN:
      return position * 0.01;
    case IDC_HUE:
      return position - 180;
    case IDC_WHITE_BALANCE_U:
    case IDC_WHITE_BALANCE_V:
      return (position - 100) * 0.01;
    default:
      return 0.0;
  }
}

}  // namespace colour_filter

using namespace colour_filter;

namespace {

// On success the caller owns the reference left in *out; the pages release it in OnDisconnect.
// Every query failure is reported as E_NOINTERFACE, whatever the object returned.
HRESULT ConnectTo(IUnknown* object, IBayerToRgb** out) {
  if (!object) return E_POINTER;
  const HRESULT hr = object->QueryInterface(IID_IBayerToRgb4, reinterpret_cast<void**>(out));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

}  // namespace

// ---- First page ------------------------------------------------------------------------

CUnknown* CBayerToRgbProperties::CreateInstance(IUnknown* outer, HRESULT* hr) {
  // The non-throwing new gives null on failure, and *hr is written only then, so the caller must
  // have set it to a success code beforehand.
  auto* page = new (std::nothrow) CBayerToRgbProperties(outer);
  if (!page) *hr = E_OUTOFMEMORY;
  return page;
}

CBayerToRgbProperties::CBayerToRgbProperties(IUnknown* outer)
    : CBasePropertyPage("Bayer To RGB Property Page", outer, kPropertiesDialog,
                        ResourceString(IDS_BAYERTORGB_TITLE)) {}

HRESULT CBayerToRgbProperties::OnConnect(IUnknown* object) {
  const HRESULT hr = ConnectTo(object, &m_pBayerToRgb);
  if (FAILED(hr)) return hr;
  m_pBayerToRgb->GetCorrectionMatrix(&m_MatrixIndex);
  m_pBayerToRgb->GetDemosaicMethod(&m_DemosaicMethod);
  m_pBayerToRgb->GetFlip(&m_FlipX, &m_FlipY);
  return S_OK;
}

HRESULT CBayerToRgbProperties::OnDisconnect() {
  if (!m_pBayerToRgb) return E_UNEXPECTED;
  m_pBayerToRgb->Release();
  // Clearing the pointer makes later clicks do nothing and a second disconnect return E_UNEXPECTED
  // instead of releasing twice.
  m_pBayerToRgb = nullptr;
  return S_OK;
}

INT_PTR CBayerToRgbProperties::OnReceiveMessage(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Setting check marks from code sends no BN_CLICKED, so filling the dialog does not write
      // the settings back to the filter.
      CheckRadioButton(window, IDC_METHOD_FAST, IDC_METHOD_NONE, MethodButton(m_DemosaicMethod));
      CheckRadioButton(window, IDC_MATRIX_NONE, IDC_MATRIX_HALOGEN, MatrixButton(m_MatrixIndex));
      CheckDlgButton(window, IDC_FLIP_X, m_FlipX ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(window, IDC_FLIP_Y, m_FlipY ? BST_CHECKED : BST_UNCHECKED);
      return 1;
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return 1;
      const int id = LOWORD(wParam);
      if (!m_pBayerToRgb) return 1;
      if (const int index = MatrixOfButton(id); index >= 0) {
        m_pBayerToRgb->SetCorrectionMatrix(unsigned(index));
      } else if (const int method = MethodOfButton(id); method >= 0) {
        m_pBayerToRgb->SetDemosaicMethod(method);
      } else if (id == IDC_FLIP_X) {
        // The new state comes from the member, not the check box. Any non-zero value counts as on,
        // so 5 turns to 0 and the next click gives 1. SetFlip takes both axes, hence the other one
        // is sent along unchanged.
        m_FlipX = !m_FlipX;
        m_pBayerToRgb->SetFlip(m_FlipX, m_FlipY);
      } else if (id == IDC_FLIP_Y) {
        m_FlipY = !m_FlipY;
        m_pBayerToRgb->SetFlip(m_FlipX, m_FlipY);
      }
      return 1;
    }
    case WM_DESTROY:
      return 1;
    default:
      return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }
}

// ---- Second page ---------------------------------------------------------------------------

CUnknown* CBayerToRgbProperties2::CreateInstance(IUnknown* outer, HRESULT* hr) {
  auto* page = new (std::nothrow) CBayerToRgbProperties2(outer);
  if (!page) *hr = E_OUTOFMEMORY;
  return page;
}

CBayerToRgbProperties2::CBayerToRgbProperties2(IUnknown* outer)
    : CBasePropertyPage("Bayer To RGB Property Page 2", outer, kPropertiesDialog2,
                        ResourceString(IDS_BAYERTORGB_TITLE2)) {}

HRESULT CBayerToRgbProperties2::OnConnect(IUnknown* object) {
  const HRESULT hr = ConnectTo(object, &m_pBayerToRgb);
  if (FAILED(hr)) return hr;
  double u = 1.0, v = 1.0;
  m_pBayerToRgb->GetSaturation(&u, &v);
  // One slider stands for both saturation factors, so it shows their mean: 0.8 and 1.2 appear as
  // 1.0. The filter keeps its separate values until the slider moves, which then sets both alike.
  m_Saturation = (u + v) / 2;
  m_pBayerToRgb->GetHue(&m_Hue);
  m_pBayerToRgb->GetGain(&m_Gain);
  m_pBayerToRgb->GetWhiteBalance(&m_WhiteBalanceU, &m_WhiteBalanceV);
  return S_OK;
}

HRESULT CBayerToRgbProperties2::OnDisconnect() {
  if (!m_pBayerToRgb) return E_UNEXPECTED;
  m_pBayerToRgb->Release();
  m_pBayerToRgb = nullptr;
  return S_OK;
}

// Any id not named falls to white balance V, so callers must pass only slider ids.
double CBayerToRgbProperties2::SettingOf(int id) const {
  switch (id) {
    case IDC_SATURATION:
      return m_Saturation;
    case IDC_HUE:
      return m_Hue;
    case IDC_GAIN:
      return m_Gain;
    case IDC_WHITE_BALANCE_U:
      return m_WhiteBalanceU;
    default:
      return m_WhiteBalanceV;
  }
}

INT_PTR CBayerToRgbProperties2::OnReceiveMessage(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      for (int id : kTrackbars) {
        const TrackbarRange r = TrackbarRangeOf(id);
        // The range goes first because a trackbar clamps its position to the current range; hue 90
        // is position 270, beyond the default maximum of 100.
        SendDlgItemMessage(window, id, TBM_SETRANGEMIN, 0, r.minimum);
        SendDlgItemMessage(window, id, TBM_SETRANGEMAX, 0, r.maximum);
        SendDlgItemMessage(window, id, TBM_SETPOS, 1, TrackbarPosition(id, SettingOf(id)));
      }
      return 1;
    case WM_HSCROLL: {
      const HWND trackbar = reinterpret_cast<HWND>(lParam);
      const int id = trackbar ? GetDlgCtrlID(trackbar) : 0;
      // The test relies on the five slider ids being contiguous, from saturation to white balance
      // V. A null lParam, sent by a window's own scroll bar, gives id 0 and is dropped here.
      if (id < IDC_SATURATION || id > IDC_WHITE_BALANCE_V || !m_pBayerToRgb) return 1;
      const int p = int(SendMessage(trackbar, TBM_GETPOS, 0, 0));
      // One drag sends several notifications, and those that leave the position unchanged stop
      // here. This also keeps a setting finer than a step: gain 1.005 sits at 100 and is not
      // rounded to 1.0 until the slider really moves.
      if (p == TrackbarPosition(id, SettingOf(id))) return 1;
      const double value = TrackbarSetting(id, p);
      switch (id) {
        case IDC_SATURATION:
          m_Saturation = value;
          m_pBayerToRgb->SetSaturation(value, value);
          break;
        case IDC_HUE:
          m_Hue = value;
          m_pBayerToRgb->SetHue(value);
          break;
        case IDC_GAIN:
          m_Gain = value;
          m_pBayerToRgb->SetGain(value);
          break;
        case IDC_WHITE_BALANCE_U:
          m_WhiteBalanceU = value;
          m_pBayerToRgb->SetWhiteBalance(m_WhiteBalanceU, m_WhiteBalanceV);
          break;
        default:
          m_WhiteBalanceV = value;
          m_pBayerToRgb->SetWhiteBalance(m_WhiteBalanceU, m_WhiteBalanceV);
          break;
      }
      return 1;
    }
    case WM_DESTROY:
      return 1;
    default:
      return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }
}
