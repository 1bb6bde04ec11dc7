// The streaming engine against the simulated camera: frames of the camera model
// with time stamps, picture numbers and drop counts, the deferred start, stop,
// faults and resynchronisation, cancellation, stills, the pin properties and
// removal. Every test ends with the host's checks (each request completed
// exactly once, nothing leaked).
#include <cmath>
#include <deque>

#include <gmock/gmock.h>

#include "tests/driver/DriverFixture.h"

namespace brcam1test {
namespace {

using platform::kernel::ClockHold;
using platform::kernel::HostSrb;
using platform::kernel::HostStream;
using platform::kernel::KsFilter;
using platform::kernel::KsFrame;
using platform::kernel::KsPin;
using platform::kernel::SimFault;
using platform::kernel::SrbHandle;
using ::testing::Contains;
using ::testing::IsEmpty;
namespace match = platform::kernel::match;
namespace clock = platform::kernel::clock;

const KS_FRAME_INFO* FrameInfo(HostSrb& r) {
  return reinterpret_cast<const KS_FRAME_INFO*>(r.streamHeader() + 1);
}

// Read requests of a pin kept queued in order; each one handed out is replaced
// by Requeue(). With holdClock, simulated time stands still from a completion
// until the request is handed out and released.
class Reader {
 public:
  Reader(HostStream* stream, ULONG bytes, bool holdClock = true)
      : stream_(stream), bytes_(bytes), holdClock_(holdClock) {}
  ~Reader() { LetGo(); }
  void Queue(int count = 1) {
    for (int i = 0; i < count; ++i) {
      auto buffer = std::make_shared<std::vector<UCHAR>>(bytes_);
      reads_.push_back({stream_->read(buffer->data(), bytes_, holdClock_), buffer});
    }
  }
  // The oldest request, once completed.
  HostSrb& Next() {
    Release();
    EXPECT_FALSE(reads_.empty());
    current_ = reads_.front().request;
    buffer_ = reads_.front().buffer;
    reads_.pop_front();
    EXPECT_TRUE(current_->wait());
    return *current_;
  }
  const std::vector<UCHAR>& Buffer() const { return *buffer_; }
  // A new request in place of the one handed out, which lets time go on.
  void Requeue() {
    Queue(1);
    Release();
  }
  void Release() {
    if (current_) current_->release();
    current_ = nullptr;
  }
  // Time goes on whatever the requests do: before state changes, which wait.
  void LetGo() {
    Release();
    holdClock_ = false;
    for (auto& r : reads_) r.request->release();
  }
  std::vector<SrbHandle> Outstanding() const {
    std::vector<SrbHandle> out;
    for (auto& r : reads_) out.push_back(r.request);
    return out;
  }

 private:
  struct Read {
    SrbHandle request;
    std::shared_ptr<std::vector<UCHAR>> buffer;
  };
  HostStream* stream_;
  ULONG bytes_;
  bool holdClock_;
  std::deque<Read> reads_;
  SrbHandle current_;
  std::shared_ptr<std::vector<UCHAR>> buffer_;
};

// A short exposure with a high gain: frames come at the transfer rate's
// interval, the format's AvgTimePerFrame.
SimCameraConfig StreamingCamera() {
  SimCameraConfig c = DefaultCamera();
  c.parameters[10].value = 2000;  // microseconds
  c.parameters[15].value = 4 * 4096;
  return c;
}

class StreamingTest : public DriverTest {
 protected:
  // Starts the camera and opens a pin in the range's format at that size.
  HostStream* Open(ULONG pin, std::size_t range, LONG width, LONG height, LONGLONG interval = 0,
                   SimCameraConfig config = StreamingCamera()) {
    HostDevice& d = NewDevice(config);
    EXPECT_EQ(Start(d), STATUS_SUCCESS);
    auto ranges = Ranges(d, pin);
    EXPECT_LT(range, ranges.size());
    EXPECT_EQ(Intersect(d, pin, Asking(ranges[range], width, height, interval), &format_),
              STATUS_SUCCESS);
    NTSTATUS s = 0;
    HostStream* stream = d.openStream(pin, format_.data(), format_.size(), &s);
    EXPECT_EQ(s, STATUS_SUCCESS);
    return stream;
  }
  ULONG FrameBytes() const { return Info(format_).bmiHeader.biSizeImage; }
  LONGLONG Duration() const { return Info(format_).AvgTimePerFrame; }
  BRCAM_STREAM_EXTENSION* Pin(HostStream* s) { return s->extension<BRCAM_STREAM_EXTENSION>(); }
  std::vector<UsbRecord> Since(std::size_t mark) {
    auto all = Camera().journal();
    return {all.begin() + std::ptrdiff_t(mark), all.end()};
  }
  static std::vector<UsbRecord::Kind> Kinds(const std::vector<UsbRecord>& journal) {
    std::vector<UsbRecord::Kind> kinds;
    for (const UsbRecord& r : journal)
      if (r.kind != UsbRecord::Kind::Vendor && r.kind != UsbRecord::Kind::BulkIn)
        kinds.push_back(r.kind);
    return kinds;
  }

