/*
 * Runs jobs on a background thread that sleeps on a semaphore. Request stores the job number and
 * releases the semaphore; Execute wakes, builds the image and has NotifyJobDone run on the main
 * thread, where the windows are refreshed.
 */
#include "viewer/frame/Unitworkerthread.h"

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/still/Unitsuperimage.h"

// Lives as long as the process, as the preview thread's does.
TSemaphore* const WorkerSemaphore = new TSemaphore(0, 1);
int WorkerJob = 0;
int WorkerCaptureCode = 0;
bool WorkerJobResult = false;

namespace {
std::atomic<int> jobsDone{0};

bool DefaultHighResBuild(int captureCode) {
  return WrapBrcam && WrapBrcam->BuildHighResImageThreaded(captureCode);
}
}  // namespace

WorkerBuildFunction WorkerHighResBuild = DefaultHighResBuild;

WorkerThread::WorkerThread() {
  // Drops a signal left over from an earlier thread, which would start a job nobody asked this one
  // for.
  WorkerSemaphore->Reset();
  thread_ = std::thread([this] { Execute(); });
}

WorkerThread::~WorkerThread() {
  Stop();
}

void WorkerThread::Stop() {
  Terminate();
  WorkerSemaphore->Interrupt();
  // The check lets the destructor call Stop again after an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::Request(int job) {
  WorkerJob = job;
  return WorkerSemaphore->Release();
}

void WorkerThread::Execute() {
  for (;;) {
    if (!WorkerSemaphore->Wait()) break;  // woken at exit
    if (WorkerJob == 1) {
      WorkerJobResult = WorkerHighResBuild(WorkerCaptureCode);
      vcl::Synchronize([] { NotifyJobDone(); });
    }
  }
  finished_.store(true);
}

int WorkerJobsDone() {
  return jobsDone.load();
}

void WorkerThread::NotifyJobDone() {
  jobsDone.fetch_add(1);
  if (FormSuperImage) FormSuperImage->Redraw();
  if (FormMain) FormMain->WorkerJobDone(1);
}
