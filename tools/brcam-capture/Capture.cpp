// brcam-capture: the driver's pin through the Kernel Streaming client.
#include "tools/brcam-capture/Capture.h"

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <type_traits>

#include "colour_filter/IBayerToRgb.h"
#include "driver/Brcam1.h"
#include "platform/camsim/Simulator.h"
#include "platform/dshow/Filter.h"
#include "platform/kernel/Control.h"
#include "platform/kernel/KsClient.h"
#include "platform/ksproxy/KsCaptureFilter.h"
#include "platform/win/Paths.h"

namespace brcamcapture {
namespace {

using platform::kernel::KsFilter;
using platform::kernel::KsFrame;
using platform::kernel::KsPin;
using platform::kernel::SimCameraConfig;
using platform::kernel::SimUsbCamera;

// Text past 511 characters is cut, because vsnprintf writes at most the buffer's size and still
// ends it with a zero. The attribute stands on a separate declaration and lets the compiler check
// the arguments against the format as it does for printf.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The name is for messages only. A subtype not in the list comes out as "?" and the listing
// carries on.
const char* SubtypeName(const GUID& g) {
  if (g == MEDIASUBTYPE_BRCAM_RAW8) return "RAW8";
  if (g == MEDIASUBTYPE_BRCAM_RAW16) return "RAW16";
  if (g == MEDIASUBTYPE_BRCAM_RAW16_HIGH) return "RAW16_HIGH";
  if (g == MEDIASUBTYPE_BRCAM_IYRB) return "IYRB";
  if (g == MEDIASUBTYPE_BRCAM_CNT) return "CNT";
  if (g == MEDIASUBTYPE_BRCAM_FLTR) return "FLTR";
  if (g == MEDIASUBTYPE_RGB24) return "RGB24";
  return "?";
}

// The four bytes are taken in memory order, so on a little-endian machine the low byte is the
// first letter: 0x32595559 reads "YUY2". Bytes outside printable ASCII become dots, which keeps
// the table columns intact.
std::string FourCCText(DWORD f) {
  if (f == 0) return "mono";
  std::string s(reinterpret_cast<const char*>(&f), 4);
  for (char& c : s)
    if (c < 32 || c > 126) c = '.';
  return s;
}

// Intervals count units of 100 ns, so 400000 gives 1e7 / 400000 = 25 frames/s. A zero or negative
// interval gives 0 instead of a division by zero.
double Fps(LONGLONG interval) {
  return interval > 0 ? 1e7 / double(interval) : 0.0;
}

// Writes a file that appears under its name only when whole.
bool WriteFile(const std::string& path, const std::string& header, const UCHAR* data,
               std::size_t bytes) {
  // The && chain stops at the first failure, so commit is reached only after both the header and
  // the data were written.
  platform::win::AtomicFile file(path);
  return file.open() == ERROR_SUCCESS &&
         file.write({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()}) ==
             ERROR_SUCCESS &&
         file.write({data, bytes}) == ERROR_SUCCESS && file.commit() == ERROR_SUCCESS;
}

// The 10-bit sample of a 16-bit word: RAW16 holds its 8 most significant bits
// in the low byte and the two further bits in the high byte, RAW16_HIGH the
// sample shifted left by 6; another format's word is the sample.
unsigned SampleOfWord(const GUID& subtype, unsigned word) {
  // Example: the word 0x02AB has 0xAB = 171 in the low byte and 2 in the high one, so the sample
  // is 171 * 4 + 2 = 686.
  if (subtype == MEDIASUBTYPE_BRCAM_RAW16) return (word & 0xFF) << 2 | (word >> 8 & 3);
  // The largest sample, 1023, is stored as 0xFFC0, and shifting right by 6 brings it back.
  if (subtype == MEDIASUBTYPE_BRCAM_RAW16_HIGH) return word >> 6;
  return word;
}

// A mosaic frame as a grey PGM image: 8-bit as it is; 16-bit as its samples,
// big-endian, with the smallest 2^k - 1 maximum that holds them. Other formats
// as raw bytes.
bool WriteFrame(const std::string& stem, const KsFrame& frame, const GUID& subtype, LONG width,
                LONG height, WORD bits, bool variable, std::string* path) {
  // Both factors are widened before the multiplication, so the product is not computed in the
  // narrower LONG.
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  // A frame becomes an image only if its byte count matches the geometry exactly. A short frame,
  // or one of a variable-size format, falls through to the .raw branch, so its bytes are kept as
  // they came.
  if (!variable && bits == 8 && frame.bytes == pixels) {
    *path = stem + ".pgm";
    return WriteFile(*path, Printf("P5\n%d %d\n255\n", width, height), frame.data, frame.bytes);
  }
  if (!variable && bits == 16 && frame.bytes == 2 * pixels) {
    std::vector<UCHAR> big(frame.bytes);
    unsigned largest = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const unsigned v = SampleOfWord(subtype, frame.data[2 * i] | frame.data[2 * i + 1] << 8);
      largest = v > largest ? v : largest;
      big[2 * i] = UCHAR(v >> 8);
      big[2 * i + 1] = UCHAR(v);
    }
    unsigned maximum = 255;
    while (maximum < largest) maximum = maximum * 2 + 1;
    *path = stem + ".pgm";
    return WriteFile(*path, Printf("P5\n%d %d\n%u\n", width, height, maximum), big.data(),
                     big.size());
  }
  *path = stem + ".raw";
  return WriteFile(*path, "", frame.data, frame.bytes);
}

// The camera is taken from the argument, else from QUENFOR_SIM if that is set and not empty, else
// "160c". On failure the result is an empty configuration and *error holds the reason. The caller
// has to test both, as run does.
SimCameraConfig CameraConfig(const std::string& text, std::string* error) {
  std::string entry = text;
  if (entry.empty()) {
    const char* sim = std::getenv("QUENFOR_SIM");
    entry = sim && *sim ? sim : "160c";
  }
  auto cameras = platform::camsim::parseSimConfig(entry, error);
  if (cameras.empty()) {
    // The parser's own message is kept if there is one. This text covers an entry that parsed
    // without complaint but named no camera.
    if (error->empty()) *error = "no camera in '" + entry + "'\n";
    return {};
  }
  // An entry may describe several cameras, but the tool streams from the first one only.
  const platform::camsim::CameraConfig& c = cameras.front();
  SimCameraConfig config = SimCameraConfig::forModel(c.model, c.monochrome);
  config.highSpeed = !c.usb1;
  // The serial is padded to eight decimal digits before it is copied into the configuration: 42
  // becomes "00000042".
  const std::string serial = Printf("%08u", c.serial);
  config.serial.assign(serial.begin(), serial.end());
  return config;
}

// The number printed after # is the index into dataRanges for that pin, and it is the same index
// --format takes. Numbering starts again at 0 for each pin.
void ListFormats(KsFilter& filter, std::ostream& out) {
  for (ULONG pin = 0; pin < filter.pinCount(); ++pin) {
    auto ranges = filter.dataRanges(pin);
    out << "Pin " << pin << (pin == 0 ? " (capture)" : " (still)") << ", " << ranges.size()
        << " formats:\n";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      auto* v = reinterpret_cast<const KS_DATARANGE_VIDEO*>(ranges[i].data());
      const KS_BITMAPINFOHEADER& b = v->VideoInfoHeader.bmiHeader;
      const KS_VIDEO_STREAM_CONFIG_CAPS& c = v->ConfigCaps;
      // Heights in the ranges are stored negative, for top-down images, and are negated for
      // display. The longest interval is the slowest rate, so MaxFrameInterval is printed first
      // and the rates read from low to high.
      out << Printf("  #%zu  %-10s %-4s %5d x %-5d %2u bits, %9u bytes, sizes %d x %d .. %d x %d "
                    "by %d x %d, %.2f .. %.2f frames/s%s\n",
                    i, SubtypeName(v->DataRange.SubFormat), FourCCText(b.biCompression).c_str(),
                    b.biWidth, -b.biHeight, b.biBitCount, v->DataRange.SampleSize,
                    c.MinOutputSize.cx, c.MinOutputSize.cy, c.MaxOutputSize.cx,
                    c.MaxOutputSize.cy, c.OutputGranularityX, c.OutputGranularityY,
                    Fps(c.MaxFrameInterval), Fps(c.MinFrameInterval),
                    v->bFixedSizeSamples ? "" : ", variable size");
    }
  }
}