  std::vector<UCHAR> format_;
};

// Statistics of an 8-bit mosaic frame: a plausible image of the specimen is
// neither flat nor saturated, and neighbouring sites of one colour correlate.
void ExpectPlausibleMosaic(const UCHAR* p, int width, int height) {
  double sum = 0, sum2 = 0;
  const std::size_t n = std::size_t(width) * height;
  for (std::size_t i = 0; i < n; ++i) {
    sum += p[i];
    sum2 += double(p[i]) * p[i];
  }
  const double mean = sum / double(n);
  const double deviation = std::sqrt(std::max(sum2 / double(n) - mean * mean, 0.0));
  EXPECT_GT(mean, 8.0);
  EXPECT_LT(mean, 247.0);
  EXPECT_GT(deviation, 3.0);
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  std::size_t m = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x + 2 < width; ++x, ++m) {
      const double a = p[std::size_t(y) * width + x], b = p[std::size_t(y) * width + x + 2];
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
  const double cov = sab / double(m) - (sa / double(m)) * (sb / double(m));
  const double va = saa / double(m) - (sa / double(m)) * (sa / double(m));
  const double vb = sbb / double(m) - (sb / double(m)) * (sb / double(m));
  EXPECT_GT(cov / std::sqrt(va * vb), 0.5);
}

// Through the client interface: every frame is the camera's own, its time
// stamp is its place on the master clock, none is dropped.
TEST_F(StreamingTest, FramesOfTheCameraWithTimesAndPictureNumbers) {
  SimUsbCamera camera(StreamingCamera());
  KsFilter filter(DriverEntry, camera);
  ASSERT_EQ(filter.start(), STATUS_SUCCESS);
  ASSERT_EQ(filter.pinCount(), 2u);
  std::vector<UCHAR> format;
  ASSERT_EQ(filter.intersect(0, Asking(filter.dataRanges(0)[0], 160, 120), &format),
            STATUS_SUCCESS);
  NTSTATUS s = 0;
  auto pin = filter.openPin(0, format, &s);
  ASSERT_NE(pin, nullptr) << std::hex << s;
  const LONGLONG duration = Info(format).AvgTimePerFrame;
  std::vector<UCHAR> previous;
  int frames = 0;
  ASSERT_EQ(pin->run(4,
                     [&](const KsFrame& f) {
                       EXPECT_EQ(f.status, STATUS_SUCCESS);
                       EXPECT_EQ(f.bytes, 160u * 120);
                       std::vector<UCHAR> bytes(f.data, f.data + f.bytes);
                       EXPECT_THAT(camera.recentFrames(), ::testing::Contains(bytes));
                       ExpectPlausibleMosaic(f.data, 160, 120);
                       EXPECT_NE(bytes, previous);  // the noise changes
                       previous = bytes;
                       EXPECT_TRUE(f.timeValid);
                       EXPECT_EQ(f.duration, duration);
                       EXPECT_EQ(f.presentationTime, LONGLONG(f.sequence) * duration);
                       EXPECT_EQ(f.pictureNumber, LONGLONG(f.sequence) + 1);
                       EXPECT_EQ(f.dropCount, 0);
                       return ++frames < 12;
                     }),
            STATUS_SUCCESS);
  ASSERT_TRUE(pin->waitUntilIdle());
  LONGLONG picture = 0, dropped = -1;
  ASSERT_EQ(pin->droppedFrames(&picture, &dropped), STATUS_SUCCESS);
  EXPECT_GE(picture, 12);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(pin->stop(), STATUS_SUCCESS);
  const auto statistics = pin->statistics();
  EXPECT_GE(statistics.frames, 12u);
  EXPECT_EQ(statistics.empty, 0u);
  EXPECT_LE(statistics.failed, 3u);  // the reads still out when the pin stopped
  EXPECT_EQ(frames, 12);
  pin.reset();
  EXPECT_THAT(filter.finish(), IsEmpty());
}

// A master clock that started three frames before the camera: the frame at
// stream time 10 x duration, the seventh delivered, is stamped 9 x duration with
// two frames dropped and picture number 9.
TEST_F(StreamingTest, DropCountOnTheMasterClock) {
  HostStream* stream = Open(0, 0, 160, 120);
  HostDevice& d = *device_;
  const LONGLONG duration = Duration();
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(stream->indicateMasterClock(d.masterClock()), STATUS_SUCCESS);
  Reader reader(stream, FrameBytes());
  reader.Queue(4);
  d.startMasterClock();
  clock::advance(3 * duration);
  ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  for (int k = 1; k <= 7; ++k) {
    HostSrb& r = reader.Next();
    ASSERT_EQ(r.status(), STATUS_SUCCESS);
    const KSSTREAM_HEADER* h = r.streamHeader();
    EXPECT_EQ(h->PresentationTime.Time, (k + 2) * duration);
    EXPECT_EQ(h->OptionsFlags, KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT |
                                   KSSTREAM_HEADER_OPTIONSF_TIMEVALID |
                                   KSSTREAM_HEADER_OPTIONSF_DURATIONVALID);
    EXPECT_EQ(FrameInfo(r)->DropCount, 2);
    EXPECT_EQ(FrameInfo(r)->PictureNumber, k + 2);
    reader.Requeue();
  }
  reader.LetGo();
  EXPECT_EQ(Pin(stream)->framesDelivered, 7u);
  EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
}

// A pin that goes to run with no request waits; it starts at the first request
// (a client with fewer than four buffers), the register write in a work item
// also when requests come at DISPATCH_LEVEL. Frames that find no request go to
// the bounce buffer.
TEST_F(StreamingTest, DeferredStartAtTheFirstRequest) {
  for (bool atDispatch : {false, true}) {
    SCOPED_TRACE(atDispatch ? "requests at DISPATCH_LEVEL" : "requests at PASSIVE_LEVEL");
    HostStream* stream = Open(0, 0, 64, 64);
    stream->setDataAtDispatchLevel(atDispatch);
    ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_STOP;
    EXPECT_EQ(stream->getState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
    EXPECT_EQ(Pin(stream)->startPending, 1);
    const std::size_t mark = Camera().journal().size();
    ASSERT_TRUE(platform::kernel::drainWorkQueue());
    EXPECT_EQ(Count(Since(mark), UsbRecord::Kind::BulkIn), 0);
    EXPECT_EQ(Camera().peekRegister(BRCAM_REG_CAPTURE_CONTROL), 0u);

    Reader reader(stream, FrameBytes());
    reader.Queue(1);
    for (int i = 0; i < 4; ++i) {
      HostSrb& r = reader.Next();
      EXPECT_EQ(r.status(), STATUS_SUCCESS);
      EXPECT_EQ(r.streamHeader()->DataUsed, FrameBytes());
      reader.Requeue();
    }
    reader.LetGo();
    EXPECT_THAT(RegisterTrace(Since(mark)), Contains("W 0214=FFFFFFFF"));
    EXPECT_GT(FramesWithoutRequest(Pin(stream)), 0u);
    EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
    EndDevice();
  }
}

// Stop with transfers in flight: the camera is told to stop, the driver waits
// 200 ms for the transfers, aborts the pipe, idles the camera and resets the
// pipe; the requests in flight come back cancelled, those still queued when the
// pin stops.
TEST_F(StreamingTest, StopWithTransfersInFlight) {
  HostStream* stream = Open(0, 0, 64, 64);
  Reader reader(stream, FrameBytes());
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  reader.Queue(4);
  ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(reader.Next().status(), STATUS_SUCCESS);
  reader.LetGo();
  const std::size_t mark = Camera().journal().size();
  const LONGLONG before = clock::now();
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_GE(clock::now() - before, clock::milliseconds(200));
  const auto journal = Since(mark);
  EXPECT_EQ(RegisterTrace(journal).front(), "W 0214=40404040");
  EXPECT_EQ(RegisterTrace(journal).back(), "W 0214=0");
  EXPECT_THAT(Kinds(journal),
              ::testing::ElementsAre(UsbRecord::Kind::AbortPipe, UsbRecord::Kind::ResetPipe,
                                     UsbRecord::Kind::ClearEndpointHalt));
  EXPECT_EQ(Pin(stream)->running, 0);
  // Frames came until the stop (or the first frame's transfer had not gone out
  // again yet); the rest was cancelled, or waits in the ring.
  BRCAM_STREAM_EXTENSION* pin = Pin(stream);
  const ULONG ring = (pin->ringTail + BRCAM_RING_SLOTS - pin->ringHead) % BRCAM_RING_SLOTS;
  int cancelled = 0, waiting = 0;
  for (auto& r : reader.Outstanding()) {
    if (!r->done()) {
      ++waiting;
      continue;
    }
    if (r->status() == STATUS_CANCELLED) {
      ++cancelled;
      EXPECT_EQ(r->streamHeader()->DataUsed, 0u);
    } else {
      EXPECT_EQ(r->streamHeader()->DataUsed, FrameBytes());
    }
  }
  EXPECT_GT(cancelled, 0);
  EXPECT_EQ(ULONG(waiting), ring);
  EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
  for (auto& r : reader.Outstanding()) ASSERT_TRUE(r->done());
  // In stop a read completes at once, without data.
  auto late = stream->read(FrameBytes());
  ASSERT_TRUE(late->done());
  EXPECT_EQ(late->status(), STATUS_SUCCESS);
  EXPECT_EQ(late->streamHeader()->DataUsed, 0u);
  EXPECT_EQ(Camera().currentAlternate(), 0);
}

// Faults on the bulk reads, whole frames and chunked: the frame concerned comes
// back without data, the pipe is aborted, reset and restarted at a new frame,
// and frames flow again.
TEST_F(StreamingTest, FaultsResynchroniseThePipe) {
  struct Case {
    const char* name;
    bool chunked;
    SimFault fault;
    bool resync;
    ULONG BRCAM_STREAM_EXTENSION::*counter;
  };
  const Case cases[] = {
      {"short whole frame", false, SimFault::ShortTransfer, false,
       &BRCAM_STREAM_EXTENSION::shortFrames},
      {"short chunk", true, SimFault::ShortTransfer, true, &BRCAM_STREAM_EXTENSION::shortFrames},
      {"transaction error", false, SimFault::TransactionError, true,
       &BRCAM_STREAM_EXTENSION::transactionErrors},
      {"babble in a chunk", true, SimFault::Babble, true, &BRCAM_STREAM_EXTENSION::babbleErrors},
      {"a camera that never answers", false, SimFault::NeverAnswer, true, nullptr},
      {"a chunk that never comes", true, SimFault::NeverAnswer, true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Full speed carries at most 256 KiB a transfer: 512 x 384 x 16 bits takes two.
    SimCameraConfig config = StreamingCamera();
    config.highSpeed = !k.chunked;
    HostStream* stream = k.chunked ? Open(0, 1, 512, 384, 0, config) : Open(0, 0, 64, 64);
    BRCAM_STREAM_EXTENSION* pin = Pin(stream);
    EXPECT_EQ(MaxTransferSize(Ext(), pin) < pin->frameBytes, k.chunked);
    Camera().injectFault({match::kind(UsbRecord::Kind::BulkIn), k.fault, 1000, 4});
    Reader reader(stream, FrameBytes());
    ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
    reader.Queue(4);
    ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
    const std::size_t mark = Camera().journal().size();
    int failed = 0, empty = 0, goodAfter = 0;
    for (int i = 0; i < 12; ++i) {
      HostSrb& r = reader.Next();
      if (r.status() != STATUS_SUCCESS) {
        ++failed;
        EXPECT_EQ(r.status(), STATUS_CANCELLED);
        EXPECT_EQ(r.streamHeader()->DataUsed, 0u);
        EXPECT_EQ(r.srb.ActualBytesTransferred, 0u);
        goodAfter = 0;
      } else if (r.streamHeader()->DataUsed == 0) {
        ++empty;
        goodAfter = 0;
      } else {
        EXPECT_EQ(r.streamHeader()->DataUsed, FrameBytes());
        ++goodAfter;
      }
      reader.Requeue();
    }
    reader.LetGo();
    EXPECT_GT(failed + empty, 0);
    EXPECT_GE(goodAfter, 3);  // streaming goes on
    if (k.counter) {
      EXPECT_EQ(pin->*k.counter, 1u);
    }
    const auto kinds = Kinds(Since(mark));
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), UsbRecord::Kind::AbortPipe), k.resync ? 1 : 0);
    if (k.resync) {
      EXPECT_THAT(kinds, Contains(UsbRecord::Kind::ResetPipe));
      auto trace = RegisterTrace(Since(mark));
      auto stop = std::find(trace.begin(), trace.end(), "W 0214=0");
      ASSERT_NE(stop, trace.end());
      EXPECT_NE(std::find(stop, trace.end(), "W 0214=FFFFFFFF"), trace.end());
    }
    EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
    EndDevice();
  }
}

// The capture stop written before the pipe reset fails: the pipe is reset and
// restarted all the same, and frames keep coming without a stop and start.
TEST_F(StreamingTest, AFailedStopWriteBeforeTheResetKeepsTheFramesComing) {
  HostStream* stream = Open(0, 0, 64, 64);
  BRCAM_STREAM_EXTENSION* pin = Pin(stream);
  Camera().injectFault({match::kind(UsbRecord::Kind::BulkIn), SimFault::TransactionError, 0, 4});
  // The first write of 0x0214 starts the camera; the second is the reset's.
  Camera().injectFault(
      {match::registerWrite(BRCAM_REG_CAPTURE_CONTROL), SimFault::TransactionError, 0, 1});
  Reader reader(stream, FrameBytes());
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  reader.Queue(4);
  ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  const std::size_t mark = Camera().journal().size();
  int failed = 0, goodAfter = 0;
  for (int i = 0; i < 12; ++i) {
    HostSrb& r = reader.Next();
    if (!r.done()) break;  // no frame came
    if (r.status() == STATUS_SUCCESS && r.streamHeader()->DataUsed == FrameBytes()) {
      ++goodAfter;
    } else {
      ++failed;
      goodAfter = 0;
    }
    reader.Requeue();
  }
  reader.LetGo();
  EXPECT_EQ(pin->transactionErrors, 1u);
  EXPECT_GT(failed, 0);
  EXPECT_GE(goodAfter, 3);
  const auto journal = Since(mark);
  const auto kinds = Kinds(journal);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), UsbRecord::Kind::AbortPipe), 1);
  // After the abort: the pipe reset, then the camera started again.
  const auto abort = std::find(kinds.begin(), kinds.end(), UsbRecord::Kind::AbortPipe);
  const auto reset = std::find(abort, kinds.end(), UsbRecord::Kind::ResetPipe);
  ASSERT_NE(reset, kinds.end());
  const std::vector<UsbRecord> after(journal.begin() + (reset - kinds.begin()), journal.end());
  const auto trace = RegisterTrace(after);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "W 0214=FFFFFFFF"), trace.end());
  EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
}

