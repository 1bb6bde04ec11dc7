/*
 * Turns raw camera frames into 8-bit grey, RGB24 or RGB32 inside a DirectShow graph. The type
 * checks admit a format, SetMediaType caches its size, sample kind and mosaic layout, and
 * CompleteConnect identifies the camera upstream and loads its colour matrices. TransformFrame
 * then runs a demosaic kernel on each sample, applies the colour matrix in place, copies timing
 * and flags and calls the client's callback. User settings and the composed matrix are shared
 * between threads under m_Lock. Setters hold that lock while they recompute the matrix, which
 * locks it again, so it has to be a recursive mutex.
 */
#include "colour_filter/BayerToRgb.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "colour_filter/RegistryMatrices.h"
#include "colour_filter/Resources.h"
#include "imaging/Demosaic.h"
#include "imaging/RawFormats.h"
#include "platform/dshow/Dialog.h"

using platform::com::GetInterface;

namespace colour_filter {

// Accepts a size if its largest output, 4 bytes a pixel, still fits a signed 32-bit length. 4096
// by 3072 needs 50331648 bytes and passes; 32768 by 16384 needs 2147483648, one more than INT_MAX,
// and fails. The height may be negative, but INT_MIN is refused because later code negates the
// height.
bool ValidFrameSize(LONG width, LONG height) {
  if (width <= 0 || height == 0 || height == INT_MIN) return false;
  return std::int64_t(width) * std::abs(std::int64_t(height)) * 4 <= INT_MAX;
}

}  // namespace colour_filter

namespace {

using imaging::PixelFormat;
using imaging::SampleDepth;

// Reinterprets the platform-neutral GUID in place so it can be compared with a DirectShow subtype;
// the assertion guards against a difference in size.
const GUID& AsGuid(const rawformats::Guid& g) {
  static_assert(sizeof(rawformats::Guid) == sizeof(GUID));
  return *reinterpret_cast<const GUID*>(&g);
}

// 0 RAW8, 1 RAW16, 2 RAW16_HIGH; -1 for another subtype.
int InputKindOf(const GUID& subtype) {
  // The numbers carry meaning beyond this lookup: 0 stands for one byte a sample and anything
  // above for two, and 2 also moves the start of the data in TransformFrame.
  if (subtype == AsGuid(rawformats::MEDIASUBTYPE_BRCAM_RAW8)) return 0;
  if (subtype == AsGuid(rawformats::MEDIASUBTYPE_BRCAM_RAW16)) return 1;
  if (subtype == AsGuid(rawformats::MEDIASUBTYPE_BRCAM_RAW16_HIGH)) return 2;
  return -1;
}

// Valid only for a type whose format block is a VIDEOINFOHEADER of sufficient size. Callers check
// that first or work with a type that has already been accepted.
const VIDEOINFOHEADER* Header(const AM_MEDIA_TYPE* mt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}

// Decides in CheckTransform whether grey output may be offered for the input's compression code.
bool IsMonochromeCode(DWORD code) {
  return code == rawformats::FOURCC_MONOCHROME || code == rawformats::FOURCC_INTR;
}

// Bytes per output pixel for an output subtype; 0 for another one.
int BytesOfSubtype(const GUID& subtype) {
  // The result also serves as the bit count divided by 8, so both checks and offers derive
  // biBitCount from it.
  if (subtype == MEDIASUBTYPE_RGB24) return 3;
  if (subtype == MEDIASUBTYPE_RGB32) return 4;
  if (subtype == MEDIASUBTYPE_RGB8) return 1;
  return 0;
}

// A byte count scaled by the output pixel size, halved for 16-bit input.
std::int64_t Scaled(std::int64_t bytes, int b, int inputKind) {
  // Converts input bytes to output bytes. For RGB24, 1000 bytes of 8-bit input become 3000, and
  // 2000 bytes of 16-bit input become 6000 / 2 = 3000. Multiplying first avoids losing a half on
  // an odd count.
  std::int64_t v = bytes * b;
  if (inputKind != 0) v /= 2;
  return v;
}

}  // namespace

