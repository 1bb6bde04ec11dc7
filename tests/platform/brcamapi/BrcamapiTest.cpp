/*
 * Drives the camera C interface against simulated cameras, and checks return values, last errors,
 * journal entries and the pixels delivered. The tests share a pattern: open a handle, set format
 * and properties, then take frames directly or start a stream. Streaming tests pass a struct as
 * the callback's context; its static callback updates atomics on the library's side while the test
 * thread polls them. Such a struct lives on the test's stack, so the stream must be stopped, the
 * callback removed or the camera closed before the test returns. Several tests speed up simulated
 * time, but plain thread sleeps still take host time.
 */
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "Fixture.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/PlugControl.h"
#include "platform/camsim/Simulator.h"

namespace brcam = platform::brcamapi;
namespace camsim = platform::camsim;

namespace {

TEST_F(BrcamTest, EnumeratesAndOpensCameras) {
  // Cameras are numbered from 1 in the order of this list. The one marked "/noopen" still counts
  // towards the three, but opening it fails, as the case for camera 3 below expects.
  useCameras("160c:1234567,423m:2000001,178c:3000001/noopen");
  ASSERT_EQ(BrcamNumCameras(), 3);
  const BRCAM_HANDLE a = open(1), b = open(2);
  ASSERT_NE(a, b);
  BRCAM_VERSION_INFO va{}, vb{};
  ASSERT_TRUE(BrcamQueryVersion(a, &va));
  ASSERT_TRUE(BrcamQueryVersion(b, &vb));
  EXPECT_EQ(va.serialNumber, 1234567u);
  EXPECT_EQ(vb.serialNumber, 2000001u);
  EXPECT_EQ(va.api, BRCAM_API_VERSION);
  EXPECT_NE(va.firmware, 0u);
  uint32_t id = 0, kind = 0;
  ASSERT_TRUE(BrcamGetCameraId(b, &id));
  EXPECT_EQ(id, 423u);
  ASSERT_TRUE(BrcamQueryExternInterface(a, &kind));
  EXPECT_EQ(kind, 2u);
  float v;
  int32_t flags;
  ASSERT_TRUE(BrcamGetProperty(b, 80, &v, &flags));
  EXPECT_EQ(v, 0.0f);  // monochrome

  // Out of range, open already, refusing to open.
  struct Case {
    uint32_t n;
    uint32_t error;
  };
  // Numbers 0 and 4 lie just outside the valid 1 to 3. Camera 1 reports busy only because handle a
  // is still open here, so this loop has to come before the close.
  for (const Case c : {Case{0, BRCAM_ERR_NO_CAMERA}, Case{4, BRCAM_ERR_NO_CAMERA},
                       Case{1, BRCAM_ERR_BUSY}, Case{3, BRCAM_ERR_NO_CAMERA}}) {
    EXPECT_EQ(BrcamCameraOpen(c.n), 0u) << c.n;
    EXPECT_EQ(BrcamGetLastError(), c.error) << c.n;
  }
  // A closed handle fails every call with 18; the camera opens again.
  ASSERT_TRUE(BrcamCameraClose(a));
  EXPECT_FALSE(BrcamGetCameraId(a, &id));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NO_CAMERA);
  EXPECT_FALSE(BrcamCameraClose(a));
  EXPECT_FALSE(BrcamGetCameraId(0, &id));
  // Since the new handle has another number, a caller that kept the closed one gets an error
  // instead of reaching the camera opened after it.
  const BRCAM_HANDLE again = open(1);
  EXPECT_NE(again, a);  // handles are not reused
}