// A read request is cancelled in the middle of a full ring: the others keep
// their order and a slot is free again. One a transfer is filling comes back
// cancelled through the resynchronisation.
TEST_F(StreamingTest, CancellationInTheRing) {
  HostStream* stream = Open(0, 0, 160, 120);  // frames at the format's interval
  HostDevice& d = *device_;
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  std::vector<SrbHandle> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(stream->read(FrameBytes()));
  auto full = stream->read(FrameBytes());
  ASSERT_TRUE(full->done());
  EXPECT_EQ(full->status(), STATUS_DEVICE_BUSY);
  d.cancel(reads[1]);
  ASSERT_TRUE(reads[1]->done());
  EXPECT_EQ(reads[1]->status(), STATUS_CANCELLED);
  EXPECT_EQ(reads[1]->streamHeader()->DataUsed, 0u);
  BRCAM_STREAM_EXTENSION* pin = Pin(stream);
  EXPECT_EQ(pin->queuedCount, 3);
  EXPECT_EQ(pin->ring[pin->ringHead], &reads[0]->srb);
  EXPECT_EQ(pin->ring[(pin->ringHead + 1) % 5], &reads[2]->srb);
  EXPECT_EQ(pin->ring[(pin->ringHead + 2) % 5], &reads[3]->srb);
  reads.push_back(stream->read(FrameBytes()));
  EXPECT_FALSE(reads.back()->done());

  {
    ClockHold hold;  // one frame at each step of the clock
    ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
    for (int i : {0, 2, 3}) {
      clock::advance(Duration());
      ASSERT_TRUE(reads[std::size_t(i)]->wait());
      EXPECT_EQ(reads[std::size_t(i)]->status(), STATUS_SUCCESS);
    }
    EXPECT_LT(FrameInfo(*reads[0])->PictureNumber, FrameInfo(*reads[2])->PictureNumber);
    EXPECT_LT(FrameInfo(*reads[2])->PictureNumber, FrameInfo(*reads[3])->PictureNumber);
    // reads[4] is with a transfer now.
    EXPECT_FALSE(reads[4]->done());
    EXPECT_EQ(Pin(stream)->ringHead, Pin(stream)->ringTail);
    d.cancel(reads[4]);
    ASSERT_TRUE(reads[4]->wait());
  }
  EXPECT_EQ(reads[4]->status(), STATUS_CANCELLED);
  EXPECT_EQ(reads[4]->streamHeader()->DataUsed, 0u);
  auto after = stream->read(FrameBytes());
  ASSERT_TRUE(after->wait());
  EXPECT_EQ(after->status(), STATUS_SUCCESS);
  EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
}