// The property is read in two calls: the first passes no buffer and learns the size, the second
// fetches the data. If the first call answers anything but STATUS_BUFFER_OVERFLOW, there is no
// list to show and nothing is printed. The rates are information only, so a failure here does not
// fail the run.
void ListRates(KsFilter& filter, std::ostream& out) {
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S property{};
  property.Property = {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES,
                       KSPROPERTY_TYPE_GET};
  ULONG size = 0;
  if (filter.getProperty(&property, sizeof property, nullptr, 0, &size) != STATUS_BUFFER_OVERFLOW)
    return;
  std::vector<UCHAR> data(size);
  if (!NT_SUCCESS(filter.getProperty(&property, sizeof property, data.data(), size))) return;
  auto* list = reinterpret_cast<const KSMULTIPLE_ITEM*>(data.data());
  // The intervals follow directly after the KSMULTIPLE_ITEM header, and Count says how many there
  // are.
  auto* intervals = reinterpret_cast<const LONGLONG*>(list + 1);
  out << "Frame rates of the mode:";
  for (ULONG i = 0; i < list->Count; ++i) out << Printf(" %.2f", Fps(intervals[i]));
  out << " frames/s\n";
}

// Switches the simulation clock to real time for the life of the object and back in the
// destructor, so every way out of the scope restores simulated time. With `on` false the clock is
// not touched at all.
class RealTime {
 public:
  explicit RealTime(bool on) : on_(on) {
    if (on_) platform::kernel::clock::setRealTime(true);
  }
  ~RealTime() {
    if (on_) platform::kernel::clock::setRealTime(false);
  }

