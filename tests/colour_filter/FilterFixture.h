// A graph for the colour filter: a source delivering raw mosaic frames (and
// answering the driver's camera property when asked), the filter, and a sink
// that keeps what comes out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colour_filter/BayerToRgb.h"
#include "imaging/RawFormats.h"
#include "tests/platform/com/TempRegistry.h"
#include "tests/platform/dshow/TestFilters.h"

namespace filter_test {

using namespace dshow_test;

inline const GUID& Guid(const rawformats::Guid& g) {
  // Valid only while the imaging struct and GUID share one layout.
  return *reinterpret_cast<const GUID*>(&g);
}

enum Kind { kRaw8 = 0, kRaw16 = 1, kRaw16High = 2 };

inline const GUID& SubtypeOf(Kind kind) {
  return kind == kRaw8    ? Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW8)
         : kind == kRaw16 ? Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW16)
                          : Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW16_HIGH);
}

// A raw type as the driver offers it: top-down (negative height), fixed-size samples.
inline CMediaType RawType(Kind kind, DWORD code, LONG width, LONG height, bool fixedSize = true) {
  const int bytes = kind == kRaw8 ? 1 : 2;
  // Widened before negating, because the lowest LONG has no positive counterpart in 32 bits.
  const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
  // The product is formed in 64 bits and capped, so absurd sizes do not wrap to small ones. A 1280
  // x -1024 frame of 16-bit samples gives 2621440, while 65536 x 65536 at one byte is capped to
  // 4294967295.
  const ULONG bytesOfFrame = ULONG(std::min<std::int64_t>(width * rows * bytes, 0xFFFFFFFF));
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&SubtypeOf(kind));
  mt.SetFormatType(&FORMAT_VideoInfo);
  // Zero marks the samples as variable in size. lSampleSize then does not hold the frame size, so
  // ConnectInput needs an explicit bufferBytes for such a type.
  mt.SetSampleSize(fixedSize ? bytesOfFrame : 0);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->dwBitRate = 100000000;
  vih->AvgTimePerFrame = 333333;
  vih->rcSource = RECT{0, 0, width, LONG(std::min<std::int64_t>(rows, 0x7FFFFFFF))};
  BITMAPINFOHEADER& h = vih->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(8 * bytes);
  h.biCompression = code;
  h.biSizeImage = bytesOfFrame;
  h.biClrUsed = 7;
  return mt;
}

// An output type as a renderer would propose it.
inline CMediaType OutputType(const GUID& subtype, int bits, LONG width, LONG height,
                             ULONG formatBytes = 0) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // An 8-bit type needs the larger VIDEOINFO, which has room for the palette after the header. A
  // caller may pass another size, but it must still cover the header fields written below.
  if (formatBytes == 0) formatBytes = bits == 8 ? sizeof(VIDEOINFO) : sizeof(VIDEOINFOHEADER);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(formatBytes));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biBitCount = WORD(bits);
  vih->bmiHeader.biCompression = BI_RGB;
  return mt;
}

inline const BITMAPINFOHEADER& HeaderOf(const AM_MEDIA_TYPE& mt) {
  // The reference points into the format block of mt, so it must not outlive it. The block must be
  // present and hold a VIDEOINFOHEADER, as nothing is checked here.
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
}

// Answers the camera property with a record for `cameraId`.
inline TestSource::PropertyHandler CameraProperty(DWORD cameraId, DWORD returnedBytes = 16) {
  // Both values are captured by copy, since the handler runs long after this function has
  // returned.
  return [cameraId, returnedBytes](REFGUID set, DWORD id, void* data, DWORD length,
                                   DWORD* returned) -> HRESULT {
    if (!(set == colour_filter::PROPSETID_BRCAM_CAMERA) ||
        id != colour_filter::KSPROPERTY_BRCAM_CAMERA_INFO || length < 16)
      return E_INVALIDARG;
    const colour_filter::BRCAM_CAMERA_INFO info{cameraId, 1234567, 0x00020105, 0x0501014E};
    // The whole record is copied whatever returnedBytes says. Only the reported length changes,
    // which lets a test present an answer that claims to be too short.
    std::memcpy(data, &info, sizeof info);
    *returned = returnedBytes;
    return S_OK;
  };
}

class FilterGraph : public ::testing::Test {
 protected:
  void SetUp() override { test_support::ProcessRegistry(); }

  void TearDown() override {
    // Pins refuse to disconnect while their filter is running, so stopping comes first. Disconnect
    // clears only its own side, hence the call on both ends of each connection. A test that never
    // connected an input has no source.
    StopAll();
    if (source_.get()) source_->Pin()->Disconnect();
    filter_->InputPin()->Disconnect();
    filter_->OutputPin()->Disconnect();
    sink_->Pin()->Disconnect();
  }

  CBayerToRgb* MakeFilter(int displayBits) {
    HRESULT hr = S_OK;
    // Call this before connecting anything, because existing connections belong to the filter
    // being replaced. The returned pointer is borrowed from filter_.
    filter_.reset(new CBayerToRgb(nullptr, &hr, displayBits));
    return filter_.get();
  }

  // Source with `type`, buffers of `bufferBytes` (0: the type's sample size).
  HRESULT ConnectInput(const CMediaType& type, TestSource::PropertyHandler property = {},
                       LONG bufferBytes = 0) {
    source_.reset(new TestSource({type}, bufferBytes ? bufferBytes : LONG(type.lSampleSize)));
    // Set before Connect, so the filter can already ask for the camera property while the
    // connection is being made.
    source_->property = std::move(property);
    return source_->Pin()->Connect(filter_->InputPin(), nullptr);
  }
  HRESULT ConnectOutput(const CMediaType* type = nullptr) {
    return filter_->OutputPin()->Connect(sink_->Pin(), type);
  }
  HRESULT RunAll() {
    // Starts from the sink back to the source, so everything downstream is ready when the first
    // frame arrives. It needs a source, so ConnectInput must have been called. On failure the
    // filters already started stay running until StopAll.
    for (IMediaFilter* f :
         std::initializer_list<IMediaFilter*>{sink_.get(), filter_.get(), source_.get()})
      if (HRESULT hr = f->Run(0); FAILED(hr)) return hr;
    return S_OK;
  }
  void StopAll() {
    sink_->Stop();
    filter_->Stop();
    if (source_.get()) source_->Stop();
  }
  std::vector<CMediaType> OfferedTypes() {
    std::vector<CMediaType> types;
    for (int i = 0;; ++i) {
      CMediaType mt;
      // Compared with S_OK and not tested with FAILED, because the end of the list is reported by
      // a success code.
      if (filter_->OutputPin()->GetMediaType(i, &mt) != S_OK) break;
      types.push_back(mt);
    }
    return types;
  }

  Ref<CBayerToRgb> filter_{new CBayerToRgb(nullptr, nullptr, 24)};
  Ref<TestSource> source_;
  Ref<TestSink> sink_{new TestSink};
};

// Frame samples whose value tells their position.
inline std::vector<BYTE> CountingFrame(int width, int height, int bytesPerSample = 1) {
  std::vector<BYTE> f(std::size_t(width) * height * bytesPerSample);
  // Adding the row number keeps rows distinct even when the width is a multiple of 256: at width
  // 256 the second row starts with 1793 & 0xFF = 1, not 0. With two bytes per sample i / width
  // counts half rows.
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = BYTE((i * 7 + i / width) & 0xFF);
  return f;
}

}  // namespace filter_test