// A stop whose transfer outlives the abort fails and leaves the pin in run with
// nothing running; removal then cancels the transfer and frees everything.
TEST_F(StreamingTest, AFailedStopLeavesAConsistentPin) {
  HostStream* stream = Open(0, 0, 64, 64);
  HostDevice& d = *device_;
  Camera().injectFault({match::kind(UsbRecord::Kind::BulkIn), SimFault::Stuck, 0, 1});
  Reader reader(stream, FrameBytes(), false);
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  reader.Queue(4);
  ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_UNSUCCESSFUL);
  KSSTATE state = KSSTATE_STOP;
  stream->getState(&state);
  EXPECT_EQ(state, KSSTATE_RUN);
  EXPECT_EQ(Pin(stream)->running, 0);
  EXPECT_EQ(stream->setState(KSSTATE_RUN), STATUS_DEVICE_BUSY);  // its transfer is still out
  EXPECT_EQ(Camera().pendingTransfers(), 1);
  ASSERT_EQ(d.surpriseRemoval(), STATUS_SUCCESS);
  stream->getState(&state);
  EXPECT_EQ(state, KSSTATE_STOP);
  EXPECT_EQ(Camera().pendingTransfers(), 0);
  int cancelled = 0;
  for (auto& r : reader.Outstanding()) {
    ASSERT_TRUE(r->done());
    cancelled += r->status() == STATUS_CANCELLED;
    // Frames may have come before the stop; the rest carry no data.
    EXPECT_EQ(r->streamHeader()->DataUsed, r->status() == STATUS_SUCCESS ? FrameBytes() : 0u);
  }
  EXPECT_GT(cancelled, 0);  // at least the stuck transfer's
  auto late = stream->read(FrameBytes());
  ASSERT_TRUE(late->done());
  EXPECT_EQ(late->status(), STATUS_CANCELLED);
}