TEST_F(BrcamTest, ErrorCodes) {
  // Two models are needed: a call refused for its model on one camera, such as the descriptor on
  // model 423, says nothing about the other.
  useCameras("160c:1,423c:2");
  const BRCAM_HANDLE h = open(1), other = open(2);
  float v = 0, mn, mx, df;
  int32_t flags = 0;
  // A full-width window moved right by one pixel ends at column 1281, one past the 1280 columns of
  // the sensor.
  BRCAM_FRAME_FORMAT bad = window(1, 0, 1280, 1024);
  BRCAM_SNAPSHOT_SETTINGS snap{};
  snap.exposure = 10;
  snap.format = window(0, 0, 64, 64);
  std::vector<uint8_t> buf(64 * 64 * 3);
  uint32_t size = 0;
  struct Case {
    const char* what;
    bool ok;
    uint32_t error;
  };
  // The calls run while this array is initialised, in the order written, and each entry makes
  // exactly one. A case added with two calls, or with none, would shift the match with the journal
  // below. Some arguments sit just past a limit: 3889 bytes is one more than the parameter block
  // holds, and 0x101 would turn into 1 if it were cut to a byte.
  const Case cases[] = {
      {"unknown property", BrcamGetProperty(h, 55, &v, &flags) != 0, BRCAM_ERR_UNKNOWN_PROPERTY},
      {"read-only property", BrcamSetProperty(h, 80, 0, 0) != 0, BRCAM_ERR_BAD_ARGUMENT},
      {"cooling on a model without", BrcamPropertyRange(h, 108, &mn, &mx, &df, &flags) != 0,
       BRCAM_ERR_BAD_ARGUMENT},
      {"window beyond the sensor", BrcamSetFormat(h, &bad, 5) != 0, BRCAM_ERR_BAD_ARGUMENT},
      {"stream control 4", BrcamStreamVideoControl(h, 4, nullptr) != 0, BRCAM_ERR_BAD_ARGUMENT},
      {"snapshot on model 160", BrcamTakeSnapshot(h, &snap, buf.data()) != 0,
       BRCAM_ERR_SNAPSHOT_NOT_SUPPORTED},
      {"descriptor of model 423", GetPwmTableDescPtr(other, &size) != nullptr,
       BRCAM_ERR_NOT_CONFIGURED},
      {"build on model 423", BrcamBuildHighResImage(other, &snap.format, buf.data(), 1) != 0,
       BRCAM_ERR_NOT_CONFIGURED},
      {"code not in the table", BrcamBuildHighResImage(h, &snap.format, buf.data(), 3) != 0,
       BRCAM_ERR_NOT_CONFIGURED},
      {"code above 255", BrcamBuildHighResImage(h, &snap.format, buf.data(), 0x101) != 0,
       BRCAM_ERR_NOT_CONFIGURED},
      {"white balance window outside", BrcamOneShotAutoWhiteBalance(h, 1270, 0, 64, 64) != 0,
       BRCAM_ERR_INVALID_POSITION},
      {"EEPROM read beyond the block",
       ReadEepromForQvParams(h, nullptr, nullptr, buf.data(), 3889) != 0, BRCAM_ERR_BAD_ARGUMENT},
      {"property page", BrcamDisplayPropertyPage(h, nullptr) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"video format page", BrcamDisplayVideoFormatPage(h, nullptr) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"enum cameras", BrcamEnumCameras(1, 2) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"display frame rate", BrcamQueryDisplayFrameRate(h, 0) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"video ex", BrcamTakeVideoEx(h, 1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"rgb preview", BrcamAddRgbPreviewCallback(h, 1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"remove rgb preview", BrcamRemoveRgbPreviewCallback(h, 1) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"rgb preview format", BrcamQueryRgbPreviewPixelFormat(h, 1) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"rgb48", BrcamConvertFrameToRgb48(h, 1, 2, 3, 4, 5, 6) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"bmp24", BrcamConvertBmp24ToRgb24(1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"8-bit lut", BrcamSetup8bitsLUT(h, 1, 2) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"read register", BrcamReadRegister(h, 1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"write register", BrcamWriteRegister(h, 1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"gpio read", BrcamGpioRead(h, 1, 2) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"gpio write", BrcamGpioWrite(h, 1) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"gpo select", BrcamGpoSelect(h, 1) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"permanent read", BrcamPermanentBufferRead(h, 1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
      {"permanent write", BrcamPermanentBufferWrite(h, 1, 2, 3) != 0, BRCAM_ERR_NOT_SUPPORTED},
  };
  // Each case's code is the one the journal recorded after its call.
  const auto entries = brcam::journal();
  ASSERT_GE(entries.size(), std::size(cases));
  // Counting back from the end skips the entries made before the cases. With 30 cases and 33
  // entries, case 0 belongs to entry 3.
  const std::size_t first = entries.size() - std::size(cases);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(cases[i].ok) << cases[i].what;
    EXPECT_EQ(entries[first + i].error, cases[i].error) << cases[i].what;
  }
  // The last error stays until the next failure.
  EXPECT_TRUE(BrcamGetProperty(h, 20, &v, &flags));
  // The property read just before succeeded, so this is still the code left by the last case in
  // the table.
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NOT_SUPPORTED);
}

// As on Windows, each thread has its own last error: a failure on one thread
// does not change what another reads.
TEST_F(BrcamTest, LastErrorIsPerThread) {
  const BRCAM_HANDLE h = open();
  // The barrier is used twice to fix the order: the worker fails, then the main thread fails, then
  // the worker reads its error. Without the second meeting the worker could read before the main
  // thread's failure, and a shared error would go unnoticed.
  std::barrier step(2);
  uint32_t id = 0, seenByWorker = 0;
  std::thread worker([&] {
    EXPECT_FALSE(BrcamEnumCameras(1, 2));  // fails with NOT_SUPPORTED
    step.arrive_and_wait();                // main thread fails now
    step.arrive_and_wait();
    seenByWorker = BrcamGetLastError();
  });
  step.arrive_and_wait();
  EXPECT_FALSE(BrcamGetCameraId(0, &id));  // fails with NO_CAMERA
  step.arrive_and_wait();
  worker.join();
  EXPECT_EQ(seenByWorker, BRCAM_ERR_NOT_SUPPORTED);
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NO_CAMERA);
  // A new thread starts with no error.
  uint32_t fresh = 99;
  // The join on the temporary thread guarantees that fresh is written before it is read. Its
  // starting value of 99 shows that the 0 came from the call.
  std::thread([&] { fresh = BrcamGetLastError(); }).join();
  EXPECT_EQ(fresh, 0u);
  EXPECT_TRUE(BrcamGetCameraId(h, &id));
}

TEST_F(BrcamTest, JournalRecordsDecodedArguments) {
  const BRCAM_HANDLE h = open();
  // Drops what opening the camera may have recorded, so that indexes 0 to 3 below are the four
  // calls that follow.
  brcam::clearJournal();
  ASSERT_TRUE(FpgaWrite(h, 0x2B, 0x7E));
  uint8_t value = 0;
  ASSERT_TRUE(FpgaRead(h, 0x2B, &value));
  EXPECT_EQ(value, 0x7E);
  BRCAM_FRAME_FORMAT f = window(320, 256, 640, 480, 2);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 7.5f));
  EXPECT_FALSE(BrcamSetProperty(h, 999, 1.5f, 0x40000000));

  // Output arguments are recorded as they stand after the call: value was 0 when FpgaRead was
  // called, yet its entry must show 0x7E. A failed call is recorded too, with its arguments and
  // its error.
  const auto j = brcam::journal();
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0].function, "FpgaWrite");
  EXPECT_EQ(j[0].value("handle"), h);
  EXPECT_EQ(j[0].value("address"), 0x2B);
  EXPECT_EQ(j[0].value("value"), 0x7E);
  EXPECT_EQ(j[0].result, 1);
  EXPECT_EQ(j[1].value("value"), 0x7E);
  EXPECT_EQ(j[2].function, "BrcamSetFormat");
  EXPECT_EQ(j[2].value("format.width"), 640);
  EXPECT_EQ(j[2].value("format.subSampleX"), 2);
  // Floating-point arguments are kept in real, apart from the integers that value() gives. 7.5 has
  // an exact binary form, so widening it from float loses nothing.
  EXPECT_DOUBLE_EQ(j[2].arg("frameRate")->real, 7.5);
  EXPECT_EQ(j[3].result, 0);
  EXPECT_EQ(j[3].error, BRCAM_ERR_UNKNOWN_PROPERTY);
  EXPECT_EQ(j[3].value("flags"), 0x40000000);
  // The text form prints flags in decimal: 0x40000000 becomes 1073741824.
  EXPECT_EQ(j[3].text(), "BrcamSetProperty(handle=" + std::to_string(h) +
                             ", property=999, value=1.5, flags=1073741824) = 0");
  EXPECT_EQ(brcam::journalOf("FpgaRead").size(), 1u);
}