 private:
  bool on_;
};


// ---- Through the colour filter ---------------------------------------------------------

// Releases a COM object of ours, or an interface pointer.
template <class T>
struct ReleaseObject {
  // Objects derived from CUnknown are held by their own count, so this release pairs with the
  // NonDelegatingAddRef made after `new`. Plain interface pointers use the ordinary Release. The
  // choice is made from the static type T, so the type named in Held decides which count is
  // dropped.
  void operator()(T* p) const {
    if constexpr (std::is_base_of_v<CUnknown, T>)
      p->NonDelegatingRelease();
    else
      p->Release();
  }
};
template <class T>
using Held = std::unique_ptr<T, ReleaseObject<T>>;

class RgbSink;

// The pin points back to its sink while the sink contains the pin by value. The forward
// declaration above breaks that circle, and the pin's methods are defined after RgbSink because
// they need the complete class.
class RgbSinkPin final : public CBaseInputPin {
 public:
  RgbSinkPin(RgbSink* sink, std::recursive_mutex* lock);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  RgbSink* sink_;
};

// The end of the graph: takes RGB24 frames, writes each to FOLDER/frame-NNNN.ppm
// and answers S_FALSE (no more) from the last frame wanted on.
class RgbSink final : public CBaseFilter {
 public:
  RgbSink(std::string folder, int wanted)
      : CBaseFilter("RGB sink", nullptr, &lock_, GUID_NULL),
        pin_(this, &lock_),
        folder_(std::move(folder)),
        wanted_(wanted) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  RgbSinkPin* Pin() { return &pin_; }

  // Called from the pin's Receive for each accepted sample. The frame's number is claimed under
  // the mutex, the conversion and the file write run without it, and the mutex is taken again to
  // record the outcome. A slow disk therefore does not hold up the thread that asks for the
  // counts.
  HRESULT Frame(IMediaSample* sample) {
    const auto& v = *reinterpret_cast<const VIDEOINFOHEADER*>(pin_.CurrentMediaType().pbFormat);
    const LONG width = v.bmiHeader.biWidth;
    const LONG height = v.bmiHeader.biHeight < 0 ? -v.bmiHeader.biHeight : v.bmiHeader.biHeight;
    const std::size_t row = std::size_t(width) * 3;
    BYTE* bytes = nullptr;
    sample->GetPointer(&bytes);
    // A sample without a pointer or with too few bytes is not whole. It still counts as a frame,
    // but no pixels are read from it, and with an output folder set it is counted as unwritten.
    const bool whole =
        bytes && std::size_t(sample->GetActualDataLength()) >= row * std::size_t(height);
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = sample->GetTime(&start, &stop) == S_OK;
    std::unique_lock lock(mutex_);
    // Samples that still arrive after the last frame wanted are turned away before they are
    // counted, so frames_ never passes wanted_.
    if (frames_ >= wanted_) return S_FALSE;
    const int number = ++frames_;
    // Only samples with both a start and a stop time move the clock marks, because GetTime answers
    // S_OK only then.
    if (timed) {
      if (number == 1) first_ = start;
      last_ = start;
    }
    lock.unlock();
    bool written = true;
    if (!folder_.empty()) {
      // Top-down rows of R, G, B from the bottom-up B, G, R image.
      std::vector<UCHAR> ppm(row * std::size_t(height));
      // A positive height means the bottom row comes first. With height 4, output row 0 is read
      // from source row 3 and row 3 from source row 0. A negative height means the rows are
      // already top-down and y is used as it is.
      for (LONG y = 0; whole && y < height; ++y) {
        const BYTE* from =
            bytes + row * std::size_t(v.bmiHeader.biHeight > 0 ? height - 1 - y : y);
        UCHAR* to = ppm.data() + row * std::size_t(y);
        for (LONG x = 0; x < width; ++x) {
          // The source pixel is stored B, G, R and PPM wants R, G, B, so the outer two bytes trade
          // places.
          to[3 * x] = from[3 * x + 2];
          to[3 * x + 1] = from[3 * x + 1];
          to[3 * x + 2] = from[3 * x];
        }
      }
      written = whole && WriteFile(folder_ + Printf("/frame-%04d.ppm", number),
                          Printf("P6\n%d %d\n255\n", width, height), ppm.data(), ppm.size());
    }
    lock.lock();
    if (!written) ++unwritten_;
    changed_.notify_all();
    // The last frame wanted already answers S_FALSE, so the sender learns to stop without having
    // to offer one more.
    return frames_ >= wanted_ ? S_FALSE : S_OK;
  }