// The camera goes away while frames flow: the requests come back cancelled,
// the removal stops the pin, and new requests are refused.
TEST_F(StreamingTest, CameraGoneWhileStreaming) {
  HostStream* stream = Open(0, 0, 64, 64);
  HostDevice& d = *device_;
  Camera().injectFault({match::kind(UsbRecord::Kind::BulkIn), SimFault::DeviceGone, 0, 3});
  Reader reader(stream, FrameBytes(), false);
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  reader.Queue(4);
  ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  int cancelled = 0;
  for (int i = 0; i < 3; ++i) cancelled += reader.Next().status() == STATUS_CANCELLED;
  reader.Release();
  EXPECT_GT(cancelled, 0);
  EXPECT_FALSE(Camera().present());
  ASSERT_EQ(d.surpriseRemoval(), STATUS_SUCCESS);
  for (auto& r : reader.Outstanding()) {
    ASSERT_TRUE(r->done());
    EXPECT_EQ(r->status(), STATUS_CANCELLED);
  }
  auto late = stream->read(FrameBytes());
  ASSERT_TRUE(late->done());
  EXPECT_EQ(late->status(), STATUS_CANCELLED);
}

// The still pin: a still taken with no request is lost; the trigger of the
// VideoControl mode takes one into the queued request, copied from the bounce
// buffer when the still is read in chunks, and signals the still-trigger event.
TEST_F(StreamingTest, StillFrames) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "whole frame");
    SimCameraConfig config = StreamingCamera();
    config.highSpeed = !chunked;
    HostStream* stream = chunked ? Open(1, 1, 512, 384, 0, config) : Open(1, 0, 96, 64);
    HostDevice& d = *device_;
    ASSERT_EQ(d.enableDeviceEvent(0, true), STATUS_SUCCESS);  // the still trigger
    ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
    BRCAM_STREAM_EXTENSION* pin = Pin(stream);
    EXPECT_EQ(TransferCount(Ext(), pin), chunked ? 3u : 1u);
    // The start takes a still that finds no request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FramesWithoutRequest(pin) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(FramesWithoutRequest(pin), 1u);

    auto read = stream->read(FrameBytes());
    KSPROPERTY_VIDEOCONTROL_MODE_S mode{};
    mode.Property = Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                             KSPROPERTY_TYPE_SET);
    mode.StreamIndex = 1;
    mode.Mode = KS_VideoControlFlag_Trigger;
    ASSERT_EQ(d.property(SRB_SET_DEVICE_PROPERTY, &mode, sizeof mode, &mode, sizeof mode),
              STATUS_SUCCESS);
    ASSERT_TRUE(read->wait());
    EXPECT_EQ(read->status(), STATUS_SUCCESS);
    EXPECT_EQ(read->streamHeader()->DataUsed, FrameBytes());
    EXPECT_EQ(read->buffer, Camera().lastFrame(true));
    auto events = d.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].set, KSEVENTSETID_VIDCAPTOSTI);
    EXPECT_EQ(events[0].id, KSEVENT_VIDCAPTOSTI_EXT_TRIGGER);
    EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(d.enableDeviceEvent(0, false), STATUS_SUCCESS);
    EndDevice();
  }
}