TEST_F(BrcamTest, FormatsPropertiesAndRates) {
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(320, 272, 640, 480);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 5.0f));
  BRCAM_FRAME_FORMAT g{};
  float rate = 0;
  ASSERT_TRUE(BrcamGetFormat(h, &g, &rate));
  // Compares whole structs byte by byte, so fields that this test never names must come back
  // unchanged as well.
  EXPECT_EQ(std::memcmp(&f, &g, sizeof f), 0);
  EXPECT_FLOAT_EQ(rate, 5.0f);
  // There is one slot more than the count passed, and all are preset to -1. The last slot
  // therefore reveals a write past the count.
  float rates[5] = {-1, -1, -1, -1, -1};
  EXPECT_EQ(BrcamEnumAvailableFrameRates(h, 4, rates), 4u);
  for (int i = 1; i < 4; ++i) EXPECT_LT(rates[i], rates[i - 1]);
  EXPECT_EQ(rates[4], -1);  // only `count` entries written
  float mn, mx, df;
  int32_t flags;
  ASSERT_TRUE(BrcamPropertyRange(h, 20, &mn, &mx, &df, &flags));
  EXPECT_EQ(flags, 0x40000000);
  EXPECT_LT(mn, 1.0f);
  EXPECT_GE(mx, 60000.0f);
  // A value above the range is not an error: the call succeeds and the stored value becomes the
  // limit, here 224 instead of 300.
  ASSERT_TRUE(BrcamSetProperty(h, 103, 300, 0));
  float v;
  ASSERT_TRUE(BrcamGetProperty(h, 103, &v, &flags));
  EXPECT_EQ(v, 224.0f);  // clamped
  EXPECT_TRUE(BrcamCreateDisplayWindow(h, "", 0x50000000, 0, 0, 640, 480, nullptr, nullptr));
  EXPECT_TRUE(BrcamDestroyDisplayWindow(h));
}

// Counts the frames of one callback and keeps their lengths.
struct Counter {
  // Atomic because the callback writes them while the test thread polls without a lock.
  std::atomic<int> frames{0};
  std::atomic<uint32_t> length{0};
  static void callback(void* context, uint8_t*, uint32_t length) {
    auto* c = static_cast<Counter*>(context);
    // The length is stored before the count goes up, so a test that sees the new count also sees a
    // length from that frame or a later one.
    c->length = length;
    ++c->frames;
  }
};

TEST_F(BrcamTest, StreamsAtTheFrameRateOnTheTimeScale) {
  camsim::setTimeSpeed(5);
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(480, 392, 320, 240);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 10.0f));
  // An exposure of 5 ms is far below the 100 ms between frames at 10 frames a second, so here the
  // frame rate sets the pace and not the exposure.
  ASSERT_TRUE(BrcamSetProperty(h, 20, 5, 0));
  Counter c;
  ASSERT_GE(BrcamAddStreamingCallback(h, &Counter::callback, &c), 1);
  ASSERT_TRUE(BrcamStreamVideoControl(h, 1, nullptr));
  // Waits, however slow the host, for `count` frames more than `from`; gives
  // the simulated seconds from the call until the last of them came.
  auto waitFrames = [&c](int from, int count) {
    // Two clocks are in use: simulated time measures the frames, while the host's steady clock
    // limits the wait. If the limit passes, the check after the loop records a failure instead of
    // hanging the test.
    const double start = camsim::simNow();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (c.frames.load() < from + count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(c.frames.load(), from + count);
    return camsim::simNow() - start;
  };
  // The first frame also lays out the specimen: count from the second on.
  waitFrames(0, 1);
  // A host too busy to render in time delivers frames later, as a real camera
  // drops them; never more often than the rate allows: 20 frames take at
  // least 19 intervals of 0.1 s.
  EXPECT_GE(waitFrames(c.frames.load(), 20), 1.9 - 0.02);
  EXPECT_EQ(c.length.load(), 320u * 240u);  // plain frames
  // A long exposure sets the pace: 0.5 s a frame, once the frame in flight is in.
  ASSERT_TRUE(BrcamSetProperty(h, 20, 500, 0));
  // Lets the frame begun under the old exposure pass uncounted. The four frames after it span at
  // least three full intervals of 0.5 s, which gives the 1.5 s expected next.
  waitFrames(c.frames.load(), 1);
  EXPECT_GE(waitFrames(c.frames.load(), 4), 1.5 - 0.02);
  // Paused and stopped streams deliver nothing.
  ASSERT_TRUE(BrcamStreamVideoControl(h, 3, nullptr));
  const int paused = c.frames.load();
  // Two simulated seconds would hold four frames at 0.5 s each. One is still allowed, since it may
  // have been on its way when the pause came.
  camsim::sleepSim(2.0);
  EXPECT_LE(c.frames.load(), paused + 1);
  ASSERT_TRUE(BrcamStreamVideoControl(h, 0, nullptr));
}

