// The worker and preview hand-offs: process-local semaphores that refuse a
// second pending signal, completion on the main thread, and a preview slot
// that drops frames while a render is pending and never shows a torn frame.
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Semaphore.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitworkerthread.h"

namespace {

TEST(Semaphore, SecondReleaseWhilePendingFails) {
  TSemaphore s(0, 1);
  EXPECT_TRUE(s.Release());
  EXPECT_FALSE(s.Release());
  EXPECT_EQ(s.Count(), 1);
  EXPECT_TRUE(s.Wait());
  EXPECT_EQ(s.Count(), 0);
  EXPECT_TRUE(s.Release());
}

TEST(Semaphore, InterruptWakesAWaiter) {
  TSemaphore s(0, 1);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = s.Wait() ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  s.Interrupt();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

// A build that blocks until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  int lastCode = 0;
  std::thread::id thread;
};
Gate* gate = nullptr;

bool GatedBuild(int code) {
  std::unique_lock lock(gate->mutex);
  ++gate->entered;
  gate->lastCode = code;
  gate->thread = std::this_thread::get_id();
  gate->cv.notify_all();
  gate->cv.wait(lock, [] { return gate->open; });
  return true;
}

class ThreadTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    gate = &gate_;
    savedBuild_ = WorkerHighResBuild;
    WorkerHighResBuild = GatedBuild;
    WorkerJobResult = false;
  }
  void TearDown() override {
    {
      std::lock_guard lock(gate_.mutex);
      gate_.open = true;
    }
    gate_.cv.notify_all();
    ViewerFixture::TearDown();
    PreviewRender = saved_;
    WorkerHighResBuild = savedBuild_;
    gate = nullptr;
  }
  Gate gate_;
  PreviewRenderFunction saved_ = PreviewRender;
  WorkerBuildFunction savedBuild_ = nullptr;
};

TEST_F(ThreadTest, WorkerRequestWhilePendingFailsAndTheLatestJobRuns) {
  CreateForms();
  const int before = WorkerJobsDone();
  WorkerCaptureCode = 4;
  ASSERT_TRUE(WorkerThread::Request(1));
  {
    std::unique_lock lock(gate_.mutex);
    ASSERT_TRUE(
        gate_.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_.entered == 1; }));
  }
  EXPECT_EQ(gate_.lastCode, 4);
  EXPECT_NE(gate_.thread, std::this_thread::get_id());
  // The worker is busy: one request can wait, a second one is refused.
  EXPECT_TRUE(WorkerThread::Request(1));
  EXPECT_FALSE(WorkerThread::Request(2));
  EXPECT_EQ(WorkerJob, 2);
  {
    std::lock_guard lock(gate_.mutex);
    gate_.open = true;
  }
  gate_.cv.notify_all();
  // The completion waits for the main thread; once it ran, the pending request
  // runs with the latest job number, 2, which is no build.
  EXPECT_EQ(WorkerJobsDone(), before);
  ASSERT_TRUE(
      PumpUntil([&] { return WorkerJobsDone() == before + 1 && WorkerSemaphore->Count() == 0; }));
  Pump(50);
  EXPECT_EQ(gate_.entered, 1);
  EXPECT_TRUE(WorkerJobResult);
  EXPECT_EQ(WorkerJobsDone(), before + 1);
}

// The camera thread's producer writes frames of one value each. Each render
// waits until the producer has offered a frame meanwhile (which the pending
// slot must drop), then checks that every byte of its frame carries one value.
std::atomic<int> renders{0};
std::atomic<int> torn{0};
std::atomic<int> dropped{0};
std::atomic<int> rendersThatSawADrop{0};
std::atomic<bool> producing{false};
std::atomic<bool> wrongThread{false};
constexpr std::size_t kFrame = 640 * 480;

void CheckingRender() {
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) wrongThread = true;
  const BYTE first = RawPreviewBuffer[0];
  const int before = dropped.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dropped.load() == before && producing.load() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  if (dropped.load() != before) ++rendersThatSawADrop;
  for (std::size_t i = 0; i < kFrame; ++i)
    if (RawPreviewBuffer[i] != first) {
      ++torn;
      break;
    }
  ++renders;
}

TEST_F(ThreadTest, PendingPreviewDropsFramesAndNeverTears) {
  CreateForms();
  PreviewRender = CheckingRender;
  renders = 0;
  torn = 0;
  dropped = 0;
  rendersThatSawADrop = 0;
  producing = true;
  std::atomic<int> handed{0};
  std::thread camera([&] {
    std::vector<BYTE> frame(kFrame);
    BYTE value = 0;
    while (producing.load()) {
      std::memset(frame.data(), ++value, frame.size());
      if (HandFrameToPreview(frame.data(), frame.size()))
        ++handed;
      else
        ++dropped;
    }
  });
  const bool rendered = PumpUntil([] { return renders.load() >= 10; }, 60000);
  producing = false;
  camera.join();
  EXPECT_TRUE(rendered);
  EXPECT_TRUE(PumpUntil([] { return PreviewPending.load() == 0; }));
  EXPECT_GE(rendersThatSawADrop.load(), 10);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_FALSE(wrongThread.load());
  EXPECT_EQ(handed.load(), renders.load());  // every frame handed over is drawn once, none queued
  EXPECT_EQ(PreviewPending.load(), 0);
}

TEST_F(ThreadTest, WithoutSignalsThePreviewStaysIdle) {
  CreateForms();
  PreviewRender = CheckingRender;
  renders = 0;
  Pump(100);
  EXPECT_EQ(renders.load(), 0);
  EXPECT_EQ(PreviewPending.load(), 0);
}

TEST_F(ThreadTest, ThreadsEndWhenTheWindowsGo) {
  CreateForms();
  // A worker blocked in its completion hand-over does not stop the end.
  ASSERT_TRUE(WorkerThread::Request(1));
  {
    std::unique_lock lock(gate_.mutex);
    ASSERT_TRUE(
        gate_.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_.entered == 1; }));
    gate_.open = true;
  }
  gate_.cv.notify_all();
  DestroyViewerForms();
  EXPECT_EQ(WorkerThreadInstance, nullptr);
  EXPECT_EQ(PreviewThreadInstance, nullptr);
  EXPECT_EQ(CpuLoadThreadInstance, nullptr);
}

}  // namespace