  // Waits (real time) up to `limit` for more frames than `seen`; the count.
  int WaitBeyond(int seen, std::chrono::milliseconds limit) {
    // Returns at once if more than `seen` frames have come already. After a timeout the result
    // equals `seen`, and the caller takes that as a stalled stream.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return frames_ > seen; });
    return frames_;
  }
  int Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int Unwritten() {
    std::lock_guard lock(mutex_);
    return unwritten_;
  }
  // Frames a second on the sample times; 0 without two timed frames.
  double Rate() {
    std::lock_guard lock(mutex_);
    // N frames span N - 1 intervals: 31 frames whose first and last times are 10,000,000 units
    // (one second) apart give 30 frames/s.
    return frames_ >= 2 && last_ > first_ ? double(frames_ - 1) * 1e7 / double(last_ - first_)
                                          : 0;
  }

 private:
  // Declared before pin_, so the lock is constructed by the time the pin is given its address. It
  // is the filter lock of the base classes and does not guard the counters.
  std::recursive_mutex lock_;
  RgbSinkPin pin_;
  std::string folder_;
  int wanted_;
  // Guards the counters and the two times below, which the streaming side writes and the waiting
  // side reads. The folder and the wanted count are set only in the constructor.
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0, unwritten_ = 0;
  REFERENCE_TIME first_ = 0, last_ = 0;
};

RgbSinkPin::RgbSinkPin(RgbSink* sink, std::recursive_mutex* lock)
    : CBaseInputPin("RGB sink pin", sink, lock, nullptr, "In"), sink_(sink) {}

// Frame casts the agreed format block to VIDEOINFOHEADER without checking it again, so the block's
// size and pointer must be tested here. Both signs of height are accepted, since Frame handles
// both row orders.
HRESULT RgbSinkPin::CheckMediaType(const CMediaType* type) {
  if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == MEDIASUBTYPE_RGB24) ||
      !(type->formattype == FORMAT_VideoInfo) || type->cbFormat < sizeof(VIDEOINFOHEADER) ||
      !type->pbFormat)
    return S_FALSE;
  const BITMAPINFOHEADER& h = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
  return h.biBitCount == 24 && h.biWidth > 0 && h.biHeight != 0 ? S_OK : S_FALSE;
}

HRESULT RgbSinkPin::Receive(IMediaSample* sample) {
  // The base class decides first whether the pin may take the sample. Any answer but S_OK goes
  // back unchanged and the frame is not counted.
  const HRESULT hr = CBaseInputPin::Receive(sample);
  return hr == S_OK ? sink_->Frame(sample) : hr;
}

// Gives the first pin in that direction, or null. The caller owns the reference on the returned
// pin, while pins passed over are released here. The loop must not fetch another pin once one is
// found, or that reference would be lost.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (!found && pins->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