// A callback that takes a while, to catch removal racing a call in flight.
struct Slow {
  // Above zero exactly while a call is running, which lets a test act in the middle of a call and
  // later check that none is left.
  std::atomic<int> inside{0};
  std::atomic<int> calls{0};
  std::atomic<bool> afterRemoval{false};
  static void callback(void* context, uint8_t*, uint32_t) {
    auto* s = static_cast<Slow*>(context);
    ++s->inside;
    ++s->calls;
    // This sleep is in host time, so a sped-up simulation does not shorten it and the test has a
    // wide window in which to catch a call in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --s->inside;
  }
};

TEST_F(BrcamTest, RemovingACallbackWaitsForTheCallInFlight) {
  camsim::setTimeSpeed(50);
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(480, 392, 320, 240);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  ASSERT_TRUE(BrcamSetProperty(h, 20, 1, 0));
  Slow s;
  const int32_t id = BrcamAddStreamingCallback(h, &Slow::callback, &s);
  ASSERT_TRUE(BrcamStreamVideoControl(h, 1, nullptr));
  for (int round = 0; round < 5; ++round) {
    while (s.inside.load() == 0) std::this_thread::yield();
    // Only the last round removes the callback, straight after a call was seen inside. The removal
    // then normally starts during the 30 ms sleep and has to wait for the rest of it.
    if (round < 4) continue;
    ASSERT_TRUE(BrcamRemoveStreamingCallback(h, id));
    EXPECT_EQ(s.inside.load(), 0);  // the call in flight has returned
  }
  const int calls = s.calls.load();
  // Long enough for about three more calls of 30 ms each, so a callback that was still registered
  // would raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.calls.load(), calls);
  EXPECT_FALSE(BrcamRemoveStreamingCallback(h, id));  // gone
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_BAD_ARGUMENT);
}

// Callbacks that call the library from inside a call.
struct Reentrant {
  // The test must fill in handle before frames can reach the callback, and for removeSelf id as
  // well, because the callback reads them without any lock.
  BRCAM_HANDLE handle = 0;
  int32_t id = 0;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  static void removeSelf(void* context, uint8_t*, uint32_t) {
    auto* r = static_cast<Reentrant*>(context);
    ++r->calls;
    // Removal from another thread waits for the call in flight. Here that call is the caller
    // itself, so the library has to return without waiting, or the thread would block on itself
    // for good. Setting done afterwards proves that it returned.
    BrcamRemoveStreamingCallback(r->handle, r->id);
    r->done = true;
  }
  static void closeCamera(void* context, uint8_t*, uint32_t) {
    auto* r = static_cast<Reentrant*>(context);
    // Only the first call closes the camera, but later ones would still be counted, so a final
    // count of 1 shows that none followed the close.
    if (r->calls++ == 0) {
      BrcamCameraClose(r->handle);
      r->done = true;
    }
  }
};

TEST_F(BrcamTest, ACallbackMayRemoveItselfOrCloseTheCamera) {
  camsim::setTimeSpeed(50);
  BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(480, 392, 320, 240);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  Reentrant r;
  r.handle = h;
  // The id is stored before the stream starts, so the first callback already finds the right one
  // to remove.
  r.id = BrcamAddStreamingCallback(h, &Reentrant::removeSelf, &r);
  ASSERT_TRUE(BrcamStreamVideoControl(h, 1, nullptr));
  while (!r.done) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(r.calls.load(), 1);

  Reentrant c;
  c.handle = h;
  // The stream is already running, so the callback may fire before id is assigned. That does no
  // harm, as closeCamera reads only the handle, set on the line before.
  c.id = BrcamAddStreamingCallback(h, &Reentrant::closeCamera, &c);
  while (!c.done) std::this_thread::yield();
  uint32_t id;
  EXPECT_FALSE(BrcamGetCameraId(h, &id));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.calls.load(), 1);
  EXPECT_NE(BrcamCameraOpen(1), 0u);  // released
}

TEST_F(BrcamTest, CloseJoinsTheStreamingThread) {
  camsim::setTimeSpeed(50);
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(480, 392, 320, 240);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  Slow s;
  BrcamAddStreamingCallback(h, &Slow::callback, &s);
  ASSERT_TRUE(BrcamStreamVideoControl(h, 1, nullptr));
  while (s.calls.load() < 2) std::this_thread::yield();
  ASSERT_TRUE(BrcamCameraClose(h));
  // Close may return only after the running callback has ended. A call arriving later would write
  // into s, which is gone once the test returns.
  EXPECT_EQ(s.inside.load(), 0);
  const int calls = s.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.calls.load(), calls);
}