// ---- Camera identity --------------------------------------------------------------

IBaseFilter* FindSourceFilter(IPin* pin) {
  // Walks upstream from a pin, filter by filter, until it meets one without an input pin. At each
  // filter the first input pin found is followed. The returned filter carries a reference that the
  // caller must release; null means that a query failed or an input was not connected.
  if (!pin) return nullptr;
  // Each pass of the loop releases its pin. This extra reference balances the first release, so
  // the caller's own reference is left alone.
  pin->AddRef();
  for (;;) {
    PIN_INFO info{};
    const HRESULT hr = pin->QueryPinInfo(&info);
    pin->Release();
    if (FAILED(hr) || !info.pFilter) return nullptr;
    // QueryPinInfo hands out the filter with a reference, so every path from here must either
    // release it or return it.
    IBaseFilter* filter = info.pFilter;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) {
      filter->Release();
      return nullptr;
    }
    IPin* input = nullptr;
    for (;;) {
      IPin* p = nullptr;
      ULONG got = 0;
      if (pins->Next(1, &p, &got) != S_OK || got != 1) break;
      PIN_DIRECTION dir;
      if (SUCCEEDED(p->QueryDirection(&dir)) && dir == PINDIR_INPUT) {
        // Leaves the loop without a release: the reference moves to input and is given up after
        // ConnectedTo.
        input = p;
        break;
      }
      p->Release();
    }
    pins->Release();
    if (!input) return filter;  // no input pin: the source
    filter->Release();
    IPin* upstream = nullptr;
    const HRESULT connected = input->ConnectedTo(&upstream);
    input->Release();
    if (FAILED(connected) || !upstream) return nullptr;
    pin = upstream;  // carries the reference taken by ConnectedTo
  }
}

HRESULT QueryCameraInfo(IKsPropertySet* set, DWORD propertyId, DWORD* serial, DWORD* cameraId) {
  // Asks the source's property set for the camera's identity. The outputs are written after both
  // checks, so on failure they keep the caller's values.
  colour_filter::BRCAM_CAMERA_INFO info{};
  DWORD returned = 0;
  const HRESULT hr = set->Get(colour_filter::PROPSETID_BRCAM_CAMERA, propertyId, nullptr, 0, &info,
                              sizeof info, &returned);
  if (FAILED(hr)) return hr;
  // A successful call may still deliver less than the two 4-byte values used here, and such an
  // answer counts as a failure.
  if (returned < 8) return E_FAIL;
  *cameraId = info.cameraId;
  *serial = info.serialNumber;
  return hr;
}

// ---- Creation ----------------------------------------------------------------------

CUnknown* CBayerToRgb::CreateInstance(IUnknown* outer, HRESULT* hr) {
  // The display depth is sampled once, at creation, and later decides whether GetMediaType offers
  // RGB32 or RGB24 first. The result code is written here just for a failed allocation.
  auto* filter =
      new (std::nothrow) CBayerToRgb(outer, hr, platform::dshow::DisplayBitsPerPixel());
  if (!filter) *hr = E_OUTOFMEMORY;
  return filter;
}

CBayerToRgb::CBayerToRgb(IUnknown* outer, HRESULT*, int displayBitsPerPixel)
    : CTransformFilter("Bayer To RGB", outer, CLSID_BayerToRgb),
      m_DisplayBitsPerPixel(displayBitsPerPixel) {}

CBayerToRgb::~CBayerToRgb() = default;

HRESULT CBayerToRgb::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // All four interface versions answer with the same pointer, so older clients get the newest
  // method table. Its existing methods must therefore keep their order.
  if (iid == IID_IBayerToRgb || iid == IID_IBayerToRgb2 || iid == IID_IBayerToRgb3 ||
      iid == IID_IBayerToRgb4)
    return GetInterface<IBayerToRgb>(this, out);
  if (iid == IID_ISpecifyPropertyPages) return GetInterface<ISpecifyPropertyPages>(this, out);
  return CTransformFilter::NonDelegatingQueryInterface(iid, out);
}

// ---- Media types --------------------------------------------------------------------