// The capture graph: the capture pin through the colour filter "Bayer To RGB"
// (created by its class id, as registered) to PPM files.
int CaptureRgb(KsFilter& filter, const Options& options, std::ostream& out, std::ostream& err) {
  int result = 0;
  // Returns the exit code, so it can serve as `return fail(...)` during set-up and as a plain
  // statement later, where the graph still has to be taken down.
  auto fail = [&](const std::string& why) {
    err << "brcam-capture: " << why << "\n";
    result = 1;
    return result;
  };
  HRESULT hr = S_OK;
  Held<CKsCaptureFilter> capture(new CKsCaptureFilter(filter, nullptr, &hr));
  // Taken before hr is checked, so that the early return below balances the count through Held.
  capture->NonDelegatingAddRef();
  if (FAILED(hr)) return fail("the camera has no capture pin");
  CMediaType type;
  // Compared with S_OK and not tested with FAILED, because the end of the type list is reported by
  // a success code.
  if (capture->Pin()->GetMediaType(options.format, &type) != S_OK)
    return fail(Printf("no format #%d on pin 0", options.format));
  auto* v = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
  if (options.width) v->bmiHeader.biWidth = options.width;
  // The negative height asks for a top-down image, like the ranges of the driver. Options left at
  // 0 keep the values of the listed format.
  if (options.height) v->bmiHeader.biHeight = -options.height;
  // 30 frames/s becomes 1e7 / 30, rounded to 333333 units of 100 ns.
  if (options.fps > 0) v->AvgTimePerFrame = LONGLONG(std::llround(1e7 / options.fps));
  if (FAILED(hr = capture->Pin()->SetFormat(&type)))
    return fail(Printf("the pin takes no such format (0x%08X)", unsigned(hr)));

  IBaseFilter* colourFilter = nullptr;
  hr = CoCreateInstance(CLSID_BayerToRgb, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&colourFilter));
  // Reported apart from other load errors, because the user can put this one right by registering
  // the filter.
  if (hr == REGDB_E_CLASSNOTREG)
    return fail(
        "the colour filter \"Bayer To RGB\" is not registered: register brtf.ax with regsvr32");
  if (FAILED(hr)) return fail(Printf("the colour filter did not load (0x%08X)", unsigned(hr)));
  Held<IBaseFilter> colour(colourFilter);
  // The pins are declared after the filter they belong to, so they are released before it.
  Held<IPin> colourIn(PinOf(colour.get(), PINDIR_INPUT));
  Held<IPin> colourOut(PinOf(colour.get(), PINDIR_OUTPUT));
  if (!colourIn || !colourOut) return fail("the colour filter has no pins");
  Held<RgbSink> sink(new RgbSink(options.out, options.frames));
  sink->NonDelegatingAddRef();

  // The graph is joined from the source downwards. A failure skips the streaming but not the
  // disconnects at the end, which is why this branch does not return.
  if (FAILED(hr = capture->Pin()->Connect(colourIn.get(), nullptr))) {
    fail(Printf("the colour filter takes no such format (0x%08X)", unsigned(hr)));
  } else if (FAILED(hr = colourOut->Connect(sink->Pin(), nullptr))) {
    fail(Printf("the colour filter gives no RGB24 (0x%08X)", unsigned(hr)));
  } else {
    // ConnectionMediaType hands out copies whose format blocks belong to the caller. `raw` and
    // `colourFormat` point into those blocks, so they must not be used after the two FreeMediaType
    // calls.
    AM_MEDIA_TYPE in{}, rgb{};
    capture->Pin()->ConnectionMediaType(&in);
    sink->Pin()->ConnectionMediaType(&rgb);
    const auto& raw = *reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat);
    const auto& colourFormat = *reinterpret_cast<const VIDEOINFOHEADER*>(rgb.pbFormat);
    // The values stay at -1 in the report if the filter does not offer the settings interface.
    int matrix = -1, method = -1;
    IBayerToRgb* settings = nullptr;
    if (SUCCEEDED(colour->QueryInterface(IID_IBayerToRgb, reinterpret_cast<void**>(&settings)))) {
      settings->GetCorrectionMatrix(&matrix);
      settings->GetDemosaicMethod(&method);
      settings->Release();
    }
    out << Printf("Streaming pin 0 through \"Bayer To RGB\": %s %s %d x %d, %.2f frames/s, to "
                  "RGB24 %d x %d; demosaicing %d, correction matrix %d\n",
                  SubtypeName(in.subtype), FourCCText(raw.bmiHeader.biCompression).c_str(),
                  raw.bmiHeader.biWidth,
                  raw.bmiHeader.biHeight < 0 ? -raw.bmiHeader.biHeight : raw.bmiHeader.biHeight,
                  Fps(raw.AvgTimePerFrame), colourFormat.bmiHeader.biWidth,
                  colourFormat.bmiHeader.biHeight, method, matrix);
    FreeMediaType(in);
    FreeMediaType(rgb);

    const auto realStart = std::chrono::steady_clock::now();
    RealTime realTime(options.realtime);
    // Started from the sink up to the source, so that each receiver is running before frames can
    // reach it. If one fails to start, the rest are not run.
    IMediaFilter* const order[] = {sink.get(), colour.get(), capture.get()};
    for (IMediaFilter* f : order)
      if (result == 0 && FAILED(hr = f->Run(0)))
        fail(Printf("the graph did not run (0x%08X)", unsigned(hr)));
    // The limit on lost requests grows with the job but is at least 10: 3 frames asked gives 10,
    // 500 gives 500.
    const int giveUp = std::max(options.frames, 10);
    int seen = 0;
    while (result == 0 && seen < options.frames) {
      const int now = sink->WaitBeyond(seen, std::chrono::seconds(60));
      const KsCaptureStatistics s = capture->Pin()->Statistics();
      // Tested before the errors, so a run that has all its frames is not failed for what the last
      // refusal left in the statistics.
      if (now >= options.frames) break;
      if (FAILED(s.lastError))
        fail(Printf("a frame was refused downstream (0x%08X)", unsigned(s.lastError)));
      else if (s.failedReads >= std::uint64_t(giveUp))
        fail(Printf("%llu requests lost", (unsigned long long)s.failedReads));
      else if (now == seen)
        fail("the frames stopped coming");
      seen = now;
    }
    // Stopped in the reverse order, source first, and all three are stopped even if one of them
    // never ran.
    for (auto it = std::rbegin(order); it != std::rend(order); ++it) (*it)->Stop();
    const double realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
    const KsCaptureStatistics s = capture->Pin()->Statistics();
    const int frames = sink->Frames();
    out << Printf("Captured %d RGB frames", frames);
    if (!options.out.empty()) out << " into " << options.out;
    out << "\n";
    if (sink->Rate() > 0) out << Printf("Rate: %.2f frames/s on the master clock\n", sink->Rate());
    out << Printf("Real time: %.2f s, %.2f frames/s\n", realSeconds,
                  realSeconds > 0 ? frames / realSeconds : 0.0);
    out << Printf("Dropped frames: %lld; lost requests: %llu\n", (long long)s.cameraDrops,
                  (unsigned long long)s.failedReads);
    // Skipped when a reason was already given, because too few frames would then only be its
    // consequence. Lost requests fail the run even if all the frames came in the end.
    if (result == 0 && frames < options.frames)
      fail(Printf("%d frames asked, %d came", options.frames, frames));
    if (result == 0 && s.failedReads > 0)
      fail(Printf("%llu requests lost", (unsigned long long)s.failedReads));
    if (sink->Unwritten() > 0)
      fail(Printf("%d frames could not be written to %s", sink->Unwritten(),
                  options.out.c_str()));
  }
  // In DirectShow a connected pin holds a reference to its peer. Both ends of both connections are
  // therefore released here, before the Held pointers let go, and also after a connection that
  // failed.
  colourOut->Disconnect();
  sink->Pin()->Disconnect();
  capture->Pin()->Disconnect();
  colourIn->Disconnect();
  return result;
}

}  // namespace