// Counts frames; with `hold` set, the next frame waits inside the callback,
// not yet counted, until `release` is set.
struct HeldCounter {
  std::atomic<int> frames{0};
  // A handshake between the two threads: the test sets hold, the callback answers with held once
  // it is inside, and the test lets it go with release.
  std::atomic<bool> hold{false}, held{false}, release{false};
  static void callback(void* context, uint8_t*, uint32_t) {
    auto* c = static_cast<HeldCounter*>(context);
    // The exchange reads and clears hold in one step, so a single request stops a single frame and
    // the frames after it pass straight through.
    if (c->hold.exchange(false)) {
      c->held = true;
      while (!c->release.load()) std::this_thread::yield();
    }
    ++c->frames;
  }
};

TEST_F(BrcamTest, UnpluggedCameraFailsLaterCalls) {
  camsim::setTimeSpeed(50);
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(480, 392, 320, 240);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  HeldCounter c;
  BrcamAddStreamingCallback(h, &HeldCounter::callback, &c);
  ASSERT_TRUE(BrcamStreamVideoControl(h, 1, nullptr));
  while (c.frames.load() < 2) std::this_thread::yield();
  // The camera goes while a frame is inside the callback.
  c.hold = true;
  while (!c.held.load()) std::this_thread::yield();
  // The simulator counts cameras from 0 and the library from 1, so index 0 here is the camera
  // opened as number 1.
  ASSERT_TRUE(camsim::Simulator::instance().unplug(0));
  EXPECT_EQ(BrcamNumCameras(), 0);
  // The count must be read before release is set. The held frame is not counted yet and blocks
  // those behind it, so the number stands still and the later check can ask for exactly one more.
  const int frames = c.frames.load();
  c.release = true;
  // That frame is delivered, no later one (the stream thread runs on, many
  // frame times at this speed, until the close ends it).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  float v;
  int32_t flags;
  uint8_t b;
  std::vector<uint8_t> raw(320 * 240);
  // A property, a register and a frame are tried in turn, as each kind of call has to notice the
  // missing camera.
  EXPECT_FALSE(BrcamGetProperty(h, 20, &v, &flags));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NO_CAMERA);
  EXPECT_FALSE(FpgaRead(h, 2, &b));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NO_CAMERA);
  EXPECT_FALSE(BrcamTakeVideo(h, 1, raw.data()));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NO_CAMERA);
  // Closing releases it but reports it gone; plugged in again it opens.
  EXPECT_FALSE(BrcamCameraClose(h));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NO_CAMERA);
  EXPECT_EQ(c.frames.load(), frames + 1);  // final: the close ended the stream thread
  camsim::Simulator::instance().plug(0);
  EXPECT_EQ(BrcamNumCameras(), 1);
  EXPECT_NE(BrcamCameraOpen(1), 0u);
}

// The device callbacks' calls, as "arrival <serial>" and "removal <serial>".
struct DeviceEvents {
  // Guards events. Announcements can come from another thread while the test reads the list.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  static void callback(void* context, uint32_t event, uint32_t serial) {
    auto* d = static_cast<DeviceEvents*>(context);
    std::lock_guard lock(d->mutex);
    // An event code that is neither arrival nor removal becomes "? ", so it fails the comparison
    // in the test instead of passing for one of the two.
    d->events.push_back(std::string(event == BRCAM_DEVICE_ARRIVAL   ? "arrival "
                                    : event == BRCAM_DEVICE_REMOVAL ? "removal "
                                                                    : "? ") +
                        std::to_string(serial));
    d->changed.notify_all();
  }
  std::vector<std::string> get() {
    // The list is copied under the lock, so the caller can look through the result while further
    // events come in.
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits, with a generous deadline, until `count` calls have come.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping too, so events that came earlier are not missed.
    // When the time runs out, the shorter list is returned and the caller's comparison fails.
    changed.wait_for(lock, std::chrono::seconds(120), [&] { return events.size() >= count; });
    return events;
  }
};

// Each unplug and each plug is announced once to every device callback, from
// the simulator's own calls and from the state folder's "unplugged" file.
TEST_F(BrcamTest, DeviceCallbacksHearEachArrivalAndRemovalOnce) {
  using Events = std::vector<std::string>;
  useCameras("160c:1234567,423m:2000001");
  auto& sim = camsim::Simulator::instance();
  DeviceEvents a, b;
  EXPECT_EQ(BrcamAddDeviceCallback(nullptr, nullptr), -1);
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_BAD_ARGUMENT);
  const int32_t idA = BrcamAddDeviceCallback(&DeviceEvents::callback, &a);
  const int32_t idB = BrcamAddDeviceCallback(&DeviceEvents::callback, &b);
  ASSERT_GE(idA, 1);
  ASSERT_GE(idB, 1);
  EXPECT_NE(idA, idB);

  // The second call changes nothing and must stay silent. The list is checked at once, without
  // waiting, so the simulator has to run the callbacks before unplug returns.
  sim.unplug(0);
  sim.unplug(0);
  EXPECT_EQ(a.get(), Events({"removal 1234567"}));
  sim.plug(0);
  sim.plug(0);
  EXPECT_EQ(a.get(), Events({"removal 1234567", "arrival 1234567"}));
  EXPECT_EQ(b.get(), a.get());

  // From outside, as quenfor-sim does it.
  std::string error;
  // A change made through the state folder is noticed some time later, so the test has to wait for
  // the event here instead of reading the list directly.
  ASSERT_TRUE(camsim::markUnplugged(dir_, {2000001}, true, &error)) << error;
  EXPECT_EQ(a.waitFor(3).back(), "removal 2000001");
  EXPECT_EQ(BrcamNumCameras(), 1);
  // Marking a camera that is already out must add no event. If it did, the fourth entry would be a
  // removal and not the arrival expected below.
  ASSERT_TRUE(camsim::markUnplugged(dir_, {2000001}, true, &error)) << error;  // out already
  ASSERT_TRUE(camsim::markUnplugged(dir_, {2000001}, false, &error)) << error;
  EXPECT_EQ(a.waitFor(4).back(), "arrival 2000001");
  EXPECT_EQ(BrcamNumCameras(), 2);
  EXPECT_EQ(a.get().size(), 4u);

  // A removed callback hears no more.
  EXPECT_TRUE(BrcamRemoveDeviceCallback(idB));
  EXPECT_FALSE(BrcamRemoveDeviceCallback(idB));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_BAD_ARGUMENT);
  // Index 1 is the second camera, 2000001. Callback a goes from four events to five, while b,
  // already removed, stays at four.
  sim.unplug(1);
  EXPECT_EQ(a.get().size(), 5u);
  EXPECT_EQ(b.get().size(), 4u);
  EXPECT_TRUE(BrcamRemoveDeviceCallback(idA));
  sim.plug(1);
  EXPECT_EQ(a.get().size(), 5u);
}