HRESULT CBayerToRgb::CheckInputType(const CMediaType* in) {
  // Tests go from outside in: the format type and block size are confirmed before the header is
  // read. Sample kind and bit count must agree, 8 for kind 0 and 16 for the others, and the
  // compression field must hold a known mosaic code.
  if (!in) return E_POINTER;
  if (!(in->majortype == MEDIATYPE_Video) || !(in->formattype == FORMAT_VideoInfo))
    return E_INVALIDARG;
  const int kind = InputKindOf(in->subtype);
  if (kind < 0) return E_INVALIDARG;
  if (in->cbFormat < sizeof(VIDEOINFOHEADER) || !in->pbFormat) return E_INVALIDARG;
  const BITMAPINFOHEADER& bih = Header(in)->bmiHeader;
  if (bih.biBitCount != (kind == 0 ? 8 : 16)) return E_INVALIDARG;
  if (!rawformats::FindMosaicCode(bih.biCompression)) return E_INVALIDARG;
  if (!colour_filter::ValidFrameSize(bih.biWidth, bih.biHeight)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CBayerToRgb::CheckTransform(const CMediaType* in, const CMediaType* out) {
  // Repeats the input check, so that the input header can be read below without further tests.
  const HRESULT hr = CheckInputType(in);
  if (FAILED(hr)) return hr;
  if (!out || !(out->majortype == MEDIATYPE_Video) || !(out->formattype == FORMAT_VideoInfo))
    return E_INVALIDARG;
  const BITMAPINFOHEADER& inHeader = Header(in)->bmiHeader;
  const int bytes = BytesOfSubtype(out->subtype);
  if (bytes == 0) return E_INVALIDARG;
  // Grey output has no colour step, so it is reserved for inputs with a monochrome code.
  if (bytes == 1 && !IsMonochromeCode(inHeader.biCompression)) return E_INVALIDARG;
  // An 8-bit type must carry its 256-entry palette after the header, so it needs the larger
  // VIDEOINFO.
  const ULONG needed = bytes == 1 ? sizeof(VIDEOINFO) : sizeof(VIDEOINFOHEADER);
  if (out->cbFormat < needed || !out->pbFormat) return E_INVALIDARG;
  const BITMAPINFOHEADER& outHeader = Header(out)->bmiHeader;
  if (outHeader.biWidth != inHeader.biWidth) return E_INVALIDARG;
  // The sign of the height gives the row order, and the output must have the opposite one: an
  // input height of 480 requires -480. GetMediaType offers types built the same way.
  if (outHeader.biHeight != -inHeader.biHeight) return E_INVALIDARG;
  if (outHeader.biBitCount != 8 * bytes) return E_INVALIDARG;
  {
    std::lock_guard g(m_Lock);
    // A client that registered a callback for a fixed depth gets that depth or no connection; 0
    // leaves the choice open.
    if (m_CallbackOutputType != 0 && outHeader.biBitCount != m_CallbackOutputType)
      return E_INVALIDARG;
  }
  if (outHeader.biCompression != BI_RGB) return E_INVALIDARG;
  return S_OK;
}

HRESULT CBayerToRgb::GetMediaType(int position, CMediaType* type) {
  // The size, the sample kind and m_Monochrome come from the input type, so nothing can be offered
  // before the input is connected.
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (!type) return E_POINTER;

  // Three entries are enough for the longest case, a monochrome input with no depth demanded by a
  // callback.
  const GUID* list[3];
  int count = 0;
  int callbackType;
  {
    std::lock_guard g(m_Lock);
    callbackType = m_CallbackOutputType;
  }
  const bool display32 = m_DisplayBitsPerPixel == 32;
  switch (callbackType) {
    // With a colour input the list stays empty, and position 0 already reports that there are no
    // more types.
    case 8:
      if (m_Monochrome) list[count++] = &MEDIASUBTYPE_RGB8;
      break;
    case 24:
      list[count++] = &MEDIASUBTYPE_RGB24;
      break;
    case 32:
      list[count++] = &MEDIASUBTYPE_RGB32;
      break;
    // The display's own depth comes before the other one. A monochrome input on a 32-bit display
    // gives RGB8, RGB32, RGB24.
    default:
      if (m_Monochrome) list[count++] = &MEDIASUBTYPE_RGB8;
      list[count++] = display32 ? &MEDIASUBTYPE_RGB32 : &MEDIASUBTYPE_RGB24;
      list[count++] = display32 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32;
      break;
  }
  if (position >= count) return VFW_S_NO_MORE_ITEMS;

  const CMediaType& in = m_pInput->CurrentMediaType();
  const GUID& subtype = *list[position];
  const int b = BytesOfSubtype(subtype);
  const std::int64_t frameBytes = std::int64_t(m_Width) * m_Height * b;
  *type = in;
  type->SetSubtype(&subtype);
  type->SetSampleSize(ULONG(frameBytes));
  const ULONG formatBytes = b == 1 ? sizeof(VIDEOINFO) : sizeof(VIDEOINFOHEADER);
  // Resizes the format block copied from the input, so the header is copied afresh from the input
  // below. For RGB24 and RGB32 the block ends after the header, and the palette of vi must not be
  // touched.
  if (!type->AllocFormatBuffer(formatBytes)) return E_OUTOFMEMORY;
  auto* vi = reinterpret_cast<VIDEOINFO*>(type->pbFormat);
  std::memcpy(vi, in.pbFormat, sizeof(VIDEOINFOHEADER));
  BITMAPINFOHEADER& h = vi->bmiHeader;
  h.biHeight = -Header(&in)->bmiHeader.biHeight;
  h.biBitCount = WORD(8 * b);
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(frameBytes);
  // The bit rate scales like the data: 100000000 for 16-bit input becomes 200000000 for RGB32. The
  // cap keeps the 64-bit result from wrapping in a DWORD.
  vi->dwBitRate = DWORD(std::min<std::int64_t>(Scaled(vi->dwBitRate, b, m_InputKind), 0xFFFFFFFF));
  if (b == 1) {
    // A linear grey ramp, so that each sample value is shown as its own brightness.
    for (int i = 0; i < 256; ++i) vi->bmiColors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  } else {
    h.biClrUsed = 0;
  }
  return S_OK;
}

HRESULT CBayerToRgb::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (!allocator || !props) return E_POINTER;
  const CMediaType& in = m_pInput->CurrentMediaType();
  const int b = OutputBytesPerPixel();
  // An input without a fixed sample size counts as 0 here, and the whole-frame minimum below then
  // decides: 640 by 480 in RGB24 gives 921600 bytes.
  const std::int64_t asked = Scaled(in.bFixedSizeSamples ? in.lSampleSize : 0, b, m_InputKind);
  // Never less than one whole output frame: the kernels write all of it.
  const std::int64_t size = std::max(asked, std::int64_t(m_Width) * m_Height * b);
  if (size > INT_MAX) return E_FAIL;
  props->cBuffers = 1;
  props->cbBuffer = LONG(size);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the actual values are
  // compared.
  if (actual.cBuffers < props->cBuffers || actual.cbBuffer < props->cbBuffer) return E_FAIL;
  return S_OK;
}

// Caches what TransformFrame needs for each frame. The output branch keeps the format for later
// type changes; the input branch takes over size, sample kind and mosaic layout. The type has
// passed the checks by then, so its header is read directly.
HRESULT CBayerToRgb::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  const BITMAPINFOHEADER& h = Header(type)->bmiHeader;
  if (direction == PINDIR_OUTPUT) {
    // Cleared first, so that no palette from an earlier grey connection remains behind a colour
    // header.
    m_OutputFormat = VIDEOINFO{};
    if (h.biBitCount == 8) {
      std::memcpy(&m_OutputFormat, type->pbFormat, std::min<ULONG>(type->cbFormat, sizeof(VIDEOINFO)));
      m_GreyOutput = true;
    } else {
      std::memcpy(&m_OutputFormat, type->pbFormat, sizeof(VIDEOINFOHEADER));
      // m_Rgb32Output is set in this branch alone. That is enough because TransformFrame looks at
      // m_GreyOutput first.
      m_GreyOutput = false;
      m_Rgb32Output = h.biBitCount == 32;
    }
    return S_OK;
  }
  m_InputKind = InputKindOf(type->subtype);
  m_Width = h.biWidth;
  m_Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Reset before the lookup, so the flags of a previous input do not survive.
  m_Monochrome = false;
  m_Fields = false;
  if (const rawformats::MosaicCode* code = rawformats::FindMosaicCode(h.biCompression)) {
    // Some codes say nothing about the colour order; for those the phase and sensor type from the
    // previous input are kept.
    if (!code->keepsPhase) {
      m_BlueRowFirst = code->blueRowFirst;
      m_GreenFirst = code->greenFirst;
      m_CmySensor = code->cmy;
    }
    m_Fields = code->fields;
    m_Monochrome = code->monochrome;
  }
  return S_OK;
}