TEST_F(StreamingTest, PinProperties) {
  HostStream* capture = Open(0, 0, 64, 32);
  HostDevice& d = *device_;
  std::vector<UCHAR> still;
  ASSERT_EQ(Intersect(d, 1, Asking(Ranges(d, 1)[1], 32, 16), &still), STATUS_SUCCESS);
  NTSTATUS s = 0;
  HostStream* stillStream = d.openStream(1, still.data(), still.size(), &s);
  ASSERT_NE(stillStream, nullptr);

  for (HostStream* stream : {capture, stillStream}) {
    const bool isCapture = stream == capture;
    SCOPED_TRACE(isCapture ? "capture" : "still");
    KSALLOCATOR_FRAMING framing{};
    ULONG returned = 0;
    ASSERT_EQ(stream->getProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                  &framing, sizeof framing, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 24u);
    EXPECT_EQ(framing.RequirementsFlags, 0x80000003u);
    EXPECT_EQ(framing.PoolType, ULONG(PagedPool));
    EXPECT_EQ(framing.Frames, isCapture ? 4u : 3u);
    EXPECT_EQ(framing.FrameSize, isCapture ? 64u * 32 : 32u * 16 * 2);
    EXPECT_EQ(stream->getProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                  &framing, 20, &returned),
              STATUS_BUFFER_TOO_SMALL);

    KSPROPERTY_DROPPEDFRAMES_CURRENT_S dropped{};
    const NTSTATUS status = stream->getProperty(PROPSETID_VIDCAP_DROPPEDFRAMES,
                                                KSPROPERTY_DROPPEDFRAMES_CURRENT, &dropped,
                                                sizeof dropped, &returned);
    EXPECT_EQ(status, isCapture ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
    if (isCapture) {
      EXPECT_EQ(returned, 48u);
      EXPECT_EQ(dropped.AverageFrameSize, 64u * 32);
    }
    EXPECT_EQ(stream->getProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, &dropped, sizeof dropped,
                                  nullptr),
              STATUS_NOT_IMPLEMENTED);
  }
  EXPECT_EQ(d.closeStream(stillStream), STATUS_SUCCESS);
}