std::string usage() {
  return "usage: brcam-capture [--camera MODEL[c|m][:SERIAL][/usb1]] [--list] [--format N]\n"
         "                     [--size WxH] [--fps RATE] [--frames N] [--buffers N]\n"
         "                     [--out FOLDER] [--still | --rgb] [--realtime] [--verbose]\n"
         "Streams frames of a simulated camera through the driver brcam1: lists the pins'\n"
         "formats, opens the capture pin (or the still pin) in format N of the list, at\n"
         "another size or frame rate when asked, writes each frame to\n"
         "FOLDER/frame-NNNN.pgm, and reports the frame rates, the drop count and the\n"
         "requests lost. With --rgb the capture pin's frames go through a capture graph\n"
         "and the colour filter \"Bayer To RGB\" (brtf.ax, registered with regsvr32) to\n"
         "FOLDER/frame-NNNN.ppm. The camera is given as an entry of QUENFOR_SIM (default:\n"
         "its first, else 160c). Time is simulated unless --realtime is given.\n";
}

// Stops at the first bad argument, and options read before it stay set in *o. An option given
// twice keeps its last value.
bool parseArguments(const std::vector<std::string>& args, Options* o, std::string* error) {
  // Moves i on to the value and accepts it only if the whole text is a finite number, so "", "12x"
  // and "inf" are refused. `a` was bound before the move, so the error message still names the
  // option and not its value.
  auto number = [&](std::size_t& i, double* value) {
    if (i + 1 >= args.size()) return false;
    char* end = nullptr;
    *value = std::strtod(args[++i].c_str(), &end);
    return end != args[i].c_str() && *end == 0 && std::isfinite(*value);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    double v = 0;
    if (a == "--help" || a == "-h") {
      o->help = true;
    } else if (a == "--list") {
      o->list = true;
    } else if (a == "--still") {
      o->still = true;
    } else if (a == "--realtime") {
      o->realtime = true;
    } else if (a == "--verbose") {
      o->verbose = true;
    } else if (a == "--rgb") {
      o->rgb = true;
    } else if (a == "--camera" && i + 1 < args.size()) {
      o->camera = args[++i];
    } else if (a == "--out" && i + 1 < args.size()) {
      o->out = args[++i];
    } else if (a == "--format" && number(i, &v) && v >= 0 && v < 1000) {
      // The range was checked while the value was still a double, so the conversion to int cannot
      // overflow. A fraction is cut off.
      o->format = int(v);
    } else if (a == "--frames" && number(i, &v) && v >= 1 && v <= 1e7) {
      o->frames = int(v);
    } else if (a == "--buffers" && number(i, &v) && v >= 1 && v <= 64) {
      o->buffers = int(v);
    } else if (a == "--fps" && number(i, &v) && v > 0 && v <= 1e6) {
      o->fps = v;
    } else if (a == "--size" && i + 1 < args.size() &&
               std::sscanf(args[i + 1].c_str(), "%dx%d", &o->width, &o->height) == 2 &&
               o->width > 0 && o->height > 0 && o->width <= 65535 && o->height <= 65535) {
      // The index moves only after the size was accepted. Until then the condition looks ahead at
      // args[i + 1].
      ++i;
    } else {
      *error = "bad argument '" + a + "'";
      return false;
    }
  }
  // Checked after the loop, so the order of the two options does not matter.
  if (o->rgb && o->still) {
    *error = "--rgb takes the frames of the capture pin, not stills";
    return false;
  }
  return true;
}