HRESULT CBayerToRgb::CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) {
  // Camera identity concerns the input side alone, so an output connection has nothing to do here.
  if (direction != PINDIR_INPUT) return S_OK;
  DWORD cameraId = 0;
  // Each step may fail without failing the connection. The id then stays 0, no registry matrices
  // are loaded, and the current matrix choice is kept.
  if (IBaseFilter* source = FindSourceFilter(receivePin)) {
    IKsPropertySet* properties = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IKsPropertySet,
                                         reinterpret_cast<void**>(&properties)))) {
      DWORD serial = 0, id = 0;
      if (SUCCEEDED(QueryCameraInfo(properties, colour_filter::KSPROPERTY_BRCAM_CAMERA_INFO,
                                    &serial, &id)))
        cameraId = id;
      properties->Release();
    }
    source->Release();
  }
  m_CameraId = cameraId;
  if (cameraId != 0) {
    // Must come before ComputeColorMatrix, which reads the loaded matrices through a pointer.
    LoadRegistryMatrices(cameraId);
    std::lock_guard g(m_Lock);
    // For these ids the default becomes matrix 0, for which TransformFrame skips the colour step.
    // A choice already made through SetCorrectionMatrix takes precedence.
    if (LONG(cameraId) < 64 && !m_MatrixChosen) m_MatrixIndex = 0;
  }
  ComputeColorMatrix();
  return S_OK;
}