// "Fltr" frames have a size of their own; "Cnt " frames are the camera's counter.
TEST_F(StreamingTest, VariableSizeAndCounterFormats) {
  SimCameraConfig config = StreamingCamera();
  config.modes.resize(1);
  config.modes[0].extraBits = 0x3;
  HostStream* stream = Open(0, 3, 64, 32, 0, config);  // codes 9, 13, 128, 129
  EXPECT_EQ(Pin(stream)->variableSize, 1);
  EXPECT_EQ(TransferCount(Ext(), Pin(stream)), 1u);
  Reader reader(stream, FrameBytes());
  ASSERT_EQ(stream->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  reader.Queue(2);
  ASSERT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    HostSrb& r = reader.Next();
    EXPECT_EQ(r.status(), STATUS_SUCCESS);
    EXPECT_EQ(r.streamHeader()->DataUsed, 32u * 16);  // binned two by two
    reader.Requeue();
  }
  reader.LetGo();
  EXPECT_EQ(stream->setState(KSSTATE_STOP), STATUS_SUCCESS);
  EndDevice();

  HostStream* counter = Open(0, 2, 64, 32, 0, config);
  ASSERT_EQ(FrameBytes(), 4u);
  Reader counts(counter, 4);
  ASSERT_EQ(counter->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  counts.Queue(4);
  ASSERT_EQ(counter->setState(KSSTATE_RUN), STATUS_SUCCESS);
  ULONG last = 0;
  for (int i = 0; i < 4; ++i) {
    HostSrb& r = counts.Next();
    ASSERT_EQ(r.streamHeader()->DataUsed, 4u);
    ULONG n;
    std::memcpy(&n, counts.Buffer().data(), 4);
    if (i > 0) {
      EXPECT_GT(n, last);
    }
    last = n;
    counts.Requeue();
  }
  counts.LetGo();
  EXPECT_EQ(counter->setState(KSSTATE_STOP), STATUS_SUCCESS);
}

// The camera's full 2048 x 1536 sensor through the client: plausible mosaic images.
TEST_F(StreamingTest, FullSensorOfThe2048x1536Model) {
  SimUsbCamera camera(SimCameraConfig::forModel(179));
  KsFilter filter(DriverEntry, camera);
  ASSERT_EQ(filter.start(), STATUS_SUCCESS);
  std::vector<UCHAR> format;
  ASSERT_EQ(filter.intersect(0, filter.dataRanges(0)[0], &format), STATUS_SUCCESS);
  EXPECT_EQ(Info(format).bmiHeader.biWidth, 2048);
  EXPECT_EQ(Info(format).bmiHeader.biHeight, -1536);
  auto pin = filter.openPin(0, format);
  ASSERT_NE(pin, nullptr);
  int frames = 0;
  ASSERT_EQ(pin->run(4,
                     [&](const KsFrame& f) {
                       EXPECT_EQ(f.status, STATUS_SUCCESS);
                       EXPECT_EQ(f.bytes, 2048u * 1536);
                       EXPECT_EQ(f.dropCount, 0);
                       ExpectPlausibleMosaic(f.data, 2048, 1536);
                       return ++frames < 3;
                     }),
            STATUS_SUCCESS);
  ASSERT_TRUE(pin->waitUntilIdle());
  EXPECT_EQ(pin->stop(), STATUS_SUCCESS);
  EXPECT_EQ(pin->statistics().frames, 3u);
  pin.reset();
  EXPECT_THAT(filter.finish(), IsEmpty());
}

}  // namespace
}  // namespace brcam1test