int run(const Options& options, std::ostream& out, std::ostream& err) {
  std::string error;
  // A folder that exists already is fine. mkdir makes one level only, so the parent must exist.
  if (!options.out.empty() && ::mkdir(options.out.c_str(), 0755) != 0 && errno != EEXIST) {
    err << "brcam-capture: cannot make the folder " << options.out << "\n";
    return 1;
  }
  SimCameraConfig config = CameraConfig(options.camera, &error);
  if (config.modes.empty() || !error.empty()) {
    err << error;
    return 1;
  }
  // Declared before the filter that is built on it, so the camera is destroyed after the filter.
  SimUsbCamera camera(config);
  KsFilter filter(DriverEntry, camera);
  int result = 0;
  // Prints and marks the run as failed but does not leave it, so later steps must test `result` or
  // `pin` themselves.
  auto fail = [&](const std::string& why) {
    err << "brcam-capture: " << why << "\n";
    result = 1;
  };
  if (NTSTATUS s = filter.start(); !NT_SUCCESS(s)) {
    fail(Printf("the camera did not start (status 0x%08X)", unsigned(s)));
  } else {
    // Cleared first, because the status of the two reads is not checked: a property that is not
    // answered shows as zeros.
    BRCAM_CAMERA_INFO info{};
    BRCAM_USB_SPEED speed{};
    filter.getProperty(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, &info, sizeof info);
    filter.getProperty(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_USB_SPEED, &speed, sizeof speed);
    out << Printf("Camera model %u: id 0x%04X, serial %08u, FPGA version 0x%08X, USB %s speed\n",
                  config.model, info.cameraId, info.serialNumber, info.fpgaVersion,
                  speed.speed == 2 ? "high" : "full");
    ListFormats(filter, out);
  }

  if (result == 0 && !options.list && options.rgb) {
    result = CaptureRgb(filter, options, out, err);
  } else if (result == 0 && !options.list) {
    const ULONG pinNumber = options.still ? 1 : 0;
    auto ranges = filter.dataRanges(pinNumber);
    std::unique_ptr<KsPin> pin;
    std::vector<UCHAR> format;
    if (pinNumber >= filter.pinCount()) {
      fail("the camera has no still pin");
    } else if (options.format >= int(ranges.size())) {
      fail(Printf("no format #%d on pin %u", options.format, pinNumber));
    } else {
      // A copy is changed, so the list keeps the driver's own values. The driver then judges the
      // wish in intersect, which fills `format` with the complete format the pin is opened with.
      std::vector<UCHAR> range = ranges[std::size_t(options.format)];
      auto* v = reinterpret_cast<KS_DATARANGE_VIDEO*>(range.data());
      if (options.width) v->VideoInfoHeader.bmiHeader.biWidth = options.width;
      if (options.height) v->VideoInfoHeader.bmiHeader.biHeight = -options.height;
      if (options.fps > 0) v->VideoInfoHeader.AvgTimePerFrame = LONGLONG(std::llround(1e7 / options.fps));
      NTSTATUS s = filter.intersect(pinNumber, range, &format);
      if (!NT_SUCCESS(s)) {
        fail(Printf("the pin takes no such format (status 0x%08X)", unsigned(s)));
      } else {
        if (!options.still) ListRates(filter, out);
        pin = filter.openPin(pinNumber, format, &s);
        if (!pin) fail(Printf("the pin did not open (status 0x%08X)", unsigned(s)));
      }
    }
    if (pin) {
      const KS_VIDEOINFOHEADER v = pin->videoInfo();  // a copy: it outlives the pin
      const LONG width = v.bmiHeader.biWidth;
      const LONG height = v.bmiHeader.biHeight < 0 ? -v.bmiHeader.biHeight : v.bmiHeader.biHeight;
      // Points into `format`, which must stay alive and unchanged while the handler runs, since
      // the handler passes this subtype on to WriteFrame.
      const GUID& subtype = reinterpret_cast<const KSDATAFORMAT*>(format.data())->SubFormat;
      const bool variable = subtype == MEDIASUBTYPE_BRCAM_FLTR || subtype == MEDIASUBTYPE_BRCAM_CNT;
      out << Printf("Streaming pin %u: %s %s %d x %d, %u bits, %u bytes a frame, %.2f frames/s\n",
                    pinNumber, SubtypeName(subtype),
                    FourCCText(v.bmiHeader.biCompression).c_str(), width, height,
                    v.bmiHeader.biBitCount, pin->frameBytes(), Fps(v.AvgTimePerFrame));

      std::mutex mutex;
      std::condition_variable changed;
      int good = 0, lost = 0, empty = 0, unwritten = 0;
      LONGLONG first = 0, last = 0, dropCount = 0, pictureNumber = 0;
      const int giveUp = std::max(options.frames, 10);
      const auto realStart = std::chrono::steady_clock::now();
      RealTime realTime(options.realtime);
      // Each call adds to exactly one of lost, empty and good, under the mutex. The answer says
      // whether more frames are wanted: with 3 frames asked it turns false at the third good
      // frame, or once lost and empty together reach 10.
      auto handler = [&](const KsFrame& f) {
        std::lock_guard lock(mutex);
        if (f.status != STATUS_SUCCESS) {
          ++lost;
        } else if (f.bytes == 0) {
          ++empty;
        } else {
          if (good == 0) first = f.presentationTime;
          last = f.presentationTime;
          dropCount = f.dropCount;
          pictureNumber = f.pictureNumber;
          ++good;
          std::string path;
          // Files are numbered by good frames, from 0001, so a lost or empty request leaves no gap
          // in the names.
          if (!options.out.empty() &&
              !WriteFrame(options.out + Printf("/frame-%04d", good), f, subtype, width,
                          height, v.bmiHeader.biBitCount, variable, &path))
            ++unwritten;
          if (options.verbose)
            out << Printf("frame %4d: %u bytes, time %.4f s, picture %lld, dropped %lld%s%s\n",
                          good, f.bytes, double(f.presentationTime) / 1e7,
                          (long long)f.pictureNumber, (long long)f.dropCount,
                          path.empty() ? "" : ", ", path.c_str());
        }
        changed.notify_all();
        return good < options.frames && lost + empty < giveUp;
      };
      NTSTATUS s = pin->run(ULONG(options.buffers), handler);
      if (!NT_SUCCESS(s)) {
        fail(Printf("the pin did not run (status 0x%08X)", unsigned(s)));
      } else if (options.still) {
        // One still a trigger of the VideoControl mode.
        KSPROPERTY_VIDEOCONTROL_MODE_S mode{};
        mode.Property = {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                         KSPROPERTY_TYPE_SET};
        // Stream 1 is the still pin, the same number that pinNumber holds in this mode.
        mode.StreamIndex = 1;
        mode.Mode = KS_VideoControlFlag_Trigger;
        std::unique_lock lock(mutex);
        while (good < options.frames && lost + empty < giveUp) {
          // Counted before the trigger is sent, so a still that arrives before the wait begins is
          // noticed. The mutex is released around setProperty because the handler needs it to
          // deliver the frame.
          const int before = good + lost + empty;
          lock.unlock();
          filter.setProperty(&mode, sizeof mode, &mode, sizeof mode);
          lock.lock();
          if (!changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return good + lost + empty > before; })) {
            lock.unlock();
            fail("a still did not come");
            lock.lock();
            break;
          }
        }
      } else {
        // The 24 hours are only an upper bound. Whether enough frames came is judged from the
        // counters below.
        pin->waitUntilIdle(std::chrono::hours(24));
      }
      LONGLONG picture = 0, dropped = 0;
      // Asked before the pin is stopped and closed. These are the pin's own figures, printed
      // beside the drop count carried by the last good frame.
      if (!options.still) pin->droppedFrames(&picture, &dropped);
      if (!NT_SUCCESS(pin->stop())) fail("the pin did not stop");
      const double realSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
      pin.reset();
      std::lock_guard lock(mutex);
      out << Printf("Captured %d frames", good);
      if (!options.out.empty()) out << " into " << options.out;
      out << "\n";
      // Needs two good frames at different times. The rate divides the intervals between them, one
      // fewer than the frames, by the time they span.
      if (good >= 2 && last > first)
        out << Printf("Rate: %.2f frames/s on the master clock (the format: %.2f)\n",
                      double(good - 1) * 1e7 / double(last - first), Fps(v.AvgTimePerFrame));
      out << Printf("Real time: %.2f s, %.2f frames/s\n", realSeconds,
                    realSeconds > 0 ? good / realSeconds : 0.0);
      if (!options.still)
        out << Printf("Dropped frames: %lld (picture number %lld); the pin now: %lld of %lld\n",
                      (long long)dropCount, (long long)pictureNumber, (long long)dropped,
                      (long long)picture);
      out << Printf("Lost requests: %d, frames without data: %d\n", lost, empty);
      // The three tests are independent, so one run can report several reasons.
      if (good < options.frames) fail(Printf("%d frames asked, %d came", options.frames, good));
      if (lost > 0) fail(Printf("%d requests lost", lost));
      if (unwritten > 0) fail(Printf("%d frames could not be written to %s", unwritten,
                                     options.out.c_str()));
    }
  }
  // Reached after --list, a failed start and a failed capture alike. A single fault reported by
  // the host is enough to turn the exit code into 1.
  for (const std::string& fault : filter.finish()) fail("host: " + fault);
  return result;
}

}  // namespace brcamcapture