// ---- Colour matrix ----------------------------------------------------------------------

void CBayerToRgb::ComputeColorMatrix() {
  // Takes a snapshot of the settings under the lock, composes the matrix from it and publishes the
  // result under the lock again, so a frame sees either the old matrix or the new one and no
  // mixture.
  imaging::ColorSettings s;
  std::optional<imaging::Q12Matrix> custom;
  {
    std::lock_guard g(m_Lock);
    // A local copy, because customMatrix below is a bare pointer that must stay valid while the
    // matrix is composed, even if a client replaces the custom matrix.
    custom = m_CustomMatrix;
    s.matrixIndex = m_MatrixIndex;
    s.cmySensor = m_CmySensor;
    s.registryMatrices = &m_RegistryMatrices;  // written only at connection
    s.hue = m_Hue;
    s.whiteBalanceU = m_WhiteBalanceU;
    s.whiteBalanceV = m_WhiteBalanceV;
    s.gain = m_Gain;
    s.saturationU = m_SaturationU;
    s.saturationV = m_SaturationV;
  }
  s.customMatrix = custom ? custom->data() : nullptr;
  imaging::Q12Matrix composed;
  // If nothing can be composed, the previous matrix stays in force.
  if (!imaging::ComputeColorMatrix(s, &composed)) return;
  std::lock_guard g(m_Lock);
  m_Q12Matrix = composed;
}

void CBayerToRgb::LoadRegistryMatrices(DWORD cameraId) {
  colour_filter::LoadRegistryMatrices(cameraId, &m_RegistryMatrices);
}

imaging::Q12Matrix CBayerToRgb::ColorMatrix() {
  // Returns a copy made under the lock, so the caller may use it while settings change.
  std::lock_guard g(m_Lock);
  return m_Q12Matrix;
}