TEST_F(BrcamTest, TakeVideoGivesFramesOfTheFormat) {
  camsim::setTimeSpeed(50);
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(0, 0, 1280, 1024, 4, true);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  // Taking every fourth pixel of 1280 by 1024 leaves 320 by 256, or 81920 bytes a frame. Two
  // frames fill 163840 bytes, and the one byte beyond them is a guard.
  std::vector<uint8_t> raw(320 * 256 * 2 + 1, 0xEE);
  ASSERT_TRUE(BrcamTakeVideo(h, 2, raw.data()));
  EXPECT_EQ(raw.back(), 0xEE);  // nothing written past two frames
  EXPECT_NE(std::memcmp(raw.data(), raw.data() + 320 * 256, 320 * 256), 0);  // noise differs
  // Makes just the next capture time out, so the failure can be tested without a real wait.
  brcam::cameraOf(h)->injectTimeouts(1);
  EXPECT_FALSE(BrcamTakeVideo(h, 1, raw.data()));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_TIMEOUT);
  EXPECT_FALSE(BrcamTakeVideo(h, 0, raw.data()));
}

struct SnapshotSeen {
  std::atomic<int> calls{0};
  // Length and mean are not atomic. The test reads them only after BrcamTakeSnapshot has returned,
  // and by then the callback has finished.
  uint32_t length = 0;
  double mean = 0;
  static void callback(void* context, uint8_t* data, uint32_t length) {
    auto* s = static_cast<SnapshotSeen*>(context);
    ++s->calls;
    s->length = length;
    // The mean is taken before the first byte is overwritten, so the marker does not affect it.
    s->mean = std::accumulate(data, data + length, 0.0) / length;
    data[0] = 0xAB;  // corrected in place
  }
};

TEST_F(BrcamTest, SnapshotsPassThroughTheSnapshotCallbacks) {
  camsim::setTimeSpeed(50);
  useCameras("178c:900001");
  const BRCAM_HANDLE h = open();
  // With an even scene the mean brightness depends on the exposure and not on what the picture
  // shows, so two snapshots can be compared.
  brcam::cameraOf(h)->setScene({camsim::SceneKind::Flat, 0.5});
  SnapshotSeen seen;
  Counter streamed;
  ASSERT_GE(BrcamAddSnapshotCallback(h, &SnapshotSeen::callback, &seen), 1);
  ASSERT_GE(BrcamAddStreamingCallback(h, &Counter::callback, &streamed), 1);
  BRCAM_SNAPSHOT_SETTINGS s{};
  s.exposure = 4;
  s.gain = 1;
  // Room for twice the exposure plus 5000 ms, here 5008 ms. It still covers the second snapshot,
  // whose exposure is 12 ms.
  s.timeout = 2 * s.exposure + 5000;
  s.format = window(0, 0, 1392, 1040);
  std::vector<uint8_t> raw(1392 * 1040);
  ASSERT_TRUE(BrcamTakeSnapshot(h, &s, raw.data()));
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_EQ(seen.length, 1392u * 1040u);
  EXPECT_EQ(raw[0], 0xAB);
  // A snapshot goes to the snapshot callbacks only; the streaming callback registered on the same
  // camera must not see it.
  EXPECT_EQ(streamed.frames.load(), 0);
  const double dim = seen.mean;
  s.exposure = 12;
  ASSERT_TRUE(BrcamTakeSnapshot(h, &s, raw.data()));
  // The exposure went from 4 to 12 ms. Asking for more than double, not for the full factor of
  // three, leaves slack for noise and offset.
  EXPECT_GT(seen.mean, 2 * dim);  // the record's exposure, not the live one
  // A time-out shorter than the exposure fails.
  s.timeout = 5;
  // 5 ms is less than the 12 ms still set as exposure. The callback count stays at 2, so a failed
  // snapshot is not passed on.
  EXPECT_FALSE(BrcamTakeSnapshot(h, &s, raw.data()));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_TIMEOUT);
  EXPECT_EQ(seen.calls.load(), 2);
}

