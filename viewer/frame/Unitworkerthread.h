// WorkerThread: runs posted jobs off the main thread (job 1: the high-resolution
// build through the camera binding) and hands each completion to the main
// thread, waiting until it has run. The semaphore is local to the process.
#pragma once

#include <atomic>
#include <thread>

#include "viewer/frame/Semaphore.h"

extern TSemaphore* const WorkerSemaphore;  // "SemWorkerThread": initial 0, maximum 1
extern int WorkerJob;                      // job of the last request; 1 = high-resolution build
extern int WorkerCaptureCode;              // capture code for job 1, set before the request
extern bool WorkerJobResult;               // result of the last job

// The build that job 1 runs; tests replace it. Default: TWrapBrcam::BuildHighResImageThreaded.
using WorkerBuildFunction = bool (*)(int captureCode);
extern WorkerBuildFunction WorkerHighResBuild;

// Completions run on the main thread so far (NotifyJobDone).
int WorkerJobsDone();

class WorkerThread {
 public:
  // Takes the semaphore over (reset), then starts the thread.
  WorkerThread();
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // WorkerJob = job, then one release; false when a signal is already pending.
  static bool Request(int job);
  // Asks the loop to end (the loop itself does not look at it) and, in Stop,
  // wakes the thread and joins it.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  void Stop();
  bool Finished() const { return finished_.load(); }

 private:
  void Execute();
  static void NotifyJobDone();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