void CBayerToRgb::Recompute() {
  // Before a connection the sensor type is not known yet, and CompleteConnect will compute the
  // matrix anyway. For monochrome input the matrix is not applied.
  if (m_pInput->IsConnected() && !m_Monochrome) ComputeColorMatrix();
}

// ---- The transform ----------------------------------------------------------------------

HRESULT CBayerToRgb::Transform(IMediaSample* in, IMediaSample* out) {
  return TransformFrame(in, out);
}

// Processes one sample. Both buffers are measured before the kernel runs, since it reads and
// writes a whole frame. S_FALSE makes the base class drop the sample and carry on streaming.
HRESULT CBayerToRgb::TransformFrame(IMediaSample* in, IMediaSample* out) {
  const std::int64_t pixels = std::int64_t(m_Width) * m_Height;
  const int bytesPerSample = m_InputKind == 0 ? 1 : 2;
  const LONG n = in->GetActualDataLength();
  if (std::int64_t(n) < pixels * bytesPerSample) return S_FALSE;  // short sample: dropped

  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst)) || !src || !dst)
    return E_UNEXPECTED;
  // Kinds 1 and 2 share the 16-bit kernels; for kind 2 the data simply starts one byte later.
  if (m_InputKind == 2) src += 1;
  const int b = OutputBytesPerPixel();
  if (std::int64_t(out->GetSize()) < pixels * b) return S_FALSE;  // buffer cannot hold the frame

  int method;
  bool flipX, flipY;
  int matrixIndex;
  imaging::Q12Matrix q12;
  {
    // Copies the settings once, so the whole frame is made with one consistent set and clients are
    // not blocked while the kernel runs.
    std::lock_guard g(m_Lock);
    method = m_DemosaicMethod;
    flipX = m_FlipX != 0;
    flipY = m_FlipY != 0;
    matrixIndex = m_MatrixIndex;
    q12 = m_Q12Matrix;
  }
  const PixelFormat format =
      m_GreyOutput ? PixelFormat::Grey8 : m_Rgb32Output ? PixelFormat::Rgb32 : PixelFormat::Rgb24;
  const SampleDepth depth = m_InputKind == 0 ? SampleDepth::Bits8 : SampleDepth::Bits16;
  const imaging::KernelFunction kernel = imaging::KernelEntry(
      imaging::ChooseKernel(m_Monochrome, m_Fields, method, format), depth, format);
  if (!kernel) return E_UNEXPECTED;
  kernel(dst, src, m_Width, m_Height,
         imaging::KernelFlags{m_BlueRowFirst, m_GreenFirst, flipX, flipY, m_Fields});
  // Works in place on the finished pixels. Grey output matches neither branch and is left as the
  // kernel wrote it.
  if (!m_Monochrome && matrixIndex != 0) {
    if (format == PixelFormat::Rgb24)
      imaging::ApplyColorMatrixRgb24(q12.data(), dst, pixels);
    else if (format == PixelFormat::Rgb32)
      imaging::ApplyColorMatrixRgb32(q12.data(), dst, pixels);
  }

  // Timing and flags.
  REFERENCE_TIME start, stop;
  // GetTime has success codes other than S_OK, for instance when a sample has no stop time; stop
  // is not valid then, so just the full answer is copied.
  if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
  LONGLONG mediaStart, mediaStop;
  if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
  // The sample's queries answer S_OK for yes and S_FALSE for no. Any other result is an error and
  // ends the transform.
  auto copyFlag = [](HRESULT state, auto set) {
    if (state != S_OK && state != S_FALSE) return false;
    set(state == S_OK ? 1 : 0);
    return true;
  };
  if (!copyFlag(in->IsSyncPoint(), [out](BOOL v) { out->SetSyncPoint(v); })) return E_UNEXPECTED;

  AM_MEDIA_TYPE* changed = nullptr;
  // A sample carries a type when the format changes in mid-stream. The output sample then
  // announces the matching output type, built from the cached output format. CMediaType makes its
  // own copy, so the received one is freed at once.
  if (in->GetMediaType(&changed) == S_OK && changed) {
    CMediaType mt(*changed);
    DeleteMediaType(changed);
    mt.SetSubtype(m_GreyOutput    ? &MEDIASUBTYPE_RGB8
                  : m_Rgb32Output ? &MEDIASUBTYPE_RGB32
                                  : &MEDIASUBTYPE_RGB24);
    mt.lSampleSize = ULONG(std::min<std::int64_t>(Scaled(mt.lSampleSize, b, m_InputKind),
                                                  0xFFFFFFFF));
    mt.SetFormat(reinterpret_cast<const BYTE*>(&m_OutputFormat),
                 m_GreyOutput ? sizeof(VIDEOINFO) : sizeof(VIDEOINFOHEADER));
    out->SetMediaType(&mt);
  }

  if (!copyFlag(in->IsPreroll(), [out](BOOL v) { out->SetPreroll(v); })) return E_UNEXPECTED;
  if (!copyFlag(in->IsDiscontinuity(), [out](BOOL v) { out->SetDiscontinuity(v); }))
    return E_UNEXPECTED;

  // The length follows the input's, never beyond the granted buffer.
  const std::int64_t length = std::min<std::int64_t>(Scaled(n, b, m_InputKind), out->GetSize());
  // For 640 by 480 with 16-bit input, 614400 bytes become 614400 * 3 / 2 = 921600 in RGB24. Extra
  // input bytes lengthen the result up to the buffer's size.
  out->SetActualDataLength(LONG(length));

  // The lock is held during the callback, so SetFrameCallback on another thread waits until it
  // returns and the context is not swapped in the middle. A slow callback delays every setter and
  // getter that takes the lock.
  std::lock_guard g(m_Lock);
  if (m_Callback) m_Callback(m_CallbackContext, dst, LONG(length), 0);
  return S_OK;
}

