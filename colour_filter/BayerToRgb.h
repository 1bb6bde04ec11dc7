// CBayerToRgb: the colour filter "Bayer To RGB", a transform filter from the
// camera driver's raw 8- or 16-bit mosaic frames to bottom-up RGB24, RGB32 or
// 8-bit grey, with the colour correction, the custom interface, the camera
// identity read from the capture filter upstream and its two property pages.
#pragma once

#include <mutex>
#include <optional>

#include "colour_filter/IBayerToRgb.h"
#include "imaging/ColorMatrix.h"
#include "platform/dshow/Transform.h"

namespace colour_filter {

// The driver's private camera property set and its camera-identity record.
// {B017B3F9-570E-48EE-88BE-8A61343F098F}
inline constexpr GUID PROPSETID_BRCAM_CAMERA = {0xB017B3F9, 0x570E, 0x48EE,
                                                {0x88, 0xBE, 0x8A, 0x61, 0x34, 0x3F, 0x09, 0x8F}};
inline constexpr DWORD KSPROPERTY_BRCAM_CAMERA_INFO = 17;
struct BRCAM_CAMERA_INFO {
  DWORD cameraId;
  DWORD serialNumber;
  DWORD fpgaVersion;
  DWORD reserved;
};
static_assert(sizeof(BRCAM_CAMERA_INFO) == 16);

// The largest frame the filter connects to: every derived size (RGB32 output
// included) fits a signed 32-bit byte count.
bool ValidFrameSize(LONG width, LONG height);

}  // namespace colour_filter

// Follows the first input pin of each filter upstream from `pin` (an output
// pin) to the first filter without one; that filter with a reference, or null
// when a query fails on the way.
IBaseFilter* FindSourceFilter(IPin* pin);
// The camera-identity record through a capture filter's property set: E_FAIL
// when fewer than 8 bytes come back, else the result of the request.
HRESULT QueryCameraInfo(IKsPropertySet* set, DWORD propertyId, DWORD* serial, DWORD* cameraId);

class CBayerToRgb final : public CTransformFilter,
                          public IBayerToRgb,
                          public ISpecifyPropertyPages {
 public:
  // The factory's creator: *hr = E_OUTOFMEMORY and null when allocation fails.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  // displayBitsPerPixel: the colour depth of the display (0: unknown).
  CBayerToRgb(IUnknown* outer, HRESULT* hr, int displayBitsPerPixel);
  ~CBayerToRgb() override;

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT TransformFrame(IMediaSample* in, IMediaSample* out);

  // IBayerToRgb
  HRESULT GetDemosaicMethod(int* method) override;
  HRESULT SetDemosaicMethod(int method) override;
  HRESULT GetCorrectionMatrix(int* index) override;
  HRESULT SetCorrectionMatrix(unsigned index) override;
  HRESULT SetCustomMatrix(const short* words) override;
  HRESULT GetVersion(int* version) override;
  HRESULT SetFrameCallback(BayerToRgbFrameCallback callback, void* context,
                           int outputType) override;
  HRESULT GetFlip(int* flipX, int* flipY) override;
  HRESULT SetFlip(int flipX, int flipY) override;
  HRESULT GetSaturation(double* u, double* v) override;
  HRESULT SetSaturation(double u, double v) override;
  HRESULT GetHue(double* degrees) override;
  HRESULT SetHue(double degrees) override;
  HRESULT GetGain(double* gain) override;
  HRESULT SetGain(double gain) override;
  HRESULT GetWhiteBalance(double* u, double* v) override;
  HRESULT SetWhiteBalance(double u, double v) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // Composes m_Q12Matrix from the base matrix and the colour settings. With
  // index 15 and no custom matrix the previous matrix stays.
  void ComputeColorMatrix();
  // Fills empty registry slots from the camera's key.
  void LoadRegistryMatrices(DWORD cameraId);

  // For inspection.
  imaging::Q12Matrix ColorMatrix();
  DWORD CameraId() const { return m_CameraId; }

 private:
  // Composes again after a colour setting changed, when the input is connected colour.
  void Recompute();
  int OutputBytesPerPixel() const { return m_GreyOutput ? 1 : m_Rgb32Output ? 4 : 3; }

  std::recursive_mutex m_Lock;  // the settings lock
  LONG m_Width = 0;
  LONG m_Height = 0;
  bool m_BlueRowFirst = false;
  bool m_GreenFirst = false;
  bool m_CmySensor = false;
  bool m_Monochrome = false;
  bool m_GreyOutput = false;
  VIDEOINFO m_OutputFormat{};  // all of it for grey output, the first 88 bytes otherwise
  bool m_Rgb32Output = false;
  bool m_Fields = false;
  int m_MatrixIndex = 1;
  int m_DemosaicMethod = 1;
  std::optional<imaging::Q12Matrix> m_CustomMatrix;  // a copy of the caller's words
  int m_CallbackOutputType = 0;
  BayerToRgbFrameCallback m_Callback = nullptr;
  void* m_CallbackContext = nullptr;
  imaging::RegistryMatrices m_RegistryMatrices;
  int m_FlipX = 0;  // as the application gave them; non-zero mirrors
  int m_FlipY = 0;
  int m_DisplayBitsPerPixel;
  bool m_MatrixChosen = false;
  imaging::Q12Matrix m_Q12Matrix{};
  double m_SaturationU = 1.0;
  double m_SaturationV = 1.0;
  double m_Hue = 0.0;
  double m_WhiteBalanceU = 0.0;
  double m_WhiteBalanceV = 0.0;
  double m_Gain = 1.0;
  int m_InputKind = 0;  // 0 RAW8, 1 RAW16, 2 RAW16_HIGH
  DWORD m_CameraId = 0;
};