TEST_F(BrcamTest, ParameterBlockPersistsAcrossOpenAndClose) {
  BRCAM_HANDLE h = open();
  std::vector<uint8_t> block(3888);
  uint8_t t1 = 0;
  uint16_t t2 = 0;
  ASSERT_TRUE(ReadEepromForQvParams(h, &t1, &t2, block.data(), 3888));
  // Flipping the bits guarantees a byte that differs from the stored one, whatever that was. The
  // last byte, 3887, is changed as well to show that the block is written to its very end.
  block[1000] ^= 0xFF;
  block[3887] = 0x5C;
  ASSERT_TRUE(ProgramEepromWithQvParams(h, 33, 4444, block.data(), 3888));
  uint32_t size = 0;
  const auto* desc = static_cast<const uint8_t*>(GetPwmTableDescPtr(h, &size));
  ASSERT_NE(desc, nullptr);
  ASSERT_EQ(size, 72u);
  // A copy of its own is needed: it is edited before being written back, and it must outlive the
  // close for the final comparison.
  std::vector<uint8_t> table(desc, desc + 72);
  table[4 * 5] = 0x30;
  ASSERT_TRUE(WritePwmTableDescToEeprom(h, table.data(), 72));
  EXPECT_EQ(desc[4 * 5], 0x30);  // the library's table is the camera's
  ASSERT_TRUE(BrcamCameraClose(h));

  // The cameras are built again from the state folder.
  useCameras("160c:1234567", false);
  h = open();
  std::vector<uint8_t> read(3888);
  ASSERT_TRUE(ReadEepromForQvParams(h, &t1, &t2, read.data(), 3888));
  EXPECT_EQ(read, block);
  EXPECT_EQ(t1, 33);
  EXPECT_EQ(t2, 4444);
  // The pointer is fetched again because the earlier one belonged to a camera that has since been
  // closed and rebuilt.
  desc = static_cast<const uint8_t*>(GetPwmTableDescPtr(h, &size));
  EXPECT_EQ(std::vector<uint8_t>(desc, desc + 72), table);
}

TEST_F(BrcamTest, ConvertsFramesBottomUpWithTheChosenMethod) {
  const BRCAM_HANDLE h = open();
  auto cam = brcam::cameraOf(h);
  // Brightness that rises down the frame.
  cam->setScene({camsim::SceneKind::Grating, 0.45, 800, 90, 0.9});
  BRCAM_FRAME_FORMAT f = window(320, 256, 640, 480);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  ASSERT_TRUE(BrcamSetProperty(h, 20, 20, 0));
  std::vector<uint8_t> raw(640 * 480), rgb(640 * 480 * 3);
  ASSERT_TRUE(BrcamTakeVideo(h, 1, raw.data()));
  auto rowMean = [](const std::vector<uint8_t>& v, int row, int width, int stride, int offset) {
    double s = 0;
    // Stride is the bytes per pixel and offset picks the channel. For row 469 of a 640-pixel RGB
    // image the row starts at byte 900480, so its first green is at 900481.
    for (int x = 0; x < width; ++x) s += v[std::size_t(row) * width * stride + x * stride + offset];
    return s / width;
  };
  for (uint32_t method : {0u, 1u, 2u, 3u}) {
    BRCAM_CONVERSION_PARAMS p{method, 14};  // no colour correction
    ASSERT_TRUE(BrcamConvertFrameToRgb24(h, rgb.data(), raw.data(), 640, 480, 0, &p)) << method;
    for (int y : {10, 240, 470}) {
      // Output row 479 - y holds frame row y: compare greens.
      double frameGreen = 0;
      // Clearing the lowest bit of y and stepping x by two keeps to one kind of mosaic site, the
      // green one. That gives 320 samples a row, which the mean divides by.
      for (int x = 0; x < 640; x += 2) frameGreen += raw[std::size_t(y & ~1) * 640 + x];
      frameGreen /= 320;
      // The scene gets brighter towards the bottom, so an image written top-down would put a dark
      // row where a bright one is expected. The tolerance of 12 covers differences between the
      // methods.
      EXPECT_NEAR(rowMean(rgb, 479 - y, 640, 3, 1), frameGreen, 12) << method << " " << y;
    }
  }
  // One past the highest method, as 0 to 3 were all accepted above.
  BRCAM_CONVERSION_PARAMS bad{4, -1};
  EXPECT_FALSE(BrcamConvertFrameToRgb24(h, rgb.data(), raw.data(), 640, 480, 0, &bad));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_BAD_ARGUMENT);

  // Colour gains show in the colours; a monochrome camera converts to grey.
  cam->setScene({camsim::SceneKind::Flat, 0.6});
  ASSERT_TRUE(BrcamSetProperty(h, 41, 3, 0));
  ASSERT_TRUE(BrcamSetProperty(h, 42, 0.5f, 0));
  ASSERT_TRUE(BrcamTakeVideo(h, 1, raw.data()));
  BRCAM_CONVERSION_PARAMS p{3, 14};
  ASSERT_TRUE(BrcamConvertFrameToRgb24(h, rgb.data(), raw.data(), 640, 480, 0, &p));
  // First byte of the pixel in the middle: (240 * 640 + 320) * 3 = 461760. The bytes of a pixel
  // are stored as blue, green, red.
  const std::size_t mid = (240 * 640 + 320) * 3;
  EXPECT_GT(rgb[mid + 2], rgb[mid + 1] + 20);  // red above green
  EXPECT_LT(rgb[mid + 0], rgb[mid + 1]);       // blue below green
}