// ---- IBayerToRgb --------------------------------------------------------------------------

HRESULT CBayerToRgb::GetDemosaicMethod(int* method) {
  if (!method) return E_POINTER;
  std::lock_guard g(m_Lock);
  *method = m_DemosaicMethod;
  return S_OK;
}

HRESULT CBayerToRgb::SetDemosaicMethod(int method) {
  // An unknown method is answered with S_FALSE, which is a success code, and the old method stays.
  // Clients must compare with S_OK to notice.
  if (method != 0 && method != 1 && method != 2 && method != 8) return S_FALSE;
  std::lock_guard g(m_Lock);
  m_DemosaicMethod = method;
  return S_OK;
}

HRESULT CBayerToRgb::GetCorrectionMatrix(int* index) {
  if (!index) return E_POINTER;
  std::lock_guard g(m_Lock);
  *index = m_MatrixIndex;
  return S_OK;
}

HRESULT CBayerToRgb::SetCorrectionMatrix(unsigned index) {
  std::lock_guard g(m_Lock);
  // Set before the index is checked, so even a refused index stops CompleteConnect from choosing
  // matrix 0 by itself.
  m_MatrixChosen = true;
  // Index 15 stands for the custom matrix and is refused until SetCustomMatrix has supplied one.
  if (index > 15 || (index == 15 && !m_CustomMatrix)) return S_FALSE;
  m_MatrixIndex = int(index);
  Recompute();
  return S_OK;
}

HRESULT CBayerToRgb::SetCustomMatrix(const short* words) {
  std::lock_guard g(m_Lock);
  // Exactly 12 values are read and copied, so the caller may free its array afterwards. Null
  // removes the matrix, but the selected index is not changed here.
  if (words) {
    imaging::Q12Matrix copy;
    std::copy(words, words + 12, copy.begin());
    m_CustomMatrix = copy;
  } else {
    m_CustomMatrix.reset();
  }
  if (m_MatrixIndex == 15) Recompute();
  return S_OK;
}

HRESULT CBayerToRgb::GetVersion(int* version) {
  if (!version) return E_POINTER;
  *version = int(colour_filter::kBrtfFileVersion);
  return S_OK;
}

