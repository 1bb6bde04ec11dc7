// The colour filter's two property pages: demosaicing method, correction
// matrix and flips; saturation, hue, gain and white balance. Both talk to the
// filter through IBayerToRgb and apply every change at once.
#pragma once

#include "colour_filter/IBayerToRgb.h"
#include "platform/dshow/PropertyPage.h"

namespace colour_filter {

// Control ids of the first page.
inline constexpr int IDC_MATRIX_NONE = 1002;  // 1002 .. 1007: matrix index 0 .. 5
inline constexpr int IDC_MATRIX_HALOGEN = 1007;
inline constexpr int IDC_METHOD_FAST = 1008;
inline constexpr int IDC_METHOD_HIGH_QUALITY = 1009;
inline constexpr int IDC_METHOD_NONE = 1010;
inline constexpr int IDC_FLIP_X = 1016;
inline constexpr int IDC_FLIP_Y = 1017;
// Trackbars of the second page.
inline constexpr int IDC_SATURATION = 1011;
inline constexpr int IDC_HUE = 1012;
inline constexpr int IDC_GAIN = 1013;
inline constexpr int IDC_WHITE_BALANCE_U = 1014;
inline constexpr int IDC_WHITE_BALANCE_V = 1015;

extern const DialogTemplate kPropertiesDialog;   // dialog 101
extern const DialogTemplate kPropertiesDialog2;  // dialog 102

// The radio button that shows a demosaicing method or matrix index; 0 when
// none does (method 8, index above 5).
int MethodButton(int method);
int MatrixButton(int index);
// The demosaicing method or matrix index a button click sets; -1 for another id.
int MethodOfButton(int id);
int MatrixOfButton(int id);

// The trackbars of the second page: range, position shown for a setting and
// setting sent for a position. Positions truncate toward zero.
struct TrackbarRange {
  int minimum, maximum;
};
TrackbarRange TrackbarRangeOf(int id);
int TrackbarPosition(int id, double setting);
double TrackbarSetting(int id, int position);

}  // namespace colour_filter

class CBayerToRgbProperties final : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  explicit CBayerToRgbProperties(IUnknown* outer);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  IBayerToRgb* m_pBayerToRgb = nullptr;
  int m_MatrixIndex = 0;
  int m_DemosaicMethod = 0;
  int m_FlipX = 0;
  int m_FlipY = 0;
};

class CBayerToRgbProperties2 final : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  explicit CBayerToRgbProperties2(IUnknown* outer);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  double SettingOf(int id) const;

  IBayerToRgb* m_pBayerToRgb = nullptr;
  double m_Saturation = 1.0;
  double m_Hue = 0.0;
  double m_Gain = 1.0;
  double m_WhiteBalanceU = 0.0;
  double m_WhiteBalanceV = 0.0;
};