TEST_F(BrcamTest, ColourMatricesFollowTheModeAndTheCustomMatrix) {
  const BRCAM_HANDLE h = open();
  const float custom[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};  // swaps red and blue
  ASSERT_TRUE(BrcamSetupCustomMatrix(h, custom));
  // Mode 15 makes the custom matrix the current one; mode 0, set further down, must bring back the
  // identity.
  ASSERT_TRUE(BrcamSetProperty(h, 65, 15, 0));
  float m[9];
  ASSERT_TRUE(BrcamGetCurrentMatrix(h, m));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], custom[i], 2e-3) << i;
  ASSERT_TRUE(BrcamSetProperty(h, 65, 0, 0));
  ASSERT_TRUE(BrcamGetCurrentMatrix(h, m));
  // In a 3 by 3 matrix stored row by row, indexes 0, 4 and 8 are the diagonal, exactly those
  // divisible by 4.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 2e-3) << i;
  // Conversion with the custom matrix swaps the colours of a reddish frame.
  brcam::cameraOf(h)->setScene({camsim::SceneKind::Flat, 0.6});
  BRCAM_FRAME_FORMAT f = window(320, 256, 64, 48);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  ASSERT_TRUE(BrcamSetProperty(h, 41, 3, 0));
  std::vector<uint8_t> raw(64 * 48), rgb(64 * 48 * 3);
  ASSERT_TRUE(BrcamTakeVideo(h, 1, raw.data()));
  // The matrix is chosen here by the parameter 15. Property 65 was set back to 0 above, so the
  // conversion must follow its own argument.
  BRCAM_CONVERSION_PARAMS p{1, 15};
  ASSERT_TRUE(BrcamConvertFrameToRgb24(h, rgb.data(), raw.data(), 64, 48, 0, &p));
  const std::size_t mid = (24 * 64 + 32) * 3;
  EXPECT_GT(rgb[mid + 0], rgb[mid + 2] + 20);  // blue byte now the strong one
}

TEST_F(BrcamTest, MonochromeConversionIsGrey) {
  useCameras("160m:5");
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT f = window(320, 256, 64, 48);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  std::vector<uint8_t> raw(64 * 48), rgb(64 * 48 * 3);
  ASSERT_TRUE(BrcamTakeVideo(h, 1, raw.data()));
  BRCAM_CONVERSION_PARAMS p{0, -1};
  ASSERT_TRUE(BrcamConvertFrameToRgb24(h, rgb.data(), raw.data(), 64, 48, 0, &p));
  // ASSERT ends the test at the first pixel that is not grey, where EXPECT could report thousands
  // of them.
  for (std::size_t i = 0; i < 64 * 48; ++i) {
    ASSERT_EQ(rgb[3 * i], rgb[3 * i + 1]);
    ASSERT_EQ(rgb[3 * i + 1], rgb[3 * i + 2]);
  }
  // The first output row comes from the last frame row, 47, which starts at byte 47 * 64 = 3008.
  // Its grey value is passed through unchanged.
  EXPECT_EQ(rgb[0], raw[47 * 64]);  // bottom-up
}

TEST_F(BrcamTest, SavesBitmaps) {
  std::vector<uint8_t> image(5 * 3 * 3);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
  const std::string file = dir_ + "/out.bmp";
  ASSERT_TRUE(BrcamSaveImage(5, 3, 2, image.data(), file.c_str()));
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), {});
  // The headers take 54 bytes. A row of 5 pixels needs 15 bytes and is padded to a multiple of
  // four, 16, so three rows make a file of 102 bytes.
  ASSERT_EQ(bmp.size(), 54u + 16u * 3u);  // rows padded to 16 bytes
  EXPECT_EQ(bmp[0], 'B');
  // Offset 28 of a bitmap file holds the bits per pixel.
  EXPECT_EQ(bmp[28], 24);
  // The file is bottom-up: its first row is the image's last.
  EXPECT_EQ(bmp[54], image[2 * 15]);
  // The second file row starts at byte 70, after the padding, and holds the middle image row,
  // which starts at byte 15 because the source has no padding.
  EXPECT_EQ(bmp[54 + 16], image[15]);
  EXPECT_FALSE(BrcamSaveImage(5, 3, 7, image.data(), file.c_str()));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_BAD_ARGUMENT);
  EXPECT_FALSE(BrcamSaveImage(5, 3, 2, image.data(), (dir_ + "/no/such/dir/x.bmp").c_str()));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_WRITE_FAILED);
}

TEST_F(BrcamTest, OneShotAdjustments) {
  const BRCAM_HANDLE h = open();
  brcam::cameraOf(h)->setScene({camsim::SceneKind::Flat, 0.6});
  BRCAM_FRAME_FORMAT f = window(320, 256, 640, 480);
  ASSERT_TRUE(BrcamSetFormat(h, &f, 0));
  // Starts well away from the goal, at 1 ms, so that the automatic exposure has something to
  // correct.
  ASSERT_TRUE(BrcamSetProperty(h, 20, 1, 0));
  ASSERT_TRUE(BrcamOneShotAutoExposure(h, 100, 0, 0, 640, 480));
  std::vector<uint8_t> raw(640 * 480);
  ASSERT_TRUE(BrcamTakeVideo(h, 1, raw.data()));
  // The mean has to land within 8 of the target of 100 given to the adjustment.
  EXPECT_NEAR(std::accumulate(raw.begin(), raw.end(), 0.0) / raw.size(), 100, 8);
  EXPECT_TRUE(BrcamOneShotAutoWhiteBalanceEx(h, 1.0f, 1.0f, 100, 100, 32, 32));
  // At 0.05 ms the frame is too dark to judge colours, and at 800 ms below it is too bright. Each
  // case must fail with its own error.
  ASSERT_TRUE(BrcamSetProperty(h, 20, 0.05f, 0));
  EXPECT_FALSE(BrcamOneShotAutoWhiteBalance(h, 0, 0, 640, 480));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_TOO_DARK);
  ASSERT_TRUE(BrcamSetProperty(h, 20, 800, 0));
  EXPECT_FALSE(BrcamOneShotAutoWhiteBalance(h, 0, 0, 640, 480));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_TOO_LIGHT);
}

}  // namespace