HRESULT CBayerToRgb::SetFrameCallback(BayerToRgbFrameCallback callback, void* context,
                                      int outputType) {
  if (outputType != 0 && outputType != 8 && outputType != 24 && outputType != 32) return E_FAIL;
  std::lock_guard g(m_Lock);
  // While the output is connected a registered callback cannot be replaced by another one; it must
  // first be removed with type 0. Calling again with the same callback and context is allowed.
  if (m_pOutput->IsConnected() && m_Callback && outputType != 0 &&
      (callback != m_Callback || context != m_CallbackContext))
    return E_FAIL;
  // Takes effect at the next type negotiation through GetMediaType and CheckTransform. An existing
  // connection keeps its format.
  m_CallbackOutputType = outputType;
  if (outputType != 0) {
    m_Callback = callback;
    m_CallbackContext = context;
  } else {
    m_Callback = nullptr;
    m_CallbackContext = nullptr;
  }
  return S_OK;
}

HRESULT CBayerToRgb::GetFlip(int* flipX, int* flipY) {
  if (!flipX || !flipY) return E_POINTER;
  std::lock_guard g(m_Lock);
  *flipX = m_FlipX;
  *flipY = m_FlipY;
  return S_OK;
}

HRESULT CBayerToRgb::SetFlip(int flipX, int flipY) {
  std::lock_guard g(m_Lock);
  // Any nonzero value means flipped. TransformFrame reads both at the start of a frame, so no
  // recomputation is needed.
  m_FlipX = flipX;
  m_FlipY = flipY;
  return S_OK;
}

HRESULT CBayerToRgb::GetSaturation(double* u, double* v) {
  if (!u || !v) return E_POINTER;
  std::lock_guard g(m_Lock);
  *u = m_SaturationU;
  *v = m_SaturationV;
  return S_OK;
}

HRESULT CBayerToRgb::SetSaturation(double u, double v) {
  std::lock_guard g(m_Lock);
  // Both values change under one lock and the matrix is composed once afterwards, so no frame is
  // made with a new u and an old v. SetWhiteBalance works the same way.
  m_SaturationU = u;
  m_SaturationV = v;
  Recompute();
  return S_OK;
}

HRESULT CBayerToRgb::GetHue(double* degrees) {
  if (!degrees) return E_POINTER;
  std::lock_guard g(m_Lock);
  *degrees = m_Hue;
  return S_OK;
}

HRESULT CBayerToRgb::SetHue(double degrees) {
  std::lock_guard g(m_Lock);
  // The stored angle is kept even when Recompute has nothing to do, and it enters the matrix at
  // the next connection.
  m_Hue = degrees;
  Recompute();
  return S_OK;
}

HRESULT CBayerToRgb::GetGain(double* gain) {
  if (!gain) return E_POINTER;
  std::lock_guard g(m_Lock);
  *gain = m_Gain;
  return S_OK;
}

HRESULT CBayerToRgb::SetGain(double gain) {
  std::lock_guard g(m_Lock);
  // The gain is part of the composed matrix, so it has no effect on monochrome input or while
  // matrix 0 is selected.
  m_Gain = gain;
  Recompute();
  return S_OK;
}

HRESULT CBayerToRgb::GetWhiteBalance(double* u, double* v) {
  if (!u || !v) return E_POINTER;
  std::lock_guard g(m_Lock);
  *u = m_WhiteBalanceU;
  *v = m_WhiteBalanceV;
  return S_OK;
}

HRESULT CBayerToRgb::SetWhiteBalance(double u, double v) {
  std::lock_guard g(m_Lock);
  m_WhiteBalanceU = u;
  m_WhiteBalanceV = v;
  Recompute();
  return S_OK;
}

HRESULT CBayerToRgb::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // Set to 0 first, so that a failed allocation leaves an empty list behind. The array comes from
  // the COM task allocator because the caller has to free it with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 2;
  pages->pElems[0] = CLSID_BayerToRgbPropertyPage;
  pages->pElems[1] = CLSID_BayerToRgbPropertyPage2;
  return S_OK;
}
